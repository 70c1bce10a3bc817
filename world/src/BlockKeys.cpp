/*
 * Ties each key of a map or region block to the code that stores its value. A rule pairs the key's
 * name with an instance of one of the small templates, which converts the text and calls the
 * setter given as a template argument. As the setter is fixed at compile time, rules for fields of
 * different types share one plain function pointer type, and both tables can be constants.
 */
#include "BlockKeys.h"

#include "ValueForms.h"

#include <optional>
#include <string>

namespace Morvane::WLD::detail {

namespace {

// A rule whose value is a string, an integer, a float or a truth value, set by `Set`.
template <class Owner, void (Owner::*Set)(std::optional<std::string>)>
void SetText(Owner& owner, std::string_view, std::string_view value) {
    (owner.*Set)(std::string(value));
}
// The key is passed along for the parser's use; if parsing throws, the setter is not reached and
// the field keeps its value.
template <class Owner, void (Owner::*Set)(std::int32_t)>
void SetInt32(Owner& owner, std::string_view key, std::string_view value) {
    (owner.*Set)(ParseInt32(key, value));
}
// A UID is unsigned, so its field can hold 3000000000, which is above the int32 limit of
// 2147483647.
template <class Owner, void (Owner::*Set)(std::uint32_t)>
void SetUInt32(Owner& owner, std::string_view key, std::string_view value) {
    (owner.*Set)(ParseUInt32(key, value));
}
template <class Owner, void (Owner::*Set)(float)>
void SetFloat(Owner& owner, std::string_view key, std::string_view value) {
    (owner.*Set)(ParseFloat(key, value));
}
template <class Owner, void (Owner::*Set)(bool)>
void SetTruth(Owner& owner, std::string_view key, std::string_view value) {
    (owner.*Set)(ParseTruth(key, value));
}

// Names must match what Map::Save writes, or saved blocks would not read back. SetText wraps any
// value, so an empty LevelName becomes a present, empty string, never an absent one.
constexpr KeyTable<MapKeyRule, 7> kMapKeys({{
    {"MapX", SetInt32<Map, &Map::SetX>},
    {"MapY", SetInt32<Map, &Map::SetY>},
    {"LevelName", SetText<Map, &Map::SetLevelName>},
    {"LevelScriptName", SetText<Map, &Map::SetLevelScriptName>},
    {"MapUID", SetUInt32<Map, &Map::SetUID>},
    {"IsSea", SetTruth<Map, &Map::SetIsSea>},
    {"LoadedOnPlayerProximity", SetTruth<Map, &Map::SetLoadedOnProximity>},
}});

// The last two rules have no setter: their value is a level name that must first be resolved to a
// map, so they give the list to add to instead. Code that applies a rule has to test for the null
// setter before calling it.
constexpr KeyTable<RegionKeyRule, 14> kRegionKeys({{
    {"RegionName", SetText<Region, &Region::SetRegionName>},
    {"NewDisplayName", SetText<Region, &Region::SetNewDisplayName>},
    {"RegionDef", SetText<Region, &Region::SetRegionDef>},
    {"MiniMapGraphic", SetText<Region, &Region::SetMiniMap>},
    {"MiniMapScale", SetFloat<Region, &Region::SetMiniMapScale>},
    {"AppearOnWorldMap", SetTruth<Region, &Region::SetAppearOnWorldMap>},
    {"MiniMapOffsetX", SetFloat<Region, &Region::SetMiniMapOffsetX>},
    {"MiniMapOffsetY", SetFloat<Region, &Region::SetMiniMapOffsetY>},
    {"WorldMapOffsetX", SetFloat<Region, &Region::SetWorldMapOffsetX>},
    {"WorldMapOffsetY", SetFloat<Region, &Region::SetWorldMapOffsetY>},
    {"NameGraphicOffsetX", SetFloat<Region, &Region::SetNameGraphicOffsetX>},
    {"NameGraphicOffsetY", SetFloat<Region, &Region::SetNameGraphicOffsetY>},
    {"ContainsMap", nullptr, &Region::ContainsMaps},
    {"SeesMap", nullptr, &Region::SeesMaps},
}});

} // namespace

// The size is part of the return type, so a new key means changing the 7 here and in the
// declaration as well as in the table.
const KeyTable<MapKeyRule, 7>& MapKeys() {
    return kMapKeys;
}

const KeyTable<RegionKeyRule, 14>& RegionKeys() {
    return kRegionKeys;
}

} // namespace Morvane::WLD::detail
