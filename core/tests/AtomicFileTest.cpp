/*
 * Exercises saves that replace a file in one step, and the check that a loaded file has not
 * changed since it was read. Each test works in a temporary folder and looks at the target's
 * contents, at what the save reports, and often at the number of entries in the folder, which
 * reveals a leftover temporary. AtomicFile is driven directly where a test must stop between Write
 * and Commit; the other saves go through WriteFileAtomically. Its result feeds LoadedFile::Saved,
 * so that later calls of RequireUnchanged can tell an own save from a foreign one.
 */
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/Fixtures/FileSizeLimit.h>
#include <Morvane/Fixtures/Files.h>

#include <gtest/gtest.h>

#include <Morvane/CLRCore/FileChangedError.h>

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using Morvane::CLRCore::detail::WriteFileAtomically;
using namespace Morvane::Fixtures;

namespace {
// Counts direct entries only, without descending into folders. Names that start with a dot count
// too, so a leftover such as ".out.bin.0.morvane-save" raises the result.
std::size_t EntriesIn(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}
} // namespace

#ifndef _WIN32 // permission bits, owners, links and flock are POSIX
TEST(WriteFileAtomically, ReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const auto target = WriteFile(dir / "out.bin", std::string_view("old"));
    ::chmod(target.c_str(), 0640);
    const std::vector<std::uint8_t> image = {1, 2, 3, 4, 5};
    WriteFileAtomically(target, image);
    EXPECT_EQ(ReadFile(target), image);
    struct stat info {};
    ::stat(target.c_str(), &info);
    // st_mode also holds the file type; the mask leaves just the permission bits to compare.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

#endif

TEST(WriteFileAtomically, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    MORVANE_REQUIRE_FILE_SIZE_LIMIT();
    TempDir dir;
    const auto target = WriteFile(dir / "out.bin", std::string_view("old contents"));
    const std::vector<std::uint8_t> image(64 * 1024, 0x5A);
    try {
        // The image has 65,536 bytes against a limit of 1000, so the save cannot complete. The
        // limit object lives only inside the try block and is gone before the handler and the
        // checks below run.
        FileSizeLimit limit(1000);
        WriteFileAtomically(target, image);
        FAIL() << "a write past the file-size limit succeeded";
    } catch (const std::filesystem::filesystem_error& error) {
        // The error must name the file the caller asked for, not the temporary that the write
        // really failed on.
        EXPECT_EQ(error.path1(), target);
    }
    const auto old = ReadFile(target);
    EXPECT_EQ(std::string(old.begin(), old.end()), "old contents");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(WriteFileAtomically, RefusesToReplaceAFolderOrWriteIntoAMissingOne) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    EXPECT_THROW(WriteFileAtomically(dir / "folder", std::vector<std::uint8_t>{1}),
                 std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_THROW(WriteFileAtomically(dir / "missing" / "f", std::vector<std::uint8_t>{1}),
                 std::filesystem::filesystem_error);
    // Only "folder" is left: the refused saves neither left a temporary beside it nor created
    // "missing".
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

namespace {
using Morvane::CLRCore::FileChangedError;
using Morvane::CLRCore::detail::AtomicFile;
using Morvane::CLRCore::detail::IdentityOf;
using Morvane::CLRCore::detail::LoadedFile;
namespace fs = std::filesystem;

std::string Text(const fs::path& path) {
    const auto bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}
} // namespace

#ifndef _WIN32 // permission bits, owners, links and flock are POSIX
TEST(WriteFileAtomically, WritesTheFileThatALinkNamesAndKeepsTheLink) {
    struct Case {
        const char* name;
        // A relative link is resolved from the folder that holds it: "../game/names.bin" inside
        // work leads to game/names.bin.
        std::vector<std::pair<std::string, std::string>> links; // link -> what it holds
        std::string real;                                       // the file that must change
    };
    const std::vector<Case> cases = {
        {"relative", {{"work/names.bin", "../game/names.bin"}}, "game/names.bin"},
        {"chain",
         {{"work/names.bin", "other.bin"}, {"work/other.bin", "../game/names.bin"}},
         "game/names.bin"},
        {"to a missing file", {{"work/names.bin", "../game/new.bin"}}, "game/new.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "work");
        fs::create_directories(dir / "game");
        // In the missing-file case nothing is written here, so the link dangles and the save
        // itself has to create game/new.bin.
        if (c.real == "game/names.bin") {
            WriteFile(dir / c.real, std::string_view("old"));
            ::chmod((dir / c.real).c_str(), 0604);
        }
        for (const auto& [link, to] : c.links)
            fs::create_symlink(to, dir / link);
        WriteFileAtomically(dir / "work/names.bin", Bytes("new"));
        // read_symlink returns the stored text without following it, and fails on a regular file.
        // Equality therefore shows that the rename did not put a file in the link's place, for
        // every link of a chain.
        for (const auto& [link, to] : c.links)
            EXPECT_EQ(fs::read_symlink(dir / link), to) << link;
        EXPECT_EQ(Text(dir / c.real), "new");
        if (c.real == "game/names.bin") {
            struct stat info {};
            ::stat((dir / c.real).c_str(), &info);
            EXPECT_EQ(info.st_mode & 0777, 0604u);
        }
        // With the target in another folder than the link, a leftover would show up beside the
        // real file.
        EXPECT_EQ(EntriesIn(dir / "game"), 1u);
    }
}

TEST(WriteFileAtomically, KeepsTheOwnerAndGroupWhereTheProcessMay) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    TempDir dir;
    const auto target = WriteFile(dir / "owned.bin", std::string_view("old"));
    // The test stops here if the change of owner fails, because the checks of the ids below would
    // then say nothing about the save.
    ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
    ::chmod(target.c_str(), 0640);
    WriteFileAtomically(target, Bytes("new"));
    struct stat info {};
    ::stat(target.c_str(), &info);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

#endif

TEST(WriteFileAtomically, ANamedNewFileLeavesNothingBesideTheTarget) {
    // Where the file system refuses unnamed files, the new file has a name until the rename.
    TempDir dir;
    const auto target = WriteFile(dir / "out.bin", std::string_view("old"));
    {
        // No Commit follows in this block, so leaving it must discard the new file and keep the
        // target as it was.
        AtomicFile file(target, AtomicFile::Naming::Named);
        file.Write(Bytes("never committed"));
        // The target and the named new file, visible while it is being written.
        EXPECT_EQ(EntriesIn(dir.Path()), 2u);
    }
    EXPECT_EQ(Text(target), "old");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
    // This object is still alive at the last check, so the single entry is the work of Commit and
    // not of the destructor.
    AtomicFile file(target, AtomicFile::Naming::Named);
    file.Write(Bytes("new"));
    file.Commit();
    EXPECT_EQ(Text(target), "new");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

namespace {
/// The new file of a save in another process, still writing: open as a save holds it.
class LiveSave {
public:
    // Does not throw on failure; the outcome goes into m_Held, and the test must check Held()
    // before relying on the lock.
    explicit LiveSave(const fs::path& path) {
#ifdef _WIN32
        // Write sharing is left out, so another attempt to open the file for writing fails while
        // this handle is open. Delete sharing is granted, so an attempt to delete it is not
        // stopped by the share mode.
        m_Handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        m_Held = m_Handle != INVALID_HANDLE_VALUE;
#else
        // A flock lock belongs to the open file description, not to the process. A second open of
        // the same file, even in this process, therefore meets the lock as it would meet one from
        // another process.
        m_Descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        m_Held = m_Descriptor >= 0 && ::flock(m_Descriptor, LOCK_EX) == 0;
#endif
    }
    ~LiveSave() {
        End();
    }
    LiveSave(const LiveSave&) = delete;
    LiveSave& operator=(const LiveSave&) = delete;
    // Tells whether the constructor succeeded; End does not reset it.
    bool Held() const {
        return m_Held;
    }
    // Closing gives up the hold, as the end of a process would. The exchange leaves the empty
    // value behind, so the destructor's call after an explicit End closes nothing twice.
    void End() {
#ifdef _WIN32
        if (m_Handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(std::exchange(m_Handle, INVALID_HANDLE_VALUE));
#else
        if (m_Descriptor >= 0)
            ::close(std::exchange(m_Descriptor, -1));
#endif
    }

private:
#ifdef _WIN32
    HANDLE m_Handle = INVALID_HANDLE_VALUE;
#else
    int m_Descriptor = -1;
#endif
    bool m_Held = false;
};
} // namespace

TEST(WriteFileAtomically, RemovesTheNewFileOfADeadSaveAndSparesALiveOne) {
    TempDir dir;
    const auto target = WriteFile(dir / "out.bin", std::string_view("old"));
    // Nothing holds this file open, which marks its save as dead; the one below differs only in
    // its number and in being held by LiveSave.
    const auto dead = WriteFile(dir / ".out.bin.0.morvane-save", std::string_view("partial"));
    const auto live = WriteFile(dir / ".out.bin.1.morvane-save", std::string_view("busy"));
    LiveSave save(live);
    ASSERT_TRUE(save.Held());
    WriteFileAtomically(target, Bytes("new"));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    // Once released, the same file counts as dead, and the next save to this target clears it
    // away.
    save.End();
    WriteFileAtomically(target, Bytes("newer"));
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(Text(target), "newer");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(WriteFileAtomically, AThrowingStepBeforeTheReplaceKeepsTheOldFile) {
    for (const auto naming : {AtomicFile::Naming::Unnamed, AtomicFile::Naming::Named}) {
        TempDir dir;
        const auto target = WriteFile(dir / "out.bin", std::string_view("old"));
        AtomicFile file(target, naming);
        file.Write(Bytes("new"));
        // The callable runs inside Commit before the target is replaced, and its exception reaches
        // the caller unchanged in type.
        EXPECT_THROW(file.Commit([] { throw std::runtime_error("stop"); }), std::runtime_error);
        EXPECT_EQ(Text(target), "old");
        // The AtomicFile still exists here, so Commit has already removed any name it gave the new
        // file by the time the exception leaves it.
        EXPECT_EQ(EntriesIn(dir.Path()), 1u);
    }
}

#ifndef _WIN32 // Windows: the read-only attribute, in the fault tests
// On POSIX a rename needs write permission on the folder, not on the file it replaces. A save by
// rename would thus succeed on a read-only file unless it checks the target's own permission
// first.
TEST(WriteFileAtomically, RefusesAFileThatTheUserMayNotWrite) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write every file";
    TempDir dir;
    const auto target = WriteFile(dir / "game.bin", std::string_view("old"));
    ::chmod(target.c_str(), 0444);
    try {
        WriteFileAtomically(target, Bytes("new"));
        FAIL() << "a read-only file was replaced";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
        EXPECT_EQ(error.path1(), target);
    }
    EXPECT_EQ(Text(target), "old");
}
#endif

TEST(LoadedFile, RefusesASaveOntoTheLoadedFileOnlyWhenItChanged) {
    enum class Change { None, Rewritten, Replaced, Removed };
    struct Case {
        const char* name;
        Change change;
        const char* saveTo; // the path saved to: the loaded one, a link to it, another
        bool refused;
    };
    // Refusal needs both a change and a target that leads to the loaded file: a link to it counts,
    // another path does not. A removed file is not refused, as there is no foreign content left to
    // overwrite.
    const std::vector<Case> cases = {
        {"unchanged", Change::None, "game.bin", false},
        {"rewritten in place", Change::Rewritten, "game.bin", true},
        {"replaced by a rename", Change::Replaced, "game.bin", true},
        {"changed, saved through a link", Change::Rewritten, "link.bin", true},
        {"changed, saved elsewhere", Change::Rewritten, "other.bin", false},
        {"removed", Change::Removed, "game.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto loaded = WriteFile(dir / "game.bin", std::string_view("loaded"));
        std::error_code noLinks; // Windows grants links only to some users, Wine to none
        fs::create_symlink("game.bin", dir / "link.bin", noLinks);
        if (noLinks && std::string_view(c.saveTo) == "link.bin")
            continue;
        LoadedFile file;
        // The result is dereferenced without a check, which holds because the file was written a
        // few lines above.
        file.Remember(loaded, *IdentityOf(loaded));
        switch (c.change) {
        case Change::None:
            break;
        case Change::Rewritten:
            WriteFile(loaded, std::string_view("another program's save"));
            break;
        case Change::Replaced:
            // The replacement has the very bytes of the loaded file, so comparing contents or
            // length could not detect this change.
            WriteFile(dir / "new.bin", std::string_view("loaded"));
            fs::rename(dir / "new.bin", loaded);
            break;
        case Change::Removed:
            fs::remove(loaded);
            break;
        }
        const fs::path target = dir / c.saveTo;
        if (c.refused) {
            try {
                file.RequireUnchanged(target);
                FAIL() << "the save was not refused";
            } catch (const FileChangedError& error) {
                // For the link case this is the link's path as the caller passed it, not the file
                // behind it.
                EXPECT_EQ(error.File(), target);
                EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos);
            }
        } else {
            EXPECT_NO_THROW(file.RequireUnchanged(target));
        }
    }
}

TEST(LoadedFile, AnOwnSaveIsNotAChange) {
    TempDir dir;
    const auto loaded = WriteFile(dir / "game.bin", std::string_view("loaded"));
    LoadedFile file;
    file.Remember(loaded, *IdentityOf(loaded));
    for (int save = 0; save < 2; ++save) {
        file.RequireUnchanged(loaded);
        // The save replaces the file and so changes its identity. Passing the returned identity to
        // Saved is what lets the second round's RequireUnchanged pass.
        file.Saved(loaded, WriteFileAtomically(loaded, Bytes("saved " + std::to_string(save))));
    }
    // Saving a copy elsewhere must not move the watch to the copy: the loaded path still passes
    // below, and a foreign write to it is still caught.
    file.Saved(dir / "copy.bin", WriteFileAtomically(dir / "copy.bin", Bytes("copy")));
    EXPECT_NO_THROW(file.RequireUnchanged(loaded));
    WriteFile(loaded, std::string_view("another program's save"));
    EXPECT_THROW(file.RequireUnchanged(loaded), FileChangedError);
}
