// A world save onto a script that another program saved since the load is refused; saves of
// one's own in a row, to another path and after a new load go ahead.

#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/WorldScript.h>
#include <Morvane/WLD.h>

#include <gtest/gtest.h>

using namespace Morvane;
namespace fs = std::filesystem;

TEST(WLDFileChangedOnDisk, RefusesASaveOverAnotherProgramsSave) {
    Fixtures::TempDir dir;
    const fs::path path = Fixtures::WriteFile(
        dir / "world.wld", Fixtures::WriteWorldScript(Fixtures::SampleWorld(20, 4)));
    WLD::WLDFile world;
    world.Load(path);
    world.Save(path);
    world.Save(path);
    world.Save(dir / "copy.wld");

    const auto theirs = Fixtures::ReadFile(dir / "copy.wld");
    Fixtures::WriteFile(dir / "theirs.wld", theirs);
    fs::rename(dir / "theirs.wld", path);
    try {
        world.Save(path);
        FAIL() << "the save went ahead";
    } catch (const CLRCore::FileChangedError& error) {
        EXPECT_EQ(error.File(), path);
    }
    EXPECT_EQ(Fixtures::ReadFile(path), theirs);

    WLD::WLDFile reloaded;
    reloaded.Load(path);
    EXPECT_NO_THROW(reloaded.Save(path));
}
