#pragma once

#include <Morvane/WorldJson/Document.h>

#include <filesystem>

namespace Morvane::WorldJson {

/// Apply, for a caller that holds what Values gives for `world` already (`values`).
bool ApplyOver(WorldScript& world, const Json& values, const Json& document,
               const std::filesystem::path& file, const Origins* origins);

} // namespace Morvane::WorldJson
