#include <Morvane/WorldJson/Document.h>

#include <Morvane/Tool/Fingerprint.h>

#include "ApplyOver.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace Morvane::WorldJson {

namespace fs = std::filesystem;

namespace {

const char* const kCounters[] = {"mapUIDCount", "thingManagerUIDCount"};

std::string FingerprintOf(const Json& value) {
    return Tool::Fingerprinter().AddText(Written(value)).Text();
}

// Makes keys unique in a list: the second item of one key is told from the first.
class Occurrences {
public:
    std::string Key(const std::string& key) { return key + '#' + std::to_string(m_Seen[key]++); }

private:
    std::unordered_map<std::string, std::size_t> m_Seen;
};

// The keys of a list of maps as the export writes them: their uids.
std::vector<std::string> MapKeys(const Json& maps) {
    Occurrences occurrences;
    std::vector<std::string> keys;
    for (const Json& map : maps)
        keys.push_back(occurrences.Key(Written(map.at("uid"))));
    return keys;
}

// A region with its map lists naming maps by key instead of position, so that its fingerprint
// stays the same however the maps around it moved.
Json ByMapKey(const Json& region, const std::vector<std::string>& mapKeys) {
    Json result = region;
    for (const char* list : {"containsMaps", "seesMaps"}) {
        Json references = Json::array();
        for (const Json& reference : region.at(list)) {
            if (reference.is_number_unsigned() && reference.get<std::size_t>() < mapKeys.size())
                references.push_back(mapKeys[reference.get<std::size_t>()]);
            else
                references.push_back(reference); // null: a name that found no map
        }
        result[list] = std::move(references);
    }
    return result;
}

std::string QuestKey(const Json& quest) {
    return FingerprintOf(quest);
}
std::string RegionKey(const Json& region) {
    return Written(region.at("regionName"));
}

// One item of a list: its key, a name for messages, its fingerprint, its value in the document
// it comes from (whose maps' keys tell what a region's map indices name), and its position in
// the script when it comes from there. The values are not copied: a script's lists may be long.
struct Item {
    std::string key;
    std::string label;
    std::string fingerprint;
    const Json* value;
    const std::vector<std::string>* mapKeys;
    std::optional<std::size_t> origin;
};

// A list of the export: its name, the noun for messages, an item's key and how it is named.
struct Kind {
    const char* list;                                 // "maps"
    const char* noun;                                 // "map"
    std::function<std::string(const Json&)> key;      // the key, before occurrences
    std::function<std::string(const Json&)> keyLabel; // " with uid 12"
};

// The items of one kind in an export document (or in the script's export, `fromScript`), whose
// maps have `mapKeys` (MapKeys); both outlive the items.
std::vector<Item> Items(const Kind& kind, const Json& document,
                        const std::vector<std::string>& mapKeys, bool fromScript) {
    const Json& list = document.at(kind.list);
    const bool regions = std::string_view(kind.list) == "regions";
    Occurrences occurrences;
    std::vector<Item> items;
    items.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& value = list[i];
        Item item{occurrences.Key(kind.key(value)),
                  std::string(kind.noun) + kind.keyLabel(value),
                  FingerprintOf(regions ? ByMapKey(value, mapKeys) : value),
                  &value,
                  &mapKeys,
                  std::nullopt};
        if (fromScript)
            item.origin = i;
        items.push_back(std::move(item));
    }
    return items;
}

Kind Quests() {
    return {"quests", "quest", QuestKey, [](const Json& quest) { return " " + Written(quest); }};
}
Kind Maps() {
    return {"maps", "map", [](const Json& map) { return Written(map.at("uid")); },
            [](const Json& map) { return " with uid " + Written(map.at("uid")); }};
}
Kind Regions() {
    return {"regions", "region", RegionKey,
            [](const Json& region) { return " " + Written(region.at("regionName")); }};
}

// Reads "exported", naming the file and the path of what is wrong.
class ExportedReader {
public:
    ExportedReader(const Json& exported, const fs::path& file)
        : m_Exported(exported), m_File(file) {
        if (!exported.is_object())
            Fail("", "must be an object");
    }

    [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
        throw std::runtime_error(m_File.string() + ": /exported" + path + ": " + what +
                                 "; nothing written");
    }

    std::string Fingerprint(const Json& value, const std::string& path) const {
        if (!value.is_string())
            Fail(path, "must be a fingerprint, as the export writes it");
        return value.get<std::string>();
    }

    const Json& Member(const Json& object, const std::string& path, const char* key) const {
        if (!object.is_object())
            Fail(path, "must be an object");
        const auto found = object.find(key);
        if (found == object.end())
            Fail(path + "/" + key, "missing");
        return *found;
    }

    std::string Counter(const char* name) const {
        return Fingerprint(Member(m_Exported, "", name), std::string("/") + name);
    }

    // The keys and fingerprints of the exported items of `kind`, in order; a map's key is its
    // "uid", a region's its "regionName", a quest's its fingerprint (`keyField` null).
    std::vector<std::pair<std::string, std::string>> Items(const Kind& kind,
                                                           const char* keyField) const {
        const std::string path = std::string("/") + kind.list;
        const Json& list = Member(m_Exported, "", kind.list);
        if (!list.is_array())
            Fail(path, "must be an array");
        Occurrences occurrences;
        std::vector<std::pair<std::string, std::string>> items;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string itemPath = path + "/" + std::to_string(i);
            if (!keyField) {
                const std::string fingerprint = Fingerprint(list[i], itemPath);
                items.emplace_back(occurrences.Key(fingerprint), fingerprint);
                continue;
            }
            const Json& key = Member(list[i], itemPath, keyField);
            items.emplace_back(
                occurrences.Key(Written(key)),
                Fingerprint(Member(list[i], itemPath, "fingerprint"), itemPath + "/fingerprint"));
        }
        return items;
    }

private:
    const Json& m_Exported;
    const fs::path& m_File;
};

// Merges the user's changes to one list into the script's: the script's items in its order,
// the user's additions after the item before them in the document.
class ListMerge {
public:
    ListMerge(Preference prefer, std::vector<Conflict>& conflicts)
        : m_Prefer(prefer), m_Conflicts(conflicts) {}

    std::vector<Item> Merge(const std::vector<std::pair<std::string, std::string>>& exported,
                            const std::vector<Item>& script, const std::vector<Item>& document) {
        const std::unordered_map<std::string, std::string> fingerprints(exported.begin(),
                                                                        exported.end());
        std::unordered_map<std::string, std::size_t> inScript;
        for (std::size_t i = 0; i < script.size(); ++i)
            inScript.emplace(script[i].key, i);
        std::unordered_map<std::string, std::size_t> inDocument;
        for (std::size_t i = 0; i < document.size(); ++i)
            inDocument.emplace(document[i].key, i);
        std::vector<std::optional<Item>> slots(script.begin(), script.end());
        // The user's additions after slot i - 1, at the start for 0.
        std::vector<std::vector<Item>> added(script.size() + 1);

        for (const auto& exportedItem : exported) {
            const std::string& key = exportedItem.first;
            const std::string& fingerprint = exportedItem.second;
            const auto d = inDocument.find(key);
            const Item* wanted = d != inDocument.end() ? &document[d->second] : nullptr;
            if (wanted && wanted->fingerprint == fingerprint)
                continue; // left alone by the user
            const auto s = inScript.find(key);
            const Item* now = s != inScript.end() ? &script[s->second] : nullptr;
            if (!wanted) {
                if (now && (now->fingerprint == fingerprint ||
                            Conflicted(*now, "removed from the import file, changed in the "
                                             "script since the export")))
                    slots[s->second].reset();
                continue; // removed from the script already when it has none
            }
            if (now && now->fingerprint == wanted->fingerprint)
                continue; // the script has the change already
            if (now && (now->fingerprint == fingerprint ||
                        Conflicted(*now, "changed both in the script since the export and in "
                                         "the import file")))
                slots[s->second] = Replaced(*now, *wanted);
        }
        std::size_t place = 0;
        for (const Item& item : document) {
            if (const auto s = inScript.find(item.key); s != inScript.end()) {
                if (slots[s->second])
                    place = s->second + 1;
                if (fingerprints.count(item.key) == 0 &&
                    item.fingerprint != script[s->second].fingerprint &&
                    Conflicted(item, "added both to the script since the export and to the "
                                     "import file, differently"))
                    slots[s->second] = Replaced(script[s->second], item);
                continue;
            }
            const auto before = fingerprints.find(item.key);
            if (before != fingerprints.end() && before->second == item.fingerprint)
                continue; // removed from the script since the export, left alone by the user
            if (before == fingerprints.end() ||
                Conflicted(item, "changed in the import file, removed from the script since the "
                                 "export"))
                added[place].push_back(item);
        }

        std::vector<Item> merged;
        for (std::size_t i = 0; i <= slots.size(); ++i) {
            for (Item& item : added[i])
                merged.push_back(std::move(item));
            if (i < slots.size() && slots[i])
                merged.push_back(std::move(*slots[i]));
        }
        return merged;
    }

private:
    Preference m_Prefer;
    std::vector<Conflict>& m_Conflicts;

    // Lists a conflict; returns whether the import file's side is taken.
    bool Conflicted(const Item& item, const char* what) {
        m_Conflicts.push_back({item.label, what, m_Prefer != Preference::None});
        return m_Prefer == Preference::Document;
    }

    // The document's item in the place of the script's: what the user left alone in it
    // stays as the script has it.
    static Item Replaced(const Item& now, const Item& wanted) {
        Item item = wanted;
        item.origin = now.origin;
        return item;
    }
};

} // namespace

Json Exported(const Json& document) {
    const std::vector<std::string> mapKeys = MapKeys(document.at("maps"));
    Json result = Json::object();
    for (const char* counter : kCounters)
        result[counter] = FingerprintOf(document.at(counter));
    Json quests = Json::array();
    for (const Item& item : Items(Quests(), document, mapKeys, false))
        quests.push_back(item.fingerprint);
    result["quests"] = std::move(quests);
    Json maps = Json::array();
    for (const Item& item : Items(Maps(), document, mapKeys, false))
        maps.push_back({{"uid", item.value->at("uid")}, {"fingerprint", item.fingerprint}});
    result["maps"] = std::move(maps);
    Json regions = Json::array();
    for (const Item& item : Items(Regions(), document, mapKeys, false))
        regions.push_back(
            {{"regionName", item.value->at("regionName")}, {"fingerprint", item.fingerprint}});
    result["regions"] = std::move(regions);
    return result;
}

ImportResult Import(WorldScript& world, const Json& document, const fs::path& file,
                    Preference prefer) {
    ImportResult result;
    const auto exported = document.is_object() ? document.find("exported") : document.end();
    if (!document.is_object() || exported == document.end()) {
        result.changed = Apply(world, document, file);
        return result;
    }
    result.merged = true;
    {
        // Every value checked where the document has it, so that errors name its own paths.
        WorldScript empty;
        Apply(empty, document, file);
    }
    const ExportedReader read(*exported, file);
    const Json now = Values(world, file);
    const std::vector<std::string> nowMapKeys = MapKeys(now.at("maps"));
    const std::vector<std::string> documentMapKeys = MapKeys(document.at("maps"));
    ListMerge merge(prefer, result.conflicts);

    Json merged = {{"$schema", kSchema}, {"file", now.at("file")}};
    for (const char* counter : kCounters) {
        const std::string fingerprint = read.Counter(counter);
        const Json& wanted = document.at(counter);
        const Json& current = now.at(counter);
        bool take = FingerprintOf(wanted) != fingerprint && Written(wanted) != Written(current);
        if (take && FingerprintOf(current) != fingerprint) {
            result.conflicts.push_back(
                {counter, "changed both in the script since the export and in the import file",
                 prefer != Preference::None});
            take = prefer == Preference::Document;
        }
        merged[counter] = take ? wanted : current;
    }

    Origins origins;
    const auto mergeKind = [&](const Kind& kind, const char* keyField,
                               std::vector<std::optional<std::size_t>>& positions) {
        std::vector<Item> items =
            merge.Merge(read.Items(kind, keyField), Items(kind, now, nowMapKeys, true),
                        Items(kind, document, documentMapKeys, false));
        for (const Item& item : items)
            positions.push_back(item.origin);
        return items;
    };
    Json quests = Json::array();
    for (const Item& item : mergeKind(Quests(), nullptr, origins.quests))
        quests.push_back(*item.value);
    std::unordered_map<std::string, std::size_t> mapAt;
    Json maps = Json::array();
    for (const Item& item : mergeKind(Maps(), "uid", origins.maps)) {
        mapAt.emplace(item.key, maps.size());
        maps.push_back(*item.value);
    }
    Json regions = Json::array();
    for (const Item& item : mergeKind(Regions(), "regionName", origins.regions)) {
        // The region's maps by their positions in the merged list.
        Json region = *item.value;
        for (const char* list : {"containsMaps", "seesMaps"}) {
            Json references = Json::array();
            for (const Json& reference : item.value->at(list)) {
                if (!reference.is_number_unsigned() ||
                    reference.get<std::size_t>() >= item.mapKeys->size()) {
                    references.push_back(reference); // null: a name that found no map
                    continue;
                }
                const std::string& key = (*item.mapKeys)[reference.get<std::size_t>()];
                const auto found = mapAt.find(key);
                if (found == mapAt.end())
                    throw std::runtime_error(file.string() + ": " + item.label + " names in \"" +
                                             list + "\" the map with uid " +
                                             key.substr(0, key.rfind('#')) +
                                             ", which the script no longer has; nothing written");
                references.push_back(found->second);
            }
            region[list] = std::move(references);
        }
        regions.push_back(std::move(region));
    }
    for (const Conflict& conflict : result.conflicts)
        if (!conflict.settled)
            return result;
    merged["quests"] = std::move(quests);
    merged["maps"] = std::move(maps);
    merged["regions"] = std::move(regions);
    result.changed = ApplyOver(world, now, merged, file, &origins);
    return result;
}

} // namespace Morvane::WorldJson
