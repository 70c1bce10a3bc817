#include "TargetFolder.h"
#include "StagedFolders.h"

#include <iterator>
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
    if (!made) { // what saves and extraction jobs that died left in it
        AtomicFile::RemoveLeftovers(folder, shown);
        StagedFolders::RemoveAbandonedIn(folder, shown);
    }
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

bool TargetFolders::Intact(std::size_t depth) const {
    Platform& calls = Platform::Current();
    std::error_code error;
    // The base as the caller names it (a link there is followed)...
    const auto base = calls.Identity(m_Base.empty() ? fs::path(".") : m_Base, error);
    if (!base || !SameFile(*base, m_Chain.front().identity))
        return false;
    // ...and each folder below it by its name in its parent, links not followed: a folder
    // moved away and replaced by a link to it is not written through.
    for (std::size_t level = 1; level < depth; ++level) {
        const auto entry =
            calls.Inspect(m_Chain[level - 1].folder.Get(), m_Chain[level].name, error);
        if (!entry || entry->kind != FolderEntry::Kind::Folder ||
            (entry->identity && !SameFile(*entry->identity, m_Chain[level].identity)))
            return false;
    }
    return true;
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
    const auto identity = IdentityOf(folder, shownBase, target);
    const auto leftovers = Settle(folder, identity, false, shownBase);
    m_Chain.push_back({{}, std::move(opened), leftovers, identity, false});
    m_Base = base;
}

/// How many levels of the chain (the base counted) the first `folders` components of `file`
/// share with it.
std::size_t TargetFolders::Shared(const fs::path& file, std::size_t folders) const {
    std::size_t depth = m_Chain.empty() ? 0 : 1;
    auto name = file.begin();
    for (std::size_t k = 0; k < folders; ++k, ++name) {
        if (depth == 0 || depth >= m_Chain.size() || m_Chain[depth].name != *name)
            break;
        ++depth;
    }
    return depth;
}

TargetFolder TargetFolders::Open(const fs::path& base, const fs::path& file, const fs::path& target,
                                 const std::shared_ptr<const StagedFolders>& job) {
    // Another job (or none after one) starts from the base: staged folders are its own.
    const std::weak_ptr<const StagedFolders> same = job;
    if (m_Job.owner_before(same) || same.owner_before(m_Job)) {
        Clear();
        m_Job = same;
    }
    const auto parts = static_cast<std::size_t>(std::distance(file.begin(), file.end()));
    const std::size_t folders = parts > 0 ? parts - 1 : 0;
    // The folders that this entry shares with the last one stay, once each is found where
    // it was (within a job: as it was opened); the rest are opened from their parents.
    if (m_Chain.empty() || base != m_Base || (!job && !Intact(Shared(file, folders))))
        OpenBase(base, target);
    const std::size_t depth = Shared(file, folders);
    while (m_Chain.size() > depth)
        m_Chain.pop_back();
    if (depth == folders + 1) // every folder held: the usual case
        return {m_Chain.back().folder.Get(), m_Chain.back().leftovers, m_Chain.back().staged};
    const bool staging = job && job->Any();
    fs::path shown = base;
    fs::path below; // the folders of `file` so far, where a job stages
    auto name = file.begin();
    for (std::size_t level = 1; level <= folders; ++level, ++name) {
        shown /= *name;
        if (staging)
            below /= *name;
        if (level < depth)
            continue;
        bool made = false;
        bool staged = m_Chain.back().staged;
        OpenFolder folder;
        if (staging && !staged)
            folder = job->Open(below, shown);
        if (folder.Get())
            made = staged = true;
        else
            folder = OpenSubfolder(m_Chain.back().folder.Get(), *name, shown, target, made);
        const auto identity = IdentityOf(folder.Get(), shown, target);
        // A staged folder, the job's own, holds nothing of an earlier save.
        const auto leftovers =
            staged ? AtomicFile::Leftovers::None : Settle(folder.Get(), identity, made, shown);
        m_Chain.push_back({*name, std::move(folder), leftovers, identity, staged});
    }
    return {m_Chain.back().folder.Get(), m_Chain.back().leftovers, m_Chain.back().staged};
}

} // namespace Morvane::BBB::internal
