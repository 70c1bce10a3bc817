#include "StagedFolders.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace Morvane::BBB::internal {

namespace fs = std::filesystem;
using CLRCore::detail::FileIdentity;
using CLRCore::detail::FolderEntry;
using CLRCore::detail::Platform;

namespace {
constexpr int MaxHiddenNames = 64;

/// ".<name>.<k>.morvane-extract", the name cut where needed so that the whole fits in one name.
fs::path HiddenName(const fs::path& name, int k) {
    constexpr std::size_t MaxName = 255;
    const fs::path suffix("." + std::to_string(k) + ".morvane-extract");
    const fs::path::string_type& tail = suffix.native();
    fs::path::string_type result(1, '.');
    result.append(name.native(), 0, std::min(name.native().size(), MaxName - 1 - tail.size()));
    result.append(tail);
    return result;
}

bool SameFile(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
    return a && b && a->m_Device == b->m_Device && a->m_Inode == b->m_Inode;
}

/// Removes everything in the open folder `folder`, never following a link; best effort.
void RemoveContent(NativeHandle folder) noexcept {
    Platform& calls = Platform::Current();
    std::error_code error;
    const auto names = calls.List(folder, error);
    if (!names)
        return;
    for (const fs::path& name : *names) {
        const auto entry = calls.Inspect(folder, name, error);
        if (entry && entry->kind == FolderEntry::Kind::Folder) {
            const OpenFolder inner(calls.OpenFolder(folder, name, error));
            if (inner.Get()) {
                RemoveContent(inner.Get());
                calls.RemoveFolder(folder, name, error);
            }
        } else if (entry) {
            calls.Remove(folder, name, error);
        }
    }
}

/// Removes the staged folder `name` of `parent` when no live job holds its lock (one that
/// was killed); false when a live one holds it or it cannot be removed.
bool RemoveAbandoned(NativeHandle parent, const fs::path& name) noexcept {
    Platform& calls = Platform::Current();
    std::error_code error;
    const OpenFolder folder(calls.OpenFolder(parent, name, error)); // a link is not followed
    if (!folder.Get() ||
        calls.Lock(folder.Get(), Platform::Locking::Try, error) != Platform::LockOutcome::Locked)
        return false;
    // The name may lead to another folder by now: remove only the one locked.
    const auto entry = calls.Inspect(parent, name, error);
    if (!entry || !SameFile(entry->identity, calls.Identity(folder.Get(), error)))
        return false;
    RemoveContent(folder.Get());
    return calls.RemoveFolder(parent, name, error);
}

[[noreturn]] void Fail(const char* what, const fs::path& shown, const std::error_code& error) {
    throw fs::filesystem_error(what, shown, error);
}
} // namespace

void StagedFolders::RemoveAbandonedIn(NativeHandle parent, const fs::path& shown) {
    if (!Platform::OpenFoldersStayMovable())
        return; // nothing is staged there
    std::error_code error;
    const auto names = Platform::Current().List(parent, error);
    if (!names)
        Fail("cannot list the folder", shown, error);
    for (const fs::path& name : *names)
        if (IsStagingName(name))
            RemoveAbandoned(parent, name);
}

bool StagedFolders::IsStagingName(const fs::path& name) {
    const fs::path::string_type& text = name.native();
    const fs::path::string_type suffix = fs::path(".morvane-extract").native();
    return text.size() > suffix.size() + 1 && text.front() == '.' &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

StagedFolders::StagedFolders(const fs::path& base, const std::vector<fs::path>& relatives) {
    if (!Platform::OpenFoldersStayMovable() || relatives.empty())
        return;
    try {
        // The walk opens each parent as an extraction does, which rids one found on the disk
        // of what jobs that died left in it.
        TargetFolders walk;
        for (const fs::path& relative : relatives) {
            if (m_ByPath.contains(relative) || relative.filename().empty())
                continue;
            const fs::path shown = base / relative;
            const TargetFolder parent = walk.Open(base, relative, shown, nullptr); // its folder
            std::error_code error;
            if (Platform::Current().Inspect(parent.handle, relative.filename(), error) || error)
                continue; // there already (or not to be looked at): written the usual way
            Stage(parent.handle, relative.filename(), shown);
            m_ByPath.emplace(relative, m_Folders.size() - 1);
        }
    } catch (...) {
        RemoveUnplaced();
        throw;
    }
}

void StagedFolders::Stage(NativeHandle parent, const fs::path& name, const fs::path& shown) {
    Platform& calls = Platform::Current();
    std::error_code error;
    OpenFolder ownParent(calls.Duplicate(parent, error));
    if (!ownParent.Get())
        Fail("cannot open the folder", shown.parent_path(), error);
    for (int k = 0; k < MaxHiddenNames;) {
        const fs::path hidden = HiddenName(name, k);
        if (!calls.MakeFolder(parent, hidden, error)) {
            if (error != std::errc::file_exists)
                Fail("cannot create the folder", shown, error);
            if (!RemoveAbandoned(parent, hidden))
                ++k;
            continue;
        }
        // What was made goes again when it cannot be made this job's.
        const auto failed = [&](const char* what) {
            const std::error_code cause = error;
            calls.RemoveFolder(parent, hidden, error);
            Fail(what, shown, cause);
        };
        OpenFolder folder(calls.OpenFolder(parent, hidden, error));
        if (!folder.Get()) {
            if (error != std::errc::no_such_file_or_directory)
                failed("cannot open the folder");
            ++k; // taken for abandoned by another job meanwhile
            continue;
        }
        // Locked and still under its name, it is this job's: another job may have taken it
        // for abandoned between its making and its lock.
        const Platform::LockOutcome locked =
            calls.Lock(folder.Get(), Platform::Locking::Try, error);
        if (locked == Platform::LockOutcome::Failed)
            failed("cannot lock the folder");
        if (locked == Platform::LockOutcome::Busy) {
            ++k;
            continue;
        }
        const auto entry = calls.Inspect(parent, hidden, error);
        if (error)
            failed("cannot open the folder");
        const auto identity = calls.Identity(folder.Get(), error);
        if (!identity)
            failed("cannot open the folder");
        if (entry && SameFile(entry->identity, identity)) {
            m_Folders.push_back({name, hidden, shown, std::move(ownParent), std::move(folder)});
            return;
        }
        ++k; // the name leads to another folder by now
    }
    Fail("no free name for the staged folder of", shown,
         std::make_error_code(std::errc::file_exists));
}

StagedFolders::~StagedFolders() {
    RemoveUnplaced();
}

void StagedFolders::RemoveUnplaced() noexcept {
    std::error_code ignored;
    for (Staged& staged : m_Folders) {
        if (staged.placed || !staged.folder.Get())
            continue;
        RemoveContent(staged.folder.Get());
        Platform::Current().RemoveFolder(staged.parent.Get(), staged.hidden, ignored);
        staged.folder = OpenFolder();
    }
}

OpenFolder StagedFolders::Open(const fs::path& relative, const fs::path& shown) const {
    const auto found = m_ByPath.find(relative);
    if (found == m_ByPath.end())
        return {};
    std::error_code error;
    const NativeHandle own =
        Platform::Current().Duplicate(m_Folders[found->second].folder.Get(), error);
    if (!own)
        Fail("cannot open the folder", shown, error);
    return OpenFolder(own);
}

void StagedFolders::Place() {
    for (Staged& staged : m_Folders) {
        std::error_code error;
        if (!Platform::Current().RenameNew(staged.parent.Get(), staged.hidden, staged.name,
                                           error)) {
            RemoveUnplaced();
            Fail("cannot put the extracted folder in place at", staged.shown, error);
        }
        staged.placed = true;
    }
    m_Folders.clear(); // their locks go with their handles
    m_ByPath.clear();
}

} // namespace Morvane::BBB::internal
