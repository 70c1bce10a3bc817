#include <Morvane/WLD/WLDFile.h>

#include "BlockWriter.h"
#include "ValueForms.h"

#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/Script/detail/WhiteSpace.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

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
 * Beside the table, each indexed position keeps its name's tag when it is the first position of
 * that name (0 otherwise): scripts tend to name maps close to the one they named last, and a look
 * at those few positions finds them without the table's scattered reads.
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
        if (m_Indexed < closed) {
            Reserve(closed);
            AddUpTo(closed);
        }
        const std::uint64_t hash = Hash(name);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        const std::size_t from = m_LastFound > kNear ? m_LastFound - kNear : 0;
        const std::size_t to = std::min(m_Indexed, m_LastFound + kNear + 1);
        for (std::size_t i = from; i < to; ++i) {
            if (m_FirstTags[i] == (tag | 1)) {
                Map* map = m_Maps[i].get();
                if (map && map->LevelName() == name) {
                    m_LastFound = i;
                    return map;
                }
            }
        }
        if (!m_Slots.empty()) {
            for (std::size_t i = hash & (m_Slots.size() - 1);; i = (i + 1) & (m_Slots.size() - 1)) {
                const Slot& slot = m_Slots[i];
                if (slot.position == 0)
                    break;
                if (slot.tag == tag) {
                    Map* map = m_Maps[slot.position - 1].get();
                    if (map && map->LevelName() == name) {
                        m_LastFound = slot.position - 1;
                        return map;
                    }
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

    static constexpr std::size_t kNear = 8; // positions looked at on either side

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
        if (m_Used != 0 || 2 * count <= m_Slots.size())
            return;
        std::size_t wanted = 64;
        while (wanted < 2 * count)
            wanted *= 2;
        m_Slots.assign(wanted, Slot{});
    }

    void Reset() {
        m_Slots.clear();
        m_FirstTags.clear();
        m_Used = 0;
        m_Indexed = 0;
        m_LastFound = 0;
    }

    // Indexes the maps up to `count`, a batch at a time: the slots of a batch are fetched
    // from memory together rather than one after another.
    void AddUpTo(std::size_t count) {
        constexpr std::size_t batch = 16;
        std::uint64_t hashes[batch];
        m_FirstTags.reserve(count);
        while (m_Indexed < count) {
            const std::size_t n = std::min(batch, count - m_Indexed);
            for (std::size_t k = 0; k < n; ++k) {
                const Map* map = m_Maps[m_Indexed + k].get();
                hashes[k] = map != nullptr && map->LevelName() ? Hash(*map->LevelName()) : 0;
#if defined(__SSE__)
                if (!m_Slots.empty())
                    _mm_prefetch(
                        reinterpret_cast<const char*>(&m_Slots[hashes[k] & (m_Slots.size() - 1)]),
                        _MM_HINT_T0);
#endif
            }
            for (std::size_t k = 0; k < n; ++k)
                Add(m_Indexed + k, hashes[k]);
            m_Indexed += n;
        }
    }

    // Indexes the map at `position` (the next one), whose name has `hash`.
    void Add(std::size_t position, std::uint64_t hash) {
        m_FirstTags.push_back(0);
        const Map* map = m_Maps[position].get();
        if (map == nullptr || !map->LevelName())
            return;
        if (2 * (m_Used + 1) > m_Slots.size())
            Grow();
        const std::string& name = *map->LevelName();
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & (m_Slots.size() - 1);; i = (i + 1) & (m_Slots.size() - 1)) {
            Slot& slot = m_Slots[i];
            if (slot.position == 0) {
                slot = {tag, static_cast<std::uint32_t>(position + 1)};
                m_FirstTags.back() = tag | 1;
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
    std::vector<std::uint32_t> m_FirstTags; // per indexed position: its tag | 1, or 0
    std::size_t m_Used = 0;
    std::size_t m_Indexed = 0;   // maps [0, m_Indexed) are in the table
    std::size_t m_LastFound = 0; // the position that the last lookup found
};

WLDFile::WLDFile() : m_LoadedFile(std::make_unique<CLRCore::detail::LoadedFile>()) {}
WLDFile::~WLDFile() = default;

void WLDFile::Load(const std::filesystem::path& fileName) {
    // The index lives for this load only: between loads callers may rename maps.
    struct Scope {
        std::unique_ptr<LevelIndex>& slot;
        std::unique_ptr<LevelIndex> previous;
        ~Scope() { slot = std::move(previous); }
    } scope{m_LevelIndex, std::exchange(m_LevelIndex, std::make_unique<LevelIndex>(m_Maps))};
    // Taken before the read: a change while it runs then counts as a change since the load.
    const auto identity = CLRCore::detail::IdentityOf(fileName);
    Parser::Load(fileName);
    if (identity)
        m_LoadedFile->Remember(fileName, *identity);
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
            std::unique_ptr<Map> map(new Map); // no zeroing before the member initialisers
            map->SetID(detail::ParseInt32(argument, text));
            m_Maps.push_back(std::move(map));
            m_ParserState = ParserState::Map;
        } else if (argument == "NewRegion") {
            std::unique_ptr<Region> region(new Region);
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

namespace {

// The keys of a block, found by the length of the name first and then compared whole. The
// keys of a block all differ, so the first key in the documented order that equals the
// name is the only one that does.
enum class MapKey { None, X, Y, LevelName, LevelScriptName, UID, IsSea, LoadedOnProximity };

MapKey FindMapKey(std::string_view name) {
    switch (name.size()) {
    case 4:
        return name == "MapX" ? MapKey::X : name == "MapY" ? MapKey::Y : MapKey::None;
    case 5:
        return name == "IsSea" ? MapKey::IsSea : MapKey::None;
    case 6:
        return name == "MapUID" ? MapKey::UID : MapKey::None;
    case 9:
        return name == "LevelName" ? MapKey::LevelName : MapKey::None;
    case 15:
        return name == "LevelScriptName" ? MapKey::LevelScriptName : MapKey::None;
    case 23:
        return name == "LoadedOnPlayerProximity" ? MapKey::LoadedOnProximity : MapKey::None;
    default:
        return MapKey::None;
    }
}

enum class RegionKey {
    None,
    RegionName,
    NewDisplayName,
    RegionDef,
    MiniMapGraphic,
    MiniMapScale,
    AppearOnWorldMap,
    MiniMapOffsetX,
    MiniMapOffsetY,
    WorldMapOffsetX,
    WorldMapOffsetY,
    NameGraphicOffsetX,
    NameGraphicOffsetY,
    ContainsMap,
    SeesMap,
};

RegionKey FindRegionKey(std::string_view name) {
    switch (name.size()) {
    case 7:
        return name == "SeesMap" ? RegionKey::SeesMap : RegionKey::None;
    case 9:
        return name == "RegionDef" ? RegionKey::RegionDef : RegionKey::None;
    case 10:
        return name == "RegionName" ? RegionKey::RegionName : RegionKey::None;
    case 11:
        return name == "ContainsMap" ? RegionKey::ContainsMap : RegionKey::None;
    case 12:
        return name == "MiniMapScale" ? RegionKey::MiniMapScale : RegionKey::None;
    case 14:
        if (name == "NewDisplayName")
            return RegionKey::NewDisplayName;
        if (name == "MiniMapGraphic")
            return RegionKey::MiniMapGraphic;
        if (name == "MiniMapOffsetX")
            return RegionKey::MiniMapOffsetX;
        if (name == "MiniMapOffsetY")
            return RegionKey::MiniMapOffsetY;
        return RegionKey::None;
    case 15:
        if (name == "WorldMapOffsetX")
            return RegionKey::WorldMapOffsetX;
        if (name == "WorldMapOffsetY")
            return RegionKey::WorldMapOffsetY;
        return RegionKey::None;
    case 16:
        return name == "AppearOnWorldMap" ? RegionKey::AppearOnWorldMap : RegionKey::None;
    case 18:
        if (name == "NameGraphicOffsetX")
            return RegionKey::NameGraphicOffsetX;
        if (name == "NameGraphicOffsetY")
            return RegionKey::NameGraphicOffsetY;
        return RegionKey::None;
    default:
        return RegionKey::None;
    }
}

// Appends to a region's list, making room for a few entries at once: regions name a
// handful of maps each.
void Append(std::vector<Map*>& list, Map* map) {
    if (list.capacity() == 0)
        list.reserve(8);
    list.push_back(map);
}

} // namespace

void WLDFile::ParseMapArgument(std::string_view argument, std::string_view value) {
    if (m_Maps.empty()) // only a derived class that emptied the list gets here
        return;
    Map& map = *m_Maps.back();
    switch (FindMapKey(argument)) {
    case MapKey::X:
        map.SetX(detail::ParseInt32(argument, value));
        break;
    case MapKey::Y:
        map.SetY(detail::ParseInt32(argument, value));
        break;
    case MapKey::LevelName:
        map.SetLevelName(std::string(value));
        break;
    case MapKey::LevelScriptName:
        map.SetLevelScriptName(std::string(value));
        break;
    case MapKey::UID:
        map.SetUID(detail::ParseUInt32(argument, value));
        break;
    case MapKey::IsSea:
        map.SetIsSea(detail::ParseTruth(argument, value));
        break;
    case MapKey::LoadedOnProximity:
        map.SetLoadedOnProximity(detail::ParseTruth(argument, value));
        break;
    case MapKey::None:
        break;
    }
}

void WLDFile::ParseRegionArgument(std::string_view argument, std::string_view value) {
    if (m_Regions.empty()) // only a derived class that emptied the list gets here
        return;
    Region& region = *m_Regions.back();
    switch (FindRegionKey(argument)) {
    case RegionKey::RegionName:
        region.SetRegionName(std::string(value));
        break;
    case RegionKey::NewDisplayName:
        region.SetNewDisplayName(std::string(value));
        break;
    case RegionKey::RegionDef:
        region.SetRegionDef(std::string(value));
        break;
    case RegionKey::MiniMapGraphic:
        region.SetMiniMap(std::string(value));
        break;
    case RegionKey::MiniMapScale:
        region.SetMiniMapScale(detail::ParseFloat(argument, value));
        break;
    case RegionKey::AppearOnWorldMap:
        region.SetAppearOnWorldMap(detail::ParseTruth(argument, value));
        break;
    case RegionKey::MiniMapOffsetX:
        region.SetMiniMapOffsetX(detail::ParseFloat(argument, value));
        break;
    case RegionKey::MiniMapOffsetY:
        region.SetMiniMapOffsetY(detail::ParseFloat(argument, value));
        break;
    case RegionKey::WorldMapOffsetX:
        region.SetWorldMapOffsetX(detail::ParseFloat(argument, value));
        break;
    case RegionKey::WorldMapOffsetY:
        region.SetWorldMapOffsetY(detail::ParseFloat(argument, value));
        break;
    case RegionKey::NameGraphicOffsetX:
        region.SetNameGraphicOffsetX(detail::ParseFloat(argument, value));
        break;
    case RegionKey::NameGraphicOffsetY:
        region.SetNameGraphicOffsetY(detail::ParseFloat(argument, value));
        break;
    case RegionKey::ContainsMap:
        Append(region.ContainsMaps(), FindMapDuringLoad(value));
        break;
    case RegionKey::SeesMap:
        Append(region.SeesMaps(), FindMapDuringLoad(value));
        break;
    case RegionKey::None:
        break;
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
    m_LoadedFile->RequireUnchanged(fileName);
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    m_LoadedFile->Saved(fileName, CLRCore::detail::WriteFileAtomically(fileName, bytes, [&] {
                            m_LoadedFile->RequireUnchanged(fileName);
                        }));
}

} // namespace Morvane::WLD
