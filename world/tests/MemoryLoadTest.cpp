// A world script loaded from memory reads as the same script from a file: a script stored in
// an archive loads straight from the archive's extracted bytes, its problems and errors name
// the script and the line, and a save after such a load is checked against the files that
// loads read from disk only.

#include "World.h"

#include <Morvane/BBB.h>
#include <Morvane/CLRCore/FileChangedError.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace Morvane;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using WorldTest::Dump;
using WorldTest::World;
namespace fs = std::filesystem;

namespace {

// "<line> <kind>" for every problem of the last load.
std::vector<std::string> ProblemLines(const WLD::WLDFile& world) {
    std::vector<std::string> lines;
    for (const WLD::Problem& problem : world.Problems())
        lines.push_back(std::to_string(problem.m_Line) + " " +
                        std::string(WLD::Problem::KindName(problem.m_Kind)));
    return lines;
}

} // namespace

TEST(WLDFileFromMemory, ReadsAScriptStoredInAnArchiveAsTheSameScriptFromAFile) {
    // A sample world with a problem of each kind that a line gives, after its header.
    std::vector<std::string> lines = Fixtures::SampleWorld(12, 3).Lines();
    lines.insert(lines.begin() + 2,
                 {"Stray;", "NewMap 90;", "MapX 1;", "MapX 2;", "NewRegion 4;", "EndMap;"});
    const std::vector<std::uint8_t> script =
        Fixtures::EncodeScript(lines, Fixtures::ScriptEncoding::Utf8Bom, Fixtures::LineBreak::CR);
    Fixtures::TempDir dir;
    BBB::BBBWriter writer;
    writer.Add("readme.txt", std::vector<std::uint8_t>{'h', 'i'});
    writer.Add("scripts/world.wld", script);
    writer.Save(dir / "data.bbb");

    BBB::BBBFile archive;
    archive.Open(dir / "data.bbb");
    const BBB::BBBEntry* entry = archive.Entries("SCRIPTS/WORLD.WLD");
    ASSERT_NE(entry, nullptr);
    World fromArchive;
    fromArchive.Load(archive.ExtractData(*entry), "data.bbb/scripts/world.wld");

    World fromFile;
    fromFile.Load(Fixtures::WriteFile(dir / "world.wld", script));
    EXPECT_EQ(Dump(fromArchive), Dump(fromFile));
    EXPECT_EQ(fromArchive.RegionCount(), 3);
    EXPECT_EQ(fromArchive.LineEnd(), "\r");
    EXPECT_EQ(ProblemLines(fromArchive), ProblemLines(fromFile));
    EXPECT_THAT(ProblemLines(fromArchive),
                ::testing::ElementsAre("3 unknown-line", "6 repeated-key", "7 nested-block"));
}

TEST(WLDFileFromMemory, AValueErrorNamesTheScriptAndTheLine) {
    struct Case {
        std::string text;
        bool outOfRange;
        std::string where;
    };
    const Case cases[] = {
        {"NewMap 1;\nMapX 2;\n\nIsSea yes;\nEndMap;\n", false, "in.bbb/w.wld, line 4: IsSea"},
        {"NewRegion 99999999999;\n", true, "in.bbb/w.wld, line 1: NewRegion"},
        {"\xEF\xBB\xBFNewRegion 1;\r\nMiniMapScale 1e39;\r\n", true,
         "in.bbb/w.wld, line 2: MiniMapScale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
        World world;
        try {
            world.Load(bytes, "in.bbb/w.wld");
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& error) {
            EXPECT_TRUE(c.outOfRange);
            EXPECT_THAT(error.what(), StartsWith(c.where));
        } catch (const std::invalid_argument& error) {
            EXPECT_FALSE(c.outOfRange);
            EXPECT_THAT(error.what(), StartsWith(c.where));
            EXPECT_THAT(error.what(), HasSubstr("\"yes\""));
        }
    }
}

TEST(WLDFileFromMemory, ASaveIsCheckedOnlyAgainstWhatLoadsReadFromDisk) {
    Fixtures::TempDir dir;
    const std::vector<std::uint8_t> script = Fixtures::WriteWorldScript(
        Fixtures::SampleWorld(4, 1), Fixtures::ScriptEncoding::Utf8, Fixtures::LineBreak::LF);
    const auto replaceAsAnotherProgram = [&](const fs::path& path) {
        Fixtures::WriteFile(dir / "theirs.wld", script);
        fs::rename(dir / "theirs.wld", path);
    };

    // Loaded from memory under the name of a file on disk: the load saw no file, so saves
    // to that name go ahead whatever happens to the file.
    const fs::path named = Fixtures::WriteFile(dir / "named.wld", script);
    WLD::WLDFile fromMemory;
    fromMemory.Load(script, named);
    replaceAsAnotherProgram(named);
    EXPECT_NO_THROW(fromMemory.Save(named));
    replaceAsAnotherProgram(named);
    EXPECT_NO_THROW(fromMemory.Save(named));

    // A load from memory on top of one from a file keeps that file guarded.
    const fs::path loaded = Fixtures::WriteFile(dir / "loaded.wld", script);
    WLD::WLDFile world;
    world.Load(loaded);
    world.Load(script, loaded);
    EXPECT_NO_THROW(world.Save(loaded));
    replaceAsAnotherProgram(loaded);
    EXPECT_THROW(world.Save(loaded), CLRCore::FileChangedError);
}
