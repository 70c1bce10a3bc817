/*
 * Saves single regions to a string stream, with no file and no world around them. One test
 * compares the complete text of a region with extreme values; the other breaks one field at a time
 * and expects an error that names the field and the region, with nothing written.
 */
#include <Morvane/WLD/Region.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

using Morvane::WLD::Map;
using Morvane::WLD::Region;
using ::testing::HasSubstr;

namespace {

// The strings that are not set, such as NewDisplayName, give no line, while RegionDef, set to an
// empty string, gives one with empty quotes. Numbers and truth values have a line even at their
// defaults.
TEST(Region, WritesEveryPresentKeyAndOneLinePerMapEntry) {
    Map harbour, hill;
    harbour.SetLevelName("Harbour");
    // Quotes inside a name are written as they are, without an escape, so the line ends up with
    // two at each side.
    hill.SetLevelName("\"Hill\"");
    Region region;
    region.SetID(-4);
    region.SetRegionName("Harbour Region");
    region.SetRegionDef("");
    region.SetAppearOnWorldMap(true);
    region.SetMiniMapScale(0.1f);
    region.SetMiniMapOffsetX(-1e20f);
    region.SetNameGraphicOffsetY(std::numeric_limits<float>::denorm_min());
    // Order and repeats are kept and the null entry is left out: four entries give three
    // ContainsMap lines.
    region.ContainsMaps() = {&harbour, nullptr, &hill, &harbour};
    // A list that holds only null gives no SeesMap line at all.
    region.SeesMaps().push_back(nullptr);
    std::ostringstream out;
    out.imbue(std::locale("C"));
    region.Save(out);
    EXPECT_EQ(out.str(), "NewRegion -4;\n"
                         "RegionName \"Harbour Region\";\n"
                         "RegionDef \"\";\n"
                         "MiniMapScale 0.1;\n"
                         "AppearOnWorldMap TRUE;\n"
                         "MiniMapOffsetX -1e+20;\n"
                         "MiniMapOffsetY 0;\n"
                         "WorldMapOffsetX 0;\n"
                         "WorldMapOffsetY 0;\n"
                         "NameGraphicOffsetX 0;\n"
                         "NameGraphicOffsetY 1e-45;\n"
                         "ContainsMap \"Harbour\";\n"
                         "ContainsMap \"\"Hill\"\";\n"
                         "ContainsMap \"Harbour\";\n"
                         "EndRegion;\n"
                         "\n");
}

TEST(Region, RefusesWhatWouldNotReadBackBeforeWritingAnything) {
    Map nameless;
    struct Refusal {
        const char* field;
        std::function<void(Region&)> spoil;
    };
    const Refusal refusals[] = {
        {"RegionName", [](Region& r) { r.SetRegionName("a\nb"); }},
        {"NewDisplayName", [](Region& r) { r.SetNewDisplayName("a\r"); }},
        {"RegionDef", [](Region& r) { r.SetRegionDef("\r\n"); }},
        {"MiniMapGraphic", [](Region& r) { r.SetMiniMap("x\ny"); }},
        {"MiniMapScale", [](Region& r) { r.SetMiniMapScale(std::nanf("")); }},
        {"WorldMapOffsetY",
         [](Region& r) { r.SetWorldMapOffsetY(-std::numeric_limits<float>::infinity()); }},
        {"SeesMap entry 1",
         [&](Region& r) {
             // The null entry is allowed and still counts, so the map without a name is entry 1,
             // counted from 0.
             r.SeesMaps() = {nullptr, &nameless};
         }},
    };
    for (const Refusal& refusal : refusals) {
        // A new region each time, so that the one spoiled field is the only reason for the
        // refusal.
        Region region;
        region.SetID(3);
        refusal.spoil(region);
        std::ostringstream out;
        try {
            region.Save(out);
            ADD_FAILURE() << refusal.field << ": no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr(refusal.field));
            EXPECT_THAT(error.what(), HasSubstr("region 3"));
        }
        // Even the NewRegion line must be missing. The map entries come last in the text, so they
        // too have to be checked before the first write.
        EXPECT_EQ(out.str(), "") << refusal.field;
    }
}

} // namespace
