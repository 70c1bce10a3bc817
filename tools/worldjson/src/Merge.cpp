#include <Morvane/WorldJson/Document.h>

#include <Morvane/Tool/Fingerprint.h>

#include "ApplyOver.h"
#include "WrittenText.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Morvane::WorldJson {

namespace fs = std::filesystem;

namespace {

const char* const kCounters[] = {"mapUIDCount", "thingManagerUIDCount"};

// Feeds what a serializer writes into a fingerprint, a piece at a time.
class FingerprintOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit FingerprintOutput(Tool::Fingerprinter& fingerprint) : m_Fingerprint(fingerprint) {}
    void write_character(char c) override { m_Fingerprint.AddPiece(std::string_view(&c, 1)); }
    void write_characters(const char* s, std::size_t length) override {
        m_Fingerprint.AddPiece(std::string_view(s, length));
    }

private:
    Tool::Fingerprinter& m_Fingerprint;
};

// The fingerprint of a text written in pieces: values as Written writes them, and text
// between them. Nothing of it is held: a script's names may be huge.
class WrittenFingerprint {
public:
    WrittenFingerprint()
        : m_Serializer(std::make_shared<FingerprintOutput>(m_Fingerprint), ' ',
                       Json::error_handler_t::replace) {}
    WrittenFingerprint(const WrittenFingerprint&) = delete;
    WrittenFingerprint& operator=(const WrittenFingerprint&) = delete;

    WrittenFingerprint& Value(const Json& value) {
        m_Serializer.dump(value, false, false, 0);
        return *this;
    }
    WrittenFingerprint& Text(std::string_view text) {
        m_Fingerprint.AddPiece(text);
        return *this;
    }
    // The fingerprint of all of it as one text (Fingerprinter::AddText).
    std::string Take() { return m_Fingerprint.EndText().Text(); }

private:
    Tool::Fingerprinter m_Fingerprint;
    nlohmann::detail::serializer<Json> m_Serializer;
};

std::string FingerprintOf(const Json& value) {
    return WrittenFingerprint().Value(value).Take();
}

// The text of an item's key as Written writes its value, held as a string flag and what lies
// between the quotes (the whole text for a value other than a string), so that a string the
// export writes as it stands is referred to where it is, not copied: a region's name may be
// huge. Refers to the value, which outlives it.
class KeyText {
public:
    static KeyText Of(const Json& value) {
        KeyText key;
        if (WrittenAsItStands(value)) {
            key.m_Quoted = &value.get_ref<const std::string&>();
            return key;
        }
        return Owned(WorldJson::Written(value));
    }
    // A key that is no value of the document: a quest's fingerprint.
    static KeyText Owned(std::string written) {
        KeyText key;
        key.m_Written = std::make_shared<const std::string>(std::move(written));
        return key;
    }

    bool IsString() const { return m_Quoted || (!m_Written->empty() && m_Written->front() == '"'); }
    std::string_view Inner() const {
        if (m_Quoted)
            return *m_Quoted;
        const std::string_view written = *m_Written;
        return IsString() ? written.substr(1, written.size() - 2) : written;
    }
    // The text as Written wrote it.
    std::string Written() const {
        if (!IsString())
            return *m_Written;
        std::string written(1, '"');
        written += Inner();
        written += '"';
        return written;
    }

    friend bool operator==(const KeyText& a, const KeyText& b) {
        return a.IsString() == b.IsString() && a.Inner() == b.Inner();
    }

private:
    const std::string* m_Quoted = nullptr;
    std::shared_ptr<const std::string> m_Written;
};

// An item's key: its key text and which item of that text it is, counted in list order, so
// that keys are unique in a list.
struct Key {
    KeyText text;
    std::size_t occurrence = 0;

    friend bool operator==(const Key&, const Key&) = default;
    // As MapKeys writes it, "12#0": for keys of small values (a map's uid).
    std::string Joined() const { return text.Written() + '#' + std::to_string(occurrence); }
};

struct KeyHash {
    std::size_t operator()(const KeyText& key) const {
        return std::hash<std::string_view>()(key.Inner()) ^
               static_cast<std::size_t>(key.IsString());
    }
    std::size_t operator()(const Key& key) const { return (*this)(key.text) * 31 + key.occurrence; }
};

// Makes keys unique in a list: the second item of one key is told from the first.
class Occurrences {
public:
    Key Next(KeyText text) {
        std::size_t& seen = m_Seen[text];
        return {std::move(text), seen++};
    }

private:
    std::unordered_map<KeyText, std::size_t, KeyHash> m_Seen;
};

// The keys of a list of maps as the export writes them: their uids.
std::vector<std::string> MapKeys(const Json& maps) {
    Occurrences occurrences;
    std::vector<std::string> keys;
    for (const Json& map : maps)
        keys.push_back(occurrences.Next(KeyText::Of(map.at("uid"))).Joined());
    return keys;
}

// A region's map list naming maps by key instead of position.
Json ByMapKey(const Json& references, const std::vector<std::string>& mapKeys) {
    Json keyed = Json::array();
    for (const Json& reference : references) {
        if (reference.is_number_unsigned() && reference.get<std::size_t>() < mapKeys.size())
            keyed.push_back(mapKeys[reference.get<std::size_t>()]);
        else
            keyed.push_back(reference); // null: a name that found no map
    }
    return keyed;
}

// The fingerprint of a region with its map lists naming maps by key (ByMapKey), so that it
// stays the same however the maps around it moved: the region written member by member as
// Written writes an object, the lists replaced, no copy of the rest made.
std::string RegionFingerprint(const Json& region, const std::vector<std::string>& mapKeys) {
    const char* const lists[] = {"containsMaps", "seesMaps"};
    for (const char* list : lists)
        (void)region.at(list);
    WrittenFingerprint fingerprint;
    fingerprint.Text("{");
    bool first = true;
    for (const auto& member : region.items()) {
        fingerprint.Text(first ? "" : ",").Value(Json(member.key())).Text(":");
        first = false;
        if (member.key() == lists[0] || member.key() == lists[1])
            fingerprint.Value(ByMapKey(member.value(), mapKeys));
        else
            fingerprint.Value(member.value()); // as it is: a conditional would copy it
    }
    return fingerprint.Text("}").Take();
}

// One item of a list: its key, its fingerprint, its value in the document it comes from
// (whose maps' keys tell what a region's map indices name), how it is named in messages,
// and its position in the script when it comes from there. The values are not copied: a
// script's lists may be long and its names huge.
struct Item {
    Key key;
    std::string fingerprint;
    const Json* value;
    const std::vector<std::string>* mapKeys;
    const char* noun;
    std::string (*keyLabel)(const Json&);
    std::optional<std::size_t> origin;

    // "map with uid 12", made only for a message.
    std::string Label() const { return std::string(noun) + keyLabel(*value); }
};

// A list of the export: its name, the noun for messages, an item's key and how it is named.
struct Kind {
    const char* list;                     // "maps"
    const char* noun;                     // "map"
    KeyText (*key)(const Json&);          // the key, before occurrences
    std::string (*keyLabel)(const Json&); // " with uid 12"
};

std::string ItemFingerprint(const Kind& kind, const Json& value,
                            const std::vector<std::string>& mapKeys) {
    return std::string_view(kind.list) == "regions" ? RegionFingerprint(value, mapKeys)
                                                    : FingerprintOf(value);
}

// The items of one kind in an export document (or in the script's export, `fromScript`), whose
// maps have `mapKeys` (MapKeys); both outlive the items.
std::vector<Item> Items(const Kind& kind, const Json& document,
                        const std::vector<std::string>& mapKeys, bool fromScript) {
    const Json& list = document.at(kind.list);
    Occurrences occurrences;
    std::vector<Item> items;
    items.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& value = list[i];
        Item item{occurrences.Next(kind.key(value)),
                  ItemFingerprint(kind, value, mapKeys),
                  &value,
                  &mapKeys,
                  kind.noun,
                  kind.keyLabel,
                  std::nullopt};
        if (fromScript)
            item.origin = i;
        items.push_back(std::move(item));
    }
    return items;
}

Kind Quests() {
    return {"quests", "quest",
            [](const Json& quest) { return KeyText::Owned(FingerprintOf(quest)); },
            [](const Json& quest) { return " " + Written(quest); }};
}
Kind Maps() {
    return {"maps", "map", [](const Json& map) { return KeyText::Of(map.at("uid")); },
            [](const Json& map) { return " with uid " + Written(map.at("uid")); }};
}
Kind Regions() {
    return {"regions", "region",
            [](const Json& region) { return KeyText::Of(region.at("regionName")); },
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
    std::vector<std::pair<Key, std::string>> Items(const Kind& kind, const char* keyField) const {
        const std::string path = std::string("/") + kind.list;
        const Json& list = Member(m_Exported, "", kind.list);
        if (!list.is_array())
            Fail(path, "must be an array");
        Occurrences occurrences;
        std::vector<std::pair<Key, std::string>> items;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string itemPath = path + "/" + std::to_string(i);
            if (!keyField) {
                const std::string fingerprint = Fingerprint(list[i], itemPath);
                items.emplace_back(occurrences.Next(KeyText::Owned(fingerprint)), fingerprint);
                continue;
            }
            const Json& key = Member(list[i], itemPath, keyField);
            items.emplace_back(
                occurrences.Next(KeyText::Of(key)),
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

    std::vector<Item> Merge(const std::vector<std::pair<Key, std::string>>& exported,
                            const std::vector<Item>& script, const std::vector<Item>& document) {
        const std::unordered_map<Key, std::string, KeyHash> fingerprints(exported.begin(),
                                                                         exported.end());
        std::unordered_map<Key, std::size_t, KeyHash> inScript;
        for (std::size_t i = 0; i < script.size(); ++i)
            inScript.emplace(script[i].key, i);
        std::unordered_map<Key, std::size_t, KeyHash> inDocument;
        for (std::size_t i = 0; i < document.size(); ++i)
            inDocument.emplace(document[i].key, i);
        std::vector<std::optional<Item>> slots(script.begin(), script.end());
        // The user's additions after slot i - 1, at the start for 0.
        std::vector<std::vector<Item>> added(script.size() + 1);

        for (const auto& exportedItem : exported) {
            const Key& key = exportedItem.first;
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
        m_Conflicts.push_back({item.Label(), what, m_Prefer != Preference::None});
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
    for (const Json& quest : document.at("quests"))
        quests.push_back(FingerprintOf(quest));
    result["quests"] = std::move(quests);
    Json maps = Json::array();
    for (const Json& map : document.at("maps"))
        maps.push_back({{"uid", map.at("uid")}, {"fingerprint", FingerprintOf(map)}});
    result["maps"] = std::move(maps);
    Json regions = Json::array();
    for (const Json& region : document.at("regions")) {
        // The name put in once the keys are in place: adding a key to an object copies the
        // values already in it, and a region's name may be huge.
        Json item = {{"regionName", nullptr}, {"fingerprint", RegionFingerprint(region, mapKeys)}};
        item["regionName"] = region.at("regionName");
        regions.push_back(std::move(item));
    }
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
        bool take = FingerprintOf(wanted) != fingerprint && !SameWritten(wanted, current);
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
        mapAt.emplace(item.key.Joined(), maps.size());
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
                    throw std::runtime_error(file.string() + ": " + item.Label() + " names in \"" +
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
