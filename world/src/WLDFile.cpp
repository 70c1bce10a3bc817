#include <Morvane/WLD/WLDFile.h>

#include "BlockWriter.h"
#include "ValueForms.h"

#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/Script/detail/WhiteSpace.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace Morvane::WLD {

namespace {

std::string_view WithoutQuotes(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

/* The index of level names: an open-addressing table of 8-byte slots (the high half of
 * the name's hash, position in m_Maps + 1; 0 marks a free slot), at most half full, that holds the
 * first position of each level name among the maps indexed so far. Maps are indexed in order, and
 * only once their block is closed (every map but the last, and the last too outside a map block):
 * the reader never changes a closed map, so an entry stays right for the rest of the load.
 */
class WLDFile::LevelIndex {
public:
    explicit LevelIndex(const std::vector<std::unique_ptr<Map>>& maps) : m_Maps(maps) {}

    // The first map named `name`, or nullptr. `lastIsOpen`: the last map's block is open.
    Map* Find(std::string_view name, bool lastIsOpen) {
        if (m_Indexed > m_Maps.size())
            Reset(); // a derived class shortened the list
        if (m_Maps.size() >= UINT32_MAX)
            return Walk(name, 0); // beyond what a slot can hold
        const std::size_t closed = m_Maps.size() - (lastIsOpen && !m_Maps.empty() ? 1 : 0);
        Reserve(closed);
        while (m_Indexed < closed)
            Add(m_Indexed++);
        const std::uint64_t hash = Hash(name);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        if (!m_Slots.empty()) {
            for (std::size_t i = hash & (m_Slots.size() - 1);; i = (i + 1) & (m_Slots.size() - 1)) {
                const Slot& slot = m_Slots[i];
                if (slot.position == 0)
                    break;
                if (slot.tag == tag) {
                    Map* map = m_Maps[slot.position - 1].get();
                    if (map && map->LevelName() == name)
                        return map;
                }
            }
        }
        return Walk(name, closed); // the open map, if any
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t position = 0; // 0: free
    };

    Map* Walk(std::string_view name, std::size_t from) const {
        for (std::size_t i = from; i < m_Maps.size(); ++i)
            if (m_Maps[i] && m_Maps[i]->LevelName() == name)
                return m_Maps[i].get();
        return nullptr;
    }

    // Eight bytes at a time, each word mixed in by a multiply: level names are short.
    static std::uint64_t Hash(std::string_view text) {
        std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
        std::size_t i = 0;
        for (; text.size() - i >= 8; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 32;
        }
        if (i < text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, text.size() - i);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        }
        hash ^= hash >> 29;
        hash *= 0xC4CEB9FE1A85EC53ull;
        return hash ^ (hash >> 32);
    }

    // Makes room for `count` names at once, so that a first lookup after many maps
    // fills the table without growing it step by step.
    void Reserve(std::size_t count) {
        std::size_t wanted = 64;
        while (wanted < 2 * count)
            wanted *= 2;
        if (wanted > m_Slots.size() && m_Used == 0)
            m_Slots.assign(wanted, Slot{});
    }

    void Reset() {
        m_Slots.clear();
        m_Used = 0;
        m_Indexed = 0;
    }

    void Add(std::size_t position) {
        const Map* map = m_Maps[position].get();
        if (map == nullptr || !map->LevelName())
            return;
        if (2 * (m_Used + 1) > m_Slots.size())
            Grow();
        const std::string& name = *map->LevelName();
        const std::uint64_t hash = Hash(name);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & (m_Slots.size() - 1);; i = (i + 1) & (m_Slots.size() - 1)) {
            Slot& slot = m_Slots[i];
            if (slot.position == 0) {
                slot = {tag, static_cast<std::uint32_t>(position + 1)};
                ++m_Used;
                return;
            }
            if (slot.tag == tag && m_Maps[slot.position - 1]->LevelName() == name)
                return; // an earlier map has the name
        }
    }

    void Grow() {
        std::vector<Slot> old(std::max<std::size_t>(64, 2 * m_Slots.size()));
        old.swap(m_Slots);
        for (const Slot& slot : old) {
            if (slot.position == 0)
                continue;
            // The slot keeps only half of the hash: the name gives the rest again.
            const std::size_t hash = Hash(*m_Maps[slot.position - 1]->LevelName());
            std::size_t i = hash & (m_Slots.size() - 1);
            while (m_Slots[i].position != 0)
                i = (i + 1) & (m_Slots.size() - 1);
            m_Slots[i] = slot;
        }
    }

    const std::vector<std::unique_ptr<Map>>& m_Maps;
    std::vector<Slot> m_Slots;
    std::size_t m_Used = 0;
    std::size_t m_Indexed = 0; // maps [0, m_Indexed) are in the table
};

WLDFile::WLDFile() = default;
WLDFile::~WLDFile() = default;

void WLDFile::Load(const std::filesystem::path& fileName) {
    // The index lives for this load only: between loads callers may rename maps.
    struct Scope {
        std::unique_ptr<LevelIndex>& slot;
        std::unique_ptr<LevelIndex> previous;
        ~Scope() { slot = std::move(previous); }
    } scope{m_LevelIndex, std::exchange(m_LevelIndex, std::make_unique<LevelIndex>(m_Maps))};
    Parser::Load(fileName);
}

std::int32_t WLDFile::RegionCount() const {
    return static_cast<std::int32_t>(m_Regions.size());
}

Region& WLDFile::Regions(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_Regions.size())
        throw std::out_of_range("region index " + std::to_string(index) + " is outside 0 to " +
                                std::to_string(static_cast<std::int64_t>(m_Regions.size()) - 1));
    return *m_Regions[static_cast<std::size_t>(index)];
}

Region* WLDFile::Regions(const std::optional<std::string>& name) {
    for (const auto& region : m_Regions)
        if (region && region->RegionName() == name)
            return region.get();
    return nullptr;
}

Map* WLDFile::FindMap(const std::optional<std::string>& levelName) {
    if (levelName && m_LevelIndex)
        return m_LevelIndex->Find(*levelName, m_ParserState == ParserState::Map);
    for (const auto& map : m_Maps)
        if (map && map->LevelName() == levelName)
            return map.get();
    return nullptr;
}

Map* WLDFile::FindMapDuringLoad(std::string_view levelName) {
    return m_LevelIndex ? m_LevelIndex->Find(levelName, m_ParserState == ParserState::Map)
                        : FindMap(std::string(levelName));
}

void WLDFile::ParseArgument(const std::string& argumentText, const std::string& value) {
    const std::string_view argument = argumentText;
    const std::string_view text = WithoutQuotes(value);
    switch (m_ParserState) {
    case ParserState::Basic:
        if (argument == "MapUIDCount") {
            m_MapUIDCount = detail::ParseInt32(argument, text);
        } else if (argument == "ThingManagerUIDCount") {
            m_ThingManagerUIDCount = detail::ParseInt32(argument, text);
        } else if (argument == "NewMap") {
            auto map = std::make_unique<Map>();
            map->SetID(detail::ParseInt32(argument, text));
            m_Maps.push_back(std::move(map));
            m_ParserState = ParserState::Map;
        } else if (argument == "NewRegion") {
            auto region = std::make_unique<Region>();
            region->SetID(detail::ParseInt32(argument, text));
            m_Regions.push_back(std::move(region));
            m_ParserState = ParserState::Region;
        }
        break;
    case ParserState::Map:
        ParseMapArgument(argument, text);
        break;
    case ParserState::Region:
        ParseRegionArgument(argument, text);
        break;
    case ParserState::Quests:
        break;
    }
}

void WLDFile::ParseCommand(const std::string& commandText) {
    const std::string_view command = commandText;
    switch (m_ParserState) {
    case ParserState::Basic:
        if (command == "START_INITIAL_QUESTS")
            m_ParserState = ParserState::Quests;
        break;
    case ParserState::Quests:
        if (command == "END_INITIAL_QUESTS")
            m_ParserState = ParserState::Basic;
        else
            m_Quests.push_back(commandText);
        break;
    case ParserState::Map:
        if (command == "EndMap")
            m_ParserState = ParserState::Basic;
        break;
    case ParserState::Region:
        if (command == "EndRegion")
            m_ParserState = ParserState::Basic;
        break;
    }
}

void WLDFile::ParseMapArgument(std::string_view argument, std::string_view value) {
    if (m_Maps.empty()) // only a derived class that emptied the list gets here
        return;
    Map& map = *m_Maps.back();
    if (argument == "MapX") {
        map.SetX(detail::ParseInt32(argument, value));
    } else if (argument == "MapY") {
        map.SetY(detail::ParseInt32(argument, value));
    } else if (argument == "LevelName") {
        map.SetLevelName(std::string(value));
    } else if (argument == "LevelScriptName") {
        map.SetLevelScriptName(std::string(value));
    } else if (argument == "MapUID") {
        map.SetUID(detail::ParseUInt32(argument, value));
    } else if (argument == "IsSea") {
        map.SetIsSea(detail::ParseTruth(argument, value));
    } else if (argument == "LoadedOnPlayerProximity") {
        map.SetLoadedOnProximity(detail::ParseTruth(argument, value));
    }
}

void WLDFile::ParseRegionArgument(std::string_view argument, std::string_view value) {
    if (m_Regions.empty()) // only a derived class that emptied the list gets here
        return;
    Region& region = *m_Regions.back();
    if (argument == "RegionName") {
        region.SetRegionName(std::string(value));
    } else if (argument == "NewDisplayName") {
        region.SetNewDisplayName(std::string(value));
    } else if (argument == "RegionDef") {
        region.SetRegionDef(std::string(value));
    } else if (argument == "MiniMapGraphic") {
        region.SetMiniMap(std::string(value));
    } else if (argument == "MiniMapScale") {
        region.SetMiniMapScale(detail::ParseFloat(argument, value));
    } else if (argument == "AppearOnWorldMap") {
        region.SetAppearOnWorldMap(detail::ParseTruth(argument, value));
    } else if (argument == "MiniMapOffsetX") {
        region.SetMiniMapOffsetX(detail::ParseFloat(argument, value));
    } else if (argument == "MiniMapOffsetY") {
        region.SetMiniMapOffsetY(detail::ParseFloat(argument, value));
    } else if (argument == "WorldMapOffsetX") {
        region.SetWorldMapOffsetX(detail::ParseFloat(argument, value));
    } else if (argument == "WorldMapOffsetY") {
        region.SetWorldMapOffsetY(detail::ParseFloat(argument, value));
    } else if (argument == "NameGraphicOffsetX") {
        region.SetNameGraphicOffsetX(detail::ParseFloat(argument, value));
    } else if (argument == "NameGraphicOffsetY") {
        region.SetNameGraphicOffsetY(detail::ParseFloat(argument, value));
    } else if (argument == "ContainsMap") {
        region.ContainsMaps().push_back(FindMapDuringLoad(value));
    } else if (argument == "SeesMap") {
        region.SeesMaps().push_back(FindMapDuringLoad(value));
    }
}

void WLDFile::Save(const std::filesystem::path& fileName) const {
    /* The script as written (lines end with '\n'):
     *   MapUIDCount <n>;
     *   ThingManagerUIDCount <n>;
     *   (empty line)
     *   START_INITIAL_QUESTS;
     *   <quest>;                 one per quest
     *   END_INITIAL_QUESTS;
     *   (empty line)
     *   <map blocks>             each closed by "EndMap;" and an empty line
     *   <region blocks>          each closed by "EndRegion;" and an empty line
     */
    std::string script;
    script += "MapUIDCount " + std::to_string(m_MapUIDCount) + ";\n";
    script += "ThingManagerUIDCount " + std::to_string(m_ThingManagerUIDCount) + ";\n\n";
    script += "START_INITIAL_QUESTS;\n";
    for (std::size_t i = 0; i < m_Quests.size(); ++i) {
        const std::string& quest = m_Quests[i];
        const std::string field = "quest " + std::to_string(i);
        detail::RequireOneLine("world", field, quest);
        // A space would make it an argument line, leading white space would be trimmed,
        // and the closing command would end the block.
        if (quest.find(' ') != std::string::npos ||
            Script::detail::TrimWhiteSpace(quest + ";").size() != quest.size() + 1 ||
            quest == "END_INITIAL_QUESTS")
            throw std::invalid_argument("world: " + field + " \"" + quest +
                                        "\" cannot be written as a quest command");
        script += quest;
        script += ";\n";
    }
    script += "END_INITIAL_QUESTS;\n\n";
    for (const auto& map : m_Maps)
        if (map)
            detail::AppendMapBlock(script, *map, detail::MapForm::RoundTrip);
    for (const auto& region : m_Regions)
        if (region)
            detail::AppendRegionBlock(script, *region);
    CLRCore::detail::WriteFileAtomically(
        fileName, std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size()));
}

} // namespace Morvane::WLD
