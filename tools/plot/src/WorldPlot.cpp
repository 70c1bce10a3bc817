#include <Morvane/Plot/Svg.h>
#include <Morvane/Plot/WorldPlot.h>

#include "TextFit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Morvane::Plot {

namespace {

using Place = std::pair<std::int64_t, std::int64_t>; // MapX, MapY

// Pixel sizes of the picture's parts.
constexpr double kCellWidth = 104;
constexpr double kCellHeight = 72;
constexpr double kGridLeft = 52;   // room for the MapY numbers
constexpr double kGridTop = 64;    // the heading, the summary line and the MapX numbers
constexpr double kPanelGap = 28;   // between the grid and the panel beside it
constexpr double kLineHeight = 18; // of the panel's lines
constexpr double kOutlineWidth = 2.5;
constexpr const char* kGridColour = "#f4f4f0";
constexpr double kCornerSize = 12;               // the folded corner of a shared place
constexpr const char* kSharedColour = "#333333"; // seen on both fills
constexpr std::size_t kPanelChars = 72;          // characters of a panel line
// Text boxes, in ems of their font size: above the baseline, and one line of a stack.
constexpr double kAscent = 0.95;
constexpr double kLine = 1.2;
constexpr double kMapNameSize = 10;
constexpr double kMapNameLine = kMapNameSize * kLine;
// Region names that fit no place of their part stand in a column right of the grid, each
// led out of its part by a line.
constexpr double kLeaderGap = 24;   // between the grid and the column
constexpr double kLedOutRoom = 260; // the column's width
constexpr double kLedOutLine = 16;
constexpr std::int64_t kMaxNumbers = 40; // numbers along one edge of the grid
constexpr std::int64_t kMaxGridLines = 200;
// The picture is laid out for a page this many pixels wide: the panel goes under the grid
// where it would not fit beside it, and a grid wider than that is scaled down to it.
constexpr double kMaxWidth = 1400;
// Nor is it taller than this: a world whose places lie far apart still makes an image that a
// viewer opens.
constexpr double kMaxPixels = 8192;

// Outline colours that stand out against both the land and the sea fill: strong reds,
// purples, oranges and dark tones first, then dark shades of the distinct sequence.
std::string RegionColour(std::size_t index) {
    static constexpr const char* kFirst[] = {"#d62728", "#7b2cbf", "#ff7f0e", "#c2185b",
                                             "#5d4037", "#212121", "#f9a825"};
    constexpr std::size_t kCount = std::size(kFirst);
    // Seen against the grid's light grey, and so against the white halo of the names.
    const std::string colour =
        index < kCount
            ? kFirst[index]
            : HslColour(5.0 + 137.508 * static_cast<double>((index - kCount) % 1000), 0.8, 0.3);
    return WithContrast(colour, kGridColour);
}

// Names as the picture shows them: at most kNameChars code points (cut with "…"), so that the
// picture, which shows a name in several places, stays a bounded size whatever a script holds.
constexpr std::size_t kNameChars = 200;

std::string LevelName(const WLD::Map& map) {
    return map.LevelName() ? Truncate(*map.LevelName(), kNameChars) : "(no level name)";
}

std::string RegionName(const WLD::Region& region) {
    return region.RegionName() ? Truncate(*region.RegionName(), kNameChars) : "(no name)";
}

std::string PlaceText(const Place& place) {
    return std::to_string(place.first) + ", " + std::to_string(place.second);
}

// The numbers of one edge: every `step`th from `first` to `last`, at most kMaxNumbers.
std::vector<std::int64_t> EdgeNumbers(std::int64_t first, std::int64_t last) {
    // For -7 to 92 the span is 100. Steps 1 and 2 leave 100 and 50 numbers, too many, and step 5
    // leaves 20, so the numbers run -5, 0, 5 up to 90. When 5 * scale is still too small the outer
    // loop goes on with ten times the scale.
    const std::int64_t span = last - first + 1;
    std::int64_t step = 1;
    for (std::int64_t scale = 1; span / step > kMaxNumbers; scale *= 10) {
        for (const std::int64_t factor : {1, 2, 5}) {
            step = factor * scale;
            if (span / step <= kMaxNumbers)
                break;
        }
    }
    // The first multiple of `step` at or after `first` (division truncates towards zero).
    std::int64_t value = first / step * step;
    // Truncation rounds a positive `first` down and a negative one up: 7 gives 5, which is too low
    // and moves on to 10, while -7 gives -5, which already lies inside.
    if (value < first)
        value += step;
    std::vector<std::int64_t> numbers;
    for (; value <= last; value += step)
        numbers.push_back(value);
    return numbers;
}

// One drawn rectangle with the map that owns it. Maps in `sharing` have no rectangle and show up
// in this cell's tooltip.
struct Cell {
    const WLD::Map* map;
    Place place;
    std::vector<const WLD::Map*> sharing; // later maps at the same place
};

// Holds the same maps as the cells' `sharing` lists, but in one list in file order, as the panel
// shows them.
struct Unplaced {
    const WLD::Map* map;
    const WLD::Map* owner; // the map whose cell is at its place
};

// The room inside a cell that every outline through it leaves, in the picture's pixels.
struct Box {
    double left, top, right, bottom;
};

// A region's name for one part of it: in a place of the part, or led out of its first place
// to the column beside the grid.
struct Label {
    std::size_t selected;
    Place place;
    std::string text;
    double x, y, size; // the baseline's start and the font size
    bool ledOut;
};

class WorldPicture {
public:
    WorldPicture(const std::vector<const WLD::Map*>& maps,
                 const std::vector<const WLD::Region*>& regions, const WorldPlotOptions& options);

    std::string Draw();

private:
    void PlaceMaps(const std::vector<const WLD::Map*>& maps);
    void LayOutLabels();

    // The room inside the cell at `place`, clear of the outlines and their strokes.
    Box Inner(const Place& place) const {
        const auto found = m_Innermost.find(place);
        const double inset =
            (found == m_Innermost.end() ? 0 : found->second) + kOutlineWidth / 2 + 1.5;
        const double x = CellX(place.first), y = CellY(place.second);
        return {x + inset, y + inset, x + kCellWidth - inset, y + kCellHeight - inset};
    }
    // The map's name as its cell shows it, on the lines that fit its room.
    std::vector<std::string> MapNameLines(const Cell& cell) const;

    // The left edge of a column in view box units. The smallest MapX sits at the grid's edge, so
    // negative numbers work too: with m_MinX at -2, x = 1 gives 52 + 3 * 96 = 340. Subtracting
    // before the conversion keeps large place numbers exact.
    double CellX(std::int64_t x) const {
        return kGridLeft + static_cast<double>(x - m_MinX) * kCellWidth;
    }
    double CellY(std::int64_t y) const {
        return kGridTop + static_cast<double>(y - m_MinY) * kCellHeight;
    }
    // Both ends count, hence the + 1: one column has m_MaxX equal to m_MinX and is 96 wide.
    // Without cells the limits are all 0 and would wrongly give one column, so that case is
    // answered first.
    double GridWidth() const {
        return m_Cells.empty() ? 0 : static_cast<double>(m_MaxX - m_MinX + 1) * kCellWidth;
    }
    double GridHeight() const {
        return m_Cells.empty() ? 0 : static_cast<double>(m_MaxY - m_MinY + 1) * kCellHeight;
    }

    std::string Tooltip(const Cell& cell) const;
    static std::string UnplacedText(const Unplaced& item);
    std::string RegionLine(std::size_t selected) const;
    // The width of the panel's widest line, which with the grid sets the picture's width.
    double PanelWidth() const;
    std::string SummaryLine() const;

    void DrawEdges(SvgWriter& svg) const;
    void DrawCell(SvgWriter& svg, const Cell& cell) const;
    void DrawOutline(SvgWriter& svg, std::size_t selected) const;
    void DrawRegionLabels(SvgWriter& svg) const;
    void DrawSeesLinks(SvgWriter& svg) const;
    void DrawPanel(SvgWriter& svg, double left, double top) const;

    std::string m_Title;
    std::vector<const WLD::Region*> m_AllRegions;
    // The regions outlined, with their positions among all regions (which pick their colours,
    // so that a region keeps its colour when picked out).
    std::vector<std::pair<const WLD::Region*, std::size_t>> m_Selected;
    bool m_PickedOut = false;
    bool m_Sees = false;
    std::vector<Cell> m_Cells;
    std::map<Place, std::size_t> m_CellAt;
    std::vector<Unplaced> m_Unplaced;
    std::int64_t m_MinX = 0, m_MaxX = 0, m_MinY = 0, m_MaxY = 0;
    // The positions among all regions of those that contain each map, for the tooltips.
    std::unordered_map<const WLD::Map*, std::vector<std::size_t>> m_RegionsOf;
    // The places of each outlined region, and the largest inset of the outlines at a place.
    std::vector<std::set<Place>> m_PlacesOf;
    std::map<Place, double> m_Innermost;
    std::vector<Label> m_Labels;
    double m_LedOutWidth = 0; // of the column beside the grid, 0 when nothing is led out
    std::size_t m_LedOutCount = 0;
};

WorldPicture::WorldPicture(const std::vector<const WLD::Map*>& maps,
                           const std::vector<const WLD::Region*>& regions,
                           const WorldPlotOptions& options)
    : m_Title(options.title.empty() ? "World" : options.title), m_Sees(options.sees) {
    for (const WLD::Region* region : regions)
        if (region != nullptr)
            m_AllRegions.push_back(region);
    if (options.region) {
        m_PickedOut = true;
        for (std::size_t i = 0; i < m_AllRegions.size() && m_Selected.empty(); ++i)
            if (m_AllRegions[i]->RegionName() == *options.region)
                m_Selected.emplace_back(m_AllRegions[i], i);
        if (m_Selected.empty())
            throw std::invalid_argument("no region named '" + *options.region + "'");
    } else {
        for (std::size_t i = 0; i < m_AllRegions.size(); ++i)
            m_Selected.emplace_back(m_AllRegions[i], i);
    }
    PlaceMaps(maps);
    for (std::size_t i = 0; i < m_AllRegions.size(); ++i)
        for (const WLD::Map* map : m_AllRegions[i]->ContainsMaps()) {
            auto& list = m_RegionsOf[map];
            if (list.empty() || list.back() != i) // a map named twice in one region
                list.push_back(i);
        }
    LayOutLabels();
}

void WorldPicture::PlaceMaps(const std::vector<const WLD::Map*>& maps) {
    std::unordered_set<const WLD::Map*> shown;
    // Membership is tested by pointer, so a region's list must point to the same Map objects as
    // `maps`.
    if (m_PickedOut)
        for (const WLD::Map* map : m_Selected.front().first->ContainsMaps())
            shown.insert(map);
    std::unordered_set<const WLD::Map*> seen;
    for (const WLD::Map* map : maps) {
        // The insert into `seen` comes last and drops a map that `maps` lists twice; otherwise the
        // repeat would be reported as sharing a cell with itself.
        if (map == nullptr || (m_PickedOut && !shown.contains(map)) || !seen.insert(map).second)
            continue;
        const Place place{map->X(), map->Y()};
        // Tries to register the place under the index the next cell would get. If A and B both lie
        // at 3, 4, A creates cell 0; for B the emplace fails and yields A's entry, so B goes to
        // that cell's `sharing` and to m_Unplaced.
        const auto [at, added] = m_CellAt.emplace(place, m_Cells.size());
        if (added) {
            m_Cells.push_back(Cell{map, place, {}});
        } else {
            m_Cells[at->second].sharing.push_back(map);
            m_Unplaced.push_back(Unplaced{map, m_Cells[at->second].map});
        }
    }
    if (m_Cells.empty())
        return;
    // Starting from a real cell rather than from 0 keeps the origin out of the grid when the maps
    // lie far from it.
    m_MinX = m_MaxX = m_Cells.front().place.first;
    m_MinY = m_MaxY = m_Cells.front().place.second;
    for (const Cell& cell : m_Cells) {
        m_MinX = std::min(m_MinX, cell.place.first);
        m_MaxX = std::max(m_MaxX, cell.place.first);
        m_MinY = std::min(m_MinY, cell.place.second);
        m_MaxY = std::max(m_MaxY, cell.place.second);
    }
}

std::string WorldPicture::Tooltip(const Cell& cell) const {
    const WLD::Map& map = *cell.map;
    std::string text = LevelName(map) + "\nUID " + std::to_string(map.UID()) + ", map " +
                       std::to_string(map.ID()) + " at " + PlaceText(cell.place) + "\n" +
                       (map.IsSea() ? "sea" : "land");
    // An empty list that outlives the call, so that `regions` can be a reference in both cases and
    // no list is copied.
    static const std::vector<std::size_t> kNone;
    const auto found = m_RegionsOf.find(&map);
    const std::vector<std::size_t>& regions = found == m_RegionsOf.end() ? kNone : found->second;
    std::vector<std::string> names;
    for (const std::size_t index : regions)
        names.push_back(RegionName(*m_AllRegions[index]));
    // Continues the line that ends in "sea" or "land", giving "sea, in no region", "land, region
    // A" or "land, regions A, B".
    text += names.empty() ? ", in no region" : names.size() == 1 ? ", region " : ", regions ";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : ", ") + names[i];
    for (const WLD::Map* other : cell.sharing)
        text += "\nalso at this place: " + LevelName(*other) + " (UID " +
                std::to_string(other->UID()) + ")";
    return text;
}

void WorldPicture::DrawEdges(SvgWriter& svg) const {
    const double width = GridWidth();
    const double height = GridHeight();
    svg.Open("g", {{"class", "grid"}});
    svg.Empty("rect", {{"x", Number(kGridLeft)},
                       {"y", Number(kGridTop)},
                       {"width", Number(width)},
                       {"height", Number(height)},
                       {"fill", kGridColour}});
    // Faint lines between the places, where there are few enough to be seen.
    PathData lines;
    if (m_MaxX - m_MinX < kMaxGridLines && m_MaxY - m_MinY < kMaxGridLines) {
        for (std::int64_t x = m_MinX + 1; x <= m_MaxX; ++x) {
            lines.MoveTo(CellX(x), kGridTop);
            lines.Down(height);
        }
        for (std::int64_t y = m_MinY + 1; y <= m_MaxY; ++y) {
            lines.MoveTo(kGridLeft, CellY(y));
            lines.Right(width);
        }
    }
    if (!lines.Empty())
        svg.Empty(
            "path",
            {{"d", lines.Text()}, {"stroke", "#e0e0da"}, {"stroke-width", "1"}, {"fill", "none"}});
    svg.Close();

    svg.Open("g", {{"class", "axis"}, {"font-size", "10"}, {"fill", "#555555"}});
    for (const std::int64_t x : EdgeNumbers(m_MinX, m_MaxX))
        svg.Text("text",
                 {{"class", "column"},
                  {"x", Number(CellX(x) + kCellWidth / 2)},
                  {"y", Number(kGridTop - 6)},
                  {"text-anchor", "middle"}},
                 std::to_string(x));
    for (const std::int64_t y : EdgeNumbers(m_MinY, m_MaxY))
        svg.Text("text",
                 {{"class", "row"},
                  {"x", Number(kGridLeft - 6)},
                  {"y", Number(CellY(y) + kCellHeight / 2 + 3)},
                  {"text-anchor", "end"}},
                 std::to_string(y));
    svg.Close();
}

void WorldPicture::DrawCell(SvgWriter& svg, const Cell& cell) const {
    const WLD::Map& map = *cell.map;
    const double x = CellX(cell.place.first);
    const double y = CellY(cell.place.second);
    svg.Open("g", {{"class", map.IsSea() ? "map sea" : "map land"},
                   {"data-id", std::to_string(map.ID())},
                   {"data-uid", std::to_string(map.UID())},
                   {"data-x", std::to_string(map.X())},
                   {"data-y", std::to_string(map.Y())}});
    svg.Text("title", {}, Tooltip(cell));
    svg.Empty("rect", {{"x", Number(x)},
                       {"y", Number(y)},
                       {"width", Number(kCellWidth)},
                       {"height", Number(kCellHeight)},
                       {"fill", map.IsSea() ? kSeaColour : kLandColour},
                       {"stroke", "#ffffff"},
                       {"stroke-width", "1"}});
    if (!cell.sharing.empty()) {
        // A folded corner: more maps stand at this place, listed beside the grid.
        PathData corner;
        corner.MoveTo(x + kCellWidth - kCornerSize, y);
        corner.Right(kCornerSize);
        corner.Down(kCornerSize);
        svg.Empty("path", {{"class", "shared-place"},
                           {"data-count", std::to_string(cell.sharing.size())},
                           {"d", corner.Text() + "Z"},
                           {"fill", kSharedColour}});
    }
    const std::vector<std::string> lines = MapNameLines(cell);
    const Box inner = Inner(cell.place);
    const double centre = x + kCellWidth / 2;
    // The last line's descent rests on the room's bottom.
    const double last = inner.bottom - kMapNameSize * (kLine - kAscent);
    for (std::size_t i = 0; i < lines.size(); ++i)
        svg.Text("text",
                 {{"x", Number(centre)},
                  {"y", Number(last - kMapNameLine * static_cast<double>(lines.size() - 1 - i))},
                  {"text-anchor", "middle"},
                  {"font-size", Number(kMapNameSize)},
                  {"fill", map.IsSea() ? "#ffffff" : "#1d2a14"}},
                 lines[i]);
    svg.Close();
}

std::vector<std::string> WorldPicture::MapNameLines(const Cell& cell) const {
    const Box inner = Inner(cell.place);
    const double room = inner.right - inner.left;
    if (!cell.map->LevelName())
        return {FitWidth("map " + std::to_string(cell.map->ID()), room, kMapNameSize, false)};
    return SplitToWidth(LevelName(*cell.map), room, kMapNameSize);
}

// Inset so that the outlines of regions that touch or overlap stay apart.
double Inset(std::size_t selected) {
    return 3 + 4 * static_cast<double>(selected % 3);
}

void WorldPicture::DrawOutline(SvgWriter& svg, std::size_t selected) const {
    const auto& [region, index] = m_Selected[selected];
    std::set<Place> places;
    for (const WLD::Map* map : region->ContainsMaps())
        if (map != nullptr && m_CellAt.contains(Place{map->X(), map->Y()}))
            places.insert(Place{map->X(), map->Y()});
    if (places.empty())
        return;
    // Each side of a place whose neighbour across it is outside the region is one segment of
    // the outline, moved inwards by the inset. A segment's ends follow the outline's turns:
    // pulled back at a convex corner, pushed on at a concave one, so that the moved segments
    // still meet.
    const double inset = Inset(selected);
    const auto in = [&](std::int64_t x, std::int64_t y) { return places.contains(Place{x, y}); };
    constexpr int kNormals[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    PathData path;
    for (const Place& place : places) {
        const std::int64_t x = place.first, y = place.second; // named, for the lambdas below
        for (const auto& normal : kNormals) {
            const int nx = normal[0], ny = normal[1];
            if (in(x + nx, y + ny))
                continue;
            const int tx = -ny, ty = nx; // along the side, clockwise
            const auto shift = [&](int sign) {
                // sign -1: the start of the segment, +1: its end.
                const std::int64_t ax = x + sign * tx, ay = y + sign * ty;
                if (!in(ax, ay))
                    return -sign * inset; // convex: pull the end back
                if (in(ax + nx, ay + ny))
                    return sign * inset; // concave: push it on
                return 0.0;
            };
            const double cx = CellX(x) + kCellWidth / 2, cy = CellY(y) + kCellHeight / 2;
            const auto point = [&](int sign) {
                const double along = shift(sign);
                const double px = cx + (nx + sign * tx) * kCellWidth / 2 - nx * inset + tx * along;
                const double py = cy + (ny + sign * ty) * kCellHeight / 2 - ny * inset + ty * along;
                return std::pair{px, py};
            };
            const auto [x1, y1] = point(-1);
            const auto [x2, y2] = point(1);
            path.MoveTo(x1, y1);
            path.LineTo(x2, y2);
        }
    }
    const std::size_t count = std::count_if(
        region->ContainsMaps().begin(), region->ContainsMaps().end(), [&](const WLD::Map* map) {
            return map != nullptr && m_CellAt.contains({map->X(), map->Y()});
        });
    svg.Open("path", {{"class", "region-outline"},
                      {"data-region", RegionName(*region)},
                      {"d", path.Text()},
                      {"fill", "none"},
                      {"stroke", RegionColour(index)},
                      {"stroke-width", Number(kOutlineWidth)},
                      {"stroke-linecap", "square"}});
    svg.Text("title", {},
             "Region " + RegionName(*region) + ": " + std::to_string(count) +
                 (count == 1 ? " map" : " maps"));
    svg.Close();
}

// The places of `places` in parts whose places touch side by side, each in reading order
// (top row first), the parts by their first place.
std::vector<std::vector<Place>> Parts(const std::set<Place>& places) {
    const auto reading = [](const Place& a, const Place& b) {
        return std::make_pair(a.second, a.first) < std::make_pair(b.second, b.first);
    };
    std::vector<Place> ordered(places.begin(), places.end());
    std::sort(ordered.begin(), ordered.end(), reading);
    std::set<Place> done;
    std::vector<std::vector<Place>> parts;
    for (const Place& start : ordered) {
        if (!done.insert(start).second)
            continue;
        std::vector<Place> part{start};
        for (std::size_t i = 0; i < part.size(); ++i) {
            const auto [x, y] = part[i];
            for (const Place& next :
                 {Place{x + 1, y}, Place{x - 1, y}, Place{x, y + 1}, Place{x, y - 1}})
                if (places.contains(next) && done.insert(next).second)
                    part.push_back(next);
        }
        std::sort(part.begin(), part.end(), reading);
        parts.push_back(std::move(part));
    }
    return parts;
}

// Every part of a region is named: in the first place of the part whose room, above the map's
// name and below the names already there, holds the whole name at 10 px (down to 8 px), and
// where none does, in the column beside the grid, led out of the part's first place.
void WorldPicture::LayOutLabels() {
    m_PlacesOf.resize(m_Selected.size());
    for (std::size_t selected = 0; selected < m_Selected.size(); ++selected)
        for (const WLD::Map* map : m_Selected[selected].first->ContainsMaps())
            if (map != nullptr && m_CellAt.contains(Place{map->X(), map->Y()})) {
                const Place place{map->X(), map->Y()};
                m_PlacesOf[selected].insert(place);
                m_Innermost[place] = std::max(m_Innermost[place], Inset(selected));
            }
    std::map<Place, double> used; // the height that names take at the top of a place's room
    std::vector<std::pair<std::size_t, Place>> ledOut;
    for (std::size_t selected = 0; selected < m_Selected.size(); ++selected) {
        const std::string name = RegionName(*m_Selected[selected].first);
        for (const std::vector<Place>& part : Parts(m_PlacesOf[selected])) {
            bool placed = false;
            for (const Place& place : part) {
                const Box inner = Inner(place);
                const Cell& cell = m_Cells[m_CellAt.at(place)];
                const double free = inner.bottom - inner.top - 1 -
                                    kMapNameLine * static_cast<double>(MapNameLines(cell).size());
                for (const double size : {10.0, 9.0, 8.0}) {
                    if (TextWidth(name, size, true) > inner.right - inner.left ||
                        used[place] + kLine * size > free)
                        continue;
                    m_Labels.push_back(Label{selected, place, XmlText(name), inner.left,
                                             inner.top + used[place] + kAscent * size, size,
                                             false});
                    used[place] += kLine * size;
                    placed = true;
                    break;
                }
                if (placed)
                    break;
            }
            if (!placed)
                ledOut.emplace_back(selected, part.front());
        }
    }
    m_LedOutCount = ledOut.size();
    const double left = kGridLeft + GridWidth() + kLeaderGap;
    for (std::size_t i = 0; i < ledOut.size(); ++i) {
        const auto& [selected, place] = ledOut[i];
        const std::string text =
            FitWidth(RegionName(*m_Selected[selected].first), kLedOutRoom, 10, true);
        m_LedOutWidth = std::max(m_LedOutWidth, kLeaderGap + TextWidth(text, 10, true));
        m_Labels.push_back(Label{selected, place, text, left,
                                 kGridTop + 10 + kLedOutLine * static_cast<double>(i), 10, true});
    }
}

void WorldPicture::DrawRegionLabels(SvgWriter& svg) const {
    // The leaders first, under every name.
    for (const Label& label : m_Labels) {
        if (!label.ledOut)
            continue;
        const Box inner = Inner(label.place);
        const double x1 = (inner.left + inner.right) / 2, y1 = inner.top + 4;
        const std::string colour = RegionColour(m_Selected[label.selected].second);
        svg.Empty("circle", {{"class", "region-leader-end"},
                             {"cx", Number(x1)},
                             {"cy", Number(y1)},
                             {"r", "2.5"},
                             {"fill", colour}});
        svg.Empty("line", {{"class", "region-leader"},
                           {"data-region", RegionName(*m_Selected[label.selected].first)},
                           {"data-place", PlaceText(label.place)},
                           {"x1", Number(x1)},
                           {"y1", Number(y1)},
                           {"x2", Number(label.x - 3)},
                           {"y2", Number(label.y - 3.5)},
                           {"stroke", colour},
                           {"stroke-width", "1"}});
    }
    for (const Label& label : m_Labels) {
        const std::size_t index = m_Selected[label.selected].second;
        svg.Text("text",
                 {{"class", label.ledOut ? "region-name led-out" : "region-name"},
                  {"data-region", RegionName(*m_Selected[label.selected].first)},
                  {"data-place", PlaceText(label.place)},
                  {"x", Number(label.x)},
                  {"y", Number(label.y)},
                  {"font-size", Number(label.size)},
                  {"font-weight", "bold"},
                  {"fill", RegionColour(index)},
                  {"stroke", "#ffffff"},
                  {"stroke-width", "3"},
                  {"paint-order", "stroke"}},
                 label.text);
    }
}

void WorldPicture::DrawSeesLinks(SvgWriter& svg) const {
    const auto centre = [&](const Place& place) {
        return std::pair{CellX(place.first) + kCellWidth / 2,
                         CellY(place.second) + kCellHeight / 2};
    };
    svg.Open("g", {{"class", "sees-links"}, {"fill", "none"}, {"stroke-dasharray", "6 4"}});
    for (const auto& [region, index] : m_Selected) {
        std::set<Place> places;
        for (const WLD::Map* map : region->ContainsMaps())
            if (map != nullptr && m_CellAt.contains(Place{map->X(), map->Y()}))
                places.insert(Place{map->X(), map->Y()});
        if (places.empty())
            continue;
        const auto [x1, y1] = centre(Parts(places).front().front());
        std::set<Place> linked;
        for (const WLD::Map* map : region->SeesMaps()) {
            if (map == nullptr || !m_CellAt.contains(Place{map->X(), map->Y()}) ||
                !linked.insert(Place{map->X(), map->Y()}).second)
                continue;
            const auto [x2, y2] = centre(Place{map->X(), map->Y()});
            svg.Open("line", {{"class", "sees-link"},
                              {"data-region", RegionName(*region)},
                              {"data-id", std::to_string(map->ID())},
                              {"x1", Number(x1)},
                              {"y1", Number(y1)},
                              {"x2", Number(x2)},
                              {"y2", Number(y2)},
                              {"stroke", RegionColour(index)},
                              {"stroke-width", "1.5"}});
            svg.Text("title", {}, RegionName(*region) + " sees " + LevelName(*map));
            svg.Close();
        }
    }
    svg.Close();
}

// Used for measuring in PanelLines and for drawing in DrawPanel, so that the width reserved fits
// the text shown.
std::string WorldPicture::UnplacedText(const Unplaced& item) {
    const WLD::Map& map = *item.map;
    return LevelName(map) + " (UID " + std::to_string(map.UID()) + ") at " +
           PlaceText({map.X(), map.Y()}) + ", in the cell of " + LevelName(*item.owner);
}

std::string WorldPicture::RegionLine(std::size_t selected) const {
    const WLD::Region& region = *m_Selected[selected].first;
    std::size_t count = 0;
    for (const WLD::Map* map : region.ContainsMaps())
        count += map != nullptr && m_CellAt.contains(Place{map->X(), map->Y()});
    return RegionName(region) + " (" + std::to_string(count) + (count == 1 ? " map)" : " maps)");
}

double WorldPicture::PanelWidth() const {
    // Headings at 12 px bold, lines at 11 px, those of the legend after a swatch.
    double width = TextWidth("Without a cell of their own", 12, true);
    for (const char* line : {"sea map", "land map", "more maps at this place, listed below"})
        width = std::max(width, 24 + TextWidth(line, 11, false));
    for (std::size_t selected = 0; selected < m_Selected.size(); ++selected)
        width =
            std::max(width, 24 + TextWidth(Truncate(RegionLine(selected), kPanelChars), 11, false));
    for (const Unplaced& item : m_Unplaced)
        width = std::max(width, TextWidth(Truncate(UnplacedText(item), kPanelChars), 11, false));
    return width + 12;
}

void WorldPicture::DrawPanel(SvgWriter& svg, double left, double top) const {
    double y = top + 4;
    const auto heading = [&](const std::string& text) {
        svg.Text("text",
                 {{"x", Number(left)},
                  {"y", Number(y + 10)},
                  {"font-size", "12"},
                  {"font-weight", "bold"}},
                 text);
        y += kLineHeight;
    };
    const auto swatchLine = [&](SvgWriter::Attributes swatch, const std::string& text,
                                const char* cls) {
        svg.Open("g", {{"class", cls}});
        svg.Empty("rect", swatch);
        svg.Text("text", {{"x", Number(left + 24)}, {"y", Number(y + 10)}, {"font-size", "11"}},
                 Truncate(text, kPanelChars));
        svg.Close();
        y += kLineHeight;
    };

    // Only the fills that some cell shows.
    std::set<bool> fills;
    for (const Cell& cell : m_Cells)
        fills.insert(cell.map->IsSea());
    svg.Open("g", {{"class", "legend"}});
    if (!fills.empty())
        heading("Maps");
    for (const bool sea : {true, false})
        if (fills.contains(sea))
            swatchLine({{"x", Number(left)},
                        {"y", Number(y)},
                        {"width", "16"},
                        {"height", "12"},
                        {"fill", sea ? kSeaColour : kLandColour}},
                       sea ? "sea map" : "land map", sea ? "legend-sea" : "legend-land");
    if (!m_Unplaced.empty()) {
        PathData corner;
        corner.MoveTo(left + 9, y);
        corner.Right(7);
        corner.Down(7);
        swatchLine({{"x", Number(left)},
                    {"y", Number(y)},
                    {"width", "16"},
                    {"height", "12"},
                    {"fill", kLandColour}},
                   "more maps at this place, listed below", "legend-shared");
        svg.Empty("path", {{"d", corner.Text() + "Z"}, {"fill", kSharedColour}});
    }
    if (!m_Selected.empty()) {
        y += kLineHeight / 2;
        heading(m_PickedOut ? "Region" : "Regions");
        for (std::size_t selected = 0; selected < m_Selected.size(); ++selected) {
            const std::size_t index = m_Selected[selected].second;
            swatchLine({{"x", Number(left + 1.5)},
                        {"y", Number(y + 1.5)},
                        {"width", "13"},
                        {"height", "9"},
                        {"fill", "none"},
                        {"stroke", RegionColour(index)},
                        {"stroke-width", Number(kOutlineWidth)}},
                       RegionLine(selected), "legend-region");
        }
    }
    svg.Close();

    if (m_Unplaced.empty())
        return;
    y += kLineHeight / 2;
    svg.Open("g", {{"class", "unplaced-list"}});
    heading("Without a cell of their own");
    for (const Unplaced& item : m_Unplaced) {
        const WLD::Map& map = *item.map;
        const std::string text = UnplacedText(item);
        svg.Open("text", {{"class", "unplaced"},
                          {"data-id", std::to_string(map.ID())},
                          {"data-uid", std::to_string(map.UID())},
                          {"x", Number(left)},
                          {"y", Number(y + 10)},
                          {"font-size", "11"}});
        svg.Text("title", {}, text + (map.IsSea() ? "; sea" : "; land"));
        svg.Text("tspan", {}, Truncate(text, kPanelChars));
        svg.Close();
        y += kLineHeight;
    }
    svg.Close();
}

std::string WorldPicture::SummaryLine() const {
    const std::size_t shownMaps = m_Cells.size() + m_Unplaced.size();
    return std::to_string(shownMaps) + (shownMaps == 1 ? " map" : " maps") +
           (m_PickedOut ? ""
                        : ", " + std::to_string(m_Selected.size()) +
                              (m_Selected.size() == 1 ? " region" : " regions")) +
           "; MapX grows to the right, MapY downwards; hover over a map for its details";
}

std::string WorldPicture::Draw() {
    const double gridWidth = m_Cells.empty() ? 160 : GridWidth();
    const double gridHeight = m_Cells.empty() ? kCellHeight : GridHeight();
    const double panelWidth = PanelWidth();
    const std::size_t panelLines =
        4 + m_Selected.size() + (m_Unplaced.empty() ? 0 : 3) + m_Unplaced.size();
    const double panelHeight = kLineHeight * static_cast<double>(panelLines + 1);
    // The names led out of the grid, in a column beside it.
    const double ledOutRight = kGridLeft + gridWidth + m_LedOutWidth;
    const double ledOutBottom = kGridTop + kLedOutLine * static_cast<double>(m_LedOutCount);
    // The panel beside the grid where the page has room for both, else under it.
    const bool beside = ledOutRight + kPanelGap + panelWidth <= kMaxWidth;
    const double panelLeft = beside ? ledOutRight + kPanelGap : kGridLeft;
    const double panelTop =
        beside ? kGridTop : std::max(kGridTop + gridHeight, ledOutBottom) + kPanelGap;
    const std::string summary = SummaryLine();
    const std::string title =
        FitWidth(m_Title + (m_PickedOut ? ": region " + RegionName(*m_Selected.front().first) : ""),
                 kMaxWidth - 24, 16, true);
    const double width =
        std::max({panelLeft + panelWidth, ledOutRight + 24, 24 + TextWidth(summary, 11, false),
                  24 + TextWidth(title, 16, true)});
    const double height =
        std::max({kGridTop + gridHeight + 24, ledOutBottom + 24, panelTop + panelHeight});
    const double scale = std::min({1.0, kMaxWidth / width, kMaxPixels / height});

    SvgWriter svg(std::max(1.0, std::round(width * scale)),
                  std::max(1.0, std::round(height * scale)), width, height);
    svg.Empty("rect", {{"width", Number(width)}, {"height", Number(height)}, {"fill", "#ffffff"}});
    svg.Text("text", {{"x", "12"}, {"y", "22"}, {"font-size", "16"}, {"font-weight", "bold"}},
             title);
    svg.Text("text", {{"x", "12"}, {"y", "40"}, {"font-size", "11"}, {"fill", "#555555"}}, summary);
    if (m_Cells.empty()) {
        svg.Text("text",
                 {{"class", "no-maps"},
                  {"x", Number(kGridLeft)},
                  {"y", Number(kGridTop + 24)},
                  {"font-size", "12"}},
                 "No maps to show");
    } else {
        DrawEdges(svg);
        svg.Open("g", {{"class", "maps"}});
        for (const Cell& cell : m_Cells)
            DrawCell(svg, cell);
        svg.Close();
        // Under the outlines and names, which stay readable where a link crosses them.
        if (m_Sees)
            DrawSeesLinks(svg);
        svg.Open("g", {{"class", "regions"}});
        for (std::size_t selected = 0; selected < m_Selected.size(); ++selected)
            DrawOutline(svg, selected);
        DrawRegionLabels(svg);
        svg.Close();
    }
    DrawPanel(svg, panelLeft, panelTop);
    return svg.Finish();
}

} // namespace

// The picture lives only for this call, so the maps and regions need not outlast it.
std::string WorldSvg(const std::vector<const WLD::Map*>& maps,
                     const std::vector<const WLD::Region*>& regions,
                     const WorldPlotOptions& options) {
    return WorldPicture(maps, regions, options).Draw();
}

} // namespace Morvane::Plot
