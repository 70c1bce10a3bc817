/*
 * Builds small worlds in memory, has WorldSvg draw them and parses the picture back to check what
 * it shows. World owns the maps and regions; a test links them by pointer, calls Svg, and finds
 * the drawn elements by class and data attributes through Cells, RectOf, Segments and Outline. The
 * elements found belong to the parsed tree, so each test keeps its root in a local for as long as
 * it uses them. Positions are mostly compared with those of other cells, so the tests don't fix
 * the cell size or the margins.
 */
#include "XmlDocument.h"

#include <Morvane/Plot/WorldPlot.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>

using namespace Morvane;
using Plot::Testing::Element;
using Plot::Testing::XmlReader;
using testing::HasSubstr;
using testing::Not;

namespace {

// A world built in the test: maps and regions that the picture reads through pointers.
class World {
public:
    // The UID is 1000 plus the id, so map 7 has UID 1007, which the tooltip tests rely on. Leaving
    // out the level gives the name "Level_" plus the id, so a map without a name needs
    // SetLevelName(std::nullopt) afterwards.
    WLD::Map& AddMap(std::int32_t id, std::int32_t x, std::int32_t y, bool sea = false,
                     std::optional<std::string> level = {}) {
        auto& map = *m_Maps.emplace_back(std::make_unique<WLD::Map>());
        map.SetID(id);
        map.SetUID(1000u + static_cast<std::uint32_t>(id));
        map.SetX(x);
        map.SetY(y);
        map.SetIsSea(sea);
        map.SetLevelName(level ? std::move(level) : "Level_" + std::to_string(id));
        return map;
    }
    // Ids count up from 1, because the size is read after the new region is stored. The pointers
    // in contains should come from AddMap of the same World; a null one is allowed and is used
    // below to check that drawing copes with it.
    WLD::Region& AddRegion(std::string name, std::vector<WLD::Map*> contains) {
        auto& region = *m_Regions.emplace_back(std::make_unique<WLD::Region>());
        region.SetID(static_cast<std::int32_t>(m_Regions.size()));
        region.SetRegionName(std::move(name));
        region.ContainsMaps() = std::move(contains);
        return region;
    }
    // Maps and regions are passed in the order they were added, and tests depend on it: the first
    // map at a place gets the cell, and region names and legend entries follow the order of the
    // regions.
    std::string Svg(const Plot::WorldPlotOptions& options = {}) const {
        std::vector<const WLD::Map*> maps;
        for (const auto& map : m_Maps)
            maps.push_back(map.get());
        std::vector<const WLD::Region*> regions;
        for (const auto& region : m_Regions)
            regions.push_back(region.get());
        return Plot::WorldSvg(maps, regions, options);
    }

private:
    // Held by pointer so that a map keeps its address when the vector grows. Tests and regions
    // hold on to references and pointers from earlier AddMap calls.
    std::vector<std::unique_ptr<WLD::Map>> m_Maps;
    // Declared after the maps, so the regions are destroyed first, while the maps they point to
    // still exist.
    std::vector<std::unique_ptr<WLD::Region>> m_Regions;
};

struct Rect {
    double x, y, width, height;
};

// The cell must have a rect child, as the result of Child is dereferenced at once.
Rect RectOf(const Element& cell) {
    const Element& rect = *cell.Child("rect");
    return {rect.Number("x"), rect.Number("y"), rect.Number("width"), rect.Number("height")};
}

// The cells by map id.
std::map<int, const Element*> Cells(const Element& root) {
    // Keyed by data-id, so two cells with the same id would leave one entry, and the size counts
    // distinct ids. The pointers are valid only while root lives.
    std::map<int, const Element*> cells;
    for (const Element* cell : root.WithClass("map"))
        cells[std::stoi(cell->Attr("data-id"))] = cell;
    return cells;
}

struct Segment {
    double x1, y1, x2, y2;
};

// The segments of a path written as "M x y L x y" pairs.
std::vector<Segment> Segments(const std::string& d) {
    // Blanking the letters leaves plain numbers to be read in fours: "M 1 2 L 3 4" becomes one
    // segment from (1, 2) to (3, 4). Any other command letter ends the reading there, and what
    // follows is dropped, so callers check the number of segments.
    std::vector<Segment> segments;
    std::string text = d;
    for (char& c : text)
        if (c == 'M' || c == 'L')
            c = ' ';
    std::istringstream in(text);
    Segment s;
    while (in >> s.x1 >> s.y1 >> s.x2 >> s.y2)
        segments.push_back(s);
    return segments;
}

// The name must match data-region exactly. Returns null when the region has no outline, as for a
// region without maps.
const Element* Outline(const Element& root, const std::string& region) {
    for (const Element* path : root.WithClass("region-outline"))
        if (path->Attr("data-region") == region)
            return path;
    return nullptr;
}

TEST(WorldPlotTest, CellsStandAtTheirGridPlacesAndTellSeaFromLand) {
    World world;
    world.AddMap(1, 10, 4);
    world.AddMap(2, 11, 4);
    world.AddMap(3, 12, 3);
    world.AddMap(4, 12, 5, true);
    // This map has the smallest x while map 3 has the smallest y, so the grid's left and top edges
    // come from different maps, and a negative coordinate is covered too.
    world.AddMap(5, -2, 9, true);
    const auto root = XmlReader::Parse(world.Svg());
    const auto cells = Cells(*root);
    ASSERT_EQ(cells.size(), 5u);

    const Rect origin = RectOf(*cells.at(1));
    EXPECT_GT(origin.width, 0);
    EXPECT_GT(origin.height, 0);
    // Offsets are measured from map 1 at (10, 4). Map 5 at (-2, 9) must stand 12 widths to its
    // left and 5 heights below it.
    const std::map<int, std::pair<int, int>> places = {
        {1, {10, 4}}, {2, {11, 4}}, {3, {12, 3}}, {4, {12, 5}}, {5, {-2, 9}}};
    for (const auto& [id, place] : places) {
        const Element& cell = *cells.at(id);
        EXPECT_EQ(cell.Attr("data-x"), std::to_string(place.first));
        EXPECT_EQ(cell.Attr("data-y"), std::to_string(place.second));
        const Rect rect = RectOf(cell);
        EXPECT_EQ(rect.width, origin.width);
        EXPECT_EQ(rect.height, origin.height);
        // MapX to the right, MapY downwards, one cell per step.
        EXPECT_DOUBLE_EQ(rect.x - origin.x, (place.first - 10) * origin.width) << id;
        EXPECT_DOUBLE_EQ(rect.y - origin.y, (place.second - 4) * origin.height) << id;
        // The grid starts at the smallest place: nothing lies left of or above it.
        EXPECT_GE(rect.x, RectOf(*cells.at(5)).x);
        EXPECT_GE(rect.y, RectOf(*cells.at(3)).y);
    }

    const auto fill = [&](int id) { return cells.at(id)->Child("rect")->Attr("fill"); };
    for (const int id : {1, 2, 3})
        EXPECT_TRUE(cells.at(id)->HasClass("land"));
    for (const int id : {4, 5})
        EXPECT_TRUE(cells.at(id)->HasClass("sea"));
    EXPECT_EQ(fill(1), Plot::kLandColour);
    EXPECT_EQ(fill(4), Plot::kSeaColour);
    // If both colours were equal, the fill checks above would pass without telling sea from land.
    // The std::string makes this a comparison of characters, where two char pointers would be
    // compared as addresses.
    EXPECT_NE(std::string(Plot::kLandColour), Plot::kSeaColour);
    // The legend shows both fills.
    EXPECT_EQ(root->WithClass("legend-sea").front()->Child("rect")->Attr("fill"), Plot::kSeaColour);
    EXPECT_EQ(root->WithClass("legend-land").front()->Child("rect")->Attr("fill"),
              Plot::kLandColour);
}

TEST(WorldPlotTest, TooltipsNameTheLevelUidAndRegionsAndKeepUntrustedTextAsIs) {
    World world;
    // The control character at the end is the one part that can't come back as it was: XML has no
    // way to hold it, so the tooltip shows U+FFFD in its place.
    const std::string evil = "<b>Harbour & \"Bay\"</b>\x01";
    auto& harbour = world.AddMap(1, 0, 0, false, evil);
    auto& nameless = world.AddMap(2, 1, 0);
    nameless.SetLevelName(std::nullopt);
    world.AddRegion("South & <East>", {&harbour});
    const std::string svg = world.Svg({.title = "w\"orld.wld"});
    const auto root = XmlReader::Parse(svg);
    const auto cells = Cells(*root);

    const std::string& tooltip = cells.at(1)->Child("title")->text;
    EXPECT_THAT(tooltip, HasSubstr("<b>Harbour & \"Bay\"</b>\xEF\xBF\xBD"));
    EXPECT_THAT(tooltip, HasSubstr("UID 1001"));
    EXPECT_THAT(tooltip, HasSubstr("region South & <East>"));
    EXPECT_THAT(cells.at(2)->Child("title")->text, HasSubstr("(no level name)"));
    EXPECT_THAT(cells.at(2)->Child("title")->text, HasSubstr("in no region"));
    EXPECT_NE(Outline(*root, "South & <East>"), nullptr);
    // The parsed text has its references decoded again, so only the raw output can show that no
    // tag was written.
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    EXPECT_EQ(root->WithTag("text").at(0)->text, "w\"orld.wld");
}

TEST(WorldPlotTest, LongNamesAreCutSoThatThePictureStaysSmall) {
    // A script's names may be of any length; each is shown in several places.
    World world;
    const std::string level(100000, 'L'), region(100000, 'R');
    auto& map = world.AddMap(1, 0, 0, false, level + "\u00E9");
    world.AddRegion(region, {&map});
    const std::string svg = world.Svg();
    const auto root = XmlReader::Parse(svg);
    const auto cells = Cells(*root);
    const std::string& tooltip = cells.at(1)->Child("title")->text;
    // A name is cut to 200 characters: 199 of its own and the ellipsis. The check for 200 letters
    // in a row makes sure that the full name doesn't stand elsewhere in the tooltip.
    EXPECT_THAT(tooltip, HasSubstr(std::string(199, 'L') + "\u2026"));
    EXPECT_THAT(tooltip, HasSubstr(std::string(199, 'R') + "\u2026"));
    EXPECT_THAT(tooltip, Not(HasSubstr(std::string(200, 'L'))));
    // Each name alone is 100000 bytes, so the limit is broken if even one place in the picture
    // writes a name uncut.
    EXPECT_LT(svg.size(), 20000u);
}

TEST(WorldPlotTest, AMapAtATakenPlaceIsListedBeside) {
    World world;
    // Added before Cellar, and so the one that keeps the cell at (10, 4).
    auto& town = world.AddMap(1, 10, 4, false, "Town");
    auto& cellar = world.AddMap(7, 10, 4, false, "Cellar");
    world.AddMap(2, 11, 4);
    world.AddRegion("Harbour", {&town, &cellar});
    const auto root = XmlReader::Parse(world.Svg());
    const auto cells = Cells(*root);
    EXPECT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells.count(7), 0u);
    // The first map at the place has the cell and says who shares it.
    EXPECT_THAT(cells.at(1)->Child("title")->text, HasSubstr("also at this place: Cellar"));

    const auto unplaced = root->WithClass("unplaced");
    ASSERT_EQ(unplaced.size(), 1u);
    EXPECT_EQ(unplaced[0]->Attr("data-id"), "7");
    EXPECT_THAT(unplaced[0]->Child("title")->text, HasSubstr("Cellar (UID 1007) at 10, 4"));
    EXPECT_THAT(unplaced[0]->Child("title")->text, HasSubstr("in the cell of Town"));
    // Beside the grid, not on it.
    const double gridRight = RectOf(*cells.at(2)).x + RectOf(*cells.at(2)).width;
    EXPECT_GT(unplaced[0]->Number("x"), gridRight);
}

// Each region's outline traces the boundary of its cells, moved inwards by one inset: its
// segments join into closed loops (every end point is shared by two), and the loop sits
// that inset inside the cells' bounding box.
TEST(WorldPlotTest, RegionOutlinesTraceTheirCellsInTheirOwnColours) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> places;
        // One segment per cell side that borders no other cell of the region, with straight runs
        // left unmerged. A row of three has 12 sides, and its two joins take away 4, which leaves
        // 8. The ring has 12 outside and 4 round the hole.
        std::size_t segments;
    };
    const std::vector<Case> cases = {
        {"one cell", {{3, 3}}, 4},
        {"a row", {{0, 0}, {1, 0}, {2, 0}}, 8},
        {"an L", {{0, 0}, {0, 1}, {1, 1}}, 8},
        {"a ring", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}, 16},
    };
    for (const Case& c : cases) {
        World world;
        std::vector<WLD::Map*> maps;
        for (std::size_t i = 0; i < c.places.size(); ++i)
            maps.push_back(&world.AddMap(static_cast<std::int32_t>(i + 1), c.places[i].first,
                                         c.places[i].second));
        world.AddRegion("R", maps);
        const auto root = XmlReader::Parse(world.Svg());
        const Element* outline = Outline(*root, "R");
        ASSERT_NE(outline, nullptr) << c.name;
        const auto segments = Segments(outline->Attr("d"));
        EXPECT_EQ(segments.size(), c.segments) << c.name;

        // The points are compared exactly, so segments count as joined only if the path writes the
        // same numbers for both ends.
        std::map<std::pair<double, double>, int> ends;
        // Starting values beyond any real coordinate, so the first segment replaces them all.
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (const Segment& s : segments) {
            EXPECT_TRUE(s.x1 == s.x2 || s.y1 == s.y2) << c.name << ": not along the grid";
            ++ends[{s.x1, s.y1}];
            ++ends[{s.x2, s.y2}];
            minX = std::min({minX, s.x1, s.x2});
            maxX = std::max({maxX, s.x1, s.x2});
            minY = std::min({minY, s.y1, s.y2});
            maxY = std::max({maxY, s.y1, s.y2});
        }
        // A single cell has 4 segments and so 8 ends, two at each of its 4 corners. A gap in the
        // loop would leave points with a count of 1.
        for (const auto& [point, count] : ends)
            EXPECT_EQ(count, 2) << c.name << ": an open end at " << point.first << ", "
                                << point.second;
        double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
        // Every map of this world is in the region, so the box round all cells is the region's
        // own.
        for (const auto& [id, cell] : Cells(*root)) {
            const Rect r = RectOf(*cell);
            left = std::min(left, r.x);
            top = std::min(top, r.y);
            right = std::max(right, r.x + r.width);
            bottom = std::max(bottom, r.y + r.height);
        }
        // Measured on the left and then required of the other three sides. It is positive when the
        // outline lies inside the cells.
        const double inset = minX - left;
        EXPECT_GT(inset, 0) << c.name;
        EXPECT_LT(inset, 16) << c.name;
        EXPECT_DOUBLE_EQ(minY - top, inset) << c.name;
        EXPECT_DOUBLE_EQ(right - maxX, inset) << c.name;
        EXPECT_DOUBLE_EQ(bottom - maxY, inset) << c.name;
    }
}

TEST(WorldPlotTest, TouchingRegionsGetTheirOwnColourInsetAndName) {
    World world;
    auto& a = world.AddMap(1, 0, 0);
    auto& b = world.AddMap(2, 1, 0);
    auto& c = world.AddMap(3, 1, 1, true);
    world.AddMap(4, 5, 5); // in no region
    // The null entry must be passed over: West still gets an outline, a name and a legend entry
    // from its one real map.
    world.AddRegion("West", {&a, nullptr});
    world.AddRegion("East", {&b, &c});
    const auto root = XmlReader::Parse(world.Svg());
    const Element* west = Outline(*root, "West");
    const Element* east = Outline(*root, "East");
    ASSERT_TRUE(west && east);
    EXPECT_EQ(root->WithClass("region-outline").size(), 2u);
    EXPECT_NE(west->Attr("stroke"), east->Attr("stroke"));
    // The shared side (x between the two columns) is drawn by each, apart from each other.
    const auto sharedSideX = [](const Element& outline, bool rightmost) {
        // Starts beyond any coordinate on the far side, so the first vertical segment replaces it.
        // Horizontal segments are skipped, since their ends say nothing about where an upright
        // side is drawn.
        double x = rightmost ? -1e300 : 1e300;
        for (const Segment& s : Segments(outline.Attr("d")))
            if (s.x1 == s.x2)
                x = rightmost ? std::max(x, s.x1) : std::min(x, s.x1);
        return x;
    };
    // West's right side is moved left into its own cell and East's left side moved right into its
    // own. Without the inset both would have the same x, and one line would cover the other.
    EXPECT_LT(sharedSideX(*west, true), sharedSideX(*east, false));

    const auto names = root->WithClass("region-name");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0]->text, "West");
    EXPECT_EQ(names[0]->Attr("fill"), west->Attr("stroke"));
    EXPECT_EQ(names[1]->text, "East");
    const auto legend = root->WithClass("legend-region");
    ASSERT_EQ(legend.size(), 2u);
    EXPECT_EQ(legend[1]->Child("rect")->Attr("stroke"), east->Attr("stroke"));
    // Both maps count, the sea one included.
    EXPECT_THAT(legend[1]->Child("text")->text, HasSubstr("East (2 maps)"));
}

TEST(WorldPlotTest, PickingOutARegionShowsOnlyItsMapsInItsColour) {
    World world;
    auto& a = world.AddMap(1, 0, 0);
    auto& b = world.AddMap(2, 8, 8);
    auto& c = world.AddMap(3, 9, 8, true);
    auto& d = world.AddMap(4, 9, 8); // shares c's place
    world.AddRegion("West", {&a});
    world.AddRegion("East", {&b, &c, &d});
    // The whole world is drawn as well, to compare the place and colour of the picked region with
    // it.
    const auto all = XmlReader::Parse(world.Svg());
    const auto picked = XmlReader::Parse(world.Svg({.region = "East"}));

    const auto cells = Cells(*picked);
    // East has three maps, but the last shares a place with map 3 and gets no cell of its own.
    EXPECT_EQ(cells.size(), 2u);
    EXPECT_TRUE(cells.count(2) && cells.count(3));
    // The grid starts at the region's own corner.
    EXPECT_EQ(RectOf(*cells.at(2)).x, RectOf(*Cells(*all).at(1)).x);
    ASSERT_EQ(picked->WithClass("region-outline").size(), 1u);
    // A region keeps its colour whether or not the others are shown, so the two pictures can be
    // read side by side.
    EXPECT_EQ(Outline(*picked, "East")->Attr("stroke"), Outline(*all, "East")->Attr("stroke"));
    ASSERT_EQ(picked->WithClass("unplaced").size(), 1u);
    EXPECT_EQ(picked->WithClass("unplaced")[0]->Attr("data-id"), "4");

    // An unknown name is an error and doesn't quietly give an empty picture.
    EXPECT_THROW(world.Svg({.region = "Nowhere"}), std::invalid_argument);
    EXPECT_THROW(world.Svg({.region = "east"}), std::invalid_argument); // names match exactly
}

TEST(WorldPlotTest, EmptyAndFarFlungWorldsStillMakeASmallPicture) {
    {
        World world;
        // A region without maps has nothing to trace, so it must not produce an outline, and the
        // picture says that there are no maps.
        world.AddRegion("Empty", {});
        const auto root = XmlReader::Parse(world.Svg());
        EXPECT_TRUE(Cells(*root).empty());
        EXPECT_EQ(root->WithClass("no-maps").size(), 1u);
        EXPECT_TRUE(root->WithClass("region-outline").empty());
    }
    World world;
    // The two ends lie 4294967295 apart, more than a std::int32_t can hold, so the drawing code
    // has to work out distances in a wider type.
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    world.AddMap(1, low, low);
    world.AddMap(2, high, high, true);
    world.AddMap(3, 0, 0);
    const std::string svg = world.Svg();
    // The grid spans over four billion columns and rows for just three maps, so the output can't
    // hold something for each grid place.
    EXPECT_LT(svg.size(), 100'000u);
    const auto root = XmlReader::Parse(svg);
    EXPECT_LE(root->Number("width"), 8192);
    EXPECT_LE(root->Number("height"), 8192);
    // Column and row elements are capped as well, whatever the span of the world.
    EXPECT_LE(root->WithClass("column").size(), 41u);
    EXPECT_LE(root->WithClass("row").size(), 41u);
    const auto cells = Cells(*root);
    ASSERT_EQ(cells.size(), 3u);
    // Both ends become double before the subtraction, which would overflow in std::int32_t. Even
    // with cells shrunk to fit the picture, a step of one place is still exactly one cell width.
    EXPECT_DOUBLE_EQ(RectOf(*cells.at(2)).x - RectOf(*cells.at(1)).x,
                     (double(high) - double(low)) * RectOf(*cells.at(1)).width);
}

} // namespace
