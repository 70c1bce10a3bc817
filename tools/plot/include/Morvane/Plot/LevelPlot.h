#pragma once

#include <Morvane/STB/Level.h>

#include <cstdint>
#include <map>
#include <string>

namespace Morvane::Plot {

struct LevelPlotOptions {
    /// The heading of the picture, such as the level's name ("Level" when empty).
    std::string title;
    /// Names of graphics ids, shown beside the ids in the legend and the tooltips.
    std::map<std::uint32_t, std::string> graphicsNames;
};

/// A level's flora as an SVG picture: every flora record a point at its position (X, Y),
/// coloured by its first graphics id, on axes with numbered ticks (y grows upwards), with a
/// legend of the graphics ids and their counts and a tooltip (<title>) on each point. The
/// twelve ids with the most flora get colours of their own, the others share a grey. Flora
/// whose position is not finite cannot be drawn: the legend counts them.
///
/// Points are <circle class="flora"> with data-index, data-x, data-y (the floats in their
/// shortest form) and data-graphics (the three ids); the plot area is <rect
/// class="plot-area">, legend entries <g class="legend-graphics" data-graphics="ID">.
std::string LevelSvg(const STB::Level& level, const LevelPlotOptions& options = {});

} // namespace Morvane::Plot
