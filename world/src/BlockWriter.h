#pragma once

#include <Morvane/WLD/Map.h>
#include <Morvane/WLD/Region.h>

#include <string>

namespace Morvane::WLD::detail {

/// How a map block is written: as Map::Save gives it, or so that it reads back equal.
enum class MapForm {
    Exact,     ///< absent strings as empty text, the level script name bare
    RoundTrip, ///< absent strings leave out their line; a quoted script name gains quotes
};

/// Appends the map's block to `out`. Throws std::invalid_argument naming the field, with
/// `out` unchanged, when a string holds a line break.
void AppendMapBlock(std::string& out, const Map& map, MapForm form);

/// Appends the region's block to `out` (the form that Region::Save documents). Throws
/// std::invalid_argument naming the field, with `out` unchanged, for what cannot be
/// written so that it reads back.
void AppendRegionBlock(std::string& out, const Region& region);

/// Throws std::invalid_argument naming `field` of `owner` when `text` holds CR or LF.
void RequireOneLine(std::string_view owner, std::string_view field, std::string_view text);

} // namespace Morvane::WLD::detail
