/*
 * Replaces a file in one step: the bytes go to a new file in the target's folder, which takes the
 * target's name once it is complete. AtomicFile has its Impl inspect the target and create the new
 * file, takes bytes through Write or Stream, and puts the file in place through Finish. A failure
 * before that step leaves the target as it was and drops the new file. While it has a temporary
 * name the new file is locked, which is how other saves tell a live save from a dead one.
 * LoadedFile separately detects changes made between loading and saving.
 */
#include "FollowLinks.h"

#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>

#include <algorithm>
#include <stdexcept>

namespace Morvane::CLRCore::detail {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what, const fs::path& path, std::errc error) {
    ThrowFileError(what, path, std::make_error_code(error));
}

// FollowLinks comes first because weakly_canonical does not resolve a final link whose target is
// missing. If the canonical form cannot be had, the absolute path serves for comparison.
fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(FollowLinks(path), error);
    return error ? fs::absolute(path) : resolved;
}
} // namespace

// Returns the first path that is not a link, which need not exist. Forty checks allow 39 links in
// a row; a longer chain or a cycle ends in the error below.
fs::path FollowLinks(const fs::path& path) {
    constexpr int MaxLinks = 40;
    fs::path current = path;
    for (int hop = 0; hop < MaxLinks; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)) || error)
            return current;
        const fs::path link = fs::read_symlink(current, error);
        if (error)
            ThrowFileError("cannot read the link", path, error);
        // A relative link counts from the folder that holds it: /a/b pointing to ../c gives
        // /a/../c.
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    Fail("cannot follow the links of", path, std::errc::too_many_symbolic_link_levels);
}

void LoadedFile::Remember(const fs::path& path, const FileIdentity& identity) {
    m_Path = Resolved(path);
    m_Identity = identity;
}

bool LoadedFile::IsRemembered(const fs::path& target,
                              const std::optional<FileIdentity>& current) const {
    if (!m_Path)
        return false;
    // The same device and inode mean the same file even under another name, such as a hard link.
    // The path comparison below catches the opposite case, where another program put a new file
    // under the old name.
    if (current && current->m_Device == m_Identity.m_Device &&
        current->m_Inode == m_Identity.m_Inode)
        return true;
    return Resolved(target) == *m_Path;
}

// Passes when the target is missing, is not the file that was loaded, or still has the identity
// recorded at loading.
void LoadedFile::RequireUnchanged(const fs::path& target) const {
    const std::optional<FileIdentity> current = IdentityOf(target);
    if (!current || !IsRemembered(target, current) || *current == m_Identity)
        return;
    throw FileChangedError(target, "the file changed on disk since it was loaded (another "
                                   "program saved it); load it again before saving");
}

void LoadedFile::Saved(const fs::path& target, const FileIdentity& identity) {
    // Compares paths alone, because the save has just put a different file under the name. Saving
    // a copy elsewhere leaves the recorded identity untouched.
    if (m_Path && Resolved(target) == *m_Path)
        m_Identity = identity;
}

namespace {

/// Names of the new files of a save of `name`: ".<name>.<k>.morvane-save", the target's
/// name cut where needed so that the whole fits in one name.
fs::path TemporaryName(const fs::path& name, int k) {
    constexpr std::size_t MaxName = 255;
    std::string text(1, '.');
    text.append(std::to_string(k)).append(".morvane-save");
    const fs::path suffix(text);
    const fs::path::string_type& tail = suffix.native();
    fs::path::string_type result(1, '.');
    // The leading dot and the tail are kept whole and the name gives way. For k = 0 the tail has
    // 15 characters, which leaves 255 - 1 - 15 = 239 for the name; a.txt becomes
    // .a.txt.0.morvane-save.
    result.append(name.native(), 0, std::min(name.native().size(), MaxName - 1 - tail.size()));
    result.append(tail);
    return result;
}
constexpr int MaxTemporaryNames = 64;
/// The first few names are always looked at (saves that ran at once leave gaps), then on
/// while there are more.
constexpr int AlwaysProbed = 4;

} // namespace

FileIdentity IdentityOf(FileStream& file) {
    std::error_code error;
    const std::optional<FileIdentity> identity =
        Platform::Current().Identity(HandleOf(file), error);
    if (!identity)
        ThrowFileError("cannot query", file.Path(), error);
    return *identity;
}

// An empty result without an error is passed on; RequireUnchanged takes it as no file being there.
std::optional<FileIdentity> IdentityOf(const fs::path& path) {
    std::error_code error;
    std::optional<FileIdentity> identity = Platform::Current().Identity(path, error);
    if (error)
        ThrowFileError("cannot query", path, error);
    return identity;
}

/// The new file of a save in its folder: made, named, put in the target's place.
class AtomicFile::Impl {
public:
    // With ownsFolder false the caller keeps the folder handle, which must stay open for as long
    // as this object lives.
    Impl(NativeHandle folder, bool ownsFolder, fs::path name, const fs::path& shown)
        : m_Folder(folder), m_OwnsFolder(ownsFolder), m_Name(std::move(name)), m_Shown(shown) {}
    ~Impl() {
        Discard();
        std::error_code ignored;
        if (m_OwnsFolder)
            Calls().Close(m_Folder, ignored);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    /// Removes the new file's name, if it has one (its handle closed first).
    void Discard() {
        std::error_code ignored;
        if (!m_Committed && !m_TemporaryName.empty())
            Calls().Remove(m_Folder, m_TemporaryName, ignored);
        // Makes a second call harmless, as when the destructor runs after Finish has already
        // discarded the file.
        m_TemporaryName.clear();
    }

    /// Looks at what the target is now, and removes new files of earlier saves that died.
    void Inspect(bool refuseLinks, Leftovers leftovers) {
        if (!Platform::IsPlainName(m_Name))
            Fail("cannot write a file of that name", m_Shown, std::errc::invalid_argument);
        // Set before the early return, since Commit or LinkIn may call InspectTarget later and
        // depend on it.
        m_RefuseLinks = refuseLinks;
        if (leftovers == Leftovers::None)
            return; // a folder made just now holds nothing, unless a later name came in
        InspectTarget();
        if (leftovers == Leftovers::Cleared)
            return;
        std::error_code error;
        for (int k = 0; k < MaxTemporaryNames; ++k) {
            const fs::path left = TemporaryName(m_Name, k);
            if (!Calls().Inspect(m_Folder, left, error)) {
                // With leftovers 0, 1 and 5, the gaps at 2 and 3 are skipped but the gap at 4 ends
                // the search, so 5 stays.
                if (k >= AlwaysProbed)
                    break;
                continue;
            }
            Calls().RemoveAbandoned(m_Folder, left, error);
        }
    }

    /// Looks at what the target is now.
    void InspectTarget() {
        m_Inspected = true;
        std::error_code error;
        // The result steers the rest of the save: when it is set, Commit copies the attributes,
        // flushes whatever the durability, and LinkIn replaces instead of linking straight to the
        // name.
        m_Existing = Calls().Inspect(m_Folder, m_Name, error);
        if (error)
            ThrowFileError("cannot write", m_Shown, error);
        if (m_Existing) {
            if (m_Existing->kind == FolderEntry::Kind::Folder)
                Fail("cannot replace a folder with a file", m_Shown, std::errc::is_a_directory);
            if (m_Existing->kind == FolderEntry::Kind::Link && m_RefuseLinks)
                Fail("a link is in the way at", m_Shown, std::errc::too_many_symbolic_link_levels);
            if (!m_Existing->writable)
                Fail("no write access to", m_Shown, std::errc::permission_denied);
        }
    }

    /// Opens the new file, unnamed where the file system allows it.
    NativeHandle Create(Naming naming) {
        std::error_code error;
        if (naming == Naming::Unnamed) {
            const NativeHandle file =
                Calls().CreateIn(m_Folder, {}, Platform::Creation::Unnamed, error);
            if (file) {
                m_Unnamed = true;
                return file;
            }
            // Without support for unnamed files the save goes on with a named one, and m_Unnamed
            // stays false.
            if (error != std::errc::not_supported)
                ThrowFileError("cannot write", m_Shown, error);
        }
        for (int k = 0; k < MaxTemporaryNames;) {
            const fs::path name = TemporaryName(m_Name, k);
            const NativeHandle file =
                Calls().CreateIn(m_Folder, name, Platform::Creation::New, error);
            if (!file) {
                if (error != std::errc::file_exists)
                    ThrowFileError("cannot write", m_Shown, error);
                // A name that was freed is tried again with the same k; k grows only past a name
                // that stays taken.
                if (!Calls().RemoveAbandoned(m_Folder, name, error))
                    ++k;
                continue;
            }
            // On failure the name may already belong to another save, so the file is closed
            // without removing the name, and the same k is tried again.
            if (HoldUnder(file, name))
                return file;
            Calls().Close(file, error);
        }
        Fail("no free name for the new file of", m_Shown, std::errc::file_exists);
    }

    void SetDurability(Durability durability) { m_Durability = durability; }

    std::optional<FileIdentity> Commit(FileStream& stream,
                                       const std::function<void()>& beforeReplace, bool watched) {
        const NativeHandle file = HandleOf(stream);
        std::error_code error;
        // A named file is renamed over the target without a check for an existing one, so the
        // target must be inspected by now. An unnamed file can wait: linking fails if the name is
        // taken, and LinkIn inspects then.
        if (!m_Unnamed && !m_Inspected)
            InspectTarget();
        const bool flush = m_Durability == Durability::Always || m_Existing.has_value();
        if (m_Existing)
            PrepareReplacement(file);
        else if (flush && !Calls().Flush(file, error))
            ThrowFileError("cannot flush", m_Shown, error);
        std::optional<FileIdentity> identity;
        // Taken from the new file's own handle before the swap, so it describes what was written
        // here and not what another program may put under the name afterwards.
        if (watched)
            identity = IdentityOf(stream);
        // Last chance to stop the save: if the callback throws, the target has not been touched
        // and Finish discards the new file.
        if (beforeReplace)
            beforeReplace();
        if (m_Unnamed)
            LinkIn(file);
        else
            ReplaceTarget(m_TemporaryName, flush);
        // Set before the steps that can still throw. From here on the new file is the target, and
        // a late failure must not make Discard remove a temporary name that another save may have
        // reused.
        m_Committed = true;
        stream.Close();
        // m_Existing is asked again because LinkIn may have found a file after flush was computed.
        if ((flush || m_Existing) && !Calls().FlushFolder(m_Folder, error))
            ThrowFileError("cannot flush the folder of", m_Shown, error);
        return identity;
    }

private:
    static Platform& Calls() { return Platform::Current(); }

    /// Gives the new file the old one's owner and permissions and puts it on the disk.
    void PrepareReplacement(NativeHandle file) {
        std::error_code error;
        // Attributes come before the flush so that the flush covers them as well.
        if (!Calls().KeepAttributes(file, *m_Existing, error))
            ThrowFileError("cannot keep the permissions of", m_Shown, error);
        if (!Calls().Flush(file, error))
            ThrowFileError("cannot flush", m_Shown, error);
    }

    /// Keeps the new file `file` only when the name still leads to it and it holds the lock
    /// that tells other saves that it is alive: another save may have taken it for abandoned
    /// in between.
    bool HoldUnder(NativeHandle file, const fs::path& name) {
        std::error_code error;
        // Lock first, then check the name: once the lock is held other saves leave the file alone,
        // whereas a check made before it could be outdated at once.
        if (Calls().Lock(file, Platform::Locking::Try, error) != Platform::LockOutcome::Locked)
            return false;
        const std::optional<FolderEntry> named = Calls().Inspect(m_Folder, name, error);
        if (!named)
            return false;
        if (named->identity) {
            const std::optional<FileIdentity> opened = Calls().Identity(file, error);
            if (!opened || opened->m_Device != named->identity->m_Device ||
                opened->m_Inode != named->identity->m_Inode)
                return false;
        }
        // Recorded only now, so Discard cannot remove a name that leads to someone else's file.
        m_TemporaryName = name;
        return true;
    }

    void ReplaceTarget(const fs::path& from, bool durable) {
        std::error_code error;
        if (!Calls().Replace(m_Folder, from, m_Name, durable, error))
            ThrowFileError(Platform::DescribeReplaceFailure(error), m_Shown, error);
    }

    /// Names the complete unnamed file: straight under the target's name when there is no
    /// file there, otherwise under a new file's name that is then renamed over the target.
    void LinkIn(NativeHandle file) {
        std::error_code error;
        if (!m_Existing) {
            if (Calls().Link(file, m_Folder, m_Name, error))
                return;
            // A taken name is no failure here; the save goes on by way of a temporary name and a
            // rename.
            if (error != std::errc::file_exists)
                ThrowFileError("cannot write", m_Shown, error);
            if (!m_Inspected) { // something took the name in a folder made just now
                InspectTarget();
                if (m_Existing)
                    PrepareReplacement(file);
            }
        }
        // Named, the file must tell other saves that it is alive.
        if (Calls().Lock(file, Platform::Locking::Try, error) == Platform::LockOutcome::Failed)
            ThrowFileError("cannot lock the new file of", m_Shown, error);
        for (int k = 0; k < MaxTemporaryNames;) {
            const fs::path name = TemporaryName(m_Name, k);
            if (Calls().Link(file, m_Folder, name, error)) {
                // Recorded before the rename, so that Discard removes the temporary name if the
                // rename fails.
                m_TemporaryName = name;
                return ReplaceTarget(name, true);
            }
            if (error != std::errc::file_exists)
                ThrowFileError("cannot write", m_Shown, error);
            if (!Calls().RemoveAbandoned(m_Folder, name, error))
                ++k;
        }
        Fail("no free name for the new file of", m_Shown, std::errc::file_exists);
    }

    NativeHandle m_Folder;
    bool m_OwnsFolder;
    fs::path m_Name;
    fs::path m_Shown;
    std::optional<FolderEntry> m_Existing;
    Durability m_Durability = Durability::Always;
    bool m_RefuseLinks = true;
    bool m_Inspected = false; ///< the target and the leftovers were looked at
    // Set once Create has obtained an unnamed file; Commit then uses LinkIn instead of a plain
    // rename.
    bool m_Unnamed = false;
    fs::path m_TemporaryName; ///< the new file's name while it has one
    bool m_Committed = false;
};

AtomicFile::AtomicFile(const fs::path& target, Naming naming) : m_Shown(target) {
    // Links are followed up front so that the file they lead to is replaced and the links
    // themselves survive.
    const fs::path final = FollowLinks(target);
    // A bare name such as a.txt has an empty parent path and belongs to the current folder.
    const fs::path folder = final.parent_path().empty() ? fs::path(".") : final.parent_path();
    std::error_code error;
    const NativeHandle directory = Platform::Current().OpenFolder({}, folder, error);
    if (!directory)
        ThrowFileError("cannot write", target, error);
    // From here the Impl owns the folder handle and closes it even if inspecting or creating
    // throws.
    m_Impl = std::make_unique<Impl>(directory, true, final.filename(), target);
    m_Impl->Inspect(false, Leftovers::Possible);
    m_Stream.reset(new FileStream(m_Impl->Create(naming), m_Shown));
}

AtomicFile::AtomicFile(NativeHandle directory, const fs::path& name, fs::path shownAs,
                       Naming naming, Leftovers leftovers)
    : m_Shown(std::move(shownAs)) {
    // Uses m_Shown because shownAs has already been moved from.
    m_Impl = std::make_unique<Impl>(directory, false, name, m_Shown);
    m_Impl->Inspect(true, leftovers);
    m_Stream.reset(new FileStream(m_Impl->Create(naming), m_Shown));
}

void AtomicFile::RemoveLeftovers(NativeHandle folder, const fs::path& shownAs) {
    Platform& calls = Platform::Current();
    std::error_code error;
    const auto names = calls.List(folder, error);
    if (!names)
        ThrowFileError("cannot list the folder", shownAs, error);
    const fs::path::string_type suffix = fs::path(".morvane-save").native();
    for (const fs::path& name : *names) {
        const fs::path::string_type& text = name.native();
        // Requires at least two characters before the suffix, the first being a dot:
        // .0.morvane-save matches, .morvane-save alone does not. A file that cannot be removed
        // does not stop the others.
        if (text.size() > suffix.size() + 1 && text.front() == '.' &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            calls.RemoveAbandoned(folder, name, error);
    }
}

AtomicFile::~AtomicFile() {
    m_Stream.reset(); // closes the new file before its name, if any, is removed
    m_Impl.reset();
}

void AtomicFile::SetDurability(Durability durability) {
    m_Impl->SetDurability(durability);
}

std::optional<FileIdentity> AtomicFile::Finish(const std::function<void()>& beforeReplace,
                                               bool watched) {
    try {
        return m_Impl->Commit(Stream(), beforeReplace, watched);
    } catch (...) {
        // The handle is closed before Discard removes the name. With m_Stream empty, a later Write
        // or Commit throws std::logic_error.
        m_Stream.reset();
        m_Impl->Discard();
        throw;
    }
}

FileIdentity AtomicFile::Commit(const std::function<void()>& beforeReplace) {
    // The dereference is valid because a watched commit that returns has always filled the
    // identity.
    return *Finish(beforeReplace, true);
}

void AtomicFile::CommitUnwatched() {
    Finish({}, false);
}

FileStream& AtomicFile::Stream() {
    if (!m_Stream)
        throw std::logic_error("AtomicFile: the new file was committed or discarded");
    return *m_Stream;
}

// Writes straight to the handle and loops over partial writes: if 60 of 100 bytes are taken, the
// next call passes the other 40.
void AtomicFile::Write(std::span<const std::uint8_t> bytes) {
    const NativeHandle file = HandleOf(Stream());
    std::size_t done = 0;
    std::error_code error;
    while (done < bytes.size()) {
        const std::int64_t written =
            Platform::Current().Write(file, bytes.data() + done, bytes.size() - done, error);
        if (written < 0)
            ThrowFileError("cannot write", m_Shown, error);
        // Treated as a full disk, since a write that makes no progress would otherwise repeat
        // forever.
        if (written == 0)
            Fail("cannot write", m_Shown, std::errc::no_space_on_device);
        done += static_cast<std::size_t>(written);
    }
}

// If writing or committing throws, the destructor of file closes the new file and removes its
// temporary name, if it has one.
FileIdentity WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> image,
                                 const std::function<void()>& beforeReplace) {
    AtomicFile file(target);
    file.Write(image);
    return file.Commit(beforeReplace);
}

} // namespace Morvane::CLRCore::detail
