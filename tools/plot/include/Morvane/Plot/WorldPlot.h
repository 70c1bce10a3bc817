#pragma once

#include <Morvane/WLD/Map.h>
#include <Morvane/WLD/Region.h>

#include <optional>
#include <string>
#include <vector>

namespace Morvane::Plot {

struct WorldPlotOptions {
    /// The heading of the picture, such as the script's file name ("World" when empty).
    std::string title;
    /// Shows only the maps that this region contains, and its outline alone: the first
    /// region whose name equals it exactly. All maps and regions when absent.
    std::optional<std::string> region;
    /// Draws each outlined region's "sees" links: a dashed line in the region's colour from
    /// the middle of its first place (reading order) to each map it sees that has a cell,
    /// <line class="sees-link" data-region="NAME" data-id="ID">.
    bool sees = false;
};

/// The world as an SVG picture: every map a cell at its grid place (MapX to the right, MapY
/// downwards, both numbered along the edges), sea and land maps filled in two colours, each
/// region's maps outlined in a colour of the region's own, and a tooltip (<title>) on each cell
/// with the map's level name, UID, id, place and regions. A place holds one cell, the first map's
/// there in `maps` order; a later map at the same place has no cell of its own and is listed beside
/// the grid, with the map whose cell it shares. A legend beside the grid names the fills drawn and
/// the regions.
///
/// Text stays inside the outlines that pass through its cell: a map's name is split and cut to
/// their room, and each part of a region (its places that touch side by side) carries the
/// region's name in the first of its places with room above the map's name, or, where none
/// has room, in a column beside the grid, led there by a line from the part's first place:
/// <text class="region-name" data-region="NAME" data-place="X, Y">, "region-name led-out"
/// for one led out, and <line class="region-leader" data-region="NAME" data-place="X, Y">.
///
/// `maps` is every map of the world in file order, `regions` every region in file order (a
/// region's lists may name maps that `maps` lacks, or none: those entries are left out).
/// Null pointers are skipped. Throws std::invalid_argument naming the region when
/// options.region names none of `regions`.
///
/// Elements carry what tests and scripts need to find them: cells are <g class="map sea">
/// or <g class="map land"> with data-id, data-uid, data-x and data-y, holding a <rect>;
/// outlines are <path class="region-outline" data-region="NAME">; the list beside holds
/// <text class="unplaced" data-id="ID">.
std::string WorldSvg(const std::vector<const WLD::Map*>& maps,
                     const std::vector<const WLD::Region*>& regions,
                     const WorldPlotOptions& options = {});

/// The fill of sea and land cells.
inline constexpr const char* kSeaColour = "#3f7fd0";
inline constexpr const char* kLandColour = "#8fc46a";

} // namespace Morvane::Plot
