// The file form of patches: every item reads back as written, and a damaged file names the
// offset of what is wrong.

#include <Morvane/CLRCore/FormatError.h>
#include <Morvane/PatchFile/PatchFile.h>

#include <Morvane/Fixtures/Files.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Morvane;
using BIN::EntryAddition;
using BIN::EntryChange;
using BIN::EntryKey;
using BIN::EntryRemoval;
using BIN::Patch;
using BIN::Placement;
using testing::HasSubstr;

namespace {
// Copies the characters one for one as bytes; a literal passed here ends at its first zero byte,
// because string_view measures it that way.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Sets only the items, so every other field keeps its default; a test that needs a platform sets
// it on the result.
Patch Of(std::vector<BIN::PatchItem> items) {
    Patch patch;
    patch.Items = std::move(items);
    return patch;
}
} // namespace

TEST(PatchJson, EveryItemReadsBackAsWritten) {
    // The items differ in what they fill in: byte edits with an empty "before" or "after", a name
    // outside ASCII, data with the bytes 0, 255 and 128, and removals with and without data. A
    // removal with data needs a length and checksum that fit it, or FromJson refuses the patch;
    // the one without data can carry arbitrary numbers.
    Patch patch = Of(
        {EntryChange{
             {"", "WEAPON", 3}, "NEW", "OTHER", Placement{}, {{0, {1}, {}}, {4, {}, {2, 3}}}, 5},
         EntryAddition{"ÉPÉE", "WEAPON", {0, 255, 128}, {EntryKey{"A", "B", 1}}, 2},
         EntryRemoval{{"X", "Y"}, 12, 0xDEADBEEF, {}, {}},
         // 0x8587D865 is the CRC-32 of "abcde".
         EntryRemoval{{"Z", "Y", 2}, 5, 0x8587D865, Bytes("abcde"), Placement{EntryKey{"X", "Y"}}},
         EntryRemoval{{"Z", "Y", 3}, 5, 0x8587D865, Bytes("abcde"), Placement{}}});
    patch.Platform = "xbox";
    const std::string text = PatchFile::ToJson(patch);
    // The space after the colon makes this depend on the indented layout; a compact dump would not
    // match.
    EXPECT_THAT(text, HasSubstr("\"format\": \"morvane-definitions-patch\""));
    const Patch back = PatchFile::FromJson(text, "mod.json");
    EXPECT_EQ(back.Items, patch.Items);
    EXPECT_EQ(back.Platform, "xbox");
}

// The text is made an item at a time; it is what the whole tree would dump as, and a saved
// file holds it.
TEST(PatchJson, TheTextWrittenPieceByPieceIsTheWholeTreesDump) {
    // No items, one item and several, so that the empty list and the separators between items are
    // both covered; the line feed in "A\nB" has to be escaped in the text.
    const Patch patches[] = {
        Of({}),
        Of({EntryRemoval{{"X", "Y"}, 12, 0xDEADBEEF}}),
        Of({EntryChange{{"", "WEAPON", 3}, "NEW", "OTHER", Placement{}, {{0, {1}, {}}}},
            EntryAddition{"A\nB", "WEAPON", {0, 255, 128}, {EntryKey{"A", "B", 1}}},
            EntryRemoval{{"X", "Y"}, 12, 0xDEADBEEF}}),
    };
    Fixtures::TempDir dir;
    for (const Patch& patch : patches) {
        const std::string text = PatchFile::ToJson(patch);
        // ordered_json keeps the keys in the order they were read. Plain json would sort them, and
        // the dump would differ from the text even when the text is right. dump ends without a
        // line feed, hence the one added.
        EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(2) + "\n", text);
        std::string pieces;
        // Only the joined pieces are compared, so WriteJson is free to split the text anywhere.
        PatchFile::WriteJson(patch, [&](std::string_view piece) { pieces += piece; });
        EXPECT_EQ(pieces, text);
        PatchFile::Save(patch, dir / "mod.json");
        const auto saved = Fixtures::ReadFile(dir / "mod.json");
        EXPECT_EQ(std::string(saved.begin(), saved.end()), text);
        EXPECT_EQ(PatchFile::Load(dir / "mod.json").Items, patch.Items);
    }
}

TEST(PatchJson, ADamagedPatchNamesTheOffsetOfWhatIsWrong) {
    // Leaves the list of changes open; `item` puts one change into it and closes the list and the
    // document.
    const std::string head =
        R"({"format": "morvane-definitions-patch", "version": 1, "changes": [)";
    const auto item = [&](const std::string& json) { return head + json + "]}"; };
    // Each error names the offset of `Marker` in the text: the object at fault.
    struct Case {
        std::string Text;
        // Looked up with find, which takes the first match, so it must not occur earlier in the
        // text. "{" therefore stands for the whole document at offset 0, while a longer marker
        // such as {"name" passes over the objects around it.
        std::string Marker;
        const char* What;
    };
    // Lacks its closing brace so that cases can add fields after it. Closed at once it is a change
    // that changes nothing, and as a marker it finds the start of the item.
    const std::string change = R"({"change": {"name": "A", "definition": "B"})";
    for (
        const auto& [text, marker, what] : std::vector<Case>{
            {"{ not json", "o", "not valid JSON"}, // the byte that the parse stopped at
            {R"({"format": "morvane-definitions-patch", "version": 1e999999, "changes": []})",
             R"(, "changes")", "not valid JSON: [json.exception.out_of_range.406] number overflow"},
            {R"({"format": "morvane-definitions-patch", "version": 1, "changes": [-1e999999]})",
             "]}", "not valid JSON"}, // the byte after the number, where the parse stopped
            {R"({"format": "morvane-definitions-patch", "version": 1, "changes": 1E+999999})", "}",
             "not valid JSON"},
            {R"({"format": "other", "version": 1, "changes": []})", "{", "not a definitions patch"},
            {R"({"format": "morvane-definitions-patch", "version": 3, "changes": []})", "{",
             "unsupported version 3"},
            {item(change + "}"), change, "changes nothing"},
            {item(R"({"change": {"name": "A"}, "newName": "C"})"), R"({"name")",
             "changes[0].change: 'definition' is missing"},
            {item(R"({"add": {"name": "A", "definition": "B", "data": "AB*="}, "after": null})"),
             R"({"name")", "'data' is not base64"},
            {item(R"({"add": {"name": "A\u0000", "definition": "B", "data": ""}, "after": null})"),
             R"({"name")", "zero"},
            {item(R"({"remove": {"name": "A", "definition": "B"}, "length": -1, "crc32": 0})"),
             R"({"remove")", "'length' must be an integer"},
            {item(
                 change +
                 R"(, "data": [{"offset": 4, "before": "AA==", "after": ""}, {"offset": 4, "before": "", "after": ""}]})"),
             R"({"offset": 4, "before": "")", "changes[0].data[1]: overlaps or precedes"},
            {item(R"({"move": {}})"), R"({"move")", "one of 'change', 'add' and 'remove'"},
            {item(R"({"remove": {"name": "A", "definition": "B"}, "length": 5, "crc32": 0, )"
                  R"("data": "YWJjZGU="})"),
             R"({"remove")", "'data' does not have the 'length' and 'crc32' given"},
        }) {
        try {
            PatchFile::FromJson(text, "mod.json");
            // Reached only when the damaged text was accepted. An exception of another type is not
            // caught below and fails the test as well.
            ADD_FAILURE() << text;
        } catch (const CLRCore::FormatError& error) {
            EXPECT_EQ(error.File(), "mod.json");
            // In "{ not json" the first "o" is at offset 3. A marker that is not in the text gives
            // npos, so a mistyped one fails here instead of passing unnoticed.
            EXPECT_EQ(error.Offset(), text.find(marker)) << error.what();
            EXPECT_THAT(error.what(), HasSubstr(what));
        }
    }
}
