#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace Morvane::BBB::internal {

/// One end of a copy: a descriptor (on Windows a handle, as FileStream::Handle gives it), the
/// position to read or write at, and the file's name for errors.
struct FileEnd {
    int descriptor;
    std::uint64_t offset;
    const std::filesystem::path& path;
};

/// Copies `count` bytes from `from` to `to` at their offsets, in the kernel where the file
/// systems allow it (copy_file_range), otherwise through one bounded buffer; `advance` is
/// called with each piece's length. Neither descriptor's position moves. Throws
/// std::filesystem::filesystem_error naming the file at fault; a source that ends before
/// `count` bytes is one (EIO, "came up short").
void CopyRange(FileEnd from, FileEnd to, std::uint64_t count,
               void (*advance)(void* context, std::uint64_t bytes), void* context);

/// CopyRange through one bounded buffer aligned to 64 bytes, with reads and writes at the
/// offsets.
void CopyThroughBuffer(FileEnd from, FileEnd to, std::uint64_t count,
                       void (*advance)(void* context, std::uint64_t bytes), void* context);

/// Reads up to `bytes.size()` bytes at `offset` of `descriptor` (its position does not
/// move); returns the count read, 0 at the end. Throws std::filesystem::filesystem_error
/// naming `path`.
std::size_t ReadAt(int descriptor, std::uint64_t offset, std::span<std::uint8_t> bytes,
                   const std::filesystem::path& path);

/// Writes all of `bytes` at `offset` of `descriptor` (its position does not move), or throws
/// std::filesystem::filesystem_error naming `path`.
void WriteAt(int descriptor, std::uint64_t offset, std::span<const std::uint8_t> bytes,
             const std::filesystem::path& path);

/// Cuts the file to `length` bytes, as far as the system lets it (its position does not
/// move): the undo of an append, which has no one to report to.
void Truncate(int descriptor, std::uint64_t length) noexcept;

/// Flushes the file's data and size to the disk, or throws naming `path`.
void Flush(int descriptor, const std::filesystem::path& path);

/// A handle of its own to an open file (dup; on Windows DuplicateHandle), closed with the
/// object: what lets another thread write the same file through an object of its own.
class OwnHandle {
public:
    /// Throws std::filesystem::filesystem_error naming `path` when the system gives none.
    OwnHandle(int descriptor, const std::filesystem::path& path);
    ~OwnHandle();
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;

    int Get() const { return m_Descriptor; }

private:
    int m_Descriptor;
};

/// An in-place change that appends to a file: unless Commit is called, the destructor cuts
/// the file back to its old length (and puts its old first bytes back, once the change
/// rewrote them), so that a failure leaves the file as it was.
class AppendGuard {
public:
    AppendGuard(int descriptor, std::uint64_t oldLength, std::span<const std::uint8_t> oldStart,
                const std::filesystem::path& path);
    ~AppendGuard();
    AppendGuard(const AppendGuard&) = delete;
    AppendGuard& operator=(const AppendGuard&) = delete;

    /// Rewrites the file's first bytes with `start` (the old ones are restored on failure).
    void RewriteStart(std::span<const std::uint8_t> start);
    /// The change is complete: the file keeps it.
    void Commit() { m_Committed = true; }

private:
    int m_Descriptor;
    std::uint64_t m_OldLength;
    std::span<const std::uint8_t> m_OldStart;
    const std::filesystem::path& m_Path;
    bool m_StartTouched = false;
    bool m_Committed = false;
};

} // namespace Morvane::BBB::internal
