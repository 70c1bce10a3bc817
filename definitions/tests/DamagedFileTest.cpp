/*
 * Loads broken or oversized definitions files and checks that they are refused with an error that
 * tells the file, the offset and the cause, while entries loaded before stay in place. The first
 * part damages a healthy four-entry database in one way at a time, from a table of recipes and
 * expected messages. The second builds files that are small on disk but large once unpacked, and
 * tests the limit on that growth, set by hand and by default. The last test checks that ordinary
 * data still load under the default.
 */
#include "Testing.h"

#include <Morvane/CLRCore/FormatError.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace Morvane;
using namespace Morvane::BIN::Testing;
using BIN::BINFile;
using BIN::NamesBINFile;
using Fixtures::DefinitionsFile;
using Fixtures::NamesTable;
using Fixtures::TempDir;
using testing::HasSubstr;

namespace {

// Two blocks of two PC entries over a table of "DEF", "one", "two".
Fixtures::Database Healthy() {
    // Entries 1 and 3 share the name "two", and the refusal test expects a lookup by that name to
    // give the later one. Entry 2 opens block 1.
    return Fixtures::BuildDatabase({{"one", "DEF", Bytes("1111")},
                                    {"two", "DEF", Bytes("22")},
                                    {"one", "DEF", std::vector<std::uint8_t>(32760, 3)},
                                    {"two", "DEF", Bytes("4")}},
                                   false);
}

// One case: `bytes` builds the file when the case is run, and `message` is the part of the error
// text that ties the refusal to the intended check.
struct Damage {
    const char* what;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* message;
};

// The compressed form of block `b` of `file` as written.
std::vector<std::uint8_t> Compressed(const DefinitionsFile& file, std::size_t b) {
    return file.Compressor(Fixtures::BlockBytes(file.Blocks[b], false));
}

// Block `b`'s compressed form with `more` after it.
std::vector<std::uint8_t> Followed(const DefinitionsFile& file, std::size_t b,
                                   const std::vector<std::uint8_t>& more) {
    auto bytes = Compressed(file, b);
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

std::vector<std::uint8_t> Written(const std::function<void(DefinitionsFile&)>& change) {
    auto database = Healthy();
    change(database.Definitions);
    return Fixtures::WriteDefinitionsFile(database.Definitions);
}

// The first `size` bytes of the healthy file. The sizes used follow its layout: 13 bytes up to the
// end of the entry count, 12 for each main-table row, 4 for the row count and 8 for each block
// row. So 13 + 12 * 3 = 49 drops the last of four rows, and 13 + 12 * 4 + 4 + 8 * 3 + 2 = 91 ends
// two bytes into the data area size.
std::vector<std::uint8_t> Cut(std::size_t size) {
    auto bytes = Fixtures::WriteDefinitionsFile(Healthy().Definitions);
    bytes.resize(size);
    return bytes;
}

const std::vector<Damage>& Damages() {
    // The entry count of 0x40000000 at 12 bytes a row makes 0x300000000 bytes, whose low 32 bits
    // are 0: a size computed in 32 bits would seem to fit.
    static const std::vector<Damage> damages = {
        {"shorter than its header", [] { return Cut(8); }, "definitions file header"},
        {"no entry count", [] { return Cut(11); }, "entry count"},
        {"main table past the end", [] { return Cut(13 + 12 * 3); }, "main table of 4 entries"},
        {"entry count past the end",
         [] { return Written([](auto& f) { f.EntryCount = 0x40000000; }); },
         "main table of 1073741824 entries"},
        {"block table past the end",
         [] { return Written([](auto& f) { f.RowCount = 0x7FFFFFFF; }); }, "block table of"},
        {"block table without rows", [] { return Written([](auto& f) { f.RowCount = 0; }); },
         "no rows"},
        {"no data area size", [] { return Cut(13 + 12 * 4 + 4 + 8 * 3 + 2); }, "data area size"},
        {"block offset past the data area",
         [] { return Written([](auto& f) {
                  // A row holds a block's first entry and its offset in the data area; the closing
                  // row holds the entry count and the end of the last block. Two blocks therefore
                  // take three rows.
                  f.Rows = {{{0, 0}, {2, 9999999}, {4, 10000000}}};
              }); },
         "lies outside the data area"},
        {"block offsets going back",
         [] { return Written([](auto& f) {
                  f.Rows = {{{0, 20}, {2, 10}, {4, 30}}};
              }); },
         "before the block ahead"},
        {"first block not at entry 0",
         [] { return Written([](auto& f) {
                  f.Rows = {{{1, 0}, {2, 10}, {4, 30}}};
              }); },
         "not at entry 0"},
        {"block past the entry count",
         [] { return Written([](auto& f) {
                  f.Rows = {{{0, 0}, {7, 10}, {4, 30}}};
              }); },
         "outside entries"},
        {"closing row short of the entries",
         [] { return Written([](auto& f) {
                  // Block 1 would end before entry 3, leaving that entry in no block.
                  f.Rows = {{{0, 0}, {2, 10}, {3, 30}}};
              }); },
         "not the entry count 4"},
        {"a block that does not decompress",
         [] {
             // The low four bits of a zlib stream's first byte must be 8, for deflate, so 0x55
             // already fails in the header.
             return Written(
                 [](auto& f) { f.Blocks[1].Compressed = std::vector<std::uint8_t>(40, 0x55); });
         },
         "block 1 of 40 compressed bytes does not decompress"},
        {"a block with garbage after its stream",
         [] {
             return Written([](auto& f) { f.Blocks[1].Compressed = Followed(f, 1, {0, 1, 2}); });
         },
         "compressed bytes does not decompress: ZLib::Uncompress: 3 bytes follow the end of "
         "the zlib stream"},
        {"a block of two streams",
         [] {
             // What follows is a valid stream itself, so it has to be refused for being there and
             // not for its content.
             return Written(
                 [](auto& f) { f.Blocks[1].Compressed = Followed(f, 1, Compressed(f, 1)); });
         },
         "bytes follow the end of the zlib stream"},
        {"a block with a wrong checksum",
         [] {
             return Written([](auto& f) {
                 auto bytes = Compressed(f, 1);
                 // A zlib stream ends with the Adler-32 checksum of its data, so flipping a bit of
                 // the last byte leaves the data intact and makes only the check fail.
                 bytes.back() ^= 1;
                 f.Blocks[1].Compressed = bytes;
             });
         },
         "compressed bytes does not decompress: ZLib::Uncompress: wrong checksum"},
        {"a block that expands past 65536 bytes",
         [] {
             return Written([](auto& f) {
                 f.Blocks[0].Compressed =
                     Fixtures::LevelCompressor(1)(std::vector<std::uint8_t>(65537, 0));
             });
         },
         "block 0"},
        {"an offset table longer than its block",
         [] {
             return Written([](auto& f) {
                 // Two entries need 2 * 2 = 4 bytes of offsets, and this block unpacks to 3.
                 f.Blocks[0].Compressed =
                     Fixtures::LevelCompressor(1)(std::vector<std::uint8_t>(3, 0));
             });
         },
         "offset table of 2 entries runs past the block"},
        {"a record offset past its block",
         [] { return Written([](auto& f) {
                  // Entry 0 rightly starts at 4, just after the offset table, but it ends where
                  // entry 1 starts, and that is set far past the block.
                  f.Blocks[0].Offsets = {{4, 60000}};
              }); },
         "the record of entry 0 runs from 4 to 60000"},
        {"record offsets going back",
         [] { return Written([](auto& f) {
                  f.Blocks[1].Offsets = {{9, 5}};
              }); },
         "the record of entry 2 runs from 9 to 5"},
        {"a definition offset the names table lacks",
         [] { return Written([](auto& f) { f.Blocks[1].Entries[1].DefinitionOffset = 5; }); },
         "entry 3: definition offset 5 is not in the names table"},
        {"an Xbox name without its zero",
         [] {
             return Written([](auto& f) {
                 f.SetXBox(true);
                 // Entry 0's record is the single byte from 4 to 5, filled by the x of its name,
                 // so no zero can lie inside it.
                 f.Blocks[0].Offsets = {{4, 5}};
                 f.Blocks[0].Entries[0].Name = "x";
                 f.Blocks[0].Entries[0].Data = {};
                 f.Blocks[0].Entries[1].Name = "";
                 f.Blocks[0].Entries[1].Data = {};
             });
         },
         "the name of entry 0 has no terminating zero"},
    };
    return damages;
}

} // namespace

TEST(BINFile, ADamagedFileIsRefusedAndTheLoadedOneKept) {
    const auto healthy = Healthy();
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.what);
        LoadedDatabase loaded(healthy);
        BINFile& defs = loaded.Defs();
        const auto kept = defs.Entries(2);
        const auto path = Fixtures::WriteFile(loaded.m_Dir / "bad.bin", damage.bytes());
        try {
            defs.Load(path);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(path.string() + ": offset 0x"));
            EXPECT_THAT(error.what(), HasSubstr(damage.message));
        }
        // The file name follows even a refused load, while the entries, their IDs and the platform
        // stay those of the healthy file.
        EXPECT_EQ(defs.OriginalFileName(), path);
        ASSERT_EQ(defs.EntryCount(), 4);
        EXPECT_EQ(defs.Entries(2), kept);
        EXPECT_EQ(kept->ID(), 2);
        EXPECT_FALSE(defs.IsXBox());
        EXPECT_EQ(defs.GetEntryByName("two"), defs.Entries(3));
    }
}

TEST(BINFile, AMissingFileRaisesAFileError) {
    TempDir dir;
    NamesBINFile names;
    BINFile defs(names);
    EXPECT_THROW(defs.Load(dir / "missing.bin"), std::filesystem::filesystem_error);
    EXPECT_EQ(defs.OriginalFileName(), dir / "missing.bin");
}

namespace {

// `count` blocks of one PC entry each (its main-table row that of `row`) whose data are
// 60000 zero bytes: a few dozen bytes each in the file, 60002 once decompressed. The blocks
// share one compressed form.
DefinitionsFile ZeroBlocks(std::size_t count, Fixtures::DefinitionRecord row) {
    // `row` keeps the healthy entry's definition and name offsets, so the file loads over the
    // names table already there; only the data are replaced.
    row.Data.assign(60000, 0);
    Fixtures::DefinitionBlock block{.Entries = {row}};
    // This has to come before the data are cleared, being made from them. Clearing them spares the
    // copies: 1200 blocks would hold 72 MB.
    block.Compressed = Fixtures::LevelCompressor(9)(Fixtures::BlockBytes(block, false));
    block.Entries[0].Data.clear(); // not written: the compressed form stands in for it
    DefinitionsFile file;
    file.Blocks.assign(count, block);
    return file;
}

// Where the compressed bytes of block `b` of ZeroBlocks(count) start.
std::uint64_t ZeroBlockAt(const DefinitionsFile& file, std::size_t b) {
    const std::size_t count = file.Blocks.size();
    // The 21 bytes are the 13 before the main table, 4 of row count and 4 of data area size. With
    // one entry a block, `count` main-table rows of 12 bytes follow, and `count` + 1 block rows of
    // 8, the last being the closing one. The blocks are equally long, so block `b` starts `b`
    // lengths into the data area.
    return 21 + 12 * count + 8 * (count + 1) + b * file.Blocks[0].Compressed->size();
}

} // namespace

TEST(BINFile, ALoadStopsAtItsExpansionLimitAndKeepsTheLoadedFile) {
    LoadedDatabase loaded(Healthy());
    BINFile& defs = loaded.Defs();
    const auto kept = defs.Entries(2);
    const auto bomb = ZeroBlocks(40, Healthy().Definitions.Blocks[0].Entries[0]);
    const auto path = Fixtures::WriteDefinitionsFile(loaded.m_Dir / "bomb.bin", bomb);
    ASSERT_LT(std::filesystem::file_size(path), 40u * 200); // 40 * 60002 bytes unpacked

    EXPECT_EQ(defs.ExpansionLimit(), 0u);
    // 17 blocks take 1020034 bytes and 18 would take 1080036, so the block at position 17 is the
    // first that does not fit. The 29966 bytes between leave room for what else a load counts.
    defs.SetExpansionLimit(1050000); // 17.5 blocks
    EXPECT_EQ(defs.ExpansionLimit(), 1050000u);
    try {
        defs.Load(path);
        ADD_FAILURE() << "no error";
    } catch (const CLRCore::FormatError& error) {
        EXPECT_EQ(error.File(), path);
        EXPECT_EQ(error.Offset(), ZeroBlockAt(bomb, 17)); // the block that passes the limit
        EXPECT_THAT(error.what(), HasSubstr(path.string() + ": offset 0x"));
        EXPECT_THAT(error.what(), HasSubstr("block 17: "));
        EXPECT_THAT(error.what(), HasSubstr("1050000 bytes"));
    }
    ASSERT_EQ(defs.EntryCount(), 4);
    EXPECT_EQ(defs.Entries(2), kept);
    EXPECT_EQ(kept->ID(), 2);

    defs.SetExpansionLimit(0); // the default admits the 2.4 MB of a file this small
    defs.Load(path);
    ASSERT_EQ(defs.EntryCount(), 40);
    EXPECT_EQ(defs.Entries(39)->Data(), std::vector<std::uint8_t>(60000, 0));
}

// Each entry holds its own name: a short file can name one long name many times.
TEST(BINFile, EntriesCountTheirNamesTowardsTheLimit) {
    TempDir dir;
    NamesTable table;
    const auto definition = table.Add("DEF");
    const auto name = table.Add(std::string(10000, 'N'));
    DefinitionsFile file;
    file.Blocks.resize(1);
    file.Blocks[0].Entries.assign(200, {.DefinitionOffset = definition, .NameRef = name});
    NamesBINFile names;
    names.Load(Fixtures::WriteNamesTable(dir / "names.bin", table));
    BINFile defs(names);
    // 1048576 / 10000 is 104.8, so if names alone counted, entry 104 would be the first refused,
    // which gives the upper bound below. The lower bound allows each entry about 1500 bytes
    // besides its name.
    defs.SetExpansionLimit(1 << 20); // a hundred names, less what the entries take besides
    const auto path = Fixtures::WriteDefinitionsFile(dir / "defs.bin", file);
    try {
        defs.Load(path);
        ADD_FAILURE() << "no error";
    } catch (const CLRCore::FormatError& error) {
        // The main table starts at byte 13, so a remainder of 0 means that the offset is the start
        // of a row, and the quotient is the entry's position.
        ASSERT_EQ((error.Offset() - 13) % 12, 0u); // the main-table row of the entry
        const std::uint64_t entry = (error.Offset() - 13) / 12;
        EXPECT_GT(entry, 90u);
        EXPECT_LT(entry, 105u);
        EXPECT_THAT(error.what(), HasSubstr("entry " + std::to_string(entry) + ": "));
        EXPECT_THAT(error.what(), HasSubstr("1048576 bytes"));
    }
    // Nothing was loaded before, so a refused load must leave no entries, not those read up to the
    // limit.
    EXPECT_EQ(defs.EntryCount(), 0);
    defs.SetExpansionLimit(4 << 20);
    defs.Load(path);
    EXPECT_EQ(defs.EntryCount(), 200);
}

TEST(BINFile, TheDefaultLimitRefusesAFileThatExpandsAHundredfold) {
    LoadedDatabase loaded(Healthy());
    // 1200 blocks of 60002 bytes pass the 64 MiB that a file of this size may take.
    const auto bomb = ZeroBlocks(1200, Healthy().Definitions.Blocks[0].Entries[0]);
    const auto path = Fixtures::WriteDefinitionsFile(loaded.m_Dir / "bomb.bin", bomb);
    // Makes sure that the floor decides here: the factor times the size of so small a file stays
    // below it.
    ASSERT_LT(std::filesystem::file_size(path) * BINFile::ExpansionFactor,
              std::uint64_t{BINFile::MinExpansionLimit});
    try {
        loaded.Defs().Load(path);
        ADD_FAILURE() << "no error";
    } catch (const CLRCore::FormatError& error) {
        // Refused at a block, before 1118 of them (what 64 MiB holds) were unpacked.
        const std::uint64_t compressed = bomb.Blocks[0].Compressed->size();
        ASSERT_GE(error.Offset(), ZeroBlockAt(bomb, 0));
        ASSERT_EQ((error.Offset() - ZeroBlockAt(bomb, 0)) % compressed, 0u);
        const std::uint64_t block = (error.Offset() - ZeroBlockAt(bomb, 0)) / compressed;
        // 67108864 / 60002 is 1118.4, so block 1118 would be the first refused if unpacked bytes
        // alone counted. A position of at most 1117 shows that something else counts too, and one
        // above 1100 that it stays within about 1 MB.
        EXPECT_GT(block, 1100u);
        EXPECT_LE(block, 1117u);
        EXPECT_THAT(error.what(), HasSubstr("block " + std::to_string(block) + ": "));
        EXPECT_THAT(error.what(), HasSubstr(std::to_string(BINFile::MinExpansionLimit)));
    }
    EXPECT_EQ(loaded.Defs().EntryCount(), 4);
}

// Records of real databases compress 2 to 10 times: with a limit of ExpansionFactor times
// the file's size alone, without the floor that small files get, they load with room.
TEST(BINFile, TheDefaultLimitAdmitsARealDatabase) {
    auto entries = Fixtures::SampleEntries(3000, 7); // compress about 2 times
    auto compressible = entries;                     // about 10 times
    // Repeats the first 64 bytes of a record through the rest of it. The index i % 64 stays in the
    // part that the loop leaves alone, and records of up to 64 bytes do not change.
    for (auto& entry : compressible)
        for (std::size_t i = 64; i < entry.Data.size(); ++i)
            entry.Data[i] = entry.Data[i % 64];
    for (const auto* sample : {&entries, &compressible})
        for (const bool xbox : {false, true}) {
            SCOPED_TRACE(xbox ? "xbox" : "pc");
            const auto database = Fixtures::BuildDatabase(*sample, xbox);
            TempDir dir;
            NamesBINFile names;
            names.Load(Fixtures::WriteNamesTable(dir / "names.bin", database.Names));
            const auto path =
                Fixtures::WriteDefinitionsFile(dir / "defs.bin", database.Definitions);
            BINFile defs(names);
            defs.Load(path); // the default
            EXPECT_EQ(defs.EntryCount(), 3000);
            // A fifth of the factor still admits it.
            defs.SetExpansionLimit(std::filesystem::file_size(path) * BINFile::ExpansionFactor / 5);
            defs.Load(path);
            EXPECT_EQ(defs.EntryCount(), 3000);
        }
}
