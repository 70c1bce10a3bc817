// Game files that the user may only read (a read-only file, a read-only mount) load as
// usual; a save onto them fails with the system's reason, naming the file.

#include "FaultInjection.h"

#include <Morvane/BIN.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/NamesTable.h>
#include <Morvane/Fixtures/WorldScript.h>
#include <Morvane/WLD.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace Morvane;
namespace fs = std::filesystem;

namespace {

// The two cases fail at different places: File relies on mode bits and so needs an ordinary user,
// while Mount makes the kernel refuse writes even to root.
enum class ReadOnly { File, Mount };

/// Makes `folder`'s files read-only for this (child) process; "skip: ..." when it cannot.
std::string MakeReadOnly(ReadOnly how, const fs::path& folder) {
    // The modes are changed before the user is dropped, because chmod needs the file's owner or
    // root. The drop is needed because root writes to a file of mode 0444 regardless.
    if (how == ReadOnly::File) {
        for (const auto& item : fs::directory_iterator(folder))
            ::chmod(item.path().c_str(), 0444);
        return FaultTest::DropToOrdinaryUser();
    }
    // The order matters. A new mount namespace, made private down the whole tree, keeps the
    // following mounts from spreading to the parent process. The folder is then bound onto itself
    // to become a mount point, and only a second call, a remount, makes that bind read-only. The
    // mount goes away with the child's namespace.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return "skip: cannot make a read-only mount here (" + std::string(std::strerror(errno)) +
               ")";
    return {};
}

/// Loads one kind of file from `folder`, then saves it back; returns what went wrong.
using LoadAndSave = std::string (*)(const fs::path& folder);

// Returns an empty string for a proper refusal, otherwise a sentence ending in a semicolon, so
// that callers can join several reports. An exception that is not a std::system_error passes
// through.
std::string ExpectRefusedSave(const std::function<void()>& save, const fs::path& target) {
    try {
        save();
        return "the save onto a read-only file reported success;";
    } catch (const std::system_error& error) {
        // Missing permission (EACCES) and a read-only mount (EROFS) are both accepted, whichever
        // way the folder was made read-only.
        if (error.code() != std::errc::permission_denied &&
            error.code() != std::errc::read_only_file_system)
            return "the save failed with " + error.code().message() + ";";
        if (std::string(error.what()).find(target.string()) == std::string::npos)
            return "the save's error does not name the file;";
        return {};
    }
}

// Both saves are tried even if one goes wrong, since their reports are joined; the sum is empty
// only when both were refused properly.
std::string Database(const fs::path& folder) {
    BIN::NamesBINFile names;
    names.Load(folder / "names.bin");
    BIN::BINFile defs(names);
    defs.Load(folder / "defs.bin");
    // Matches the SampleEntries(40) that the test writes; a wrong count returns before any save is
    // tried.
    if (defs.EntryCount() != 40)
        return "the definitions file loaded " + std::to_string(defs.EntryCount()) + " entries;";
    return ExpectRefusedSave([&] { names.Save(folder / "names.bin"); }, folder / "names.bin") +
           ExpectRefusedSave([&] { defs.Save(folder / "defs.bin"); }, folder / "defs.bin");
}

std::string World(const fs::path& folder) {
    WLD::WLDFile world;
    world.Load(folder / "world.wld");
    if (world.RegionCount() != 3)
        return "the world script loaded " + std::to_string(world.RegionCount()) + " regions;";
    return ExpectRefusedSave([&] { world.Save(folder / "world.wld"); }, folder / "world.wld");
}

} // namespace

TEST(ReadOnlyGameFiles, LoadAsUsualAndRefuseSaves) {
    for (const ReadOnly how : {ReadOnly::File, ReadOnly::Mount})
        for (const LoadAndSave check : {Database, World}) {
            SCOPED_TRACE(how == ReadOnly::File ? "read-only files" : "read-only mount");
            Fixtures::TempDir dir;
            const fs::path folder = dir / "game";
            fs::create_directories(folder);
            // Mode 0755 lets another user enter and list the folders but not create files in them.
            for (const fs::path& path : {dir.Path(), folder}) // open to an ordinary user
                fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
            const auto database = Fixtures::BuildDatabase(Fixtures::SampleEntries(40), false);
            Fixtures::WriteNamesTable(folder / "names.bin", database.Names);
            Fixtures::WriteDefinitionsFile(folder / "defs.bin", database.Definitions);
            Fixtures::WriteFile(folder / "world.wld",
                                Fixtures::WriteWorldScript(Fixtures::SampleWorld(10, 3)));
            for (const auto& item : fs::directory_iterator(folder))
                ::chmod(item.path().c_str(), 0644);
            // Dropping the user and mounting cannot be undone here, so they happen in a child, and
            // only the report string comes back.
            const std::string report = FaultTest::RunInChild([&] {
                if (std::string skip = MakeReadOnly(how, folder); !skip.empty())
                    return skip;
                return check(folder);
            });
            // A skip moves on to the next of the four combinations; GTEST_SKIP would return from
            // the test and lose the rest.
            if (report.starts_with("skip:")) {
                std::cout << report << '\n';
                continue;
            }
            EXPECT_EQ(report, "");
        }
}
