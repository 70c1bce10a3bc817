#pragma once

#include <Morvane/CLRCore/detail/AlignedBuffer.h>
#include <Morvane/CLRCore/detail/Platform.h>

#include <cstdint>
#include <filesystem>
#include <span>

namespace Morvane::BBB::internal {

using CLRCore::detail::NativeHandle;

/// One end of a copy: an open file, the position to read or write at, and the file's name
/// for errors.
struct FileEnd {
    NativeHandle file;
    std::uint64_t offset;
    const std::filesystem::path& path;
};

/// Files up to this size are copied by the system in one call (CopyRange). Larger ones
/// from outside the archive go through a buffer (CopyThroughBuffer): where the file system
/// cannot share blocks, the system's copy moves them page by page and takes longer than
/// reads and writes of a megabyte (ext4: 1.4 times at 256 MiB).
inline constexpr std::uint64_t LargestSystemCopy = 1024 * 1024;

/// A source that ended before the count that a copy was asked for.
class SourceShort : public std::filesystem::filesystem_error {
public:
    using std::filesystem::filesystem_error::filesystem_error;
};

/// Copies `count` bytes from `from` to `to` at their offsets, in the kernel where the file
/// systems allow it (Platform::CopyRange), otherwise through one bounded buffer; `advance` is
/// called with each piece's length. Neither file's position moves. Throws
/// std::filesystem::filesystem_error naming the file at fault; a source that ends before
/// `count` bytes is SourceShort (EIO, "came up short").
void CopyRange(FileEnd from, FileEnd to, std::uint64_t count,
               void (*advance)(void* context, std::uint64_t bytes), void* context);

/// CopyRange through one buffer of at most `bufferSize` bytes aligned to 64 bytes, with
/// reads and writes at the offsets.
void CopyThroughBuffer(FileEnd from, FileEnd to, std::uint64_t count,
                       void (*advance)(void* context, std::uint64_t bytes), void* context,
                       std::size_t bufferSize = 1024 * 1024);

/// Reads up to `bytes.size()` bytes at `offset` of `file` (its position does not
/// move); returns the count read, 0 at the end. Throws std::filesystem::filesystem_error
/// naming `path`.
std::size_t ReadAt(NativeHandle file, std::uint64_t offset, std::span<std::uint8_t> bytes,
                   const std::filesystem::path& path);

/// Writes all of `bytes` at `offset` of `file` (its position does not move), or throws
/// std::filesystem::filesystem_error naming `path`.
void WriteAt(NativeHandle file, std::uint64_t offset, std::span<const std::uint8_t> bytes,
             const std::filesystem::path& path);

/// Cuts the file to `length` bytes, as far as the system lets it (its position does not
/// move): the undo of an append, which has no one to report to.
void Truncate(NativeHandle file, std::uint64_t length) noexcept;

/// Flushes the file's data and size to the disk, or throws naming `path`.
void Flush(NativeHandle file, const std::filesystem::path& path);

/// A handle of its own to an open file (dup; on Windows DuplicateHandle), closed with the
/// object: what lets another thread write the same file through an object of its own.
class OwnHandle {
public:
    /// Throws std::filesystem::filesystem_error naming `path` when the system gives none.
    OwnHandle(NativeHandle file, const std::filesystem::path& path);
    ~OwnHandle();
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;

    NativeHandle Get() const { return m_Handle; }

private:
    NativeHandle m_Handle;
};

/// A stretch of a file read ahead in one piece, so that copies out of neighbouring stretches
/// (an archive's small files, stored one after the other) cost one read together: for
/// small files the system's copy costs more than a write from memory (ext4: some 1.4 µs a
/// file of 4 KiB).
class ReadWindow {
public:
    explicit ReadWindow(std::size_t size) : m_Buffer(size) {}

    /// The `count` bytes (at most the window's size) at `offset` of `file` (named `path`),
    /// read with what follows them up to the window's size or `end` (the file's length)
    /// unless the window holds them already. Throws SourceShort when the file ends before
    /// them, std::filesystem::filesystem_error naming `path` when a read fails.
    std::span<const std::uint8_t> At(NativeHandle file, std::uint64_t offset, std::size_t count,
                                     std::uint64_t end, const std::filesystem::path& path);

private:
    CLRCore::detail::AlignedBuffer m_Buffer;
    std::uint64_t m_Start = 0;
    std::size_t m_Held = 0;
};

/// A file made under the new name `name` in the open folder `folder` (never replacing
/// anything, never following a link) and written where it stands: the files of a folder
/// that takes its place only once they are complete. Unless kept, the destructor closes it
/// and removes its name.
class NewFile {
public:
    /// Throws std::filesystem::filesystem_error naming `shown`, which must outlive the object.
    NewFile(NativeHandle folder, std::filesystem::path name, const std::filesystem::path& shown);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    NativeHandle Handle() const { return m_File; }
    /// Closes the complete file, which stays; throws naming the file when the close fails
    /// (the file is then removed).
    void Keep();

private:
    NativeHandle m_Folder;
    std::filesystem::path m_Name;
    const std::filesystem::path& m_Shown;
    NativeHandle m_File;
};

/// An in-place change that appends to a file: unless Commit is called, the destructor cuts
/// the file back to its old length (and puts its old first bytes back, once the change
/// rewrote them), so that a failure leaves the file as it was.
class AppendGuard {
public:
    AppendGuard(NativeHandle file, std::uint64_t oldLength, std::span<const std::uint8_t> oldStart,
                const std::filesystem::path& path);
    ~AppendGuard();
    AppendGuard(const AppendGuard&) = delete;
    AppendGuard& operator=(const AppendGuard&) = delete;

    /// Rewrites the file's first bytes with `start` (the old ones are restored on failure).
    void RewriteStart(std::span<const std::uint8_t> start);
    /// The change is complete: the file keeps it.
    void Commit() { m_Committed = true; }

private:
    NativeHandle m_File;
    std::uint64_t m_OldLength;
    std::span<const std::uint8_t> m_OldStart;
    const std::filesystem::path& m_Path;
    bool m_StartTouched = false;
    bool m_Committed = false;
};

} // namespace Morvane::BBB::internal
