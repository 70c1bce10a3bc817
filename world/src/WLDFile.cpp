#include <Morvane/WLD/WLDFile.h>

#include "BlockWriter.h"
#include "ValueForms.h"

#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/Script/detail/WhiteSpace.h>

#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace Morvane::WLD {

namespace {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

std::string_view WithoutQuotes(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

class WLDFile::LevelIndex {
public:
    explicit LevelIndex(const std::vector<std::unique_ptr<Map>>& maps) : m_Maps(maps) { Rebuild(); }

    void Rebuild() {
        m_First.clear();
        for (std::size_t i = 0; i < m_Maps.size(); ++i)
            if (m_Maps[i] && m_Maps[i]->LevelName())
                m_First.emplace(*m_Maps[i]->LevelName(), i);
    }

    // The last map is about to be renamed from `old` to `name`.
    void Rename(const std::optional<std::string>& old, std::string_view name) {
        const std::size_t last = m_Maps.size() - 1;
        if (old) {
            const auto it = m_First.find(*old);
            if (it != m_First.end() && it->second == last)
                m_First.erase(it); // no earlier map has the old name, and no later one exists
        }
        if (m_First.find(name) == m_First.end())
            m_First.emplace(std::string(name), last);
    }

    // The first map named `name`, or nullptr; walks the list when the index proves stale.
    Map* Find(std::string_view name) {
        const auto it = m_First.find(name);
        if (it == m_First.end())
            return nullptr;
        const std::size_t i = it->second;
        if (i < m_Maps.size() && m_Maps[i] && m_Maps[i]->LevelName() == name)
            return m_Maps[i].get();
        Rebuild();
        const auto again = m_First.find(name);
        return again == m_First.end() ? nullptr : m_Maps[again->second].get();
    }

private:
    const std::vector<std::unique_ptr<Map>>& m_Maps;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> m_First;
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
        return m_LevelIndex->Find(*levelName);
    for (const auto& map : m_Maps)
        if (map && map->LevelName() == levelName)
            return map.get();
    return nullptr;
}

Map* WLDFile::FindMapDuringLoad(std::string_view levelName) {
    return m_LevelIndex ? m_LevelIndex->Find(levelName) : FindMap(std::string(levelName));
}

void WLDFile::ParseArgument(const std::string& argument, const std::string& value) {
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

void WLDFile::ParseCommand(const std::string& command) {
    switch (m_ParserState) {
    case ParserState::Basic:
        if (command == "START_INITIAL_QUESTS")
            m_ParserState = ParserState::Quests;
        break;
    case ParserState::Quests:
        if (command == "END_INITIAL_QUESTS")
            m_ParserState = ParserState::Basic;
        else
            m_Quests.push_back(command);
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
        if (m_LevelIndex)
            m_LevelIndex->Rename(map.LevelName(), value);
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
