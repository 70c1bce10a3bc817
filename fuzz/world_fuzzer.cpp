// Loads the input as a world script, then saves what was read and loads the saved script
// into a new world, which must hold the same model. A damaged script may only raise
// std::runtime_error, std::invalid_argument (a value without its form) or
// std::out_of_range (a number beyond its range); a save may only refuse a model with
// std::invalid_argument.

#include "FuzzSupport.h"

#include <Morvane/WLD.h>

#include <algorithm>
#include <cstring>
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

bool Load(World& world, const std::filesystem::path& path) {
    try {
        world.Load(path);
        return true;
    } catch (const std::runtime_error&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return false;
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World world;
    Load(world, Fuzz::WriteInput("input.wld", data, size));
    CheckRegionLookup(world);

    const auto saved = Fuzz::Folder() / "saved.wld";
    try {
        world.Save(saved);
    } catch (const std::invalid_argument&) {
        return 0; // a model that no script could hold, refused before writing
    }
    World reread;
    MORVANE_FUZZ_CHECK(Load(reread, saved));
    CheckSameWorld(world, reread);
    return 0;
}
