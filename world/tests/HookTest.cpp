// A class derived from WLDFile that overrides a hook has it called for every line it would see
// through the parser, and its load reads the same as a load of a class that overrides none
// (which the world reads in a loop of its own).

#include "World.h"

#include <gtest/gtest.h>

#include <string_view>

using WorldTest::Dump;
using WorldTest::World;

namespace {

// Counts the calls of one hook, each passed on to the world's own.
struct CountsLines : World {
    int calls = 0;
    void ParseLine(std::string_view line) override {
        ++calls;
        World::ParseLine(line);
    }
};
struct CountsArguments : World {
    int calls = 0;
    void ParseArgument(std::string_view argument, std::string_view value) override {
        ++calls;
        World::ParseArgument(argument, value);
    }
};
struct CountsCommands : World {
    int calls = 0;
    void ParseCommand(std::string_view command) override {
        ++calls;
        World::ParseCommand(command);
    }
};
struct CountsInvalidText : World {
    int calls = 0;
    void InvalidText(std::string_view line) override {
        ++calls;
        World::InvalidText(line);
    }
};

// "<line> <kind> <what>" for every problem of the last load.
std::string Problems(const World& world) {
    std::string text;
    for (const Morvane::WLD::Problem& problem : world.Problems())
        text += std::to_string(problem.m_Line) + " " +
                std::string(Morvane::WLD::Problem::KindName(problem.m_Kind)) + " " +
                problem.m_What + "\n";
    return text;
}

template <class Counting> void ExpectCalledAndSame(int expectedCalls) {
    // Seven lines: one blank, two commands, three arguments (one of them not valid UTF-8), one
    // with white space to trim.
    const std::string_view script = "MapUIDCount 3;\r\n\r\nNewMap 1;\r\nLevelName \"L\xFF\";\n"
                                    "  MapX 4;\t\rEndMap;\nSTART_INITIAL_QUESTS;";
    const std::vector<std::uint8_t> bytes(script.begin(), script.end());
    World own;
    own.Load(bytes, "w.wld");
    Counting hooked;
    hooked.Load(bytes, "w.wld");
    EXPECT_EQ(hooked.calls, expectedCalls);
    EXPECT_EQ(Dump(hooked), Dump(own));
    EXPECT_EQ(Problems(hooked), Problems(own));
    EXPECT_EQ(hooked.LineEnd(), own.LineEnd());
}

} // namespace

TEST(WLDFileHooks, AnOverriddenHookIsCalledAndTheLoadReadsTheSame) {
    ExpectCalledAndSame<CountsLines>(7);
    ExpectCalledAndSame<CountsArguments>(4);
    ExpectCalledAndSame<CountsCommands>(2);
    ExpectCalledAndSame<CountsInvalidText>(1);
}
