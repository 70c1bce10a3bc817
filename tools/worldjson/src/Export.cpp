#include <Morvane/WorldJson/Document.h>
#include <Morvane/WorldJson/WorldJson.h>

#include "WrittenText.h"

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

Json OptionalText(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Compares what a serializer writes with `"text"`, keeping nothing of it.
class QuotedComparison : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit QuotedComparison(std::string_view text) : m_Text(text) {}
    void write_character(char c) override { Compare(std::string_view(&c, 1)); }
    void write_characters(const char* s, std::size_t length) override {
        Compare(std::string_view(s, length));
    }
    bool Same() const { return m_Same && m_At == m_Text.size() + 2; }

private:
    void Compare(std::string_view piece) {
        for (const char c : piece) {
            const char expected = m_At == 0 || m_At == m_Text.size() + 1 ? '"'
                                  : m_At <= m_Text.size()                ? m_Text[m_At - 1]
                                                                         : '\0';
            m_Same = m_Same && m_At <= m_Text.size() + 1 && c == expected;
            ++m_At;
        }
    }

    std::string_view m_Text;
    std::size_t m_At = 0;
    bool m_Same = true;
};

} // namespace

bool WrittenAsItStands(const Json& value) {
    if (!value.is_string())
        return false;
    const auto comparison = std::make_shared<QuotedComparison>(value.get_ref<const std::string&>());
    nlohmann::detail::serializer<Json>(comparison, ' ', Json::error_handler_t::replace)
        .dump(value, false, false, 0);
    return comparison->Same();
}

std::string Written(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool SameWritten(const Json& a, const Json& b) {
    if (a.is_string() && b.is_string()) {
        if (a.get_ref<const std::string&>() == b.get_ref<const std::string&>())
            return true;
        if (WrittenAsItStands(a) && WrittenAsItStands(b))
            return false;
    }
    return Written(a) == Written(b);
}

Json FloatJson(float value) {
    if (!std::isfinite(value))
        return nullptr; // JSON has no form for infinities and NaN
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

// Texts and lists are moved into objects whose keys are all in place: adding a key grows the
// object's list of members, which copies every value already in it (its members cannot be
// moved). A script's names may be huge.
Json Values(WorldScript& world, const fs::path& script) {
    const auto& maps = world.Maps();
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

// The values are moved into an object with room for "exported" made first: adding a member to
// a full object copies every value already in it, a script's huge names with them.
Json Export(WorldScript& world, const fs::path& script) {
    Json values = Values(world, script);
    Json exported = Exported(values);
    Json result = Json::object();
    auto& members = result.get_ref<Json::object_t&>();
    members.reserve(values.size() + 1);
    for (auto& member : values.get_ref<Json::object_t&>())
        members.emplace(member.first, std::move(member.second));
    members.emplace("exported", std::move(exported));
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
    return Import(world, Parse(text, name), name, prefer);
}

} // namespace Morvane::WorldJson
