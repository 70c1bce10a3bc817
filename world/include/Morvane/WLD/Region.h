#pragma once

#include <Morvane/WLD/Export.h>
#include <Morvane/WLD/Map.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Morvane::WLD {

/// One region of the world: plain data with a getter and a setter per field, and two
/// ordered lists of the maps it contains and sees. The lists refer to maps without owning
/// them (the WLDFile that read them owns them); an entry may be null, refer to the same
/// map as another entry, and one map may stand in the lists of several regions.
class MORVANE_WLD_API Region {
public:
    /// A region with every number 0, the flag false, every string absent, empty lists.
    Region() = default;

    std::int32_t ID() const { return m_ID; }
    void SetID(std::int32_t id) { m_ID = id; }
    bool AppearOnWorldMap() const { return m_AppearOnWorldMap; }
    void SetAppearOnWorldMap(bool appear) { m_AppearOnWorldMap = appear; }
    const std::optional<std::string>& RegionName() const { return m_RegionName; }
    void SetRegionName(std::optional<std::string> name) { m_RegionName = std::move(name); }
    const std::optional<std::string>& NewDisplayName() const { return m_NewDisplayName; }
    void SetNewDisplayName(std::optional<std::string> name) { m_NewDisplayName = std::move(name); }
    const std::optional<std::string>& RegionDef() const { return m_RegionDef; }
    void SetRegionDef(std::optional<std::string> def) { m_RegionDef = std::move(def); }
    const std::optional<std::string>& MiniMap() const { return m_MiniMap; }
    void SetMiniMap(std::optional<std::string> miniMap) { m_MiniMap = std::move(miniMap); }
    float MiniMapScale() const { return m_MiniMapScale; }
    void SetMiniMapScale(float value) { m_MiniMapScale = value; }
    float MiniMapOffsetX() const { return m_MiniMapOffsetX; }
    void SetMiniMapOffsetX(float value) { m_MiniMapOffsetX = value; }
    float MiniMapOffsetY() const { return m_MiniMapOffsetY; }
    void SetMiniMapOffsetY(float value) { m_MiniMapOffsetY = value; }
    float WorldMapOffsetX() const { return m_WorldMapOffsetX; }
    void SetWorldMapOffsetX(float value) { m_WorldMapOffsetX = value; }
    float WorldMapOffsetY() const { return m_WorldMapOffsetY; }
    void SetWorldMapOffsetY(float value) { m_WorldMapOffsetY = value; }
    float NameGraphicOffsetX() const { return m_NameGraphicOffsetX; }
    void SetNameGraphicOffsetX(float value) { m_NameGraphicOffsetX = value; }
    float NameGraphicOffsetY() const { return m_NameGraphicOffsetY; }
    void SetNameGraphicOffsetY(float value) { m_NameGraphicOffsetY = value; }

    /// The region's own live list of contained maps: the same list on every call.
    std::vector<Map*>& ContainsMaps() { return m_Contains; }
    const std::vector<Map*>& ContainsMaps() const { return m_Contains; }
    /// The region's own live list of maps seen from it.
    std::vector<Map*>& SeesMaps() { return m_Sees; }
    const std::vector<Map*>& SeesMaps() const { return m_Sees; }

    /// Writes the region's block, each line ended by '\n':
    ///
    ///     NewRegion <ID>;
    ///     RegionName "<RegionName>";            one line per present string, between
    ///     NewDisplayName "<NewDisplayName>";    double quotes so that it reads back as
    ///     RegionDef "<RegionDef>";              held; an absent string writes no line
    ///     MiniMapGraphic "<MiniMap>";           and so reads back absent
    ///     MiniMapScale <float>;
    ///     AppearOnWorldMap TRUE|FALSE;
    ///     MiniMapOffsetX <float>;  ...  NameGraphicOffsetY <float>;
    ///     ContainsMap "<LevelName>";            one line per entry, in list order
    ///     SeesMap "<LevelName>";                one line per entry, in list order
    ///     EndRegion;
    ///     (an empty line)
    ///
    /// Floats are written in their shortest form that reads back to the same float
    /// ("." as the decimal point, whatever the writer's locale).
    ///
    /// Map entries are written by level name, which is how WLDFile resolves them: a
    /// region reads back to the same maps when its maps' blocks come first and no earlier
    /// map shares their level name. A null entry has no name to write and is left out: any
    /// name written for it could resolve to a map when read back, so it reads back as no
    /// entry at all rather than possibly as a wrong one.
    ///
    /// Throws std::invalid_argument naming the field, before writing anything, when a
    /// string holds a line break (CR or LF), a float is infinite or NaN (no form reads
    /// back to it), or an entry refers to a map without a level name. Errors of the writer
    /// reach the caller. Neither flushes nor closes the writer and changes nothing.
    void Save(std::ostream& writer) const;

protected:
    std::int32_t m_ID = 0;
    bool m_AppearOnWorldMap = false;
    std::optional<std::string> m_RegionName;
    std::optional<std::string> m_NewDisplayName;
    std::optional<std::string> m_RegionDef;
    std::optional<std::string> m_MiniMap;
    float m_MiniMapScale = 0;
    float m_MiniMapOffsetX = 0;
    float m_MiniMapOffsetY = 0;
    float m_WorldMapOffsetX = 0;
    float m_WorldMapOffsetY = 0;
    float m_NameGraphicOffsetX = 0;
    float m_NameGraphicOffsetY = 0;
    std::vector<Map*> m_Contains;
    std::vector<Map*> m_Sees;
};

} // namespace Morvane::WLD
