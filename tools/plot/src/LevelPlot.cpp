/*
 * Draws a level's flora as one SVG string, first working out the layout and then writing it from
 * back to front. One pass over the records gathers the drawable indices, their range and the count
 * of each first graphics id; the range gives two axes of equal scale, and the counts decide which
 * ids get a colour. Grid lines and points go through the same two mappings from level units to
 * pixels, so they line up. Later elements paint over earlier ones, so the background, the grid and
 * the points must be written in that order, and each group must be closed before the next one
 * opens.
 */
#include <Morvane/Plot/LevelPlot.h>
#include <Morvane/Plot/Svg.h>

#include "TextFit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Morvane::Plot {

namespace {

// Lengths are in pixels, because the view box has the same size as the picture. The left margin
// holds the y axis's label and tick numbers.
constexpr double kPlotLeft = 76;
constexpr double kPlotTop = 56;
constexpr double kPlotWidth = 640;
constexpr double kPlotHeight = 480;
constexpr double kLegendGap = 28;
constexpr double kLegendWidth = 250;
constexpr double kLineHeight = 18;
constexpr double kPointRadius = 4;
// Ids ranked after these share one grey and a single legend line.
constexpr std::size_t kColours = 12;
constexpr std::size_t kLegendNameChars = 24; // that fit the legend beside an id and a count
constexpr const char* kBackground = "#ffffff";
constexpr const char* kPlotBackground = "#fafafa";

// One axis: the range shown, rounded out to whole ticks, and the ticks' spacing.
struct Axis {
    // The defaults serve as the axis when no flora can be drawn: 0 to 1 in steps of 0.2.
    double low = 0;
    double high = 1;
    double step = 0.2;

    // A range from `low` to `high` (low <= high, both finite) with about six ticks.
    static Axis Fit(double low, double high) {
        if (!(high > low)) {
            // One value (or none): a range of one around it, or of its tenth for large ones.
            const double half = std::max(0.5, std::abs(low) / 20);
            low -= half;
            high += half;
        }
        // The step is the smallest of 1, 2, 5 or 10 times a power of ten that is no less than a
        // sixth of the range. For 0 to 130 the sixth is about 21.7 and the power 10; 10 and 20 are
        // too small, so the step is 50 and the axis runs from 0 to 150.
        const double rough = (high - low) / 6;
        const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
        // Stays in force when even five times the power is too small: a sixth of 7 gives a step of
        // 10.
        double step = magnitude * 10;
        for (const double factor : {1.0, 2.0, 5.0})
            if (rough <= factor * magnitude) {
                step = factor * magnitude;
                break;
            }
        Axis axis;
        axis.step = step;
        axis.low = std::floor(low / step) * step;
        axis.high = std::ceil(high / step) * step;
        // If rounding made the range infinite or empty, the unrounded one is kept with a single
        // step across it. It is not empty by now, and Fraction relies on that when it divides.
        if (!std::isfinite(axis.low) || !std::isfinite(axis.high) || !(axis.high > axis.low)) {
            axis.low = low;
            axis.high = high;
            axis.step = high - low;
        }
        return axis;
    }

    std::vector<double> Ticks() const {
        std::vector<double> ticks;
        // The small slack keeps a tick that lies on the lower edge when the division lands just
        // above a whole number; the loop's limit has the same slack for the upper edge.
        const double first = std::ceil(low / step - 1e-9);
        // Multiplying a whole k by the step avoids the error that adding the step again and again
        // would build up. The cap of 50 ends the loop even when the step is tiny for the range.
        for (double k = first; k * step <= high + step * 1e-9 && ticks.size() < 50; k += 1)
            ticks.push_back(k * step);
        return ticks;
    }

    // A tick's label: as many decimals as the step needs, or the exponent form where plain
    // decimals would be long.
    std::string Label(double value) const {
        // On an axis that starts at 0 the first tick comes out as -0.0, since ceil(-1e-9) is
        // negative zero, and would be printed as "-0".
        if (std::abs(value) < step * 1e-9)
            value = 0;
        char text[64];
        // A step of 0.2 gives one decimal, 0.05 gives two, and 50 gives none.
        const double decimals = std::max(0.0, -std::floor(std::log10(step)));
        const bool plain = decimals <= 6 && std::abs(value) < 1e12;
        // Plain labels stay below 1e12 with at most six decimals, and the others have four
        // significant digits, so the buffer has ample room. to_chars also ignores the locale,
        // which keeps the decimal point a point.
        const auto result =
            plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                  static_cast<int>(decimals))
                  : std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4);
        return std::string(text, result.ptr);
    }

    // Gives 0 at `low` and 1 at `high`, and goes beyond them for values outside the axis.
    double Fraction(double value) const { return (value - low) / (high - low); }

    // The axis widened evenly about its middle to `span` (at least its own), ticks `step` apart.
    Axis Widened(double span, double wider) const {
        Axis axis = *this;
        axis.step = wider;
        // A span that rounding made slightly smaller than the axis is ignored, so no flora is
        // pushed out of the range.
        if (span > high - low) {
            // 0 to 100 widened to 200 becomes -50 to 150. The new ends need not be whole ticks;
            // Ticks starts at the first multiple of the step inside them.
            const double middle = (low + high) / 2;
            axis.low = middle - span / 2;
            axis.high = middle + span / 2;
        }
        return axis;
    }
};

// Both axes at one scale, the larger of the two fitted ones, so that a unit is as long across
// as it is up and distances in the picture are true; the axis with room to spare is widened.
std::pair<Axis, Axis> OneScale(const Axis& x, const Axis& y, double width, double height) {
    // The smaller ratio is the one at which both ranges fit. With 0 to 100 on both axes, 640 by
    // 480 pixels give 6.4 and 4.8, so 4.8 is used: y keeps its range and x is widened to about 133
    // units.
    const double perUnit = std::min(width / (x.high - x.low), height / (y.high - y.low));
    // The larger step suits both axes, as they now share a scale. Keeping the smaller one could
    // crowd an axis that was widened a lot with ticks.
    const double step = std::max(x.step, y.step);
    return {x.Widened(width / perUnit, step), y.Widened(height / perUnit, step)};
}

struct Graphics {
    std::uint32_t id;
    std::size_t count;
};

} // namespace

std::string LevelSvg(const STB::Level& level, const LevelPlotOptions& options) {
    // The flora that can be drawn, the range they span and the count of each first id.
    std::vector<std::int32_t> drawn;
    std::map<std::uint32_t, std::size_t> perGraphics;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (std::int32_t i = 0; i < level.FloraCount(); ++i) {
        const STB::Flora& flora = level.Flora(i);
        const double x = flora.X(), y = flora.Y();
        if (!std::isfinite(x) || !std::isfinite(y))
            continue;
        // The first drawable flora sets the range. Starting from the zeros above would stretch it
        // to the origin, so that flora between 500 and 600 would be squeezed into one edge of the
        // plot.
        if (drawn.empty()) {
            minX = maxX = x;
            minY = maxY = y;
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        drawn.push_back(i);
        ++perGraphics[flora.GraphicsID(0)];
    }
    const std::size_t notDrawn = static_cast<std::size_t>(level.FloraCount()) - drawn.size();
    const auto [xAxis, yAxis] =
        drawn.empty()
            ? OneScale(Axis{}, Axis{}, kPlotWidth, kPlotHeight)
            : OneScale(Axis::Fit(minX, maxX), Axis::Fit(minY, maxY), kPlotWidth, kPlotHeight);
    // Taken from the x axis but true of both, since OneScale gives them the same scale.
    const double pixelsPerUnit = kPlotWidth / (xAxis.high - xAxis.low);

    // The ids with the most flora get the colours, in that order (ties by id).
    std::vector<Graphics> ranked;
    for (const auto& [id, count] : perGraphics)
        ranked.push_back({id, count});
    // The map hands over the ids in ascending order and a stable sort keeps that order among equal
    // counts, so the same level always gets the same colours.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Graphics& a, const Graphics& b) { return a.count > b.count; });
    std::map<std::uint32_t, std::string> colours;
    // The contrast is measured against the plot area, the darker of the two backgrounds, so a
    // colour that is dark enough there stands out on the white page too.
    for (std::size_t i = 0; i < ranked.size() && i < kColours; ++i)
        colours[ranked[i].id] = WithContrast(DistinctColour(i), kPlotBackground);
    // A grey that is still seen on the plot area and the page.
    const std::string otherColour = WithContrast("#9a9a9a", kPlotBackground);
    // Every drawn flora's first id was counted, so an id without a colour here is one ranked after
    // the coloured ones.
    const auto colourOf = [&](std::uint32_t id) -> std::string {
        const auto found = colours.find(id);
        return found == colours.end() ? otherColour : found->second;
    };

    // An id with its name where one is given ("1000 Oak"), the name cut to `limit`.
    const auto named = [&](std::uint32_t id, std::size_t limit) {
        std::string text = std::to_string(id);
        if (const auto found = options.graphicsNames.find(id);
            found != options.graphicsNames.end()) {
            text += ' ';
            text += Truncate(found->second, limit);
        }
        return text;
    };

    const double legendLeft = kPlotLeft + kPlotWidth + kLegendGap;
    const double width = legendLeft + kLegendWidth;
    // The heading and a spare line, one line for each coloured id, one for the grey ids, and two
    // for the note on flora not drawn, which is set off by a gap.
    const std::size_t legendLines =
        2 + colours.size() + (ranked.size() > kColours ? 1 : 0) + (notDrawn > 0 ? 2 : 0);
    // The 48 pixels below the plot hold the tick numbers and the axis label. With twelve colours
    // and both extra entries the legend needs 56 + 18 * 18 = 380 pixels against the plot's 584, so
    // the legend sets the height only if these constants change.
    const double height = std::max(kPlotTop + kPlotHeight + 48,
                                   kPlotTop + kLineHeight * static_cast<double>(legendLines + 1));
    SvgWriter svg(width, height, width, height);
    svg.Empty("rect",
              {{"width", Number(width)}, {"height", Number(height)}, {"fill", kBackground}});
    svg.Text("text", {{"x", "12"}, {"y", "22"}, {"font-size", "16"}, {"font-weight", "bold"}},
             options.title.empty() ? "Level" : options.title);
    // Counts all records, including those that cannot be drawn, so it can exceed the number of
    // points.
    const std::size_t count = static_cast<std::size_t>(level.FloraCount());
    svg.Text("text", {{"x", "12"}, {"y", "40"}, {"font-size", "11"}, {"fill", "#555555"}},
             std::to_string(count) +
                 " flora, coloured by their first graphics id; x grows to "
                 "the right, y upwards, one unit " +
                 Number(pixelsPerUnit) + " px on both; hover over a point for its record");

    // Captured by name, not as structured bindings, which clang 14 does not capture.
    const auto& xScale = xAxis;
    const auto& yScale = yAxis;
    const auto px = [&](double x) { return kPlotLeft + xScale.Fraction(x) * kPlotWidth; };
    // SVG's y grows downwards, so the fraction is turned over: the low end of the axis lands at
    // 536, the bottom of the plot, and the high end at 56.
    const auto py = [&](double y) { return kPlotTop + (1 - yScale.Fraction(y)) * kPlotHeight; };

    // The plot area, its grid lines and the numbered ticks.
    svg.Empty("rect", {{"class", "plot-area"},
                       {"data-pixels-per-unit", Number(pixelsPerUnit)},
                       {"x", Number(kPlotLeft)},
                       {"y", Number(kPlotTop)},
                       {"width", Number(kPlotWidth)},
                       {"height", Number(kPlotHeight)},
                       {"fill", kPlotBackground},
                       {"stroke", "#888888"},
                       {"stroke-width", "1"}});
    // The tick texts inherit the size and colour from this group; the two axis labels override the
    // size.
    svg.Open("g", {{"class", "axes"}, {"font-size", "10"}, {"fill", "#444444"}});
    // Collects the grid lines of both axes, so that one path element after the loops draws them
    // all.
    PathData grid;
    for (const double tick : xAxis.Ticks()) {
        const double x = px(tick);
        grid.MoveTo(x, kPlotTop);
        grid.Down(kPlotHeight);
        svg.Text("text",
                 {{"class", "x-tick"},
                  {"x", Number(x)},
                  {"y", Number(kPlotTop + kPlotHeight + 14)},
                  {"text-anchor", "middle"}},
                 xAxis.Label(tick));
    }
    for (const double tick : yAxis.Ticks()) {
        const double y = py(tick);
        grid.MoveTo(kPlotLeft, y);
        grid.Right(kPlotWidth);
        svg.Text("text",
                 {{"class", "y-tick"},
                  {"x", Number(kPlotLeft - 6)},
                  {"y", Number(y)},
                  {"text-anchor", "end"},
                  {"dominant-baseline", "central"}},
                 yAxis.Label(tick));
    }
    svg.Empty("path",
              {{"d", grid.Text()}, {"stroke", "#e4e4e4"}, {"stroke-width", "1"}, {"fill", "none"}});
    svg.Text("text",
             {{"class", "x-label"},
              {"x", Number(kPlotLeft + kPlotWidth / 2)},
              {"y", Number(kPlotTop + kPlotHeight + 34)},
              {"text-anchor", "middle"},
              {"font-size", "12"}},
             "x \u2192");
    svg.Text("text",
             {{"class", "y-label"},
              {"x", "16"},
              {"y", Number(kPlotTop + kPlotHeight / 2)},
              {"text-anchor", "middle"},
              {"font-size", "12"}},
             "y \u2191");
    svg.Close();

    svg.Open("g", {{"class", "flora-points"}, {"stroke", "#ffffff"}, {"stroke-width", "0.75"}});
    // Follows the file's order, so where points overlap the later record lies on top.
    for (const std::int32_t i : drawn) {
        const STB::Flora& flora = level.Flora(i);
        const std::string graphics = std::to_string(flora.GraphicsID(0)) + " " +
                                     std::to_string(flora.GraphicsID(1)) + " " +
                                     std::to_string(flora.GraphicsID(2));
        // Opened rather than written as an empty element because the tooltip has to be its child.
        // The data attributes keep the level's own coordinates, while cx and cy are pixels.
        svg.Open("circle", {{"class", "flora"},
                            {"data-index", std::to_string(i)},
                            {"data-x", FloatText(flora.X())},
                            {"data-y", FloatText(flora.Y())},
                            {"data-graphics", graphics},
                            {"cx", Number(px(flora.X()))},
                            {"cy", Number(py(flora.Y()))},
                            {"r", Number(kPointRadius)},
                            {"fill", colourOf(flora.GraphicsID(0))}});
        svg.Text("title", {},
                 "flora " + std::to_string(i) + " at " + FloatText(flora.X()) + ", " +
                     FloatText(flora.Y()) + "\ngraphics " + named(flora.GraphicsID(0), 200) + ", " +
                     named(flora.GraphicsID(1), 200) + ", " + named(flora.GraphicsID(2), 200));
        svg.Close();
    }
    svg.Close();
    // Tests the number of records, not of drawn points: a level whose flora all lack a finite
    // position is not called empty, and the legend reports them instead.
    if (count == 0)
        svg.Text("text",
                 {{"class", "no-flora"},
                  {"x", Number(kPlotLeft + kPlotWidth / 2)},
                  {"y", Number(kPlotTop + kPlotHeight / 2)},
                  {"text-anchor", "middle"},
                  {"font-size", "14"}},
                 "No flora in this level");

    // The legend: the coloured ids in id order, then the grey ones and what was not drawn.
    svg.Open("g", {{"class", "legend"}});
    // The top of the current legend line. Circles are centred 6 below it and text sits 10 below
    // it, and each entry moves it down by one line.
    double y = kPlotTop + 4;
    svg.Text("text",
             {{"x", Number(legendLeft)},
              {"y", Number(y + 10)},
              {"font-size", "12"},
              {"font-weight", "bold"}},
             "First graphics id");
    y += kLineHeight;
    // This map is ordered by id, so the entries appear in that order although the colours were
    // dealt out by count.
    for (const auto& [id, colour] : colours) {
        svg.Open("g", {{"class", "legend-graphics"}, {"data-graphics", std::to_string(id)}});
        svg.Empty(
            "circle",
            {{"cx", Number(legendLeft + 6)}, {"cy", Number(y + 6)}, {"r", "5"}, {"fill", colour}});
        svg.Text("text",
                 {{"x", Number(legendLeft + 18)}, {"y", Number(y + 10)}, {"font-size", "11"}},
                 named(id, kLegendNameChars) + " (" + std::to_string(perGraphics[id]) + " flora)");
        svg.Close();
        y += kLineHeight;
    }
    if (ranked.size() > kColours) {
        std::size_t others = 0;
        // Adds up the counts of the ids without a colour of their own: with 15 ids, the last three
        // in the ranking.
        for (std::size_t i = kColours; i < ranked.size(); ++i)
            others += ranked[i].count;
        svg.Open("g", {{"class", "legend-other"}});
        svg.Empty("circle", {{"cx", Number(legendLeft + 6)},
                             {"cy", Number(y + 6)},
                             {"r", "5"},
                             {"fill", otherColour}});
        svg.Text("text",
                 {{"x", Number(legendLeft + 18)}, {"y", Number(y + 10)}, {"font-size", "11"}},
                 std::to_string(ranked.size() - kColours) + " other ids (" +
                     std::to_string(others) + " flora)");
        svg.Close();
        y += kLineHeight;
    }
    if (notDrawn > 0) {
        y += kLineHeight / 2;
        svg.Text("text",
                 {{"class", "not-drawn"},
                  {"data-count", std::to_string(notDrawn)},
                  {"x", Number(legendLeft)},
                  {"y", Number(y + 10)},
                  {"font-size", "11"}},
                 std::to_string(notDrawn) + " flora without a finite position, not drawn");
    }
    svg.Close();
    // All groups are closed by now, so only the <svg> element is left for Finish to close.
    return svg.Finish();
}

} // namespace Morvane::Plot
