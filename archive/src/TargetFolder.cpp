#include "TargetFolder.h"

#include <system_error>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;
using CLRCore::detail::AtomicFile;
using CLRCore::detail::FolderEntry;
using CLRCore::detail::Platform;

namespace {
[[noreturn]] void Fail(const char* what, const fs::path& path, const fs::path& target,
                       const std::error_code& error) {
    throw fs::filesystem_error(what, path, target, error);
}

[[noreturn]] void Fail(const char* what, const fs::path& path, const fs::path& target,
                       std::errc error) {
    Fail(what, path, target, std::make_error_code(error));
}

/// The folder `name` of `parent`, made when missing; a link or a file of that name is
/// refused rather than followed or replaced. Errors name `shown`. Sets `made` when this
/// call made it.
OpenFolder OpenSubfolder(NativeHandle parent, const fs::path& name, const fs::path& shown,
                         const fs::path& target, bool& made) {
    Platform& calls = Platform::Current();
    made = false;
    bool tried = false;
    std::error_code error;
    while (true) {
        const NativeHandle folder = calls.OpenFolder(parent, name, error);
        if (folder)
            return OpenFolder(folder);
        if (error == std::errc::no_such_file_or_directory && !tried) {
            // Made here or by someone else meanwhile: either way it is opened as found.
            made = calls.MakeFolder(parent, name, error);
            if (!made && error != std::errc::file_exists)
                Fail("cannot create the folder", shown, target, error);
            tried = true;
            continue;
        }
        if (error == std::errc::too_many_symbolic_link_levels ||
            error == std::errc::not_a_directory) {
            const std::optional<FolderEntry> entry = calls.Inspect(parent, name, error);
            if (entry && entry->kind == FolderEntry::Kind::Link)
                Fail("a link is in the way at", shown, target,
                     std::errc::too_many_symbolic_link_levels);
            Fail("a file is in the way at", shown, target, std::errc::not_a_directory);
        }
        Fail("cannot open the folder", shown, target, error);
    }
}
} // namespace

OpenFolder::~OpenFolder() {
    std::error_code ignored;
    if (m_Handle)
        Platform::Current().Close(m_Handle, ignored);
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        std::error_code ignored;
        if (m_Handle)
            Platform::Current().Close(m_Handle, ignored);
        m_Handle = std::exchange(other.m_Handle, {});
    }
    return *this;
}

void TargetFolders::Clear() {
    while (!m_Chain.empty())
        m_Chain.pop_back(); // the deepest folder first
    m_Base.clear();
    m_Met.clear();
}

AtomicFile::Leftovers TargetFolders::Settle(NativeHandle folder,
                                            const CLRCore::detail::FileIdentity& identity,
                                            bool made, const fs::path& shown) {
    const auto key = std::pair(identity.m_Device, identity.m_Inode);
    if (const auto met = m_Met.find(key); met != m_Met.end())
        return met->second;
    if (!made)
        AtomicFile::RemoveLeftovers(folder, shown);
    const auto leftovers = made ? AtomicFile::Leftovers::None : AtomicFile::Leftovers::Cleared;
    m_Met.emplace(key, leftovers);
    return leftovers;
}

namespace {
/// The identity of the open folder `folder` (shown as `shown`).
CLRCore::detail::FileIdentity IdentityOf(NativeHandle folder, const fs::path& shown,
                                         const fs::path& target) {
    std::error_code error;
    const auto identity = Platform::Current().Identity(folder, error);
    if (!identity)
        Fail("cannot open the folder", shown, target, error);
    return *identity;
}

bool SameFile(const CLRCore::detail::FileIdentity& a, const CLRCore::detail::FileIdentity& b) {
    return a.m_Device == b.m_Device && a.m_Inode == b.m_Inode;
}
} // namespace

bool TargetFolders::StillAt(const fs::path& path) const {
    std::error_code error;
    const auto identity = Platform::Current().Identity(path, error);
    return identity && SameFile(*identity, m_Chain.back().identity);
}

void TargetFolders::OpenBase(const fs::path& base, const fs::path& target) {
    Clear();
    const fs::path shownBase = base.empty() ? fs::path(".") : base;
    if (!base.empty()) {
        std::error_code error;
        fs::create_directories(base, error);
        if (error)
            throw fs::filesystem_error("cannot create the folder", base, target, error);
    }
    std::error_code error;
    const NativeHandle folder = Platform::Current().OpenFolder({}, shownBase, error);
    if (!folder)
        Fail("cannot open the folder", shownBase, target, error);
    internal::OpenFolder opened(folder);
    AtomicFile::RemoveLeftovers(folder, shownBase);
    m_Chain.push_back({{},
                       std::move(opened),
                       AtomicFile::Leftovers::Cleared,
                       IdentityOf(folder, shownBase, target)});
    m_Base = base;
}

TargetFolder TargetFolders::Open(const fs::path& base, const fs::path& relative,
                                 const fs::path& target) {
    fs::path held = base.empty() ? fs::path(".") : base;
    for (std::size_t i = 1; i < m_Chain.size(); ++i)
        held /= m_Chain[i].name;
    if (m_Chain.empty() || base != m_Base || !StillAt(held))
        OpenBase(base, target);
    // The folders that this entry shares with the last one stay; the rest are opened from
    // their parents.
    std::size_t depth = 1;
    fs::path shown = base;
    for (const fs::path& name : relative) {
        shown /= name;
        if (depth < m_Chain.size() && m_Chain[depth].name == name) {
            ++depth;
            continue;
        }
        while (m_Chain.size() > depth)
            m_Chain.pop_back();
        bool made = false;
        OpenFolder folder = OpenSubfolder(m_Chain.back().folder.Get(), name, shown, target, made);
        const auto identity = IdentityOf(folder.Get(), shown, target);
        const auto leftovers = Settle(folder.Get(), identity, made, shown);
        m_Chain.push_back({name, std::move(folder), leftovers, identity});
        ++depth;
    }
    while (m_Chain.size() > depth)
        m_Chain.pop_back();
    return {m_Chain.back().folder.Get(), m_Chain.back().leftovers};
}

} // namespace Morvane::BBB::internal
