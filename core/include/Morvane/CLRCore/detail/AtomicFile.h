#pragma once

#include <Morvane/CLRCore/Export.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/Platform.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace Morvane::CLRCore::detail {

/// The identity of an open file.
MORVANE_CLRCORE_API FileIdentity IdentityOf(FileStream& file);
/// The identity of the file at `path` (links followed); none when there is no file there.
MORVANE_CLRCORE_API std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

/// The file an object was loaded from, remembered so that a later save onto it can tell
/// whether another program changed or replaced it in between.
class MORVANE_CLRCORE_API LoadedFile {
public:
    /// Remembers `path` as it was when loaded: `identity` taken before or while it was read.
    void Remember(const std::filesystem::path& path, const FileIdentity& identity);
    /// Throws FileChangedError when `target` is the remembered file (the same path, or the
    /// same file under another name) and it is no longer the file that was loaded. A missing
    /// file, a file never loaded or another file goes ahead.
    void RequireUnchanged(const std::filesystem::path& target) const;
    /// After a save to `target`: when it was the remembered file, the new file is remembered.
    void Saved(const std::filesystem::path& target, const FileIdentity& identity);

private:
    bool IsRemembered(const std::filesystem::path& target,
                      const std::optional<FileIdentity>& current) const;

    std::optional<std::filesystem::path> m_Path; ///< resolved when remembered
    FileIdentity m_Identity;
};

/// A new file that takes a target's place only when it is complete, so that a save that
/// fails or is killed leaves the old file as it was and nothing else beside it.
///
/// The file is created unnamed in the target's folder where the file system allows it
/// (Linux O_TMPFILE) and linked in only when complete; elsewhere under a name that the
/// next save of the same target recognises and removes (each writer holds a lock on its
/// file, so a file without one was left by a save that died). Commit flushes the data to
/// the disk before the rename and the folder after it. A replaced file keeps its
/// permission bits and, where the process may set them, its owner and group.
///
/// On Windows the new file always has a name beside the target (a live writer keeps it
/// open, so only an abandoned one can be opened for deletion), is flushed with
/// FlushFileBuffers and replaces the target with MoveFileExW (write-through). A target that
/// another program holds open without delete sharing, or that is read-only, refuses the
/// save, and the old file stays.
///
/// Every call goes through Platform::Current().
class MORVANE_CLRCORE_API AtomicFile {
public:
    enum class Naming { Unnamed, Named }; ///< Unnamed falls back to Named where refused
    /// When Commit flushes the new file to the disk: always (a save), or only when it
    /// replaces a file (an extracted copy, whose bytes the archive still holds: a new file
    /// lost to a power cut loses nothing, and thousands of flushes would cost seconds).
    enum class Durability { Always, WhenReplacing };

    /// A file that will replace `target`. A symbolic link is followed to the file it names
    /// (which is written beside it), so the link stays a link. Throws filesystem_error
    /// naming `target` when its folder is missing or it is a folder.
    explicit AtomicFile(const std::filesystem::path& target, Naming naming = Naming::Unnamed);
    /// Where a file of the new file's names may be left by an earlier save that died: any
    /// folder; one that RemoveLeftovers cleared (the target is still looked at); one that the
    /// caller has just made (nothing is looked at until a name turns out to be taken).
    enum class Leftovers { Possible, Cleared, None };
    /// Removes from the open folder `folder` every file of an earlier save that died, in
    /// one listing of the folder. Throws filesystem_error naming `shownAs`.
    static void RemoveLeftovers(NativeHandle folder, const std::filesystem::path& shownAs);
    /// A file named `name` (one component) in the open folder `directory` (not owned, kept
    /// open by the caller until Commit), never following a link: a link or folder of that
    /// name is refused. `shownAs` names the target in errors.
    AtomicFile(NativeHandle directory, const std::filesystem::path& name,
               std::filesystem::path shownAs, Naming naming = Naming::Unnamed,
               Leftovers leftovers = Leftovers::Possible);
    /// Discards the new file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// The new file, open for writing at its start.
    FileStream& Stream();
    /// The target's path as given (or `shownAs`).
    const std::filesystem::path& Target() const { return m_Shown; }
    /// Durability::Always unless set.
    void SetDurability(Durability durability);

    /// Writes all of `bytes` at the stream's position, or throws filesystem_error naming
    /// the target.
    void Write(std::span<const std::uint8_t> bytes);
    /// Puts the new file in the target's place: ownership and permissions of the old file,
    /// data flushed, `beforeReplace` (when given) run, rename, folder flushed. Returns the
    /// new file's identity. On failure (`beforeReplace` throwing included) the old file
    /// stays and the new one is discarded; errors name the target.
    FileIdentity Commit(const std::function<void()>& beforeReplace = {});
    /// Commit for a caller that needs no identity of the new file (one call fewer).
    void CommitUnwatched();

private:
    class Impl;
    std::optional<FileIdentity> Finish(const std::function<void()>& beforeReplace, bool watched);

    std::unique_ptr<Impl> m_Impl;
    std::filesystem::path m_Shown;
    std::unique_ptr<FileStream> m_Stream;
};

/// Replaces `target` with `image` through an AtomicFile. `beforeReplace`, when given, runs
/// once the new file is complete and flushed and before it replaces the target (a caller
/// that saves two files uses it to put the other one in place first); when it throws, the
/// target stays as it was. Returns the identity of the new file.
MORVANE_CLRCORE_API FileIdentity
WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> image,
                    const std::function<void()>& beforeReplace = {});

} // namespace Morvane::CLRCore::detail
