#pragma once

#include <filesystem>

namespace Morvane::BBB::internal {

/// One open folder (a descriptor; on Windows a handle as FileStream::Handle gives it),
/// closed on destruction.
class FolderDescriptor {
public:
    explicit FolderDescriptor(int descriptor) noexcept : m_Descriptor(descriptor) {}
    ~FolderDescriptor();
    FolderDescriptor(FolderDescriptor&& other) noexcept;
    FolderDescriptor& operator=(FolderDescriptor&& other) noexcept;
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;

    int Get() const { return m_Descriptor; }

private:
    int m_Descriptor;
};

/// Opens the folder that an extracted file goes into: `base` as the caller names it (links
/// followed, created with the missing folders above it; empty is the current folder), then
/// each folder of `relative` below it, created where missing and opened without following
/// a link (on Windows any reparse point), so that nothing below `base` leads elsewhere.
/// Throws filesystem_error naming the
/// path at fault, with `target` as the second path: ELOOP for a link in the way, ENOTDIR for
/// a file where a folder goes, the system's error when a folder cannot be made or opened.
FolderDescriptor OpenTargetFolder(const std::filesystem::path& base,
                                  const std::filesystem::path& relative,
                                  const std::filesystem::path& target);

} // namespace Morvane::BBB::internal
