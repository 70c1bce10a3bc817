#pragma once

namespace CLI {
class App;
}

namespace Morvane::Tool {

/// Adds "plot" to the world command: the world map as an SVG picture.
void AddWorldPlotCommand(CLI::App& world);
/// Adds "plot" to the level command: a level's flora as an SVG picture.
void AddLevelPlotCommand(CLI::App& level);

} // namespace Morvane::Tool
