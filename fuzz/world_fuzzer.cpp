// Loads the input as a world script from memory, checks what the load had to guess, then
// saves what was read (with a line break that the input's size picks) and loads the saved
// script into a new world, which must hold the same model. The first map and region are
// also saved on their own, as blocks that read back to the same values. A damaged script
// may only raise std::runtime_error, std::invalid_argument (a value without its form) or
// std::out_of_range (a number beyond its range); a save may only refuse a model with
// std::invalid_argument. A script in which the load finds no problem loses nothing: its save
// is not refused, its map lists hold no entry without a map, and the saved script reads back
// without problems to the same model, every list entry included. The same input loaded by a
// world whose class overrides a hook, which the load then goes through, gives the same model,
// problems, line break and error as the load's own loop, also for a second load on top.

#include "FuzzSupport.h"

#include <Morvane/WLD.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

using namespace Morvane;

namespace {

/// Reaches the model's lists, which only a derived class sees.
class World : public WLD::WLDFile {
public:
    const std::vector<std::unique_ptr<WLD::Map>>& Maps() const { return m_Maps; }
    const std::vector<std::unique_ptr<WLD::Region>>& AllRegions() const { return m_Regions; }
    const std::vector<std::string>& Quests() const { return m_Quests; }
    std::int32_t MapUIDCount() const { return m_MapUIDCount; }
    std::int32_t ThingManagerUIDCount() const { return m_ThingManagerUIDCount; }
    ParserState State() const { return m_ParserState; }

    /// The position of `map` in the map list, or -1 for a null entry.
    std::ptrdiff_t IndexOf(const WLD::Map* map) const {
        if (map == nullptr)
            return -1;
        const auto found = std::find_if(m_Maps.begin(), m_Maps.end(),
                                        [map](const auto& held) { return held.get() == map; });
        MORVANE_FUZZ_CHECK(found != m_Maps.end()); // a region refers only to maps of its file
        return found - m_Maps.begin();
    }
};

bool Load(World& world, std::span<const std::uint8_t> text, const std::filesystem::path& name) {
    try {
        world.Load(text, name);
        return true;
    } catch (const std::runtime_error&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return false;
}

/// A world loaded through the parser's hooks: its class overrides one (doing what the base does).
class ThroughHooks : public World {
protected:
    void ParseLine(std::string_view line) override { World::ParseLine(line); }
};

/// Loads `text` into `world`; the error that ended the load ("" for none), with its type.
std::string LoadError(World& world, std::span<const std::uint8_t> text) {
    try {
        world.Load(text, "input.wld");
        return {};
    } catch (const std::out_of_range& error) {
        return std::string("range: ") + error.what();
    } catch (const std::invalid_argument& error) {
        return std::string("form: ") + error.what();
    } catch (const std::runtime_error& error) {
        return std::string("runtime: ") + error.what();
    }
}

bool SameFloat(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void CheckSameMap(const WLD::Map& a, const WLD::Map& b) {
    MORVANE_FUZZ_CHECK(a.ID() == b.ID());
    MORVANE_FUZZ_CHECK(a.UID() == b.UID());
    MORVANE_FUZZ_CHECK(a.X() == b.X());
    MORVANE_FUZZ_CHECK(a.Y() == b.Y());
    MORVANE_FUZZ_CHECK(a.LevelName() == b.LevelName());
    MORVANE_FUZZ_CHECK(a.LevelScriptName() == b.LevelScriptName());
    MORVANE_FUZZ_CHECK(a.IsSea() == b.IsSea());
    MORVANE_FUZZ_CHECK(a.LoadedOnProximity() == b.LoadedOnProximity());
}

/// The map list of a region as positions in the world's map list; null entries, which a
/// save leaves out, are dropped.
std::vector<std::ptrdiff_t> Positions(const World& world, const std::vector<WLD::Map*>& maps) {
    std::vector<std::ptrdiff_t> positions;
    for (const WLD::Map* map : maps)
        if (const auto index = world.IndexOf(map); index >= 0)
            positions.push_back(index);
    return positions;
}

void CheckSameRegion(const World& worldA, const WLD::Region& a, const World& worldB,
                     const WLD::Region& b) {
    MORVANE_FUZZ_CHECK(a.ID() == b.ID());
    MORVANE_FUZZ_CHECK(a.AppearOnWorldMap() == b.AppearOnWorldMap());
    MORVANE_FUZZ_CHECK(a.RegionName() == b.RegionName());
    MORVANE_FUZZ_CHECK(a.NewDisplayName() == b.NewDisplayName());
    MORVANE_FUZZ_CHECK(a.RegionDef() == b.RegionDef());
    MORVANE_FUZZ_CHECK(a.MiniMap() == b.MiniMap());
    MORVANE_FUZZ_CHECK(SameFloat(a.MiniMapScale(), b.MiniMapScale()));
    MORVANE_FUZZ_CHECK(SameFloat(a.MiniMapOffsetX(), b.MiniMapOffsetX()));
    MORVANE_FUZZ_CHECK(SameFloat(a.MiniMapOffsetY(), b.MiniMapOffsetY()));
    MORVANE_FUZZ_CHECK(SameFloat(a.WorldMapOffsetX(), b.WorldMapOffsetX()));
    MORVANE_FUZZ_CHECK(SameFloat(a.WorldMapOffsetY(), b.WorldMapOffsetY()));
    MORVANE_FUZZ_CHECK(SameFloat(a.NameGraphicOffsetX(), b.NameGraphicOffsetX()));
    MORVANE_FUZZ_CHECK(SameFloat(a.NameGraphicOffsetY(), b.NameGraphicOffsetY()));
    MORVANE_FUZZ_CHECK(Positions(worldA, a.ContainsMaps()) == Positions(worldB, b.ContainsMaps()));
    MORVANE_FUZZ_CHECK(Positions(worldA, a.SeesMaps()) == Positions(worldB, b.SeesMaps()));
}

void CheckSameWorld(const World& a, const World& b);

/// Loads the input, `loads` times, into a world of each kind, which must end the same.
void CheckSameThroughHooks(std::span<const std::uint8_t> text, int loads) {
    World own;
    ThroughHooks hooks;
    for (int i = 0; i < loads; ++i) {
        MORVANE_FUZZ_CHECK(LoadError(own, text) == LoadError(hooks, text));
        MORVANE_FUZZ_CHECK(own.Problems().size() == hooks.Problems().size());
        for (std::size_t k = 0; k < own.Problems().size(); ++k) {
            const WLD::Problem &a = own.Problems()[k], &b = hooks.Problems()[k];
            MORVANE_FUZZ_CHECK(a.m_Line == b.m_Line && a.m_Kind == b.m_Kind &&
                               a.m_What == b.m_What);
        }
        MORVANE_FUZZ_CHECK(own.LineEnd() == hooks.LineEnd());
        MORVANE_FUZZ_CHECK(own.State() == hooks.State());
        CheckSameWorld(own, hooks);
    }
}

void CheckSameWorld(const World& a, const World& b) {
    MORVANE_FUZZ_CHECK(a.MapUIDCount() == b.MapUIDCount());
    MORVANE_FUZZ_CHECK(a.ThingManagerUIDCount() == b.ThingManagerUIDCount());
    MORVANE_FUZZ_CHECK(a.Quests() == b.Quests());
    MORVANE_FUZZ_CHECK(a.Maps().size() == b.Maps().size());
    for (std::size_t i = 0; i < a.Maps().size(); ++i)
        CheckSameMap(*a.Maps()[i], *b.Maps()[i]);
    MORVANE_FUZZ_CHECK(a.AllRegions().size() == b.AllRegions().size());
    for (std::size_t i = 0; i < a.AllRegions().size(); ++i)
        CheckSameRegion(a, *a.AllRegions()[i], b, *b.AllRegions()[i]);
}

/// Every region is found by its name (the first one of that name).
void CheckRegionLookup(World& world) {
    for (std::int32_t i = 0; i < world.RegionCount(); ++i) {
        const WLD::Region& region = world.Regions(i);
        const WLD::Region* found = world.Regions(region.RegionName());
        MORVANE_FUZZ_CHECK(found != nullptr && found->RegionName() == region.RegionName());
    }
}

/// At most 1000 problems and a last one saying that there were more, each one line of text.
void CheckProblems(const World& world) {
    const auto& problems = world.Problems();
    MORVANE_FUZZ_CHECK(problems.size() <= 1001);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const WLD::Problem& problem = problems[i];
        MORVANE_FUZZ_CHECK(problem.m_Line >= 0);
        MORVANE_FUZZ_CHECK((problem.m_Kind == WLD::Problem::Kind::TooMany) ==
                           (i == 1000 && i + 1 == problems.size()));
        MORVANE_FUZZ_CHECK(!problem.m_What.empty() &&
                           problem.m_What.find_first_of("\r\n") == std::string::npos);
    }
}

/// The block that `item` saves on its own, read by a new world; nullopt when the save
/// refuses the item (a line break in a string, a float without a form).
template <class Item> std::optional<std::string> SavedAlone(const Item& item) {
    std::ostringstream block;
    try {
        item.Save(block);
    } catch (const std::invalid_argument&) {
        MORVANE_FUZZ_CHECK(block.str().empty()); // refused before anything was written
        return std::nullopt;
    }
    return block.str();
}

/// The first map and region, each saved alone, read back to the same values (a region's
/// maps are not in its block, so only its own values are compared). One of each is enough:
/// the fuzzer varies which comes first.
void CheckSavedAlone(const World& world) {
    if (const auto block = world.Maps().empty() ? std::nullopt : SavedAlone(*world.Maps()[0])) {
        const WLD::Map& map = *world.Maps()[0];
        World alone;
        const auto* text = reinterpret_cast<const std::uint8_t*>(block->data());
        MORVANE_FUZZ_CHECK(Load(alone, {text, block->size()}, "map.wld"));
        MORVANE_FUZZ_CHECK(alone.Maps().size() == 1);
        const WLD::Map& back = *alone.Maps()[0];
        MORVANE_FUZZ_CHECK(back.ID() == map.ID() && back.UID() == map.UID());
        MORVANE_FUZZ_CHECK(back.X() == map.X() && back.Y() == map.Y());
        MORVANE_FUZZ_CHECK(back.IsSea() == map.IsSea());
        MORVANE_FUZZ_CHECK(back.LoadedOnProximity() == map.LoadedOnProximity());
    }
    const auto& regions = world.AllRegions();
    if (const auto block = regions.empty() ? std::nullopt : SavedAlone(*regions[0])) {
        const WLD::Region& region = *regions[0];
        World alone;
        const auto* text = reinterpret_cast<const std::uint8_t*>(block->data());
        MORVANE_FUZZ_CHECK(Load(alone, {text, block->size()}, "region.wld"));
        MORVANE_FUZZ_CHECK(alone.AllRegions().size() == 1);
        const WLD::Region& back = *alone.AllRegions()[0];
        MORVANE_FUZZ_CHECK(back.ID() == region.ID());
        MORVANE_FUZZ_CHECK(back.AppearOnWorldMap() == region.AppearOnWorldMap());
        MORVANE_FUZZ_CHECK(SameFloat(back.MiniMapScale(), region.MiniMapScale()));
        MORVANE_FUZZ_CHECK(SameFloat(back.MiniMapOffsetX(), region.MiniMapOffsetX()));
        MORVANE_FUZZ_CHECK(SameFloat(back.WorldMapOffsetY(), region.WorldMapOffsetY()));
        MORVANE_FUZZ_CHECK(SameFloat(back.NameGraphicOffsetX(), region.NameGraphicOffsetX()));
    }
}

/// No entry of a region's lists refers to no map (the save would leave it out).
void CheckEveryReferenceResolved(const World& world) {
    for (const auto& region : world.AllRegions()) {
        for (const auto* list : {&region->ContainsMaps(), &region->SeesMaps()})
            MORVANE_FUZZ_CHECK(std::find(list->begin(), list->end(), nullptr) == list->end());
    }
}

/// Sets the line break that the save writes: kept as the load found it, or one of the
/// three, as the input's size picks; any other text is refused and changes nothing.
void PickLineEnd(World& world, std::size_t size) {
    static constexpr std::string_view breaks[] = {"\r\n", "\n", "\r"};
    const std::string before(world.LineEnd());
    try {
        world.SetLineEnd("\n\r");
        MORVANE_FUZZ_CHECK(false);
    } catch (const std::invalid_argument&) {
        MORVANE_FUZZ_CHECK(world.LineEnd() == before);
    }
    if (size % 4 != 0)
        world.SetLineEnd(breaks[size % 4 - 1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckSameThroughHooks({data, size}, size % 2 == 0 ? 1 : 2);
    World world;
    const bool loaded = Load(world, {data, size}, "input.wld");
    const bool clean = loaded && world.Problems().empty();
    CheckProblems(world);
    if (clean)
        CheckEveryReferenceResolved(world);
    CheckRegionLookup(world);
    CheckSavedAlone(world);
    PickLineEnd(world, size);

    const auto saved = Fuzz::Folder() / "saved.wld";
    try {
        world.Save(saved);
    } catch (const std::invalid_argument&) {
        MORVANE_FUZZ_CHECK(!clean); // a script without problems holds nothing a save refuses
        return 0;                   // a model that no script could hold, refused before writing
    }
    World reread;
    const auto savedBytes = Fuzz::ReadBytes(saved);
    MORVANE_FUZZ_CHECK(Load(reread, savedBytes, saved));
    CheckSameWorld(world, reread);
    if (clean) {
        MORVANE_FUZZ_CHECK(reread.Problems().empty());
        CheckEveryReferenceResolved(reread);
    }
    // The saved script keeps the line break, which its first line break shows.
    constexpr std::string_view lineBreaks = "\r\n";
    if (std::find_first_of(savedBytes.begin(), savedBytes.end(), lineBreaks.begin(),
                           lineBreaks.end()) != savedBytes.end())
        MORVANE_FUZZ_CHECK(reread.LineEnd() == world.LineEnd());
    return 0;
}
