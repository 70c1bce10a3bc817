/*
 * Owns folder descriptors and walks from a base folder down to a target one component at a time.
 * Each step opens the next folder through the one before it, using the functions of the system's
 * own file.
 */
#include "TargetFolderSystem.h"

#include <system_error>
#include <utility>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;

FolderDescriptor::~FolderDescriptor() {
    if (m_Descriptor != -1)
        CloseFolder(m_Descriptor);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
FolderDescriptor::FolderDescriptor(FolderDescriptor&& other) noexcept
    : m_Descriptor(std::exchange(other.m_Descriptor, -1)) {}

FolderDescriptor& FolderDescriptor::operator=(FolderDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_Descriptor != -1)
            CloseFolder(m_Descriptor);
        m_Descriptor = std::exchange(other.m_Descriptor, -1);
    }
    return *this;
}

FolderDescriptor OpenTargetFolder(const fs::path& base, const fs::path& relative,
                                  const fs::path& target) {
    const fs::path shownBase = base.empty() ? fs::path(".") : base;
    if (!base.empty()) {
        std::error_code error;
        fs::create_directories(base, error);
        if (error)
            throw fs::filesystem_error("cannot create the folder", base, target, error);
    }
    FolderDescriptor folder = OpenBaseFolder(shownBase, target);
    fs::path path = shownBase;
    fs::path shown = base;
    for (const fs::path& name : relative) {
        shown /= name;
        // The parent stays open until the subfolder is open; the assignment then closes it.
        folder = OpenSubfolder(folder, path, name, shown, target);
        path /= name;
    }
    return folder;
}

} // namespace Morvane::BBB::internal
