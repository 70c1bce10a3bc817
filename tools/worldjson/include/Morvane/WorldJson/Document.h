#pragma once

#include <Morvane/WorldJson/WorldJson.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The JSON values behind WorldJson.h, for a caller that builds or streams JSON itself.
namespace Morvane::WorldJson {

/// Objects keep their keys in the order written.
using Json = nlohmann::ordered_json;

/// The identifier of the schema that the export follows, its "$schema".
inline constexpr std::string_view kSchema = "urn:morvane:schema:world-export";

/// A value as the export writes it on one line, invalid UTF-8 replaced: so that a text that
/// JSON could not hold compares equal to what the export made of it.
std::string Written(const Json& value);

/// A 32-bit float as the shortest decimal that reads back as it, or null for an infinity or
/// NaN, which JSON has no form for.
Json FloatJson(float value);

/// The export: "$schema" first, then what ToJson describes, and last, under "exported", what
/// it held of each item (Exported).
Json Export(WorldScript& world, const std::filesystem::path& script);

/// The export without "exported": the values that an import compares a document with.
Json Values(WorldScript& world, const std::filesystem::path& script);

/// What an export (without "exported") holds of each item, for Import to tell the user's
/// changes from those made to the script since: a fingerprint of each counter, of each quest,
/// and of each map and region with its key (a map's "uid", a region's "regionName").
Json Exported(const Json& document);

/// Parses JSON text; throws std::runtime_error naming `name` when it is not JSON.
Json Parse(std::string_view text, const std::filesystem::path& name);

/// Applies a document that Export wrote, edited, to `world`: counters, quests, maps and
/// regions, the lists taken as they stand in it (maps and regions matched by position, added
/// at the end or removed from it). A value equal to what Export gives for `world` leaves the
/// model's value as it is, so that what JSON cannot hold (an infinity, text that is not UTF-8)
/// survives an unchanged import. Returns whether anything changed. Throws std::runtime_error
/// naming `file` and the JSON path of the first value that is wrong (a wrong type, an unknown
/// field, a number out of range, a map index that names no map), leaving `world` unchanged.
/// With `origins`, the document's quests, maps and regions stand for the script's items at
/// the positions given (none for an item the script does not have) in place of their own.
struct Origins {
    std::vector<std::optional<std::size_t>> quests;
    std::vector<std::optional<std::size_t>> maps;
    std::vector<std::optional<std::size_t>> regions;
};
bool Apply(WorldScript& world, const Json& document, const std::filesystem::path& file,
           const Origins* origins = nullptr);

/// Applies to `world` what the user changed in `document` since the export: an item the user
/// left alone stays as the script has it now, one changed only in the document is taken, one
/// removed from it is removed, one added is added after the item before it; an item changed on
/// both sides is a conflict, settled by `prefer`, and while one is unsettled nothing changes.
/// A document without "exported" (of an earlier version) is applied as it stands (Apply).
/// Throws as Apply does.
ImportResult Import(WorldScript& world, const Json& document, const std::filesystem::path& file,
                    Preference prefer);

} // namespace Morvane::WorldJson
