/*
 * Tests WriteLock from both sides: threads of one program are played by std::async, another
 * program by a separate flock() on the folder. The helpers probe a lock without waiting and drop
 * at once whatever they obtain, so a probe leaves the state as it was. The flock() tests are built
 * only where _WIN32 is not defined.
 */
#include <Morvane/CLRCore/detail/WriteLock.h>
#include <Morvane/Fixtures/Files.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using Morvane::CLRCore::detail::WriteLock;
using Morvane::CLRCore::detail::WriteLockBusy;
using namespace Morvane::Fixtures;
namespace fs = std::filesystem;

namespace {
/// Whether another thread finds the lock of `file` held (it asks without waiting).
bool HeldElsewhere(const fs::path& file) {
    // A new thread is needed, as the calling thread would simply be given its own lock again.
    // get() waits for the answer and passes on any other exception.
    return std::async(std::launch::async,
                      [&] {
                          try {
                              const WriteLock lock({file}, WriteLock::Wait::No);
                              return false;
                          } catch (const WriteLockBusy& busy) {
                              EXPECT_EQ(busy.File(), file);
                              return true;
                          }
                      })
        .get();
}
} // namespace

TEST(WriteLock, TheThreadThatHoldsAFolderTakesItAgainAndOthersWaitForTheLastHold) {
    TempDir dir;
    {
        // Both files share a folder, so this is one hold. The inner lock raises the depth to 2,
        // its end brings it back to 1, and the end of the outer one frees the folder.
        const WriteLock outer({dir / "names.bin", dir / "defs.bin"});
        {
            const WriteLock inner({dir / "defs.bin"}, WriteLock::Wait::No);
            // world.wld is never created: the lock belongs to the folder, so any name in it will
            // do.
            EXPECT_TRUE(HeldElsewhere(dir / "world.wld"));
        }
        EXPECT_TRUE(HeldElsewhere(dir / "world.wld"));
    }
    EXPECT_FALSE(HeldElsewhere(dir / "world.wld"));
}

TEST(WriteLock, AWaitingThreadTakesTheLockOnceItIsReleased) {
    TempDir dir;
    auto lock = std::make_unique<WriteLock>(std::vector{dir / "a.bin"});
    // A second set_value would throw, so the test also relies on the notice being given only once.
    std::promise<fs::path> waiting;
    auto taken = std::async(std::launch::async, [&] {
        const WriteLock second({dir / "b.bin"}, WriteLock::Wait::Yes,
                               [&](const fs::path& file) { waiting.set_value(file); });
        return true;
    });
    // Blocks until the second thread has reported its wait, so the release below comes after it
    // found the folder held.
    EXPECT_EQ(waiting.get_future().get(), dir / "b.bin");
    lock.reset();
    EXPECT_TRUE(taken.get());
}

TEST(WriteLock, AFileInAMissingFolderIsRefusedNamingIt) {
    TempDir dir;
    try {
        const WriteLock lock({dir / "missing" / "names.bin"});
        FAIL() << "locked a missing folder";
    } catch (const fs::filesystem_error& error) {
        // The error carries the path as the caller gave it, not the folder that could not be
        // opened.
        EXPECT_EQ(error.path1(), dir / "missing" / "names.bin");
    }
}

#ifndef _WIN32 // another program's lock is an flock() on the folder, links are POSIX
namespace {
/// Whether another open of `folder` (as another program would lock it) finds it locked.
bool FolderLocked(const fs::path& folder) {
    // An flock() belongs to the open file description, so a fresh open conflicts with a lock held
    // by this same process.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    // errno is read before close can change it. If the lock is obtained instead, closing the
    // descriptor drops it.
    const bool locked = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return locked;
}
} // namespace

TEST(WriteLock, LocksTheFolderWhereALinkedFileReallyLies) {
    struct Case {
        const char* name;
        fs::path link;   // in "work"
        fs::path points; // what it holds
    };
    // Relative targets start from the link's own folder: in the chain, work/archive.bbb leads to
    // work/other.bbb and on to game/archive.bbb. In the last case game/new.bbb does not exist, but
    // its folder does.
    const std::vector<Case> cases = {
        {"a link to the file", "archive.bbb", "../game/archive.bbb"},
        {"a chain of links", "archive.bbb", "other.bbb"},
        {"a link to a missing file", "new.bbb", "../game/new.bbb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "work");
        fs::create_directories(dir / "game");
        WriteFile(dir / "game/archive.bbb", std::string_view("archive"));
        fs::create_symlink("../game/archive.bbb", dir / "work/other.bbb");
        fs::create_symlink(c.points, dir / "work" / c.link);
        const WriteLock lock({dir / "work" / c.link});
        EXPECT_TRUE(FolderLocked(dir / "game"));
        EXPECT_FALSE(FolderLocked(dir / "work"));
    }
}

TEST(WriteLock, AnotherProgramsLockRefusesAWriterThatMayNotWaitAndNothingStaysLocked) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const int other = ::open((dir / "b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    try {
        const WriteLock lock({dir / "a/names.bin", dir / "b/defs.bin"}, WriteLock::Wait::No);
        ADD_FAILURE() << "took a held lock";
    } catch (const WriteLockBusy& busy) {
        EXPECT_EQ(busy.File(), dir / "b/defs.bin");
        EXPECT_NE(std::string(busy.what()).find("busy"), std::string::npos);
    }
    // The failed constructor must leave no hold on "a", although that folder was free to take.
    EXPECT_FALSE(FolderLocked(dir / "a"));
    ::close(other);
    // Closing the descriptor ended the other lock, so the same folder can now be had without
    // waiting.
    EXPECT_NO_THROW(const WriteLock lock({dir / "b/defs.bin"}, WriteLock::Wait::No));
}
#endif
