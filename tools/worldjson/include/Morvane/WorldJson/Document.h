#pragma once

#include <Morvane/WorldJson/WorldScript.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

/// The JSON values behind WorldJson.h, for a caller that builds or streams JSON itself.
namespace Morvane::WorldJson {

/// Objects keep their keys in the order written.
using Json = nlohmann::ordered_json;

/// The identifier of the schema that the export follows, its "$schema".
inline constexpr std::string_view kSchema = "urn:morvane:schema:world-export";

/// A 32-bit float as the shortest decimal that reads back as it, or null for an infinity or
/// NaN, which JSON has no form for.
Json FloatJson(float value);

/// The export: "$schema" first, then what ToJson describes.
Json Export(WorldScript& world, const std::filesystem::path& script);

/// Parses JSON text; throws std::runtime_error naming `name` when it is not JSON.
Json Parse(std::string_view text, const std::filesystem::path& name);

/// Applies a document that Export wrote, edited, to `world`: counters, quests, maps and
/// regions, the lists taken as they stand in it (maps and regions matched by position, added
/// at the end or removed from it). A value equal to what Export gives for `world` leaves the
/// model's value as it is, so that what JSON cannot hold (an infinity, text that is not UTF-8)
/// survives an unchanged import. Returns whether anything changed. Throws std::runtime_error
/// naming `file` and the JSON path of the first value that is wrong (a wrong type, an unknown
/// field, a number out of range, a map index that names no map), leaving `world` unchanged.
bool Apply(WorldScript& world, const Json& document, const std::filesystem::path& file);

} // namespace Morvane::WorldJson
