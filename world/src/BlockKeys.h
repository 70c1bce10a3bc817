#pragma once

#include "Inline.h"
#include "ValueForms.h"

#include <Morvane/WLD/Map.h>
#include <Morvane/WLD/Region.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Morvane::WLD::detail {

/// One key of a map block: its name, what its value does to the map, and whether the map
/// keeps the value as text.
struct MapKeyRule {
    std::string_view key;
    void (*apply)(Map& map, std::string_view key, std::string_view value);
    bool text = false;
};

/// One key of a region block: its name and either what its value does to the region, or
/// (`list` set) the list that each of its lines adds the named map to; and whether the region
/// keeps the value as text.
struct RegionKeyRule {
    std::string_view key;
    void (*apply)(Region& region, std::string_view key, std::string_view value);
    std::vector<Map*>& (Region::*list)() = nullptr;
    bool text = false;
};

// The setters of the rules, by the form of their value.
template <class Owner, void (Owner::*Set)(std::optional<std::string>)>
MORVANE_WLD_INLINE void SetText(Owner& owner, std::string_view, std::string_view value) {
    (owner.*Set)(std::optional<std::string>(std::in_place, value)); // no temporary string
}
template <class Owner, void (Owner::*Set)(std::int32_t)>
MORVANE_WLD_INLINE void SetInt32(Owner& owner, std::string_view key, std::string_view value) {
    (owner.*Set)(ParseInt32(key, value));
}
template <class Owner, void (Owner::*Set)(std::uint32_t)>
MORVANE_WLD_INLINE void SetUInt32(Owner& owner, std::string_view key, std::string_view value) {
    (owner.*Set)(ParseUInt32(key, value));
}
template <class Owner, void (Owner::*Set)(float)>
MORVANE_WLD_INLINE void SetFloat(Owner& owner, std::string_view key, std::string_view value) {
    (owner.*Set)(ParseFloat(key, value));
}
template <class Owner, void (Owner::*Set)(bool)>
MORVANE_WLD_INLINE void SetTruth(Owner& owner, std::string_view key, std::string_view value) {
    (owner.*Set)(ParseTruth(key, value));
}

inline constexpr std::array<MapKeyRule, 7> kMapKeys = {{
    {"MapX", SetInt32<Map, &Map::SetX>},
    {"MapY", SetInt32<Map, &Map::SetY>},
    {"LevelName", SetText<Map, &Map::SetLevelName>, true},
    {"LevelScriptName", SetText<Map, &Map::SetLevelScriptName>, true},
    {"MapUID", SetUInt32<Map, &Map::SetUID>},
    {"IsSea", SetTruth<Map, &Map::SetIsSea>},
    {"LoadedOnPlayerProximity", SetTruth<Map, &Map::SetLoadedOnProximity>},
}};

inline constexpr std::array<RegionKeyRule, 14> kRegionKeys = {{
    {"RegionName", SetText<Region, &Region::SetRegionName>, nullptr, true},
    {"NewDisplayName", SetText<Region, &Region::SetNewDisplayName>, nullptr, true},
    {"RegionDef", SetText<Region, &Region::SetRegionDef>, nullptr, true},
    {"MiniMapGraphic", SetText<Region, &Region::SetMiniMap>, nullptr, true},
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
}};

/// A key's slot, the bit that WLDFile keeps for a key that the open block has set: its
/// position in its table.
inline constexpr std::size_t kMaxKeys = 16;
static_assert(kMapKeys.size() <= kMaxKeys && kRegionKeys.size() <= kMaxKeys);

/// Whether `name` is the `Size` bytes at `key`. The size being a constant, the bytes are
/// compared a word at a time (the last word overlapping the one before) with loads that the
/// compiler sees whole, where `std::string_view`'s comparison calls out of line for the longer
/// keys.
template <std::size_t Size> MORVANE_WLD_INLINE bool IsKey(std::string_view name, const char* key) {
    if (name.size() != Size)
        return false;
    if constexpr (Size < 8) {
        return std::memcmp(name.data(), key, Size) == 0;
    } else {
        std::uint64_t difference = 0;
        for (std::size_t i = 0; i < Size; i += 8) {
            const std::size_t at = i + 8 <= Size ? i : Size - 8;
            std::uint64_t a, b;
            std::memcpy(&a, name.data() + at, sizeof a);
            std::memcpy(&b, key + at, sizeof b);
            difference |= a ^ b;
        }
        return difference == 0;
    }
}

/// What the slot functions below give for a name that is no key of their table.
inline constexpr std::size_t kNoKey = ~std::size_t{0};

/// The slot of `key` in `Rules`, found at compile time: a key that the table lacks does not
/// compile.
template <const auto& Rules> consteval std::size_t SlotOf(std::string_view key) {
    for (std::size_t i = 0; i < Rules.size(); ++i)
        if (Rules[i].key == key)
            return i;
    throw "no rule has this key";
}

/// `Slot` when `name` is the key of that rule of `Rules`, compared as a constant; else kNoKey.
template <const auto& Rules, std::size_t Slot>
MORVANE_WLD_INLINE std::size_t SlotIf(std::string_view name) {
    return IsKey<Rules[Slot].key.size()>(name, Rules[Slot].key.data()) ? Slot : kNoKey;
}

/// The slot of the map key `name` in kMapKeys, or kNoKey: a switch on its length, a byte where
/// two keys have the same length, then one comparison of the whole key.
MORVANE_WLD_INLINE std::size_t MapKeySlot(std::string_view name) {
    constexpr auto& k = kMapKeys;
    switch (name.size()) {
    case 4:
        return name[3] == 'X' ? SlotIf<k, SlotOf<k>("MapX")>(name)
                              : SlotIf<k, SlotOf<k>("MapY")>(name);
    case 5:
        return SlotIf<k, SlotOf<k>("IsSea")>(name);
    case 6:
        return SlotIf<k, SlotOf<k>("MapUID")>(name);
    case 9:
        return SlotIf<k, SlotOf<k>("LevelName")>(name);
    case 15:
        return SlotIf<k, SlotOf<k>("LevelScriptName")>(name);
    case 23:
        return SlotIf<k, SlotOf<k>("LoadedOnPlayerProximity")>(name);
    default:
        return kNoKey;
    }
}

/// The same for the region keys of kRegionKeys.
MORVANE_WLD_INLINE std::size_t RegionKeySlot(std::string_view name) {
    constexpr auto& k = kRegionKeys;
    switch (name.size()) {
    case 7:
        return SlotIf<k, SlotOf<k>("SeesMap")>(name);
    case 9:
        return SlotIf<k, SlotOf<k>("RegionDef")>(name);
    case 10:
        return SlotIf<k, SlotOf<k>("RegionName")>(name);
    case 11:
        return SlotIf<k, SlotOf<k>("ContainsMap")>(name);
    case 12:
        return SlotIf<k, SlotOf<k>("MiniMapScale")>(name);
    case 14:
        if (name[0] == 'N')
            return SlotIf<k, SlotOf<k>("NewDisplayName")>(name);
        if (name[7] == 'G')
            return SlotIf<k, SlotOf<k>("MiniMapGraphic")>(name);
        return name[13] == 'X' ? SlotIf<k, SlotOf<k>("MiniMapOffsetX")>(name)
                               : SlotIf<k, SlotOf<k>("MiniMapOffsetY")>(name);
    case 15:
        return name[14] == 'X' ? SlotIf<k, SlotOf<k>("WorldMapOffsetX")>(name)
                               : SlotIf<k, SlotOf<k>("WorldMapOffsetY")>(name);
    case 16:
        return SlotIf<k, SlotOf<k>("AppearOnWorldMap")>(name);
    case 18:
        return name[17] == 'X' ? SlotIf<k, SlotOf<k>("NameGraphicOffsetX")>(name)
                               : SlotIf<k, SlotOf<k>("NameGraphicOffsetY")>(name);
    default:
        return kNoKey;
    }
}

/// Calls `use(rule, slot)` for the rule in `slot` of `Rules` (not kNoKey), the rule and the slot
/// being constants there: the compiler sees each key's setter, as in a switch written out by
/// hand.
template <const auto& Rules, class Use>
MORVANE_WLD_INLINE void UseSlot(std::size_t slot, Use&& use) {
    [&]<std::size_t... I>(std::index_sequence<I...>) MORVANE_WLD_INLINE_LAMBDA {
        (void)((slot == I && (use(Rules[I], I), true)) || ...);
    }
    (std::make_index_sequence<Rules.size()>());
}

} // namespace Morvane::WLD::detail
