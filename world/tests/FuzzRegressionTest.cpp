// Inputs that the fuzzer found faults with, kept as tests.

#include "World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace Morvane::Fixtures;
using ::testing::HasSubstr;
using WorldTest::World;

namespace {

// A level script name was written through a view of a temporary copy, which was gone by
// the time its bytes were appended: every save of a map with a script name read freed
// memory (the sanitizers report it; without them the line could hold garbage).
TEST(WLDFuzzRegression, SavesTheLevelScriptNameItHolds) {
    const std::string longName(300, 'S'); // on the heap, so the freed copy is noticed
    for (const std::string& name :
         {longName, std::string("\"") + longName + "\"", std::string("s")}) {
        SCOPED_TRACE(name.substr(0, 8));
        Morvane::WLD::Map map;
        map.SetLevelScriptName(name);
        std::ostringstream block;
        map.Save(block);
        EXPECT_THAT(block.str(), HasSubstr("\nLevelScriptName " + name + ";\n"));

        TempDir dir;
        WorldScript script;
        script.maps.emplace_back().levelName = "L";
        World original;
        original.Load(WriteFile(dir / "in.wld", WriteWorldScript(script)));
        original.MapAt(0).SetLevelScriptName(name);
        original.Save(dir / "out.wld");
        World copy;
        copy.Load(dir / "out.wld");
        ASSERT_EQ(copy.Maps().size(), 1u);
        EXPECT_EQ(copy.MapAt(0).LevelScriptName(), name);
    }
}

} // namespace
