/*
 * Turns a map or a region into a text block of "key value;" lines appended to a caller's string.
 * Each block function works in two passes: it first checks the strings, and for a region also the
 * floats and map references, then appends line by line through the small helpers. Nothing is
 * appended before the last check, so a rejected object leaves no half block behind. The helpers
 * themselves check nothing.
 */
#include "BlockWriter.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace Morvane::WLD::detail {

namespace {

// The 32 bytes hold the shortest form of the types passed here (32-bit integers and float), so the
// conversion cannot run out of room. The float 0.1f comes out as "0.1", whatever the locale.
template <class T> void AppendNumber(std::string& out, T value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value); // shortest form
    out.append(buffer, result.ptr);
}

// An empty value still gives a line, with the space kept: "LevelScriptName ;".
void Line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += ' ';
    out += value;
    out += ";\n";
}

template <class T> void NumberLine(std::string& out, std::string_view key, T value) {
    out += key;
    out += ' ';
    AppendNumber(out, value);
    out += ";\n";
}

// The value goes out as it is, with no escaping of quotes inside it.
void QuotedLine(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += " \"";
    out += value;
    out += "\";\n";
}

void TruthLine(std::string& out, std::string_view key, bool value) {
    Line(out, key, value ? "TRUE" : "FALSE");
}

// Gives the prefix of the error messages, such as "map 12".
std::string Owner(std::string_view kind, std::int32_t id) {
    return std::string(kind) + " " + std::to_string(id);
}

void RequireOneLineIfPresent(std::string_view owner, std::string_view field,
                             const std::optional<std::string>& text) {
    if (text)
        RequireOneLine(owner, field, *text);
}

// The text of an optional string, empty when absent, without copying it.
std::string_view View(const std::optional<std::string>& text) {
    // The view points into the optional's own string, so it must not outlive it.
    return text ? std::string_view(*text) : std::string_view();
}

// The size test keeps a lone quote mark from counting as both the opening and the closing one.
bool IsQuoted(std::string_view text) {
    return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

} // namespace

void RequireOneLine(std::string_view owner, std::string_view field, std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos)
        throw std::invalid_argument(std::string(owner) + ": " + std::string(field) +
                                    " holds a line break, which would split its line");
}

void AppendMapBlock(std::string& out, const Map& map, MapForm form) {
    const std::string owner = Owner("map", map.ID());
    RequireOneLineIfPresent(owner, "LevelName", map.LevelName());
    RequireOneLineIfPresent(owner, "LevelScriptName", map.LevelScriptName());

    const bool exact = form == MapForm::Exact;
    NumberLine(out, "NewMap", map.ID());
    NumberLine(out, "MapX", map.X());
    NumberLine(out, "MapY", map.Y());
    // For an absent name, Exact writes an empty pair of quotes and RoundTrip writes no line.
    if (exact || map.LevelName())
        QuotedLine(out, "LevelName", View(map.LevelName()));
    if (exact || map.LevelScriptName()) {
        const std::string_view name = View(map.LevelScriptName());
        // In RoundTrip a name that already carries quotes, "a", is written as ""a"", while Exact
        // leaves it as "a".
        if (!exact && IsQuoted(name))
            QuotedLine(out, "LevelScriptName", name);
        else
            Line(out, "LevelScriptName", name);
    }
    NumberLine(out, "MapUID", map.UID());
    TruthLine(out, "IsSea", map.IsSea());
    TruthLine(out, "LoadedOnPlayerProximity", map.LoadedOnProximity());
    out += "EndMap;\n\n";
}

void AppendRegionBlock(std::string& out, const Region& region) {
    const std::string owner = Owner("region", region.ID());
    RequireOneLineIfPresent(owner, "RegionName", region.RegionName());
    RequireOneLineIfPresent(owner, "NewDisplayName", region.NewDisplayName());
    RequireOneLineIfPresent(owner, "RegionDef", region.RegionDef());
    RequireOneLineIfPresent(owner, "MiniMapGraphic", region.MiniMap());
    // The order matters: the first entry is written before AppearOnWorldMap and the rest after it,
    // by index.
    const std::pair<std::string_view, float> floats[] = {
        {"MiniMapScale", region.MiniMapScale()},
        {"MiniMapOffsetX", region.MiniMapOffsetX()},
        {"MiniMapOffsetY", region.MiniMapOffsetY()},
        {"WorldMapOffsetX", region.WorldMapOffsetX()},
        {"WorldMapOffsetY", region.WorldMapOffsetY()},
        {"NameGraphicOffsetX", region.NameGraphicOffsetX()},
        {"NameGraphicOffsetY", region.NameGraphicOffsetY()},
    };
    // An infinity or NaN would otherwise be written as a word such as "inf" or "nan".
    for (const auto& [key, value] : floats)
        if (!std::isfinite(value))
            throw std::invalid_argument(owner + ": " + std::string(key) +
                                        " is not a finite number, which no line reads back");
    const std::pair<std::string_view, const std::vector<Map*>*> lists[] = {
        {"ContainsMap", &region.ContainsMaps()}, {"SeesMap", &region.SeesMaps()}};
    for (const auto& [key, list] : lists) {
        // Null entries are skipped but still counted, so the number in a message is the position
        // in the list itself.
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Map* map = (*list)[i];
            if (map == nullptr)
                continue;
            const std::string field = std::string(key) + " entry " + std::to_string(i);
            // A region refers to a map by its level name alone, so without one there is nothing to
            // write. A name that is present but empty passes.
            if (!map->LevelName())
                throw std::invalid_argument(owner + ": " + field +
                                            " refers to a map without a level name");
            RequireOneLine(owner, field + " (its level name)", *map->LevelName());
        }
    }

    NumberLine(out, "NewRegion", region.ID());
    const std::pair<std::string_view, const std::optional<std::string>*> strings[] = {
        {"RegionName", &region.RegionName()},
        {"NewDisplayName", &region.NewDisplayName()},
        {"RegionDef", &region.RegionDef()},
        {"MiniMapGraphic", &region.MiniMap()},
    };
    // An absent string leaves out its line, while a present but empty one is written as "".
    for (const auto& [key, value] : strings)
        if (*value)
            QuotedLine(out, key, **value);
    NumberLine(out, floats[0].first, floats[0].second);
    TruthLine(out, "AppearOnWorldMap", region.AppearOnWorldMap());
    for (std::size_t i = 1; i < std::size(floats); ++i)
        NumberLine(out, floats[i].first, floats[i].second);
    // The level name is dereferenced unchecked because the loop above has rejected maps without
    // one. A map listed twice gets two lines.
    for (const auto& [key, list] : lists)
        for (const Map* map : *list)
            if (map != nullptr)
                QuotedLine(out, key, *map->LevelName());
    out += "EndRegion;\n\n";
}

} // namespace Morvane::WLD::detail
