/*
 * Draws small levels as SVG and checks the parsed picture, judging positions against its own axes
 * rather than fixed pixels. Flora builds a record, LevelOf sends the records through an archive on
 * disk and back as an STB::Level, and Plot::LevelSvg draws that level. PlotArea and Ticks then
 * read the frame and the axis scale from the parsed root for comparison with the points.
 */
#include "XmlDocument.h"

#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/StaticMap.h>
#include <Morvane/Plot/LevelPlot.h>
#include <Morvane/STB/STBFile.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

using namespace Morvane;
using Plot::Testing::Element;
using Plot::Testing::XmlReader;
using testing::HasSubstr;

namespace {

// A level read from an archive written in the test (the reader's dump lines kept quiet).
std::unique_ptr<STB::Level> LevelOf(std::vector<Fixtures::FloraRecord> flora) {
    Fixtures::StaticMap map;
    map.Levels.push_back({"Test", {.Flora = std::move(flora)}});
    Fixtures::TempDir dir;
    STB::STBFile file;
    file.Open(Fixtures::WriteArchive(dir / "levels.stb", Fixtures::StaticMapArchive(map)));
    std::ostringstream quiet;
    // The old buffer has to be back before the function returns: quiet dies there, and std::cout
    // would be left with a destroyed buffer.
    std::streambuf* previous = std::cout.rdbuf(quiet.rdbuf());
    auto level = file.GetLevel("Test");
    std::cout.rdbuf(previous);
    return level;
}

// The first id is the one a test chooses; Flora(2000, ...) gives the triple 2000, 2001, 7, which
// data-graphics is expected to show.
Fixtures::FloraRecord Flora(std::uint32_t graphics, float x, float y) {
    Fixtures::FloraRecord record;
    record.Graphics = {graphics, graphics + 1, 7};
    record.X = -999; // the other pair of floats, which the picture does not use
    record.Y = -999;
    record.RX = x;
    record.RY = y;
    return record;
}

struct Area {
    double x, y, width, height;
};

Area PlotArea(const Element& root) {
    const Element& rect = *root.WithClass("plot-area").at(0);
    return {rect.Number("x"), rect.Number("y"), rect.Number("width"), rect.Number("height")};
}

// The value at a tick, read from its label, against the tick's pixel position.
std::vector<std::pair<double, double>> Ticks(const Element& root, const char* cls,
                                             const char* coordinate) {
    // std::stod reads the number at the start of a label and throws if there is none. The pairs
    // keep the order that WithClass gives.
    std::vector<std::pair<double, double>> ticks;
    for (const Element* tick : root.WithClass(cls))
        ticks.emplace_back(std::stod(tick->text), tick->Number(coordinate));
    return ticks;
}

TEST(LevelPlotTest, PointsStandAtTheirPositionsOnTheAxes) {
    const auto level = LevelOf({Flora(1000, 120.5f, -40), Flora(1000, 180, -20.25f),
                                Flora(2000, 150, 10), Flora(3000, 130, -30)});
    const auto root = XmlReader::Parse(Plot::LevelSvg(*level, {.title = "Greywater_Harbour"}));
    const auto points = root->WithClass("flora");
    // Stops before the indexing below, which relies on points coming out in the order the records
    // went in.
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0]->Attr("data-x"), "120.5");
    EXPECT_EQ(points[1]->Attr("data-y"), "-20.25");
    EXPECT_EQ(points[2]->Attr("data-graphics"), "2000 2001 7");

    // The ticks give the scale: two ticks fix it, every point must agree with it.
    const auto xTicks = Ticks(*root, "x-tick", "x");
    const auto yTicks = Ticks(*root, "y-tick", "y");
    ASSERT_GE(xTicks.size(), 3u);
    ASSERT_GE(yTicks.size(), 3u);
    // Gives the first tick's pixel and the pixels per unit, taken from the outermost ticks, whose
    // values must differ. If 120 stood at pixel 100 and 180 at pixel 400, the result would be
    // {100, 5}, and 150 would belong at 100 + 30 * 5 = 250.
    const auto scale = [](const std::vector<std::pair<double, double>>& ticks) {
        const auto& [v0, p0] = ticks.front();
        const auto& [v1, p1] = ticks.back();
        return std::pair{p0, (p1 - p0) / (v1 - v0)};
    };
    const auto [x0, xScale] = scale(xTicks);
    const auto [y0, yScale] = scale(yTicks);
    EXPECT_GT(xScale, 0);
    EXPECT_LT(yScale, 0); // y grows upwards
    for (const auto& ticks : {xTicks, yTicks}) {
        const auto [p0, s] = scale(ticks);
        // The outer ticks fit by construction; the ones between them show that the axis is linear,
        // which is why at least three are asked for.
        for (const auto& [value, position] : ticks)
            EXPECT_NEAR(position, p0 + (value - ticks.front().first) * s, 1e-6);
    }
    const Area area = PlotArea(*root);
    for (const Element* point : points) {
        const double x = point->Number("data-x"), y = point->Number("data-y");
        EXPECT_NEAR(point->Number("cx"), x0 + (x - xTicks.front().first) * xScale, 1e-6);
        EXPECT_NEAR(point->Number("cy"), y0 + (y - yTicks.front().first) * yScale, 1e-6);
        EXPECT_GE(point->Number("cx"), area.x);
        EXPECT_LE(point->Number("cx"), area.x + area.width);
        EXPECT_GE(point->Number("cy"), area.y);
        EXPECT_LE(point->Number("cy"), area.y + area.height);
        EXPECT_THAT(point->Child("title")->text, HasSubstr("graphics"));
    }
    // The ticks cover every point.
    EXPECT_LE(xTicks.front().first, 120.5);
    EXPECT_GE(xTicks.back().first, 180);
    EXPECT_LE(yTicks.front().first, -40);
    EXPECT_GE(yTicks.back().first, 10);
    EXPECT_THAT(root->WithTag("text").at(0)->text, "Greywater_Harbour");
}

// Five records hold three first ids, so three fills are expected, and the points at 0, 2 and 3
// must share one.
TEST(LevelPlotTest, ColoursFollowTheFirstGraphicsIdAndTheLegendCountsThem) {
    const auto level = LevelOf({Flora(1000, 0, 0), Flora(2000, 1, 1), Flora(1000, 2, 2),
                                Flora(1000, 3, 3), Flora(3000, 4, 4)});
    const auto root = XmlReader::Parse(Plot::LevelSvg(*level));
    const auto points = root->WithClass("flora");
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points[0]->Attr("fill"), points[2]->Attr("fill"));
    EXPECT_EQ(points[0]->Attr("fill"), points[3]->Attr("fill"));
    std::set<std::string> fills;
    for (const Element* point : points)
        fills.insert(point->Attr("fill"));
    EXPECT_EQ(fills.size(), 3u);

    std::map<std::string, const Element*> legend;
    for (const Element* entry : root->WithClass("legend-graphics"))
        legend[entry->Attr("data-graphics")] = entry;
    ASSERT_EQ(legend.size(), 3u);
    EXPECT_EQ(legend.at("1000")->Child("circle")->Attr("fill"), points[0]->Attr("fill"));
    EXPECT_EQ(legend.at("2000")->Child("circle")->Attr("fill"), points[1]->Attr("fill"));
    EXPECT_THAT(legend.at("1000")->Child("text")->text, HasSubstr("1000 (3 flora)"));
}

// Twenty ids, 100 to 119, have one drawable flora each: the legend lists 12 and gathers the
// remaining 8 in one entry, hence 8 ids and 8 flora.
TEST(LevelPlotTest, ManyIdsShareAGreyAndPositionsThatCannotBeDrawnAreCounted) {
    std::vector<Fixtures::FloraRecord> flora;
    for (std::uint32_t i = 0; i < 20; ++i)
        flora.push_back(Flora(100 + i, static_cast<float>(i), 0));
    // Both records reuse id 100, so the number of ids stays at 20; one fails on x, the other on y.
    flora.push_back(Flora(100, std::numeric_limits<float>::quiet_NaN(), 0));
    flora.push_back(Flora(100, 0, std::numeric_limits<float>::infinity()));
    const auto level = LevelOf(flora);
    const auto root = XmlReader::Parse(Plot::LevelSvg(*level));
    EXPECT_EQ(root->WithClass("flora").size(), 20u);
    EXPECT_EQ(root->WithClass("legend-graphics").size(), 12u);
    const auto other = root->WithClass("legend-other");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_THAT(other[0]->Child("text")->text, HasSubstr("8 other ids (8 flora)"));
    const auto notDrawn = root->WithClass("not-drawn");
    ASSERT_EQ(notDrawn.size(), 1u);
    EXPECT_EQ(notDrawn[0]->Attr("data-count"), "2");
}

TEST(LevelPlotTest, EmptyOneAndExtremePointsStillMakeAPicture) {
    const auto check = [](std::vector<Fixtures::FloraRecord> flora) {
        const auto level = LevelOf(std::move(flora));
        auto root = XmlReader::Parse(Plot::LevelSvg(*level));
        const Area area = PlotArea(*root);
        for (const Element* point : root->WithClass("flora")) {
            EXPECT_GE(point->Number("cx"), area.x);
            EXPECT_LE(point->Number("cx"), area.x + area.width);
            EXPECT_GE(point->Number("cy"), area.y);
            EXPECT_LE(point->Number("cy"), area.y + area.height);
        }
        EXPECT_GE(root->WithClass("x-tick").size(), 2u);
        EXPECT_LE(root->WithClass("x-tick").size(), 50u);
        return root;
    };
    EXPECT_EQ(check({})->WithClass("no-flora").size(), 1u);
    // One point, and then two at the same place, leave both axes with a range of zero.
    check({Flora(1, 5, 5)});
    check({Flora(1, 5, 5), Flora(1, 5, 5)});
    constexpr float big = std::numeric_limits<float>::max();
    // The span here is twice the largest float, which overflows float but fits in double.
    check({Flora(1, -big, -big), Flora(1, big, big)});
    // The smallest steps a float can take: 1e-45f rounds to one denormal step and 3e-45f to two.
    check({Flora(1, 1e-45f, 0), Flora(1, 3e-45f, 1e-45f)});
    // These x values differ by about one part in ten million, close to the precision of float, so
    // the range is tiny beside the values.
    check({Flora(1, 1e30f, 0), Flora(1, 1.0000001e30f, 1)});
}

} // namespace
