#pragma once

#include "World.h"

#include <Morvane/Plot/WorldPlot.h>

#include <string>

namespace CLI {
class App;
}

namespace Morvane::Tool {

/// The world's picture (Plot::WorldSvg) of every map and region that `world` holds.
std::string WorldPicture(const WorldScript& world, const Plot::WorldPlotOptions& options);

/// Adds "plot" to the world command: the world map as an SVG picture.
void AddWorldPlotCommand(CLI::App& world);
/// Adds "plot" to the level command: a level's flora as an SVG picture.
void AddLevelPlotCommand(CLI::App& level);

} // namespace Morvane::Tool
