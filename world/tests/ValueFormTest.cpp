#include "World.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <random>
#include <utility>

using namespace Morvane::Fixtures;
using WorldTest::World;

namespace {

// What one key line does to a new map or region: the field's value as text, "invalid"
// for a format error, "range" for an out-of-range error.
std::string Outcome(const std::string& key, const std::string& value) {
    // Decides which block the key needs. A key that is not named in this function is put into a
    // region and answered with MiniMapScale at the end, so a new key in the table needs its own
    // branch here.
    const bool mapKey = key == "MapX" || key == "MapUID" || key == "IsSea";
    TempDir dir;
    World world;
    try {
        // The block is left without its closing line: that is only a listed problem, and the value
        // is already in the model.
        world.LoadLines(dir, {mapKey ? "NewMap 1;" : "NewRegion 1;", key + " " + value + ";"});
    } catch (const std::invalid_argument&) {
        return "invalid";
    } catch (const std::out_of_range&) {
        return "range";
    }
    if (key == "MapX")
        return std::to_string(world.MapAt(0).X());
    if (key == "MapUID")
        return std::to_string(world.MapAt(0).UID());
    if (key == "IsSea")
        return world.MapAt(0).IsSea() ? "true" : "false";
    if (key == "AppearOnWorldMap")
        return world.Regions(0).AppearOnWorldMap() ? "true" : "false";
    return WorldTest::Text(world.Regions(0).MiniMapScale());
}

// One key line and the text that Outcome must return for it, either a value or the name of an
// error.
struct FormCase {
    const char* key;
    const char* value;
    const char* outcome;
};

TEST(ValueForms, ConvertExactlyTheFormsOfEachType) {
    const FormCase cases[] = {
        // signed 32-bit
        {"MapX", "12", "12"},
        {"MapX", " \t+05\v\f ", "5"},
        {"MapX", "\"-7\"", "-7"},
        {"MapX", "\" 8 \"", "8"},
        {"MapX", "-2147483648", "-2147483648"},
        {"MapX", "2147483647", "2147483647"},
        {"MapX", "-999999999", "-999999999"},
        {"MapX", "1234567890", "1234567890"},
        {"MapX", "000000000000000000000042", "42"},
        {"MapX", "2147483648", "range"},
        {"MapX", "-2147483649", "range"},
        {"MapX", "99999999999999999999", "range"},
        {"MapX", "1.0", "invalid"},
        {"MapX", "", "invalid"},
        {"MapX", "\"\"", "invalid"},
        {"MapX", "+", "invalid"},
        {"MapX", "+-5", "invalid"},
        {"MapX", "1,000", "invalid"},
        {"MapX", "0x10", "invalid"},
        {"MapX", "1 2", "invalid"},
        {"MapX", "\u00A05", "invalid"}, // only ASCII white space around numbers
        {"MapX", "\"5", "invalid"},
        // unsigned 32-bit
        {"MapUID", "4294967295", "4294967295"},
        {"MapUID", "123456789", "123456789"},
        {"MapUID", "+0", "0"},
        {"MapUID", "-0", "0"},
        {"MapUID", "-1", "range"},
        {"MapUID", "4294967296", "range"},
        {"MapUID", "12a", "invalid"},
        // truth values
        {"IsSea", "true", "true"},
        {"IsSea", "TRUE", "true"},
        {"IsSea", "\"tRuE\"", "true"},
        {"IsSea", " False\t", "false"},
        {"AppearOnWorldMap", "\u3000true\u00A0", "true"},
        {"IsSea", "1", "invalid"},
        {"IsSea", "yes", "invalid"},
        {"IsSea", "", "invalid"},
        {"IsSea", "truer", "invalid"},
        {"IsSea", "FALSE", "false"},
        {"IsSea", "falsy", "invalid"},
        {"IsSea", "fals", "invalid"},
        // floats, en-US
        {"MiniMapScale", "0.5", "0.5"},
        {"MiniMapScale", "-12.625", "-12.625"},
        {"MiniMapScale", "16777217", "16777216"},
        {"MiniMapScale", "0.00000000001", "1e-11"},
        {"MiniMapScale", "1,000.5", "1000.5"},
        {"MiniMapScale", "0,5", "5"},
        {"MiniMapScale", "1,,2,", "12"},
        {"MiniMapScale", "1,.5", "1.5"},
        {"MiniMapScale", ".5", "0.5"},
        {"MiniMapScale", "5.", "5"},
        {"MiniMapScale", "+1.5E+2", "150"},
        {"MiniMapScale", " -2.5e-3 ", "-0.0025"},
        {"MiniMapScale", "\"0.25\"", "0.25"},
        {"MiniMapScale", "3.4028235e38", "3.4028235e+38"},
        {"MiniMapScale", "1e-45", "1e-45"},
        {"MiniMapScale", "-1e-50", "-0"},
        {"MiniMapScale", "0e99999999999", "0"},
        {"MiniMapScale", "3.5e38", "range"},
        {"MiniMapScale", "-1e39", "range"},
        {"MiniMapScale", "0.0001e99999999999", "range"},
        {"MiniMapScale", ",5", "invalid"},
        {"MiniMapScale", "1.5,0", "invalid"},
        {"MiniMapScale", ".", "invalid"},
        {"MiniMapScale", "-", "invalid"},
        {"MiniMapScale", "1e", "invalid"},
        {"MiniMapScale", "1e+", "invalid"},
        {"MiniMapScale", "1.2.3", "invalid"},
        {"MiniMapScale", "inf", "invalid"},
        {"MiniMapScale", "NaN", "invalid"},
        {"MiniMapScale", "0x1p3", "invalid"},
        {"MiniMapScale", "", "invalid"},
    };
    for (const FormCase& c : cases)
        EXPECT_EQ(Outcome(c.key, c.value), c.outcome) << c.key << " " << c.value;
}

TEST(ValueForms, ReadPlainNumbersAsTheirSpacedFormsRead) {
    // Bare values may take a quicker way than values with white space around them: both
    // must give the same bits. Each value is read once bare and once after a space.
    std::mt19937 random(7);
    // Draws from the shared generator, so a call added or moved changes all the values after it.
    const auto digits = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += static_cast<char>('0' + random() % 10);
        return text;
    };
    std::vector<std::string> lines;
    std::vector<std::string> floats, signedValues, unsignedValues;
    for (int i = 0; i < 2000; ++i) {
        const std::string sign = random() % 3 == 0 ? "-" : "";
        std::string number = digits(1 + random() % 11);
        // Three numbers in four get a point, at any position from before the first digit to after
        // the last, so forms like ".5" and "5." turn up too.
        if (random() % 4 != 0)
            number.insert(
                number.begin() + static_cast<std::ptrdiff_t>(random() % (number.size() + 1)), '.');
        floats.push_back(sign + number);
        // At most 2147483647, so the value fits a signed 32-bit field with or without the minus
        // sign.
        const std::string integer = std::to_string(random() % 2147483648u);
        signedValues.push_back(sign + std::string(random() % 2, '0') + integer);
        // The generator gives 32 bits at a time, which covers the whole unsigned range.
        unsignedValues.push_back(std::to_string(random()));
        // Both forms of a value are written one after the other, so value i ends up in maps and
        // regions 2i (bare) and 2i + 1 (spaced). The checks below rely on this order, as every
        // block has the same ID 0.
        for (const char* space : {"", " "}) {
            lines.push_back("NewMap 0;");
            lines.push_back("MapX " + std::string(space) + signedValues.back() + ";");
            lines.push_back("MapUID " + std::string(space) + unsignedValues.back() + ";");
            // Without this line the NewRegion after it would be ignored as a nested block, and no
            // region would be there to read.
            lines.push_back("EndMap;");
            lines.push_back("NewRegion 0;");
            lines.push_back("MiniMapScale " + std::string(space) + floats.back() + ";");
            lines.push_back("EndRegion;");
        }
    }
    TempDir dir;
    World world;
    world.LoadLines(dir, lines);
    // Two maps for each value, 4000 in all; a missing one would shift the pairs and make the
    // indexes below wrong.
    ASSERT_EQ(world.Maps().size(), 2 * floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i) {
        const auto& bare = world.MapAt(2 * i);
        const auto& spaced = world.MapAt(2 * i + 1);
        EXPECT_EQ(bare.X(), spaced.X()) << signedValues[i];
        EXPECT_EQ(bare.UID(), spaced.UID()) << unsignedValues[i];
        // Compares bits and not floats, since 0 and -0 are equal as floats and a lost sign would
        // go unnoticed.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(
                      world.Regions(static_cast<std::int32_t>(2 * i)).MiniMapScale()),
                  std::bit_cast<std::uint32_t>(
                      world.Regions(static_cast<std::int32_t>(2 * i + 1)).MiniMapScale()))
            << floats[i];
    }
}

// The float that a MiniMapScale value reads as, its bits in hexadecimal, or "range".
std::string FloatBits(const std::string& value) {
    TempDir dir;
    World world;
    try {
        world.LoadLines(dir, {"NewRegion 1;", "MiniMapScale " + value + ";"});
    } catch (const std::out_of_range&) {
        return "range";
    }
    char bits[11];
    std::snprintf(
        bits, sizeof bits, "0x%08X",
        static_cast<unsigned>(std::bit_cast<std::uint32_t>(world.Regions(0).MiniMapScale())));
    return bits;
}

TEST(ValueForms, RoundFloatsToTheNearestAndTiesToEven) {
    // Every standard library and float reader that a build may use must give these bits:
    // values one digit beside a tie between two floats, long digit strings, the ends of the
    // float range and of its subnormals.
    const std::pair<const char*, const char*> cases[] = {
        {"0.1", "0x3DCCCCCD"},
        {"0.30000001192092896", "0x3E99999A"},
        {"16777217", "0x4B800000"}, // a tie: to the even neighbour, down
        {"16777219", "0x4B800002"}, // a tie: to the even neighbour, up
        {"16777217.000000000000000000001", "0x4B800001"},
        {"8388608.5", "0x4B000000"},
        {"8388609.5", "0x4B000002"},
        {"1.000000059604644775390625", "0x3F800000"}, // 1 + 2^-24, a tie
        {"1.000000059604644775390625001", "0x3F800001"},
        {"1.000000059604644775390624999", "0x3F800000"},
        {"2.7182818284590452353602874713526624977572470937", "0x402DF854"},
        {"123456789012345678901234567890", "0x6FC77488"},
        {"-1,234.5e-1", "0xC2F6E666"},
        {".5e1", "0x40A00000"},
        {"0.000000059604644775390625", "0x33800000"},
        // the largest float, and the tie between it and 2^128 that rounds beyond it
        {"3.4028235677973362e38", "0x7F7FFFFF"},
        {"340282356779733661637539395458142568447.9999", "0x7F7FFFFF"},
        {"340282356779733661637539395458142568448", "range"},
        {"-340282356779733661637539395458142568448", "range"},
        // the smallest normal float, the largest subnormal, the smallest subnormal
        {"1.17549435e-38", "0x00800000"},
        {"1.1754942e-38", "0x007FFFFF"},
        {"1e-38", "0x006CE3EE"},
        {"0.000000000000000000000000000000000000000000001401298464324817", "0x00000001"},
        // half the smallest subnormal ties to zero; a little more is the subnormal
        {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743"
         "319094181060791015625e-46",
         "0x00000000"},
        {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743"
         "319094181060791015626e-46",
         "0x00000001"},
        {"-7e-46", "0x80000000"},
    };
    for (const auto& [value, bits] : cases) {
        EXPECT_EQ(FloatBits(value), bits) << value;
        const std::string spaced = std::string(" ").append(value).append(" ");
        EXPECT_EQ(FloatBits(spaced), bits) << "spaced " << value;
    }
}

} // namespace
