// The property that world check and world save rest on: a script in which the reader finds no
// problem comes back from load, save and load with the same model, and with every statement it
// had. Scripts are drawn at random: keys in any order, values in the forms the reader accepts.

#include "World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Morvane::Fixtures;
using ::testing::IsEmpty;
using WorldTest::World;

namespace {

class Draw {
public:
    explicit Draw(unsigned seed) : m_Random(seed) {}

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_Random); }
    bool Coin() { return Below(2) == 0; }
    std::int32_t Int32() {
        return std::uniform_int_distribution<std::int32_t>(INT32_MIN, INT32_MAX)(m_Random);
    }
    std::uint32_t UInt32() { return static_cast<std::uint32_t>(Int32()); }
    float Float() {
        static constexpr float kValues[] = {0.0f, -0.0f, 0.5f, 1e-30f, -3.25f, 1e30f, 1.0f / 3};
        return Coin() ? kValues[Below(7)]
                      : std::uniform_real_distribution<float>(-1e6f, 1e6f)(m_Random);
    }
    // Text a value may hold: spaces, double quotes, a tab, other scripts' letters, ';'.
    std::string Text() {
        static const char* const kParts[] = {"Harbour", " ", "\"", "\t", "\u00E9", "\u6D77",
                                             ";",       "_", "7",  "",   "Bay"};
        std::string text;
        for (int i = Below(5); i > 0; --i)
            text += kParts[Below(11)];
        return text;
    }
    std::optional<std::string> MaybeText() {
        if (Below(4) == 0)
            return std::nullopt;
        return Text();
    }
    // A quest: one word, the closing command excepted.
    std::string Quest() {
        static const char* const kQuests[] = {"Q_One", "Q_Two", "Q\t2", "", "EndMap", "Q\u00E9"};
        return kQuests[Below(6)];
    }

    template <class T> void Shuffle(std::vector<T>& items) {
        std::shuffle(items.begin(), items.end(), m_Random);
    }

private:
    std::mt19937 m_Random;
};

WorldScript RandomScript(Draw& draw) {
    WorldScript script;
    script.mapUIDCount = draw.Int32();
    script.thingManagerUIDCount = draw.Int32();
    for (int i = draw.Below(4); i > 0; --i)
        script.quests.push_back(draw.Quest());
    std::vector<std::string> levels;
    for (int i = draw.Below(6); i > 0; --i) {
        WorldMapBlock map;
        map.id = draw.Int32();
        map.x = draw.Int32();
        map.y = draw.Int32();
        map.uid = draw.UInt32();
        map.levelName = draw.MaybeText();
        // Written bare: a script name in quotes would lose them.
        if (const auto name = draw.MaybeText(); name && name->find('"') == std::string::npos)
            map.levelScriptName = name;
        map.isSea = draw.Coin();
        map.loadedOnProximity = draw.Coin();
        if (map.levelName)
            levels.push_back(*map.levelName);
        script.maps.push_back(map);
    }
    for (int i = draw.Below(4); i > 0; --i) {
        WorldRegionBlock region;
        region.id = draw.Int32();
        region.regionName = draw.MaybeText();
        region.newDisplayName = draw.MaybeText();
        region.regionDef = draw.MaybeText();
        region.miniMapGraphic = draw.MaybeText();
        region.appearOnWorldMap = draw.Coin();
        for (float* value : {&region.miniMapScale, &region.miniMapOffsetX, &region.miniMapOffsetY,
                             &region.worldMapOffsetX, &region.worldMapOffsetY,
                             &region.nameGraphicOffsetX, &region.nameGraphicOffsetY})
            *value = draw.Float();
        // References name maps read before them, as a script without problems does.
        for (int n = levels.empty() ? 0 : draw.Below(4); n > 0; --n)
            (draw.Coin() ? region.containsMaps : region.seesMaps)
                .push_back(levels[static_cast<std::size_t>(draw.Below(int(levels.size())))]);
        script.regions.push_back(region);
    }
    return script;
}

// The script's lines with the key lines of each block in a random order (a region's references
// keep theirs, which its lists keep), numbers and truth values in other forms the reader takes.
std::vector<std::string> Varied(const WorldScript& script, Draw& draw) {
    std::vector<std::string> varied, keys, references;
    bool inBlock = false;
    for (std::string line : script.Lines()) {
        if (line.ends_with(" TRUE;") && draw.Coin())
            line.replace(line.size() - 5, 4, "true");
        if (line.starts_with("MapX ") && line[5] != '-' && draw.Coin())
            line = "MapX \"+" + line.substr(5, line.size() - 6) + "\";";
        if (!inBlock) {
            inBlock = line.starts_with("NewMap ") || line.starts_with("NewRegion ");
            varied.push_back(line);
        } else if (line == "EndMap;" || line == "EndRegion;") {
            draw.Shuffle(keys);
            varied.insert(varied.end(), keys.begin(), keys.end());
            varied.insert(varied.end(), references.begin(), references.end());
            keys.clear();
            references.clear();
            varied.push_back(line);
            inBlock = false;
        } else {
            const bool reference = line.starts_with("ContainsMap ") || line.starts_with("SeesMap ");
            (reference ? references : keys).push_back(line);
        }
    }
    return varied;
}

std::string Shown(const std::optional<std::string>& text) {
    return WorldTest::Text(text);
}

// What the model must hold for `script`, in the form of WorldTest::Dump: every statement of the
// script, each list entry as the position of the first map of its level name.
std::string Expected(const WorldScript& script) {
    std::string text = "counters " + std::to_string(script.mapUIDCount) + " " +
                       std::to_string(script.thingManagerUIDCount) + "\nquests";
    for (const std::string& quest : script.quests)
        text += " \"" + quest + "\"";
    for (const WorldMapBlock& map : script.maps)
        text += "\nmap " + std::to_string(map.id) + " uid " + std::to_string(map.uid) + " at " +
                std::to_string(map.x) + "," + std::to_string(map.y) + " level " +
                Shown(map.levelName) + " script " + Shown(map.levelScriptName) + " sea " +
                std::to_string(map.isSea) + " proximity " + std::to_string(map.loadedOnProximity);
    const auto positions = [&](const std::vector<std::string>& levels) {
        std::string list = "[";
        for (const std::string& level : levels) {
            std::size_t i = 0;
            while (script.maps[i].levelName != level)
                ++i;
            list += (list.size() > 1 ? "," : "") + std::to_string(i);
        }
        return list + "]";
    };
    using WorldTest::Text;
    for (const WorldRegionBlock& r : script.regions)
        text += "\nregion " + std::to_string(r.id) + " " + Shown(r.regionName) + " " +
                Shown(r.newDisplayName) + " " + Shown(r.regionDef) + " " + Shown(r.miniMapGraphic) +
                " appear " + std::to_string(r.appearOnWorldMap) + " " + Text(r.miniMapScale) + " " +
                Text(r.miniMapOffsetX) + " " + Text(r.miniMapOffsetY) + " " +
                Text(r.worldMapOffsetX) + " " + Text(r.worldMapOffsetY) + " " +
                Text(r.nameGraphicOffsetX) + " " + Text(r.nameGraphicOffsetY) + " contains " +
                positions(r.containsMaps) + " sees " + positions(r.seesMaps);
    return text + "\nstate 0";
}

TEST(WLDFileRoundTrip, AScriptWithoutProblemsKeepsItsModelAndEveryStatement) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Draw draw(seed);
        const WorldScript script = RandomScript(draw);
        TempDir dir;
        World first;
        first.LoadLines(dir, Varied(script, draw));
        ASSERT_THAT(first.Problems(), IsEmpty()) << first.Problems()[0].m_What;
        ASSERT_EQ(WorldTest::Dump(first), Expected(script));

        first.Save(dir / "saved.wld");
        World again;
        again.Load(dir / "saved.wld");
        EXPECT_THAT(again.Problems(), IsEmpty());
        EXPECT_EQ(WorldTest::Dump(again), Expected(script));
    }
}

} // namespace
