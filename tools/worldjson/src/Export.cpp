/*
 * Builds the JSON value of a world script and turns it into text and back. Values takes the
 * snapshot, Export adds the fingerprints under "exported", and ToJson writes the result;
 * ImportJson goes the other way through Parse and hands the value on to Import. The snapshot is
 * also the baseline that an import compares a document with, field by field, so a field added or
 * renamed here needs the same change in Import.cpp.
 */
#include <Morvane/WorldJson/Document.h>
#include <Morvane/WorldJson/WorldJson.h>

#include <Morvane/WLD/Map.h>
#include <Morvane/WLD/Region.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace Morvane::WorldJson {

namespace fs = std::filesystem;

namespace {

// No text becomes null while an empty text stays "", so that the import can tell the two apart.
Json OptionalText(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

// One-line text, by which the import compares values and the merge builds its keys. Replacing
// invalid UTF-8 keeps dump from throwing, and makes a raw byte in a script's name equal to the
// replacement character that the exported file holds for it.
std::string Written(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Goes through the shortest decimal text that reads back as the same float, so that 0.1f is
// exported as 0.1; widening it to a double directly would print 0.10000000149011612.
Json FloatJson(float value) {
    if (!std::isfinite(value))
        return nullptr; // JSON has no form for infinities and NaN
    char text[32];
    // The shortest form of a float takes about 15 characters at most, so 32 leave room for the
    // terminator, which to_chars does not write and strtod needs.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

// Texts and lists are moved into objects whose keys are all in place: adding a key grows the
// object's list of members, which copies every value already in it (its members cannot be
// moved). A script's names may be huge.
Json Values(WorldScript& world, const fs::path& script) {
    const auto& maps = world.Maps();
    // Looked up by address, so that two maps with equal fields still have an index each.
    std::unordered_map<const WLD::Map*, std::size_t> positions;
    positions.reserve(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i)
        positions.emplace(maps[i].get(), i);
    const auto indexOf = [&](const WLD::Map* map) -> Json {
        const auto found = positions.find(map);
        if (found == positions.end())
            return nullptr; // a reference that resolved to no map
        return found->second;
    };
    Json mapList = Json::array();
    for (const auto& map : maps) {
        Json entry = {{"id", map->ID()},       {"uid", map->UID()},
                      {"x", map->X()},         {"y", map->Y()},
                      {"levelName", nullptr},  {"levelScriptName", nullptr},
                      {"isSea", map->IsSea()}, {"isLoadedOnProximity", map->LoadedOnProximity()}};
        entry["levelName"] = OptionalText(map->LevelName());
        entry["levelScriptName"] = OptionalText(map->LevelScriptName());
        mapList.push_back(std::move(entry));
    }
    Json regions = Json::array();
    for (std::int32_t i = 0; i < world.RegionCount(); ++i) {
        auto& region = world.Regions(i);
        Json contains = Json::array();
        for (const auto* map : region.ContainsMaps())
            contains.push_back(indexOf(map));
        Json sees = Json::array();
        for (const auto* map : region.SeesMaps())
            sees.push_back(indexOf(map));
        Json entry = {{"id", region.ID()},
                      {"regionName", nullptr},
                      {"newDisplayName", nullptr},
                      {"regionDef", nullptr},
                      {"isOnWorldMap", region.AppearOnWorldMap()},
                      {"miniMap", nullptr},
                      {"miniMapScale", FloatJson(region.MiniMapScale())},
                      {"miniMapOffsetX", FloatJson(region.MiniMapOffsetX())},
                      {"miniMapOffsetY", FloatJson(region.MiniMapOffsetY())},
                      {"worldMapOffsetX", FloatJson(region.WorldMapOffsetX())},
                      {"worldMapOffsetY", FloatJson(region.WorldMapOffsetY())},
                      {"nameGraphicOffsetX", FloatJson(region.NameGraphicOffsetX())},
                      {"nameGraphicOffsetY", FloatJson(region.NameGraphicOffsetY())},
                      {"containsMaps", nullptr},
                      {"seesMaps", nullptr}};
        entry["regionName"] = OptionalText(region.RegionName());
        entry["newDisplayName"] = OptionalText(region.NewDisplayName());
        entry["regionDef"] = OptionalText(region.RegionDef());
        entry["miniMap"] = OptionalText(region.MiniMap());
        entry["containsMaps"] = std::move(contains);
        entry["seesMaps"] = std::move(sees);
        regions.push_back(std::move(entry));
    }
    Json result = {{"$schema", kSchema},
                   {"file", script.string()},
                   {"mapUIDCount", world.MapUIDCount()},
                   {"thingManagerUIDCount", world.ThingManagerUIDCount()},
                   {"quests", world.Quests()},
                   {"maps", nullptr},
                   {"regions", nullptr}};
    result["maps"] = std::move(mapList);
    result["regions"] = std::move(regions);
    return result;
}

Json Export(WorldScript& world, const fs::path& script) {
    Json result = Values(world, script);
    // Fingerprints of the values as exported: a later import holds them against both the document
    // and the script to see which side changed.
    result["exported"] = Exported(result);
    return result;
}

Json Parse(std::string_view text, const fs::path& name) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) { // a syntax error, or a number past a double's range
        throw std::runtime_error(name.string() + ": not valid JSON: " + error.what() +
                                 "; nothing written");
    }
}

std::string ToJson(WorldScript& world, const fs::path& script) {
    return Export(world, script).dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

ImportResult ImportJson(WorldScript& world, std::string_view text, const fs::path& name,
                        Preference prefer) {
    // Parsing comes first, so text that is not JSON throws before `world` is touched.
    return Import(world, Parse(text, name), name, prefer);
}

} // namespace Morvane::WorldJson
