#pragma once

#include "Output.h"

#include <Morvane/WLD.h>
#include <Morvane/WorldJson/WorldScript.h>

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace Morvane::Tool {

using WorldJson::WorldScript;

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

} // namespace Morvane::Tool
