/*
 * Holds the system-independent part of saving files. A LoadedFile keeps the resolved path and
 * identity of a file that was read, so that a later save can refuse to overwrite changes made
 * since. WriteFileAtomically creates an AtomicFile, writes the whole image to it and commits it;
 * an exception before the commit leaves the target as it was.
 */
#include "AtomicFileImpl.h"

#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace Morvane::CLRCore::detail {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}
} // namespace

namespace {
fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(FollowLinks(path), error);
    // Falls back to the plain absolute path when the path cannot be resolved.
    return error ? fs::absolute(path) : resolved;
}
} // namespace

void LoadedFile::Remember(const fs::path& path, const FileIdentity& identity) {
    m_Path = Resolved(path);
    m_Identity = identity;
}

bool LoadedFile::IsRemembered(const fs::path& target,
                              const std::optional<FileIdentity>& current) const {
    if (!m_Path)
        return false;
    // The same device and inode reveal the file under another path; the path comparison below
    // recognises it after a program replaced it with a new file.
    if (current && current->m_Device == m_Identity.m_Device &&
        current->m_Inode == m_Identity.m_Inode)
        return true;
    return Resolved(target) == *m_Path;
}

void LoadedFile::RequireUnchanged(const fs::path& target) const {
    const std::optional<FileIdentity> current = IdentityOf(target);
    // A missing target or a different file has no loaded state to protect, so the save may go on.
    if (!current || !IsRemembered(target, current) || *current == m_Identity)
        return;
    throw FileChangedError(target, "the file changed on disk since it was loaded (another "
                                   "program saved it); load it again before saving");
}

void LoadedFile::Saved(const fs::path& target, const FileIdentity& identity) {
    // Saving to another path leaves the remembered identity alone.
    if (m_Path && Resolved(target) == *m_Path)
        m_Identity = identity;
}

FileStream& AtomicFile::Stream() {
    if (!m_Stream)
        throw std::logic_error("AtomicFile: the new file was committed or discarded");
    return *m_Stream;
}

void AtomicFile::Write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The write call takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
        const auto chunk =
            static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        // Cleared so that an old error is not reported; a short write that sets no error counts as
        // a full disk.
        errno = 0;
        if (FileControl::Write(Stream(), bytes.data() + done, chunk) != chunk)
            Fail("cannot write", m_Shown, errno != 0 ? errno : ENOSPC);
        done += chunk;
    }
}

FileIdentity WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> image,
                                 const std::function<void()>& beforeReplace) {
    AtomicFile file(target);
    file.Write(image);
    return file.Commit(beforeReplace);
}

} // namespace Morvane::CLRCore::detail
