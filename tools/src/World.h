#pragma once

#include "Output.h"

#include <Morvane/WLD.h>

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace Morvane::Tool {

/// A world script with read access to what the base class keeps for derived classes:
/// every map (also those that no region names), the initial quests and the two counters.
class WorldScript : public WLD::WLDFile {
public:
    const std::vector<std::unique_ptr<WLD::Map>>& Maps() const { return m_Maps; }
    const std::vector<std::string>& Quests() const { return m_Quests; }
    std::int32_t MapUIDCount() const { return m_MapUIDCount; }
    std::int32_t ThingManagerUIDCount() const { return m_ThingManagerUIDCount; }

    /// Replaces everything the script holds; the regions' map lists point into `maps`.
    void Replace(std::vector<std::unique_ptr<WLD::Map>> maps,
                 std::vector<std::unique_ptr<WLD::Region>> regions, std::vector<std::string> quests,
                 std::int32_t mapUIDCount, std::int32_t thingManagerUIDCount) {
        m_Regions = std::move(regions);
        m_Maps = std::move(maps);
        m_Quests = std::move(quests);
        m_MapUIDCount = mapUIDCount;
        m_ThingManagerUIDCount = thingManagerUIDCount;
    }
    const std::vector<std::unique_ptr<WLD::Region>>& RegionList() const { return m_Regions; }
};

/// Loads `path` into `world`. A value that does not convert (which the library reports as
/// std::invalid_argument or std::out_of_range) is raised as std::runtime_error whose message
/// also names the script; file errors pass unchanged. "-" reads standard input. With
/// `refuseOtherKinds`, another of the game's files (an archive, a names table, ...) is
/// refused first, named as what it looks like; without it, it is read as text like any.
void LoadWorld(WLD::WLDFile& world, const std::filesystem::path& path,
               bool refuseOtherKinds = true);

/// The regions, each with the maps that it contains and sees, as indented text.
void PrintRegions(WLD::WLDFile& world, std::ostream& out);
/// The same as JSON: regions with their names and map lists.
Json RegionsJson(WLD::WLDFile& world, const std::filesystem::path& path);
/// Everything the script holds: counters, quests, every map with every field, and every
/// region with every field, its map lists given as indices into the maps.
Json WorldJson(WorldScript& world, const std::filesystem::path& path);

/// Applies a document that WorldJson wrote, edited, to `world`: counters, quests, maps and
/// regions, the lists taken as they stand in it (maps and regions matched by position, added
/// at the end or removed from it). A value equal to what WorldJson gives for `world` leaves the
/// model's value as it is, so that what JSON cannot hold (an infinity, text that is not UTF-8)
/// survives an unchanged import. Returns whether anything changed. Throws std::runtime_error
/// naming `file` and the JSON path of the first value that is wrong (a wrong type, an unknown
/// field, a number out of range, a map index that names no map), leaving `world` unchanged.
bool ApplyWorldJson(WorldScript& world, const Json& document, const std::filesystem::path& file);

} // namespace Morvane::Tool
