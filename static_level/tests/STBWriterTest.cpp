/*
 * Checks that changed levels can be written back to a map archive without disturbing the rest of
 * it. An STBWriter opens an archive, hands out levels, takes changed ones through SetLevel or
 * RemoveLevel and holds them until Update writes into the same file or Save into another. The
 * results are read again through STBFile, a fresh writer or the raw entries, so the writer is not
 * judged by its own memory alone. Comparisons go down to bytes and offsets, because data that is
 * not understood has to survive as well.
 */
#include "CoutCapture.h"

#include <Morvane/BBB.h>
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FormatError.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/StaticMap.h>
#include <Morvane/STB.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>

using namespace Morvane;
using BBB::BBBWriter;
using Fixtures::FloraRecord;
using Fixtures::StaticMap;
using Fixtures::TempDir;
using STB::Flora;
using STB::Level;
using STB::STBWriter;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

/// A record whose every byte matters: the two uninterpreted runs set, a NaN with a payload
/// and a negative zero among the floats.
FloraRecord Marked(std::uint32_t id) {
    // The id goes into three graphics and NS, so records made from different ids differ.
    FloraRecord r;
    r.Graphics = {id, id + 1, id + 2};
    // A NaN is unequal to itself as a float, and the negative zero below equals plain zero, so
    // only a comparison of bytes can tell whether these two survived.
    r.X = std::bit_cast<float>(0x7FC01234u);
    r.Y = -0.0f;
    r.U1 = 0xFFFFFFFEu;
    r.Unused24 = 0xA1B2C3D4u;
    r.RX = 0.1f;
    r.RY = std::bit_cast<float>(0x00000001u); // the smallest subnormal
    r.RZ = -1e30f;
    r.NS = id;
    r.U5 = 255;
    r.Unused60 = 0x0BADF00Du;
    return r;
}

// Goes through the raw bytes instead of the setters, which carries over the uninterpreted runs and
// the exact float patterns too.
Flora FloraOf(const FloraRecord& record) {
    const auto bytes = Fixtures::WriteFloraRecord(record);
    Flora::Record raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    Flora flora;
    flora.SetBytes(raw);
    return flora;
}

// Three levels of four flora each. The middle one has a name of its own and the marked record at
// index 2, and the extra entry stands for data that has nothing to do with levels.
StaticMap ThreeLevels() {
    StaticMap map = Fixtures::SampleStaticMap(3, 4);
    map.Levels[1].Name = "Greywater_Bay";
    map.Levels[1].Block.Flora[2] = Marked(500);
    map.Others.push_back({.Name = "other\\data.bin", .Data = {1, 2, 3, 4, 5}});
    return map;
}

/// The entries of an archive: name -> (offset, data).
std::map<std::string, std::pair<std::uint32_t, std::vector<std::uint8_t>>>
EntriesOf(const std::filesystem::path& path) {
    // The offset is kept beside the data, so an entry that moved counts as changed even if its
    // bytes are equal.
    BBB::BBBFile file;
    file.Open(path);
    std::map<std::string, std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries;
    for (std::int32_t i = 0; i < file.EntryCount(); ++i)
        entries[file.Entries(i).FileName()] = {file.Entries(i).FileOffset(),
                                               file.ExtractData(file.Entries(i))};
    return entries;
}

/// Every level as STBFile reads it, by name.
std::unique_ptr<Level> ReadBack(const std::filesystem::path& path, const std::string& name) {
    // The file is local and closes on return; the level owns its data and outlives it. The capture
    // keeps the dump out of the test output, and an unknown name gives null.
    STB::STBFile file;
    file.Open(path);
    CoutCapture quiet;
    return file.GetLevel(name);
}

// Copies count bytes starting at from; both ends must lie within bytes, which the callers see to.
std::vector<std::uint8_t> Range(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                std::size_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

class STBWriterTest : public testing::Test {
protected:
    std::filesystem::path Write(const StaticMap& map, const char* name = "map.stb") {
        return Fixtures::WriteArchive(m_Dir / name, Fixtures::StaticMapArchive(map));
    }

    /// The level `name` of `path` edited every way: a record changed, one added, one
    /// removed, two swapped.
    static Level Edited(const STBWriter& writer, const std::string& name) {
        // Works on a copy, so the writer knows nothing of the edits until SetLevel. Records A B C
        // D become A B C D N with the added one, A C D N after the removal and C D A N after the
        // move: the count is four again, but the order and the contents differ.
        Level level = *writer.GetLevel(name);
        level.Flora(0).SetX(-7.25f);
        level.AddFlora(FloraOf(Marked(900)));
        level.RemoveFlora(1);
        level.MoveFlora(0, 2);
        return level;
    }

    TempDir m_Dir;
};

TEST_F(STBWriterTest, ReadsTheLevelsAsTheReaderDoesWithTheirFieldsAndEveryByte) {
    const auto path = Write(ThreeLevels());
    const STBWriter writer(path);
    // The names come in table order and in their stored spelling, whereas the lookup below ignores
    // letter case.
    EXPECT_THAT(writer.LevelNames(), ElementsAre("Level_1", "Greywater_Bay", "Level_3"));
    const auto level = writer.GetLevel("GREYWATER_BAY");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(*level, *ReadBack(path, "Greywater_Bay"));
    const auto record = Fixtures::WriteFloraRecord(Marked(500));
    EXPECT_TRUE(std::equal(record.begin(), record.end(), level->Flora(2).Bytes().begin()));
    // The block's bytes ahead of FloraCount, as the fixture wrote them.
    const auto block = Fixtures::WriteLevelBlock(ThreeLevels().Levels[1].Block);
    EXPECT_EQ(Range(level->Block(), 0, block.size()), block);
    EXPECT_EQ(writer.GetLevel("No_Such_Level"), nullptr);
}

TEST_F(STBWriterTest, WritesAChangedLevelAndLeavesEveryOtherByteWhereItWas) {
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "Update" : "Save");
        // Written anew in each round, so Save starts from the original archive and not from the
        // one Update has just changed.
        const auto path = Write(ThreeLevels());
        const auto before = Fixtures::ReadFile(path);
        const auto entriesBefore = EntriesOf(path);
        const auto target = inPlace ? path : m_Dir / "saved.stb";

        STBWriter writer(path);
        // The edits touch only flora, so the bytes ahead of them must come back the same.
        const Level::BlockFields oldFields = writer.GetLevel("Greywater_Bay")->Fields();
        const Level edited = Edited(writer, "Greywater_Bay");
        // Given in lower case on purpose: it has to replace the existing level instead of adding a
        // second one, and the table must keep its own spelling.
        writer.SetLevel("greywater_bay", edited);
        EXPECT_TRUE(writer.Modified());
        if (inPlace)
            writer.Update();
        else
            writer.Save(target);

        const auto read = ReadBack(target, "Greywater_Bay");
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(*read, edited);
        EXPECT_EQ(read->FloraCount(), 4);
        EXPECT_EQ(read->Fields(), oldFields);
        for (const char* other : {"Level_1", "Level_3"})
            EXPECT_EQ(*ReadBack(target, other), *STBWriter(path).GetLevel(other)) << other;

        // Every entry but the table, and so every other level's block, byte for byte at its
        // offset; the spelling of the level's name kept.
        const auto entriesAfter = EntriesOf(target);
        // The table's entry is left out because it has to change: it must point to the newly
        // written block.
        for (const auto& [name, entry] : entriesBefore) {
            if (name != "__STATIC_MAP_COMMON_HEADER__") {
                EXPECT_EQ(entriesAfter.at(name), entry) << name;
            }
        }
        EXPECT_THAT(STBWriter(target).LevelNames(),
                    ElementsAre("Level_1", "Greywater_Bay", "Level_3"));
        if (inPlace) { // appended: every byte but the header's as it was
            const auto after = Fixtures::ReadFile(path);
            // Fatal, since the ranges below need the new file to be at least as long as the old
            // one.
            ASSERT_GT(after.size(), before.size());
            EXPECT_EQ(Range(after, 32, before.size() - 32), Range(before, 32, before.size() - 32));
            EXPECT_FALSE(writer.Modified());
        }
    }
}

TEST_F(STBWriterTest, AddsAndRemovesLevels) {
    const auto path = Write(ThreeLevels());
    STBWriter writer(path);
    Level added;
    Level::BlockFields fields{};
    // Marks the first and the last byte of the fields, so that a shifted or shortened copy would
    // show.
    fields[0] = 0xEE;
    fields[Level::BlockFieldsSize - 1] = 0x11;
    added.SetFields(fields);
    added.AddFlora(FloraOf(Marked(7)));
    writer.SetLevel("Névé_Pass", added);
    EXPECT_TRUE(writer.RemoveLevel("LEVEL_1"));
    // The level is already gone, although nothing has been written yet: lookups and removals see
    // the pending changes.
    EXPECT_FALSE(writer.RemoveLevel("Level_1"));
    EXPECT_EQ(writer.GetLevel("Level_1"), nullptr);
    EXPECT_EQ(*writer.GetLevel("NÉVÉ_PASS"), added); // letter case beyond ASCII ignored
    writer.Update();

    // The remaining levels keep their order, and the added one comes last.
    EXPECT_THAT(STBWriter(path).LevelNames(), ElementsAre("Greywater_Bay", "Level_3", "Névé_Pass"));
    EXPECT_EQ(*ReadBack(path, "névé_pass"), added);
    EXPECT_EQ(ReadBack(path, "Level_1"), nullptr);
}

TEST_F(STBWriterTest, AnUnchangedLevelWritesNothing) {
    const auto path = Write(ThreeLevels());
    const auto before = Fixtures::ReadFile(path);
    const auto time = std::filesystem::last_write_time(path);
    STBWriter writer(path);
    // Hands each level back just as it was read; equal content must not count as a change.
    for (const auto& name : writer.LevelNames())
        writer.SetLevel(name, *writer.GetLevel(name));
    EXPECT_FALSE(writer.Modified());
    writer.Update();
    EXPECT_EQ(Fixtures::ReadFile(path), before);
    // Equal bytes alone would not reveal a rewrite with the same content; the unchanged time does.
    EXPECT_EQ(std::filesystem::last_write_time(path), time);
}

// A name must be convertible to the table's 8-bit text, contain no zero byte and end within 256
// bytes, its closing zero included.
TEST_F(STBWriterTest, RefusesNamesTheTableCannotHoldNamingThemAndChangingNothing) {
    const auto path = Write(ThreeLevels());
    STBWriter writer(path);
    const struct {
        std::string name;
        const char* why;
    } cases[] = {
        {"\xE6\x97\xA5\xE6\x9C\xAC", "8-bit text cannot hold"}, // no 8-bit form
        {"bad\xFF", "not valid UTF-8"},
        {std::string("a\0b", 3), "zero byte"},
        {std::string(256, 'n'), "256 bytes long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            writer.SetLevel(c.name, Level());
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // Compares only the first three bytes of the escaped name, enough to show that the
            // message quotes it.
            EXPECT_THAT(error.what(),
                        HasSubstr("level \"" + BBB::detail::EscapeControls(c.name).substr(0, 3)));
            EXPECT_THAT(error.what(), HasSubstr(c.why));
        }
    }
    writer.SetLevel(std::string(255, 'n'), Level()); // the longest name that fits
    // Three levels from the archive and the one just added: the refused names left nothing behind.
    EXPECT_EQ(writer.LevelNames().size(), 4u);
}

TEST_F(STBWriterTest, LevelsWrittenEarlierStayReadableThroughLaterWritesAndCompaction) {
    const auto path = Write(ThreeLevels());
    std::map<std::string, Level> expected;
    // Level_1 comes twice, so a block that was itself written by an update is replaced again, with
    // another level's update in between. Each round opens a new writer and so builds on what the
    // last one left in the file.
    for (const char* name : {"Level_1", "Greywater_Bay", "Level_1", "Level_3"}) {
        STBWriter writer(path);
        expected[name] = Edited(writer, name);
        writer.SetLevel(name, expected[name]);
        writer.Update(); // the earlier blocks now lie in the table entry's old data
    }
    STBWriter writer(path);
    // The plain compact layout refuses this archive; the discarding one accepts it, and the levels
    // must still be readable from the smaller file.
    EXPECT_THROW(writer.Save(path, nullptr, BBBWriter::Layout::Compact), std::runtime_error);
    writer.Save(m_Dir / "compact.stb", nullptr, BBBWriter::Layout::CompactDiscardingUncovered);
    for (const auto& target : {path, m_Dir / "compact.stb"}) {
        for (const auto& [name, level] : expected)
            EXPECT_EQ(*ReadBack(target, name), level) << target << " " << name;
    }
    EXPECT_LT(std::filesystem::file_size(m_Dir / "compact.stb"), std::filesystem::file_size(path));
}

// A block that starts in the archive header, which every write rewrites, keeps its bytes.
TEST_F(STBWriterTest, ABlockInTheArchiveHeaderReadsTheSameAfterAWrite) {
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "Update" : "Save");
        const auto path = Write(ThreeLevels());
        auto bytes = Fixtures::ReadFile(path);
        const std::uint32_t base = EntriesOf(path).at("__STATIC_MAP_COMMON_HEADER__").first;
        // The table starts with a four-byte count, then come the name, its zero and the offset.
        // For Level_1 that is 4 + 7 + 1, so the offset lies 12 bytes into the table.
        const std::size_t firstOffset = base + 4 + std::strlen("Level_1") + 1;
        // Offsets count from the start of the table's data in 32-bit arithmetic: with a base of
        // 100 the value is 4294967196, and adding 100 gives 0 again.
        const std::uint32_t atStart = 0u - base; // wraps to the archive's first byte
        std::memcpy(&bytes[firstOffset], &atStart, 4);
        // The block now begins at byte 0 of the file, so its count lies right behind the fields;
        // zero keeps the reader from taking archive bytes for flora.
        std::memset(&bytes[Level::BlockFieldsSize], 0, 4); // its FloraCount: none
        Fixtures::WriteFile(path, bytes);

        STBWriter writer(path);
        // This level's fields include the header bytes as they are now. Writing Level_3 changes
        // the header, so the old bytes must be kept elsewhere for Level_1 to read the same.
        const Level before = *writer.GetLevel("Level_1");
        writer.SetLevel("Level_3", Edited(writer, "Level_3"));
        const auto target = inPlace ? path : m_Dir / "saved.stb";
        if (inPlace)
            writer.Update();
        else
            writer.Save(target);
        EXPECT_EQ(*ReadBack(target, "Level_1"), before);
    }
}

TEST_F(STBWriterTest, AFailedWriteLeavesTheArchiveAndTheChangesAsTheyWere) {
    const auto path = Write(ThreeLevels());
    const auto before = Fixtures::ReadFile(path);
    STBWriter writer(path);
    const Level edited = Edited(writer, "Level_3");
    writer.SetLevel("Level_3", edited);
    EXPECT_THROW(writer.Save(m_Dir / "no_such_folder" / "out.stb"),
                 std::filesystem::filesystem_error);
    // Another program's write is refused, not overwritten.
    auto changed = before;
    // Flips one bit and keeps the length, so the size of the file cannot give the change away.
    changed.back() ^= 1;
    Fixtures::WriteFile(path, changed);
    EXPECT_THROW(writer.Update(), CLRCore::FileChangedError);
    EXPECT_EQ(Fixtures::ReadFile(path), changed);
    // The edits stay pending after both failures, and the level can still be read from the writer.
    EXPECT_TRUE(writer.Modified());
    EXPECT_EQ(*writer.GetLevel("Level_3"), edited);
}

TEST_F(STBWriterTest, RefusesAnArchiveWithoutALevelTable) {
    const auto path = Fixtures::WriteArchive(m_Dir / "plain.bbb",
                                             {.Entries = {{.Name = "a.txt", .Data = {1, 2}}}});
    // The constructor itself refuses, whereas STBFile opens such an archive and raises only on the
    // first lookup. The braces matter: with parentheses the statement would declare a variable
    // called path.
    EXPECT_THROW(STBWriter{path}, CLRCore::FormatError);
}

} // namespace
