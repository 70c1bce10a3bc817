/*
 * Turns a document into new lists of quests, maps and regions and puts them into the script in one
 * step. For each item WorldImport finds the script's item it stands for, copies that, and sets the
 * fields whose JSON differs from the script's own export; DocumentReader checks type and range of
 * what is set and throws with the JSON path. Maps are read before regions, which point into them.
 * The script is written to once, after everything was read, so a refused document leaves it as it
 * was.
 */
#include <Morvane/WorldJson/Document.h>

#include "ApplyOver.h"

#include <Morvane/WLD/Map.h>
#include <Morvane/WLD/Region.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::WorldJson {

namespace fs = std::filesystem;

namespace {

// Reads the values of one document, naming the file and the JSON path of what is wrong.
class DocumentReader {
public:
    explicit DocumentReader(const fs::path& file) : m_File(file) {}

    // An empty path stands for the document itself and is shown as "/". The closing "nothing
    // written" holds because each call comes before WorldImport::Apply replaces the script's
    // contents.
    [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
        throw std::runtime_error(m_File.string() + ": " + (path.empty() ? "/" : path) + ": " +
                                 what + "; nothing written");
    }

    // The member `key` of `object`, which must be there.
    const Json& Member(const Json& object, const std::string& path, const char* key) const {
        // A member that is there but null is found and returned; whether null will do is for the
        // reader of the value to decide.
        const auto found = object.find(key);
        if (found == object.end())
            Fail(path + "/" + key, "missing");
        return *found;
    }

    // Refuses an object that is none, or that holds a member not in `known`.
    void RequireObject(const Json& value, const std::string& path,
                       std::initializer_list<std::string_view> known) const {
        // Catches a misspelt field, which would otherwise be ignored without a word. Fields that
        // are absent are not noticed here but by Member.
        if (!value.is_object())
            Fail(path, "must be an object, not " + std::string(value.type_name()));
        for (const auto& [key, member] : value.items()) {
            bool listed = false;
            for (const std::string_view name : known)
                listed = listed || name == key;
            if (!listed)
                Fail(path + "/" + key, "unknown field");
        }
    }

    const Json& Array(const Json& value, const std::string& path) const {
        if (!value.is_array())
            Fail(path, "must be an array, not " + std::string(value.type_name()));
        return value;
    }

    // Both bounds are inclusive. `high` must not be negative, since it is compared as an unsigned
    // number below, and `low` must not be above zero, since a number stored as unsigned is not
    // compared with it.
    std::int64_t Integer(const Json& value, const std::string& path, std::int64_t low,
                         std::int64_t high) const {
        const std::string range =
            "an integer from " + std::to_string(low) + " to " + std::to_string(high);
        // Compared before the conversion to a signed type: 18446744073709551615 would become -1
        // there and pass for an Int32.
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(high))
                Fail(path, "must be " + range + ", not " + value.dump());
            return static_cast<std::int64_t>(number);
        }
        // A number written with a fraction or exponent, such as 3.0, is stored as floating point
        // and refused, even if its value is whole.
        if (!value.is_number_integer())
            Fail(path, "must be " + range + ", not " + Written(value));
        const auto number = value.get<std::int64_t>();
        if (number < low || number > high)
            Fail(path, "must be " + range + ", not " + value.dump());
        return number;
    }

    std::int32_t Int32(const Json& value, const std::string& path) const {
        return static_cast<std::int32_t>(Integer(value, path,
                                                 std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
    }

    bool Truth(const Json& value, const std::string& path) const {
        if (!value.is_boolean())
            Fail(path, "must be true or false, not " + Written(value));
        return value.get<bool>();
    }

    // Null gives no text and "" an empty one, the counterpart of what the export writes.
    std::optional<std::string> Text(const Json& value, const std::string& path) const {
        if (value.is_null())
            return std::nullopt;
        if (!value.is_string())
            Fail(path, "must be a string or null, not " + Written(value));
        return value.get<std::string>();
    }

    // A 32-bit float. Null is what the export writes for an infinity or NaN, which no line of
    // the script reads back: refused here, where the value was not null already.
    float Float(const Json& value, const std::string& path) const {
        if (value.is_null())
            Fail(path, "null stands for a value that is no finite number; give a number");
        if (!value.is_number())
            Fail(path, "must be a number, not " + Written(value));
        // Checked after narrowing: 1e39 is a finite double, but lies past the largest float of
        // about 3.4e38.
        const auto number = static_cast<float>(value.get<double>());
        if (!std::isfinite(number))
            Fail(path, "beyond the range of a 32-bit float: " + value.dump());
        return number;
    }

private:
    // A reference, so the path must outlive the reader.
    const fs::path& m_File;
};

// Applies one document to copies of the script's maps and regions, field by field, taking a
// value only where it differs from what the export of the script holds at its position.
class WorldImport {
public:
    // `before` must be the Values of `world` as it stands now, since one position is used to index
    // both the exported lists and the script's own. The arguments are kept by reference and must
    // outlive the import.
    WorldImport(WorldScript& world, const Json& before, const Json& document, const fs::path& file,
                const Origins* origins)
        : m_World(world), m_Document(document), m_Before(before), m_Read(file), m_Origins(origins) {
    }

    bool Apply() {
        m_Read.RequireObject(m_Document, "",
                             {"$schema", "file", "mapUIDCount", "thingManagerUIDCount", "quests",
                              "maps", "regions", "exported"});
        // Both "$schema" and "file" may be left out. The file name is checked for its type and
        // then ignored, so a document can be applied to a script at another path, and an edited
        // name does not count as a change.
        if (const auto schema = m_Document.find("$schema");
            schema != m_Document.end() && *schema != kSchema)
            m_Read.Fail("/$schema", "must be \"" + std::string(kSchema) + "\"");
        if (const auto file = m_Document.find("file");
            file != m_Document.end() && !file->is_string())
            m_Read.Fail("/file", "must be a string, not " + Written(*file));
        const std::int32_t mapUIDCount =
            m_Read.Int32(m_Read.Member(m_Document, "", "mapUIDCount"), "/mapUIDCount");
        const std::int32_t thingCount = m_Read.Int32(
            m_Read.Member(m_Document, "", "thingManagerUIDCount"), "/thingManagerUIDCount");
        std::vector<std::string> quests = ReadQuests();
        std::vector<std::unique_ptr<WLD::Map>> maps = ReadMaps();
        // The regions hold plain pointers to the maps owned by `maps`. Moving the vector into the
        // script later moves the owners and not the maps, so these pointers stay good.
        std::vector<std::unique_ptr<WLD::Region>> regions = ReadRegions(maps);
        Note(mapUIDCount != m_World.MapUIDCount());
        Note(thingCount != m_World.ThingManagerUIDCount());
        // Compared as whole lists, and before Replace overwrites the old one: a quest dropped from
        // the end leaves no item for ReadQuests to visit, so nothing else would notice it.
        Note(quests != m_World.Quests());
        // The first write to the script; whatever can refuse the document has to come before it.
        m_World.Replace(std::move(maps), std::move(regions), std::move(quests), mapUIDCount,
                        thingCount);
        return m_Changed;
    }

private:
    WorldScript& m_World;
    const Json& m_Document;
    const Json& m_Before; // the script's Values
    const DocumentReader m_Read;
    const Origins* m_Origins;
    // A member because Before returns a reference. Being null and no object, it makes Field take
    // every value of a new item.
    const Json m_None; // what Before gives for an item that the script does not have
    bool m_Changed = false;

    // Once set, the flag stays set, whatever later comparisons find.
    void Note(bool changed) { m_Changed = m_Changed || changed; }

    // The position in the script's list `key` of the item that the document's item `index`
    // stands for: the same position unless Origins say otherwise; none past the list's end.
    std::optional<std::size_t> Origin(const char* key, std::size_t index) {
        const std::size_t count = m_Before.at(key).size();
        std::optional<std::size_t> origin = index;
        if (m_Origins) {
            const auto& list = std::string_view(key) == "quests" ? m_Origins->quests
                               : std::string_view(key) == "maps" ? m_Origins->maps
                                                                 : m_Origins->regions;
            // With Origins {0, 2}, left after the second of three maps was removed, document item
            // 1 stands for script item 2; the positions differ, so a change is noted. Without
            // Origins, item 3 of a document for a script of three maps is past the end and has no
            // origin.
            origin = index < list.size() ? list[index] : std::nullopt;
        }
        if (origin && *origin >= count)
            origin.reset();
        Note(origin != index); // an item moved, added or taken from elsewhere
        return origin;
    }

    // The exported object at `origin` of the list `key`, or null for none.
    const Json& Before(const char* key, std::optional<std::size_t> origin) const {
        // Origin has already dropped positions past the end of the list, so the index is in range.
        return origin ? m_Before.at(key)[*origin] : m_None;
    }

    // Calls `set` with the member `key` of `entry` unless it equals that of `before`.
    template <class Set>
    void Field(const Json& entry, const Json& before, const std::string& path, const char* key,
               Set&& set) {
        // Looked up before the comparison, so a missing field is refused even for an item that is
        // otherwise unchanged.
        const Json& value = m_Read.Member(entry, path, key);
        // Equality of the written text decides, not of the values. A level name with an invalid
        // byte reads back from the file with a replacement character; both are written alike, so
        // the script's own bytes are kept. A scale of NaN, exported as null and left alone, also
        // ends here and never reaches Float, which would refuse the null.
        if (before.is_object() && Written(value) == Written(before.at(key)))
            return;
        set(value, path + "/" + key);
        Note(true);
    }

    std::vector<std::string> ReadQuests() {
        const Json& list = m_Read.Array(m_Read.Member(m_Document, "", "quests"), "/quests");
        std::vector<std::string> quests;
        quests.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "/quests/" + std::to_string(i);
            const auto origin = Origin("quests", i);
            const Json& before = Before("quests", origin);
            // The test for a string matters: a new item has null as `before`, and a null in the
            // document would be written just like it, leading to the use of an empty origin.
            if (before.is_string() && Written(list[i]) == Written(before)) {
                // The script's own string rather than the document's, which may have lost invalid
                // bytes in the export.
                quests.push_back(m_World.Quests()[*origin]);
                continue;
            }
            if (!list[i].is_string())
                m_Read.Fail(path, "must be a string, not " + Written(list[i]));
            quests.push_back(list[i].get<std::string>());
        }
        return quests;
    }

    std::vector<std::unique_ptr<WLD::Map>> ReadMaps() {
        const Json& list = m_Read.Array(m_Read.Member(m_Document, "", "maps"), "/maps");
        const auto& old = m_World.Maps();
        // Needed for items removed from the end: of three maps the first two keep their positions
        // and fields, and just the length tells that one is gone.
        Note(list.size() != old.size());
        std::vector<std::unique_ptr<WLD::Map>> maps;
        maps.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "/maps/" + std::to_string(i);
            const Json& entry = list[i];
            m_Read.RequireObject(entry, path,
                                 {"id", "uid", "x", "y", "levelName", "levelScriptName", "isSea",
                                  "isLoadedOnProximity"});
            const auto origin = Origin("maps", i);
            // A copy, so that values which Field leaves alone stay as the script has them, while
            // the script's map is not touched should a later item be refused.
            auto map =
                origin ? std::make_unique<WLD::Map>(*old[*origin]) : std::make_unique<WLD::Map>();
            const Json& before = Before("maps", origin);
            const auto& read = m_Read;
            Field(entry, before, path, "id",
                  [&](const Json& v, const std::string& p) { map->SetID(read.Int32(v, p)); });
            // A uid is unsigned and may go up to 4294967295, past what Int32 accepts.
            Field(entry, before, path, "uid", [&](const Json& v, const std::string& p) {
                map->SetUID(static_cast<std::uint32_t>(
                    read.Integer(v, p, 0, std::numeric_limits<std::uint32_t>::max())));
            });
            Field(entry, before, path, "x",
                  [&](const Json& v, const std::string& p) { map->SetX(read.Int32(v, p)); });
            Field(entry, before, path, "y",
                  [&](const Json& v, const std::string& p) { map->SetY(read.Int32(v, p)); });
            Field(entry, before, path, "levelName",
                  [&](const Json& v, const std::string& p) { map->SetLevelName(read.Text(v, p)); });
            Field(entry, before, path, "levelScriptName", [&](const Json& v, const std::string& p) {
                map->SetLevelScriptName(read.Text(v, p));
            });
            Field(entry, before, path, "isSea",
                  [&](const Json& v, const std::string& p) { map->SetIsSea(read.Truth(v, p)); });
            Field(entry, before, path, "isLoadedOnProximity",
                  [&](const Json& v, const std::string& p) {
                      map->SetLoadedOnProximity(read.Truth(v, p));
                  });
            maps.push_back(std::move(map));
        }
        return maps;
    }

    std::vector<std::unique_ptr<WLD::Region>>
    ReadRegions(const std::vector<std::unique_ptr<WLD::Map>>& maps) {
        const Json& list = m_Read.Array(m_Read.Member(m_Document, "", "regions"), "/regions");
        const auto& old = m_World.RegionList();
        Note(list.size() != old.size());
        // The script names a map by its level name, which finds the first map of that name.
        std::map<std::string, std::size_t> firstOfName;
        // emplace keeps the entry that is there already: level names "a", "b", "a" give a at 0 and
        // b at 1. Maps without a level name are left out, so References has to test for that
        // before it looks a name up.
        for (std::size_t i = 0; i < maps.size(); ++i)
            if (maps[i]->LevelName())
                firstOfName.emplace(*maps[i]->LevelName(), i);
        std::vector<std::unique_ptr<WLD::Region>> regions;
        regions.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string path = "/regions/" + std::to_string(i);
            const Json& entry = list[i];
            m_Read.RequireObject(entry, path,
                                 {"id", "regionName", "newDisplayName", "regionDef", "isOnWorldMap",
                                  "miniMap", "miniMapScale", "miniMapOffsetX", "miniMapOffsetY",
                                  "worldMapOffsetX", "worldMapOffsetY", "nameGraphicOffsetX",
                                  "nameGraphicOffsetY", "containsMaps", "seesMaps"});
            const auto origin = Origin("regions", i);
            // The copied region's lists still point to the script's old maps, which Replace
            // destroys; both lists must therefore be set again below, even if the document did not
            // change them.
            auto region = origin ? std::make_unique<WLD::Region>(*old[*origin])
                                 : std::make_unique<WLD::Region>();
            const Json& before = Before("regions", origin);
            const auto& read = m_Read;
            WLD::Region& r = *region;
            Field(entry, before, path, "id",
                  [&](const Json& v, const std::string& p) { r.SetID(read.Int32(v, p)); });
            // Each JSON key with the setter for it. The setters share one type, so the compiler
            // does not notice a key paired with the wrong one.
            const std::pair<const char*, void (WLD::Region::*)(std::optional<std::string>)>
                texts[] = {{"regionName", &WLD::Region::SetRegionName},
                           {"newDisplayName", &WLD::Region::SetNewDisplayName},
                           {"regionDef", &WLD::Region::SetRegionDef},
                           {"miniMap", &WLD::Region::SetMiniMap}};
            for (const auto& text : texts) // by name: clang 14 captures no structured binding
                Field(entry, before, path, text.first, [&](const Json& v, const std::string& p) {
                    (r.*text.second)(read.Text(v, p));
                });
            Field(entry, before, path, "isOnWorldMap", [&](const Json& v, const std::string& p) {
                r.SetAppearOnWorldMap(read.Truth(v, p));
            });
            // The same scheme for the numbers; each key here has to be among those passed to
            // RequireObject and among those that Values writes, or reading it fails.
            const std::pair<const char*, void (WLD::Region::*)(float)> floats[] = {
                {"miniMapScale", &WLD::Region::SetMiniMapScale},
                {"miniMapOffsetX", &WLD::Region::SetMiniMapOffsetX},
                {"miniMapOffsetY", &WLD::Region::SetMiniMapOffsetY},
                {"worldMapOffsetX", &WLD::Region::SetWorldMapOffsetX},
                {"worldMapOffsetY", &WLD::Region::SetWorldMapOffsetY},
                {"nameGraphicOffsetX", &WLD::Region::SetNameGraphicOffsetX},
                {"nameGraphicOffsetY", &WLD::Region::SetNameGraphicOffsetY}};
            for (const auto& number : floats)
                Field(entry, before, path, number.first, [&](const Json& v, const std::string& p) {
                    (r.*number.second)(read.Float(v, p));
                });
            // The lists are made anew either way: they point into the new maps.
            r.ContainsMaps() = References(entry, before, path, "containsMaps", maps, firstOfName);
            r.SeesMaps() = References(entry, before, path, "seesMaps", maps, firstOfName);
            regions.push_back(std::move(region));
        }
        return regions;
    }

    // The maps of a region's list of map indices. Null is a reference that found no map, as the
    // export writes it, and stays one.
    std::vector<WLD::Map*> References(const Json& entry, const Json& before,
                                      const std::string& regionPath, const char* key,
                                      const std::vector<std::unique_ptr<WLD::Map>>& maps,
                                      const std::map<std::string, std::size_t>& firstOfName) {
        const std::string path = regionPath + "/" + key;
        const Json& list = m_Read.Array(m_Read.Member(entry, regionPath, key), path);
        // Compares positions, so a region also counts as changed when a map it names has moved to
        // another index. No Written is needed, as the script's side holds just indices and nulls.
        Note(!before.is_object() || list != before.at(key));
        std::vector<WLD::Map*> result;
        result.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string itemPath = path + "/" + std::to_string(i);
            if (list[i].is_null()) {
                result.push_back(nullptr);
                continue;
            }
            // Without this test the upper bound would be -1, which Integer compares as a huge
            // unsigned number; index 0 would then pass and be read from an empty list.
            if (maps.empty())
                m_Read.Fail(itemPath, "names map " + Written(list[i]) + ", but there are no maps");
            const auto index = static_cast<std::size_t>(
                m_Read.Integer(list[i], itemPath, 0, static_cast<std::int64_t>(maps.size()) - 1));
            const WLD::Map& map = *maps[index];
            if (!map.LevelName())
                m_Read.Fail(itemPath, "map " + std::to_string(index) +
                                          " has no level name, by which the script names maps");
            // Cannot fail: the map is one of `maps` and has a level name, so its name was entered
            // in `firstOfName`.
            const std::size_t first = firstOfName.at(*map.LevelName());
            // With level names "a", "b", "a", an index of 0 or 1 is accepted, while 2 is refused,
            // since the name "a" leads to map 0.
            if (first != index)
                m_Read.Fail(itemPath, "map " + std::to_string(index) +
                                          " has the level name of map " + std::to_string(first) +
                                          ", which the script's reference would find instead");
            // A pointer without ownership; the map stays owned by `maps`.
            result.push_back(maps[index].get());
        }
        return result;
    }
};

} // namespace

bool ApplyOver(WorldScript& world, const Json& values, const Json& document, const fs::path& file,
               const Origins* origins) {
    // A new WorldImport for each call, because its record of changes is not reset.
    return WorldImport(world, values, document, file, origins).Apply();
}

// Without Origins each item stands for the script's item at the same position, so one inserted in
// the middle is compared with its neighbours' values. `file` names the document here, not the
// script; that does no harm in Values, as the "file" entry is not compared.
bool Apply(WorldScript& world, const Json& document, const fs::path& file, const Origins* origins) {
    return ApplyOver(world, Values(world, file), document, file, origins);
}

} // namespace Morvane::WorldJson
