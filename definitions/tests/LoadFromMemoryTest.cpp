// Loads of the names table and the definitions file from bytes in memory: from an archive's
// extracted entries they equal loads of the same files from disk; the given name stands for
// the file in OriginalFileName and in errors; the bytes are not kept; and a save afterwards
// is not guarded by a file that the load never saw.

#include "Testing.h"

#include <Morvane/BBB/BBBFile.h>
#include <Morvane/BBB/BBBWriter.h>
#include <Morvane/CLRCore/FormatError.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Morvane;
using namespace Morvane::BIN::Testing;
namespace fs = std::filesystem;

namespace {

/// The names table and the definitions file stored in an archive, and the same two files
/// on disk beside it.
struct ArchivedDatabase {
    // Declared first, so the directory exists before the constructor writes into it and is removed
    // after the other members are gone.
    Fixtures::TempDir m_Dir;
    std::vector<std::uint8_t> m_NamesBytes;
    std::vector<std::uint8_t> m_DefsBytes;

    // The bytes are written once and then used for both the loose files and the archive, so a
    // difference between the two loads cannot come from the input. They are kept to compare with
    // later saves.
    explicit ArchivedDatabase(const Fixtures::Database& database)
        : m_NamesBytes(Fixtures::WriteNamesTable(database.Names)),
          m_DefsBytes(Fixtures::WriteDefinitionsFile(database.Definitions)) {
        Fixtures::WriteFile(m_Dir / "names.bin", m_NamesBytes);
        Fixtures::WriteFile(m_Dir / "game.bin", m_DefsBytes);
        BBB::BBBWriter writer;
        // Puts another entry in front, so that the two files are not the first thing in the
        // archive.
        writer.Add("readme.txt", Bytes("ahead of the database"));
        writer.Add("data\\names.bin", m_NamesBytes);
        writer.Add("data\\game.bin", m_DefsBytes);
        writer.Save(m_Dir / "game.bbb");
    }
};

void ExpectSameNames(const BIN::NamesBINFile& loaded, const BIN::NamesBINFile& expected) {
    // Ends this helper when the counts differ, before the loop asks for an entry that is not
    // there. The calling test goes on.
    ASSERT_EQ(loaded.EntryCount(), expected.EntryCount());
    EXPECT_EQ(loaded.IsPC(), expected.IsPC());
    for (std::int32_t i = 0; i < expected.EntryCount(); ++i) {
        const auto got = loaded.Entries(i);
        const auto want = expected.Entries(i);
        EXPECT_EQ(got->Offset(), want->Offset()) << "name " << i;
        EXPECT_EQ(got->Enum(), want->Enum()) << "name " << i;
        EXPECT_EQ(got->Name(), want->Name()) << "name " << i;
    }
}

// Compares the resolved names and definitions and not just the data, so a definitions file bound
// to a wrong names table would show here.
void ExpectSameEntries(const BIN::BINFile& loaded, const BIN::BINFile& expected) {
    ASSERT_EQ(loaded.EntryCount(), expected.EntryCount());
    EXPECT_EQ(loaded.IsXBox(), expected.IsXBox());
    for (std::int32_t i = 0; i < expected.EntryCount(); ++i) {
        const auto got = loaded.Entries(i);
        const auto want = expected.Entries(i);
        EXPECT_EQ(got->ID(), want->ID());
        EXPECT_EQ(got->Name(), want->Name()) << "entry " << i;
        EXPECT_EQ(got->NameEnum(), want->NameEnum()) << "entry " << i;
        EXPECT_EQ(got->Definition(), want->Definition()) << "entry " << i;
        EXPECT_EQ(got->Data(), want->Data()) << "entry " << i;
    }
}

} // namespace

TEST(LoadFromMemory, FilesExtractedFromAnArchiveLoadAsTheyDoFromDisk) {
    for (const bool xbox : {false, true}) {
        SCOPED_TRACE(xbox ? "Xbox" : "PC");
        const ArchivedDatabase archived(
            Fixtures::BuildDatabase(Fixtures::SampleEntries(3000, 7), xbox));
        BBB::BBBFile archive;
        archive.Open(archived.m_Dir / "game.bbb");
        // Added as "data\\names.bin" and asked for in capitals: the archive finds its entries
        // whatever the case of the letters.
        const BBB::BBBEntry* namesEntry = archive.Entries(std::string("DATA\\NAMES.BIN"));
        const BBB::BBBEntry* defsEntry = archive.Entries(std::string("data\\game.bin"));
        ASSERT_NE(namesEntry, nullptr);
        ASSERT_NE(defsEntry, nullptr);

        BIN::NamesBINFile names;
        // The names go first, because the definitions file looks up its offsets in this table
        // while it loads. The extracted bytes are a temporary that is gone after the statement.
        names.Load(archive.ExtractData(*namesEntry), "game.bbb/data/names.bin");
        BIN::BINFile defs(names);
        RecordingSink progress;
        defs.Load(archive.ExtractData(*defsEntry), "game.bbb/data/game.bin", &progress);

        // The load from disk gets a names table of its own, so the two databases share nothing
        // that could hide a difference.
        BIN::NamesBINFile diskNames;
        diskNames.Load(archived.m_Dir / "names.bin");
        BIN::BINFile diskDefs(diskNames);
        RecordingSink diskProgress;
        diskDefs.Load(archived.m_Dir / "game.bin", &diskProgress);

        EXPECT_EQ(names.OriginalFileName(), fs::path("game.bbb/data/names.bin"));
        EXPECT_EQ(defs.OriginalFileName(), fs::path("game.bbb/data/game.bin"));
        ExpectSameNames(names, diskNames);
        ExpectSameEntries(defs, diskDefs);
        // Both loads must report the same steps in the same order, as the source of the bytes
        // makes no difference to the progress.
        EXPECT_EQ(progress.m_Values, diskProgress.m_Values);
        EXPECT_GT(defs.EntryCount(), 2048); // more than one block

        // Saved back, both write the files they were loaded from.
        names.Save(archived.m_Dir / "names-again.bin");
        defs.Save(archived.m_Dir / "game-again.bin");
        EXPECT_EQ(Fixtures::ReadFile(archived.m_Dir / "names-again.bin"), archived.m_NamesBytes);
        // The definitions are compared with a save of the twin loaded from disk, so both sides
        // have gone through the same writer.
        diskDefs.Save(archived.m_Dir / "game-from-disk.bin");
        EXPECT_EQ(Fixtures::ReadFile(archived.m_Dir / "game-again.bin"),
                  Fixtures::ReadFile(archived.m_Dir / "game-from-disk.bin"));
    }
}

TEST(LoadFromMemory, TheEntriesOutliveTheBytesTheyWereLoadedFrom) {
    const auto database = Fixtures::BuildDatabase(Fixtures::SampleEntries(50), false);
    BIN::NamesBINFile names;
    BIN::NamesBINFile expectedNames;
    expectedNames.Load(Fixtures::WriteNamesTable(database.Names), "expected");
    {
        // The buffer is overwritten while it still exists and freed at the end of the block. Had
        // the table kept a view into it, the names would read as 0xEE bytes instead of perhaps
        // still looking right in freed memory.
        auto bytes = Fixtures::WriteNamesTable(database.Names);
        names.Load(bytes, "names.bin");
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xEE});
    }
    ExpectSameNames(names, expectedNames);

    BIN::BINFile defs(names);
    BIN::BINFile expectedDefs(expectedNames);
    expectedDefs.Load(Fixtures::WriteDefinitionsFile(database.Definitions), "expected");
    {
        // The same for the definitions: their data and names must have been copied out by the time
        // Load returns.
        auto bytes = Fixtures::WriteDefinitionsFile(database.Definitions);
        defs.Load(bytes, "game.bin");
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xEE});
    }
    ExpectSameEntries(defs, expectedDefs);
}

TEST(LoadFromMemory, DamagedBytesAreRefusedUnderTheirNameAndChangeNothing) {
    const auto database = Fixtures::BuildDatabase(Fixtures::SampleEntries(40), false);
    const auto namesBytes = Fixtures::WriteNamesTable(database.Names);
    const auto defsBytes = Fixtures::WriteDefinitionsFile(database.Definitions);
    BIN::NamesBINFile names;
    // A good load comes first, so that there is something to keep when the damaged ones fail.
    names.Load(namesBytes, "first names");
    BIN::BINFile defs(names);
    defs.Load(defsBytes, "first defs");

    struct Case {
        const char* what;
        std::function<void()> load;
    };
    // Spans let the cases cut the bytes without copying them. They point into the two vectors
    // above, which have to outlive the cases.
    const std::span<const std::uint8_t> namesSpan(namesBytes);
    const std::span<const std::uint8_t> defsSpan(defsBytes);
    // The first cut leaves 10 of the 20 header bytes of the names table. The cut at 30 leaves one
    // main-table row and 5 bytes of the second, as the rows start at 13 and take 12 each. No bytes
    // at all count as damage too, not as a database without entries.
    const std::vector<Case> cases = {
        {"names table cut inside its header", [&] { names.Load(namesSpan.first(10), "cut"); }},
        {"names table cut inside a name",
         [&] { names.Load(namesSpan.first(namesSpan.size() - 3), "cut"); }},
        {"definitions file cut inside its main table",
         [&] { defs.Load(defsSpan.first(30), "cut"); }},
        {"definitions file cut inside its data",
         [&] { defs.Load(defsSpan.first(defsSpan.size() - 5), "cut"); }},
        {"empty definitions file", [&] { defs.Load(std::span<const std::uint8_t>(), "cut"); }},
    };
    // The cases run one after the other on the same two objects, so the checks after the loop
    // cover what all the failures together left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.load();
            ADD_FAILURE() << "the damaged bytes loaded";
        } catch (const CLRCore::FormatError& error) {
            EXPECT_EQ(error.File(), fs::path("cut"));
            // Searching backwards from position 0 can match only at the start, so the text must
            // begin with the given name.
            EXPECT_EQ(std::string(error.what()).rfind("cut: offset 0x", 0), 0u) << error.what();
        }
    }
    // Only OriginalFileName, set first, follows a failed load.
    EXPECT_EQ(names.EntryCount(), static_cast<std::int32_t>(database.Names.Names.size()));
    EXPECT_EQ(defs.EntryCount(), 40);
    EXPECT_EQ(defs.Entries(0)->ID(), 0);
}

TEST(LoadFromMemory, ASaveAfterwardsIsGuardedByNoFileOnDisk) {
    // Loaded from disk first, then from memory under the same name: the file's identity of
    // the first load no longer stands, and no identity is taken for the name.
    LoadedDatabase db(Fixtures::SampleEntries(20), false);
    const fs::path namesPath = db.m_Dir / "names.bin";
    const fs::path defsPath = db.m_Dir / "defs.bin";
    // The path is only a label here, although a file of that name exists: the table is read from
    // the bytes.
    db.m_Names.Load(Fixtures::ReadFile(namesPath), namesPath);
    db.Defs().Load(Fixtures::ReadFile(defsPath), defsPath);

    // The second round shows that a save does not start the guard either: the files are replaced
    // again after the test's own save, and the next save still goes ahead.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after the load" : "after a save of its own");
        // Another program's save: a new file in the old one's place.
        for (const fs::path& path : {namesPath, defsPath}) {
            Fixtures::WriteFile(path.string() + ".other", Bytes("another program's file"));
            fs::rename(path.string() + ".other", path);
        }
        db.Defs().Entries(0)->SetData(Bytes("mine"));
        // The file now at this path is no names table, so the loads below succeed only if both
        // saves really replaced what the other program left.
        EXPECT_NO_THROW(db.m_Names.Save(namesPath));
        EXPECT_NO_THROW(db.Defs().Save(defsPath));
        BIN::NamesBINFile reloaded;
        reloaded.Load(namesPath);
        // Read back through new objects, so the result comes from the files and not from what the
        // first database holds in memory.
        BIN::BINFile reloadedDefs(reloaded);
        reloadedDefs.Load(defsPath);
        EXPECT_EQ(reloadedDefs.Entries(0)->Data(), Bytes("mine"));
    }
}
