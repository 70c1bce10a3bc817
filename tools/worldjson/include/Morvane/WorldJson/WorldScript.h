#pragma once

#include <Morvane/WLD.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Morvane::WorldJson {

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

} // namespace Morvane::WorldJson
