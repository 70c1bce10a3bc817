/*
 * Opens the loader's protected state to tests and turns a loaded world into text they can compare.
 * World adds accessors and LoadLines to the loader; the free functions read it through its
 * accessors, and Dump builds its lines from both Text overloads and References. Where a region
 * refers to a map, the text gives the map's position in the world's list.
 */
#pragma once

#include <Morvane/WLD.h>

#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/WorldScript.h>

#include <charconv>
#include <string>
#include <vector>

namespace WorldTest {

// A world file whose protected state the tests can see.
class World : public Morvane::WLD::WLDFile {
public:
    using WLDFile::FindMap;
    using WLDFile::ParserState;
    // Regions hold plain pointers to these maps, and References finds a pointer's position by
    // comparing it with this list.
    const std::vector<std::unique_ptr<Morvane::WLD::Map>>& Maps() const { return m_Maps; }
    const std::vector<std::string>& Quests() const { return m_Quests; }
    std::int32_t MapUIDCount() const { return m_MapUIDCount; }
    std::int32_t ThingManagerUIDCount() const { return m_ThingManagerUIDCount; }
    ParserState State() const { return m_ParserState; }
    // A bad position throws std::out_of_range. The map comes back mutable from a const method,
    // because const doesn't reach through the pointer; the rename test needs that.
    Morvane::WLD::Map& MapAt(std::size_t i) const { return *m_Maps.at(i); }

    // Loads `lines` (LF breaks) from a new file in `dir`.
    void LoadLines(const Morvane::Fixtures::TempDir& dir, const std::vector<std::string>& lines,
                   const char* name = "world.wld") {
        Load(Morvane::Fixtures::WriteFile(
            dir / name,
            Morvane::Fixtures::EncodeScript(lines, Morvane::Fixtures::ScriptEncoding::Utf8,
                                            Morvane::Fixtures::LineBreak::LF)));
    }
};

// The quotes keep an empty string, "", apart from no value, -. Nothing is escaped, so a value that
// is itself "A" in quotes prints as ""A"".
inline std::string Text(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "-";
}

inline std::string Text(float value) {
    // to_chars writes no terminating null, hence the end pointer. The shortest float form needs at
    // most 15 characters: sign, nine digits, point and a four-character exponent.
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// The positions in m_Maps of a list's maps ("-" for a null entry, "?" for a foreign map).
inline std::string References(const World& world, const std::vector<Morvane::WLD::Map*>& list) {
    std::string text = "[";
    for (const Morvane::WLD::Map* map : list) {
        std::string entry = map ? "?" : "-";
        // Matching is by address, so two maps with the same level name still print their own
        // positions.
        for (std::size_t i = 0; i < world.Maps().size(); ++i)
            if (world.Maps()[i].get() == map)
                entry = std::to_string(i);
        text += (text.size() > 1 ? "," : "") + entry;
    }
    return text + "]";
}

// Everything the world holds, one line per object, floats in their shortest exact form.
inline std::string Dump(World& world) {
    // Later objects start with their own line break, so the text has no trailing one, and an empty
    // quest list leaves a bare "quests" line.
    std::string text = "counters " + std::to_string(world.MapUIDCount()) + " " +
                       std::to_string(world.ThingManagerUIDCount()) + "\nquests";
    for (const std::string& quest : world.Quests())
        text += " \"" + quest + "\"";
    for (const auto& map : world.Maps())
        text += "\nmap " + std::to_string(map->ID()) + " uid " + std::to_string(map->UID()) +
                " at " + std::to_string(map->X()) + "," + std::to_string(map->Y()) + " level " +
                Text(map->LevelName()) + " script " + Text(map->LevelScriptName()) + " sea " +
                std::to_string(map->IsSea()) + " proximity " +
                std::to_string(map->LoadedOnProximity());
    for (std::int32_t i = 0; i < world.RegionCount(); ++i) {
        const Morvane::WLD::Region& r = world.Regions(i);
        text += "\nregion " + std::to_string(r.ID()) + " " + Text(r.RegionName()) + " " +
                Text(r.NewDisplayName()) + " " + Text(r.RegionDef()) + " " + Text(r.MiniMap()) +
                " appear " + std::to_string(r.AppearOnWorldMap()) + " " + Text(r.MiniMapScale()) +
                " " + Text(r.MiniMapOffsetX()) + " " + Text(r.MiniMapOffsetY()) + " " +
                Text(r.WorldMapOffsetX()) + " " + Text(r.WorldMapOffsetY()) + " " +
                Text(r.NameGraphicOffsetX()) + " " + Text(r.NameGraphicOffsetY()) + " contains " +
                References(world, r.ContainsMaps()) + " sees " + References(world, r.SeesMaps());
    }
    return text + "\nstate " + std::to_string(static_cast<int>(world.State()));
}

} // namespace WorldTest
