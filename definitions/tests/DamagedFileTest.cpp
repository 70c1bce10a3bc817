#include "Testing.h"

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
    return Fixtures::BuildDatabase({{"one", "DEF", Bytes("1111")},
                                    {"two", "DEF", Bytes("22")},
                                    {"one", "DEF", std::vector<std::uint8_t>(32760, 3)},
                                    {"two", "DEF", Bytes("4")}},
                                   false);
}

struct Damage {
    const char* what;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* message;
};

std::vector<std::uint8_t> Written(const std::function<void(DefinitionsFile&)>& change) {
    auto database = Healthy();
    change(database.Definitions);
    return Fixtures::WriteDefinitionsFile(database.Definitions);
}

std::vector<std::uint8_t> Cut(std::size_t size) {
    auto bytes = Fixtures::WriteDefinitionsFile(Healthy().Definitions);
    bytes.resize(size);
    return bytes;
}

const std::vector<Damage>& Damages() {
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
                  f.Rows = {{{0, 0}, {2, 10}, {3, 30}}};
              }); },
         "not the entry count 4"},
        {"a block that does not decompress",
         [] {
             return Written(
                 [](auto& f) { f.Blocks[1].Compressed = std::vector<std::uint8_t>(40, 0x55); });
         },
         "block 1 of 40 compressed bytes does not decompress"},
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
                 f.Blocks[0].Compressed =
                     Fixtures::LevelCompressor(1)(std::vector<std::uint8_t>(3, 0));
             });
         },
         "offset table of 2 entries runs past the block"},
        {"a record offset past its block",
         [] { return Written([](auto& f) {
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
