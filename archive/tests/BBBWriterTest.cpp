/*
 * Tests how BBBWriter makes and changes archives. A writer starts empty or from an existing
 * archive, collects changes through Add, Remove and RemoveAt, and writes them with Save to a path,
 * with Update into its source, or with BeginSave, whose PendingSave lets several threads copy
 * files before Commit. The helpers read results back through BBBFile or as raw bytes, so that both
 * the contents and the bytes that readers skip can be compared. Much of the file covers what must
 * survive a change or a failure: kept records, data offsets and the old target file.
 */
#include <Morvane/BBB.h>
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FormatError.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/ByteWriter.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/StaticMap.h>
#include <Morvane/STB.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <thread>

using namespace Morvane;
using BBB::BBBFile;
using BBB::BBBWriter;
using Fixtures::Archive;
using Fixtures::ArchiveEntry;
using Fixtures::TempDir;
using testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {
Bytes B(std::string_view text) {
    return {text.begin(), text.end()};
}

// Copies instead of casting the pointer, since fields after a name of odd length are not aligned.
// The caller must make sure that four bytes exist at the offset.
std::uint32_t U32At(const Bytes& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

/// Every entry of the archive at `path` as BBBFile reads it: (name, data), in order.
std::vector<std::pair<std::string, Bytes>> Contents(const fs::path& path) {
    // ExtractData raises for an entry whose data pass the end, so comparing Contents also shows
    // that the entries can be read, not just listed.
    BBBFile file;
    file.Open(path);
    std::vector<std::pair<std::string, Bytes>> entries;
    for (std::int32_t i = 0; i < file.EntryCount(); ++i)
        entries.emplace_back(file.Entries(i).FileName(), file.ExtractData(file.Entries(i)));
    return entries;
}

/// The raw records of an archive's directory, each with FileSize and FileOffset zeroed.
std::vector<Bytes> RecordsWithoutPlace(const Bytes& archive) {
    // Byte 28 of the header holds the directory's offset and byte 24 the number of records; the
    // first record follows the 12-byte dev header.
    std::size_t at = U32At(archive, 28) + 12;
    std::vector<Bytes> records;
    for (std::uint32_t i = 0; i < U32At(archive, 24); ++i) {
        const std::size_t start = at;
        // Walks one record by its own lengths: 28 fixed bytes and the name, 8 uninterpreted bytes,
        // then dev name and extra block, both with a length in front. For "textures\Stone.dds" in
        // RichArchive that is 28 + 18 + 8 + 4 + 16 + 4 + 0 = 78 bytes.
        at += 28 + U32At(archive, at + 24);
        at += 8;
        at += 4 + U32At(archive, at);
        at += 4 + U32At(archive, at);
        Bytes record(archive.begin() + static_cast<std::ptrdiff_t>(start),
                     archive.begin() + static_cast<std::ptrdiff_t>(at));
        // FileSize is at byte 12 and FileOffset at 16. Both may change when data are replaced or
        // moved, so they are blanked and the rest can be compared byte for byte.
        std::fill_n(record.begin() + 12, 8, 0);
        records.push_back(std::move(record));
    }
    return records;
}

// Collects the reported values in order, for the checks that progress rises and ends at 1.
class RecordingSink : public CLRCore::ProgressInterface {
public:
    std::vector<float> m_Values;

protected:
    void SetValue(float value) override { m_Values.push_back(value); }
};

/// An archive whose records hold everything a reader skips: dev names, extra blocks, the
/// dropped values and the uninterpreted bytes.
Archive RichArchive() {
    // The data lie back to back from byte 32: "stone" at 32, "whoosh" at 37, the empty entry and
    // "summer" at 43, and the directory at 49. Several expected numbers below follow from these
    // offsets.
    Archive archive;
    archive.BlockSize = 4096;
    archive.ProgressSteps = 77;
    archive.Entries = {
        {.Name = "textures\\Stone.dds", .Data = B("stone"), .DevName = "d:\\art\\stone.psd"},
        {.Name = "sounds/wind.wav", .Data = B("whoosh"), .Extra = {1, 2, 3, 4, 5}},
        {.Name = "empty.txt"},
        {.Name = "\xC9t\xE9.txt", .Data = B("summer"), .DevName = "x", .Extra = {9}},
    };
    return archive;
}
} // namespace

TEST(BBBWriter, WritesANewArchiveWithZerosInEveryUninterpretedByte) {
    TempDir dir;
    BBBWriter writer;
    EXPECT_EQ(writer.BlockSize(), 65536u);
    writer.Add("a\\one.txt", B("first"));
    // Five bytes in UTF-8, stored as three in the archive's 8-bit text, so the NameLength expected
    // below is 3.
    writer.Add("\u00E9t\u00E9", B("22"));
    writer.Save(dir / "new.bbb");

    Fixtures::ByteWriter expected;
    // The header is 16 zero bytes, BlockSize, ProgressSteps, the entry count and the directory's
    // offset, here 32 + 5 + 2 = 39. A new archive gets its entry count as ProgressSteps, 2 here
    // and 0 for the empty one.
    expected.Fill(16).U32(65536).I32(2).U32(2).U32(32 + 5 + 2);
    expected.Text("first").Text("22");
    expected.Fill(12); // dev header
    // After 12 zero bytes come FileSize and FileOffset, so the first record says 5 bytes at 32 and
    // the second 2 bytes at 37. The two zeros at the end are the lengths of an absent dev name and
    // an absent extra block.
    expected.Fill(12).U32(5).U32(32).Fill(4).U32(9).Text("a\\one.txt").Fill(8).U32(0).U32(0);
    expected.Fill(12).U32(2).U32(37).Fill(4).U32(3).Text("\xE9t\xE9").Fill(8).U32(0).U32(0);
    EXPECT_EQ(Fixtures::ReadFile(dir / "new.bbb"), expected.Get());

    BBBWriter empty;
    empty.SetBlockSize(512);
    empty.Save(dir / "empty.bbb");
    Fixtures::ByteWriter header;
    // With no data the directory begins right after the header, at 32, and consists of its dev
    // header alone, which makes a file of 44 bytes.
    header.Fill(16).U32(512).I32(0).U32(0).U32(32).Fill(12);
    EXPECT_EQ(Fixtures::ReadFile(dir / "empty.bbb"), header.Get());
    EXPECT_THROW(empty.SetBlockSize(0), std::invalid_argument);
}

TEST(BBBWriter, AddsFromFilesAndMemoryAndReplacesByNameWithLetterCaseIgnored) {
    TempDir dir;
    const auto file = Fixtures::WriteFile(dir / "big.bin", Bytes(300000, 0x5A));
    BBBWriter writer;
    writer.Add("Data\\Big.bin", file);
    writer.Add("small", B("s"));
    // Replaces the data of entry 1 and adds nothing. The entry keeps its place and its first
    // spelling, which is why the saved name is "small".
    writer.Add("SMALL", B("replaced"));
    writer.Add("gone", B("x"));
    writer.Add("GONE", B("y"));
    EXPECT_EQ(writer.EntryCount(), 3);
    EXPECT_EQ(writer.Find("data/big.bin"), 0); // slash direction does not matter
    EXPECT_EQ(writer.Find("DATA\\BIG.BIN"), 0);
    EXPECT_TRUE(writer.Remove("Gone"));
    // Removing a name that is absent reports false instead of raising.
    EXPECT_FALSE(writer.Remove("gone"));
    EXPECT_EQ(writer.EntrySize(1), 8u);
    // Two entries remain after the removal, so index 2, valid a moment ago, is now out of range.
    EXPECT_THROW(writer.EntryName(2), std::out_of_range);
    writer.Save(dir / "a.bbb");
    EXPECT_EQ(Contents(dir / "a.bbb"),
              (std::vector<std::pair<std::string, Bytes>>{{"Data\\Big.bin", Bytes(300000, 0x5A)},
                                                          {"small", B("replaced")}}));
}

TEST(BBBWriter, RefusesNamesAndFilesThatCannotBeStored) {
    TempDir dir;
    // In order: empty, holding a zero byte, two with control characters, one whose characters have
    // no 8-bit form, and one that is not valid UTF-8.
    const std::vector<std::string> names = {
        "", std::string("a\0b", 3), "tab\there", "del\x7F", "\u65E5\u672C.txt", "\xFF\xFE",
    };
    BBBWriter writer;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_THROW(writer.Add(name, B("x")), std::invalid_argument);
        // The path is a folder, which would raise filesystem_error by itself. Getting
        // invalid_argument shows that the name is checked before the file.
        EXPECT_THROW(writer.Add(name, dir.Path()), std::invalid_argument);
    }
    EXPECT_THROW(writer.Add("missing", dir / "missing.bin"), fs::filesystem_error);
    EXPECT_THROW(writer.Add("folder", dir.Path()), fs::filesystem_error);
    // A refused Add leaves no half-made entry behind.
    EXPECT_EQ(writer.EntryCount(), 0);
}

// Files checked on other threads and added in order on one make the archive that Add of the
// names and files makes, replacing by name alike; the checks refuse what Add refuses.
TEST(BBBWriter, FilesCheckedAheadOnOtherThreadsAddAsTheirNamesAndFilesDo) {
    TempDir dir;
    std::vector<std::pair<std::string, fs::path>> files;
    // Sizes run from 0 to 39 * 37 = 1443 bytes, so an empty file is among them.
    for (int i = 0; i < 40; ++i)
        files.emplace_back(
            "data\\f" + std::to_string(i) + ".bin",
            Fixtures::WriteFile(dir / ("f" + std::to_string(i)),
                                Bytes(static_cast<std::size_t>(i * 37), 'a' + i % 26)));
    files.emplace_back("DATA/F7.BIN", files[3].second); // replaces the data of data\f7.bin
    // Sized before the threads start, so that each thread fills its own elements and the vector
    // does not move under them. The optional gives an empty slot in which emplace builds the
    // checked file.
    std::vector<std::optional<BBBWriter::CheckedFile>> checked(files.size());
    {
        // Joined by hand: libc++ 14 has no std::jthread.
        std::vector<std::thread> threads;
        // Thread `part` takes the indexes part, part + 4, part + 8 and so on. No index belongs to
        // two threads, so no lock is needed; the joins below must finish before the results are
        // read.
        for (std::size_t part = 0; part < 4; ++part)
            threads.emplace_back([&, part] {
                for (std::size_t i = part; i < files.size(); i += 4)
                    checked[i].emplace(files[i].first, files[i].second);
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    // The adds run on one thread in list order, because order decides the result: DATA/F7.BIN has
    // to come after data\f7.bin to replace it.
    BBBWriter ahead;
    BBBWriter plain;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(checked[i]->Size(), fs::file_size(files[i].second));
        ahead.Add(std::move(*checked[i]));
        plain.Add(files[i].first, files[i].second);
    }
    ahead.Save(dir / "ahead.bbb");
    plain.Save(dir / "plain.bbb");
    EXPECT_EQ(Fixtures::ReadFile(dir / "ahead.bbb"), Fixtures::ReadFile(dir / "plain.bbb"));
    // 41 adds, one of them a replacement.
    EXPECT_EQ(ahead.EntryCount(), 40);

    // Bad name and missing file at once: the name is reported, as with Add.
    EXPECT_THROW(BBBWriter::CheckedFile("tab\there", dir / "missing"), std::invalid_argument);
    EXPECT_THROW(BBBWriter::CheckedFile("missing", dir / "missing"), fs::filesystem_error);
    EXPECT_THROW(BBBWriter::CheckedFile("folder", dir.Path()), fs::filesystem_error);
    // A file that changes after its check is refused at the save, as after Add.
    BBBWriter changed;
    changed.Add(BBBWriter::CheckedFile("f1", files[1].second));
    // f1 held 37 bytes when it was checked and holds 38 now.
    Fixtures::WriteFile(files[1].second, B("longer than it was when it was checked"));
    EXPECT_THROW(changed.Save(dir / "changed.bbb"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "changed.bbb"));
}

// Two names of one file, as extraction sees them: Add replaces the entry in place under its
// first spelling, Find finds it and Remove removes it.
TEST(BBBWriter, NamesOfOneFileAsExtractionComparesThemAreOneEntry) {
    struct Case {
        const char* stored;
        const char* other;
    };
    // The pairs differ in slash direction, in letter case, in the case of accented letters, and in
    // "." and ".." parts, which are resolved first: "a/x/../b.txt" is the file a/b.txt.
    const std::vector<Case> cases = {
        {"sounds/ambient/harbour_gulls.wav", "sounds\\ambient\\harbour_gulls.wav"},
        {"Sounds\\Ambient\\Gulls.WAV", "sounds/ambient/gulls.wav"},
        {"\u00C9t\u00E9/a.txt", "\u00E9T\u00C9\\A.TXT"},
        {"a/./b.txt", "a/b.txt"},
        {"a/x/../b.txt", "a\\b.txt"},
    };
    TempDir dir;
    for (const auto& [stored, other] : cases) {
        SCOPED_TRACE(stored);
        {
            BBBWriter writer;
            // An entry in front makes the expected index 1, so a lookup that gave 0 by default
            // would be noticed.
            writer.Add("first", B("1"));
            writer.Add(stored, B("old"));
            writer.Save(dir / "a.bbb");
        }
        BBBWriter writer(dir / "a.bbb");
        EXPECT_EQ(writer.Find(other), 1);
        writer.Add(other, B("edited"));
        ASSERT_EQ(writer.EntryCount(), 2);
        // The first spelling stays, so an edit under another spelling does not rename what the
        // archive already holds.
        EXPECT_EQ(writer.EntryName(1), stored);
        writer.Update();
        EXPECT_EQ(Contents(dir / "a.bbb"), (std::vector<std::pair<std::string, Bytes>>{
                                               {"first", B("1")}, {stored, B("edited")}}));
        // Update has been written by now; this removal stays in the writer and just shows that the
        // other spelling finds the entry.
        EXPECT_TRUE(writer.Remove(other));
        EXPECT_EQ(writer.EntryCount(), 1);
        EXPECT_EQ(writer.Find(stored), -1);
    }
}

// Older writers stored two entries for one file, which extraction refuses: an Add of that
// file leaves one, RemoveAt keeps the one the caller chooses.
TEST(BBBWriter, AnAddOrRemoveAtLeavesOneEntryOfAFileThatOlderWritersDoubled) {
    TempDir dir;
    Archive archive;
    // Built with the fixture, because Add would merge the first and third names into one entry.
    archive.Entries = {{.Name = "sounds/gulls.wav", .Data = B("old")},
                       {.Name = "keep", .Data = B("k")},
                       {.Name = "SOUNDS\\gulls.wav", .Data = B("edit")}};
    const auto source = Fixtures::WriteArchive(dir / "doubled.bbb", archive);
    {
        BBBWriter writer(source);
        // The new data go into the first of the two entries, under its spelling, and the second
        // one is dropped.
        writer.Add("sounds\\Gulls.wav", B("new"));
        writer.Save(dir / "added.bbb");
    }
    EXPECT_EQ(Contents(dir / "added.bbb"), (std::vector<std::pair<std::string, Bytes>>{
                                               {"sounds/gulls.wav", B("new")}, {"keep", B("k")}}));
    {
        BBBWriter writer(source);
        // Indexes close up after a removal: "keep" moves to 0 and the remaining gulls entry to 1,
        // so index 2 no longer exists.
        writer.RemoveAt(0);
        EXPECT_THROW(writer.RemoveAt(2), std::out_of_range);
        EXPECT_EQ(writer.Find("sounds/gulls.wav"), 1);
        writer.Save(dir / "kept.bbb");
    }
    EXPECT_EQ(Contents(dir / "kept.bbb"), (std::vector<std::pair<std::string, Bytes>>{
                                              {"keep", B("k")}, {"SOUNDS\\gulls.wav", B("edit")}}));
    // Extraction would refuse the doubled source, so a run without an exception shows that one
    // entry per file is left.
    for (const auto& kept : {dir / "added.bbb", dir / "kept.bbb"}) {
        BBBFile file;
        file.Open(kept);
        for (std::int32_t i = 0; i < file.EntryCount(); ++i)
            EXPECT_NO_THROW(file.ExtractFile(dir / "out", file.Entries(i)));
    }
}

// Every name that extraction refuses is refused when stored, naming the name, so that no
// archive is written that cannot be extracted; Remove still takes such a name, to clean up
// an archive that holds one.
TEST(BBBWriter, RefusesEveryNameThatExtractionRefuses) {
    TempDir dir;
    // Covers device names with and without an extension, a trailing dot or space, paths that climb
    // out of the target folder, drive and absolute paths, a colon inside a name, a trailing slash,
    // and a name that resolves to nothing ("a/..").
    const std::vector<std::string> names = {
        "CON",       "trail.",       "space ",   "..\\x",    "a/../../x", "C:x.txt", "/abs.txt",
        "\\abs.txt", "maps/nul.txt", "lpt1.log", "a:stream", "folder/",   "a/..",
    };
    const auto file = Fixtures::WriteFile(dir / "f.bin", B("x"));
    BBBWriter writer;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Builds the name as the message is expected to show it, in quotes and through the same
        // escaping of control characters.
        std::string quoted = "\"";
        quoted += BBB::detail::EscapeControls(name);
        quoted += '"';
        EXPECT_THAT([&] { writer.Add(name, B("x")); },
                    testing::ThrowsMessage<std::invalid_argument>(HasSubstr(quoted)));
        EXPECT_THROW(writer.Add(name, file), std::invalid_argument);
        // RefusedName gives null for a name that can be extracted, so a non-null result ties the
        // writer's refusal to the rule that extraction uses.
        EXPECT_NE(BBB::detail::RefusedName(name), nullptr);
    }
    EXPECT_EQ(writer.EntryCount(), 0);

    Archive archive;
    // The fixture stores the device name that Add refuses. The writer must still open such an
    // archive, or the entry could not be removed from it.
    archive.Entries = {{.Name = "CON", .Data = B("c")}, {.Name = "ok", .Data = B("o")}};
    // The archive itself under a name that Windows allows: "con" with any extension is a device.
    BBBWriter source(Fixtures::WriteArchive(dir / "device-names.bbb", archive));
    EXPECT_TRUE(source.Remove("con"));
    EXPECT_EQ(source.EntryCount(), 1);
}

TEST(BBBWriter, KeepsTheRecordsAndHeaderOfAnExistingArchive) {
    TempDir dir;
    const Archive archive = RichArchive();
    const auto source = Fixtures::WriteArchive(dir / "rich.bbb", archive);
    const Bytes before = Fixtures::ReadFile(source);

    BBBWriter writer(source);
    EXPECT_EQ(writer.BlockSize(), 4096u);
    EXPECT_EQ(writer.EntryName(3), "\u00C9t\u00E9.txt");
    writer.Add("SOUNDS/WIND.WAV", B("a new and longer wind")); // keeps its record
    // Takes out record 2, so the old record 3 becomes number 2 in the comparison below.
    writer.Remove("empty.txt");
    writer.Add("new.txt", B("n"));
    writer.Save(dir / "out.bbb");

    const Bytes after = Fixtures::ReadFile(dir / "out.bbb");
    // These 24 bytes end just before the entry count and the directory's offset, the two header
    // fields that a save has to set itself.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 24, after.begin()))
        << "uninterpreted bytes, BlockSize and ProgressSteps";
    const auto oldRecords = RecordsWithoutPlace(before);
    const auto newRecords = RecordsWithoutPlace(after);
    ASSERT_EQ(newRecords.size(), 4u);
    EXPECT_EQ(newRecords[0], oldRecords[0]);
    // The replaced entry keeps its name spelling and its extra block; only the size and offset,
    // blanked in both, may differ.
    EXPECT_EQ(newRecords[1], oldRecords[1]);
    EXPECT_EQ(newRecords[2], oldRecords[3]);
    EXPECT_EQ(Contents(dir / "out.bbb"), (std::vector<std::pair<std::string, Bytes>>{
                                             {"textures\\Stone.dds", B("stone")},
                                             {"sounds/wind.wav", B("a new and longer wind")},
                                             {"\u00C9t\u00E9.txt", B("summer")},
                                             {"new.txt", B("n")}}));
}

TEST(BBBWriter, AnUnchangedKeepSaveReproducesTheFile) {
    TempDir dir;
    std::vector<Archive> archives = {RichArchive(), Fixtures::SampleArchive(300, 5), Archive{}};
    // A negative count has no use as a number of steps, but it must be copied as it stands and not
    // recomputed from the entries.
    archives[2].ProgressSteps = -3;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        SCOPED_TRACE(i);
        const auto source = Fixtures::WriteArchive(dir / "source.bbb", archives[i]);
        // The writer is a temporary, so it is gone before the next turn writes source.bbb again.
        BBBWriter(source).Save(dir / "copy.bbb");
        EXPECT_EQ(Fixtures::ReadFile(dir / "copy.bbb"), Fixtures::ReadFile(source));
    }
}

TEST(BBBWriter, KeepLeavesEveryByteOutsideTheDirectoryAtItsOffset) {
    TempDir dir;
    Archive archive = RichArchive();
    // The entry now covers bytes 37 to 39, and the last 4 bytes of "whoosh", from 39 to 43, belong
    // to nobody. Keep must carry them along, since something else may refer to them.
    archive.Entries[1].FileSize = 2; // the rest of its data belongs to no entry
    // With bytes behind it the directory is no longer the file's last part, so a new one cannot
    // take its place without moving or losing the trailer.
    archive.Trailer = B("bytes after the directory");
    const auto source = Fixtures::WriteArchive(dir / "gaps.bbb", archive);
    const Bytes before = Fixtures::ReadFile(source);
    const std::size_t directory = U32At(before, 28);

    BBBWriter writer(source);
    // Removing an entry drops its record but leaves its bytes, so that nothing after them moves.
    writer.Remove("textures\\stone.dds");
    writer.Add("added", B("more"));
    writer.Save(dir / "kept.bbb");
    const Bytes after = Fixtures::ReadFile(dir / "kept.bbb");
    ASSERT_GT(after.size(), before.size());
    // Comparison starts at 32 because the header has to change: it must point to the new
    // directory.
    EXPECT_TRUE(std::equal(before.begin() + 32, before.begin() + directory, after.begin() + 32));
    EXPECT_TRUE(std::equal(before.begin() + directory, before.end(), after.begin() + directory))
        << "a directory that is not the last part stays too";
    EXPECT_EQ(Contents(dir / "kept.bbb").back(),
              (std::pair<std::string, Bytes>{"added", B("more")}));
    EXPECT_GE(U32At(after, 28), before.size()) << "the new directory comes last";
}

TEST(BBBWriter, CompactWritesOnlyTheEntriesAndRefusesBytesNoEntryCovers) {
    TempDir dir;
    const auto source = Fixtures::WriteArchive(dir / "a.bbb", RichArchive());
    {
        BBBWriter writer(source); // closed before the update below, which it would lock out
        writer.Remove("sounds/wind.wav");
        // Asked before the save, to show that the size is known from the plan without writing
        // anything.
        const std::uint64_t planned = writer.PlannedSize(BBBWriter::Layout::Compact);
        writer.Save(dir / "compact.bbb", nullptr, BBBWriter::Layout::Compact);
        EXPECT_EQ(Fixtures::ReadFile(dir / "compact.bbb").size(), planned);
    }
    const Bytes compact = Fixtures::ReadFile(dir / "compact.bbb");
    // With "whoosh" removed the data are 5, 0 and 6 bytes, so the directory starts at 43.
    EXPECT_EQ(U32At(compact, 28), 32u + 5 + 0 + 6) << "data back to back after the header";
    EXPECT_EQ(Contents(dir / "compact.bbb").size(), 3u);

    struct Case {
        const char* label;
        std::function<void(Archive&)> change;
        const char* range;
    };
    // Stone covers 32 to 37 and the shortened entry 37 to 39, which leaves 39 to 43 uncovered. The
    // trailer case checks just the size of its range.
    const std::vector<Case> cases = {
        {"data that no entry claims", [](Archive& a) { a.Entries[1].FileSize = 2; },
         "bytes 39 to 43 (4 bytes)"},
        {"bytes after the directory", [](Archive& a) { a.Trailer = B("tail"); }, "(4 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Archive archive = RichArchive();
        c.change(archive);
        const auto path = Fixtures::WriteArchive(dir / "gaps.bbb", archive);
        BBBWriter gaps(path);
        try {
            gaps.Save(dir / "refused.bbb", nullptr, BBBWriter::Layout::Compact);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(path.string()));
            EXPECT_THAT(error.what(), HasSubstr(c.range));
        }
        // The refusal must come without leaving a partial file at the target.
        EXPECT_FALSE(fs::exists(dir / "refused.bbb"));
    }

    // An update leaves the replaced data and the old directory outside every entry: only the
    // layout that discards such bytes compacts it.
    BBBWriter updated(source);
    updated.Add("textures\\stone.dds", B("new stone"));
    updated.Update();
    // Asking for the size is refused like the save itself, so a caller learns of uncovered bytes
    // before writing.
    EXPECT_THROW(updated.PlannedSize(BBBWriter::Layout::Compact), std::runtime_error);
    // Read after the update, so that these are the contents the compacted copy has to match.
    const auto expected = Contents(source);
    updated.Save(dir / "discarded.bbb", nullptr, BBBWriter::Layout::CompactDiscardingUncovered);
    EXPECT_EQ(Contents(dir / "discarded.bbb"), expected);
    // The replaced stone has 9 bytes now: 32 + 9 + 6 + 0 + 6 = 53, with the old 5 bytes and the
    // old directory gone.
    EXPECT_EQ(U32At(Fixtures::ReadFile(dir / "discarded.bbb"), 28), 32u + 9 + 6 + 0 + 6);
}

namespace {
/// The flora of every level of a static map archive, as (graphics ids, x, y) per record.
std::map<std::string, std::vector<std::tuple<std::uint32_t, std::uint32_t, float, float>>>
Flora(const fs::path& path, const std::vector<std::string>& levels) {
    testing::internal::CaptureStdout(); // GetLevel writes a dump of every record
    STB::STBFile file;
    file.Open(path);
    std::map<std::string, std::vector<std::tuple<std::uint32_t, std::uint32_t, float, float>>>
        flora;
    for (const auto& name : levels) {
        auto level = file.GetLevel(name);
        // Makes the key before the level is read. A level that cannot be found thus shows as an
        // empty list beside a full one, not as a missing name.
        auto& records = flora[name];
        for (std::int32_t i = 0; level && i < level->FloraCount(); ++i) {
            const auto& f = level->Flora(i);
            records.emplace_back(f.GraphicsID(0), f.GraphicsID(1), f.X(), f.Y());
        }
    }
    // Ends the capture begun above. GoogleTest allows one capture of stdout at a time, so it must
    // end before Flora is called again.
    testing::internal::GetCapturedStdout();
    return flora;
}

/// A static map archive whose level blocks lie in the common header entry's data past its
/// FileSize: inside the file, outside every entry, found only through the level table.
Archive MapWithBlocksOutsideEveryEntry(const Fixtures::StaticMap& map) {
    // A first table with zero offsets serves to measure its size, which the real offsets depend
    // on. This works because the size depends on the names and not on the offset values.
    std::vector<Fixtures::LevelTablePair> pairs;
    for (const auto& level : map.Levels)
        pairs.push_back({level.Name, 0});
    const std::size_t tableSize = Fixtures::WriteLevelTable(pairs).size();
    Bytes blocks;
    for (std::size_t i = 0; i < map.Levels.size(); ++i) {
        // Offsets count from the start of the entry's data, where the table itself lies. If the
        // table takes T bytes and the first block 100, the blocks are at T and T + 100.
        pairs[i].Offset = static_cast<std::uint32_t>(tableSize + blocks.size());
        const Bytes block = Fixtures::WriteLevelBlock(map.Levels[i].Block);
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    // Same table again, now with the real offsets, followed by the blocks in the order in which
    // the offsets were given out.
    Bytes data = Fixtures::WriteLevelTable(pairs);
    data.insert(data.end(), blocks.begin(), blocks.end());
    Archive archive;
    // FileSize covers the table alone, so the level blocks follow as bytes that no entry claims.
    archive.Entries.push_back({.Name = "__STATIC_MAP_COMMON_HEADER__",
                               .Data = data,
                               .FileSize = static_cast<std::uint32_t>(tableSize)});
    archive.Entries.push_back({.Name = "textures\\bark.dds", .Data = B("bark")});
    archive.Entries.push_back({.Name = "notes.txt", .Data = B("level notes")});
    return archive;
}
} // namespace

TEST(BBBWriter, StaticMapLevelsReadTheSameFloraAfterAChange) {
    TempDir dir;
    const Fixtures::StaticMap map = Fixtures::SampleStaticMap(4, 6);
    std::vector<std::string> levels;
    for (const auto& level : map.Levels)
        levels.push_back(level.Name);
    const auto source =
        Fixtures::WriteArchive(dir / "levels.stb", MapWithBlocksOutsideEveryEntry(map));
    const auto before = Flora(source, levels);
    // Makes sure that there is flora to compare; two empty results would be equal as well.
    ASSERT_EQ(before.at(levels[2]).size(), 6u);

    {
        BBBWriter writer(source);
        writer.Remove("notes.txt");
        // Longer data than before would push the following bytes along if they were written in
        // place, and the offsets in the level table would then miss their blocks.
        writer.Add("textures\\BARK.dds", B("new bark, longer than the old"));
        writer.Add("added.txt", B("added"));
        writer.Save(dir / "kept.stb");
        EXPECT_EQ(Flora(dir / "kept.stb", levels), before);
        // Save to another path leaves the source alone and the changes pending, so the same writer
        // can now apply them to the source.
        writer.Update();
        EXPECT_EQ(Flora(source, levels), before);
        EXPECT_EQ(Contents(source).back(),
                  (std::pair<std::string, Bytes>{"added.txt", B("added")}));
    }

    BBBWriter compact(source);
    try {
        compact.Save(dir / "compact.stb", nullptr, BBBWriter::Layout::Compact);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // The table's size again, from the same four names. The first uncovered byte is the one
        // right after the table: 32 for the header plus this size.
        const std::uint32_t table =
            Fixtures::WriteLevelTable({{levels[0]}, {levels[1]}, {levels[2]}, {levels[3]}}).size();
        EXPECT_THAT(error.what(), HasSubstr("bytes " + std::to_string(32 + table) + " to "));
    }
    EXPECT_FALSE(fs::exists(dir / "compact.stb"));

    // Where every level lies inside an entry and the entries stay in order, a compacted
    // archive reads the same.
    const auto inside = Fixtures::WriteArchive(dir / "inside.stb", Fixtures::StaticMapArchive(map));
    BBBWriter appended(inside);
    // Goes in after the existing entries, so their offsets, and with them the level offsets, stay
    // valid when the data are packed.
    appended.Add("other.txt", B("other"));
    appended.Save(dir / "inside_compact.stb", nullptr, BBBWriter::Layout::Compact);
    EXPECT_EQ(Flora(dir / "inside_compact.stb", levels), Flora(inside, levels));
}

TEST(BBBWriter, UpdateAppendsTheChangeAndRewritesOnlyTheHeader) {
    TempDir dir;
    const auto source = Fixtures::WriteArchive(dir / "a.bbb", Fixtures::SampleArchive(200, 3));
    const Bytes before = Fixtures::ReadFile(source);
    auto expected = Contents(source);

    BBBWriter writer(source);
    // Replaces entry 10, removes entry 20 and adds one at the end; `expected` gets the same three
    // changes below, in the same order of indexes.
    writer.Add(expected[10].first, Bytes(5000, 0x77));
    writer.Remove(expected[20].first);
    writer.Add("added\\file.bin", B("added"));
    writer.Update();

    const Bytes after = Fixtures::ReadFile(source);
    const std::size_t directory = U32At(after, 28);
    // The 5000 replacement bytes and the 5 of "added" follow the old end of the file, and the new
    // directory follows them.
    EXPECT_EQ(directory, before.size() + 5000 + 5) << "new data appended at the old end";
    // The old directory is part of this range too: it stays as unused bytes, because the new one
    // is written elsewhere.
    EXPECT_TRUE(std::equal(before.begin() + 32, before.end(), after.begin() + 32))
        << "no byte of the old archive but its header changes";
    expected[10].second = Bytes(5000, 0x77);
    expected.erase(expected.begin() + 20);
    expected.emplace_back("added\\file.bin", B("added"));
    EXPECT_EQ(Contents(source), expected);

    // The writer goes on from the updated file; an update without a change writes nothing.
    EXPECT_EQ(writer.EntryCount(), 200);
    const Bytes updated = Fixtures::ReadFile(source);
    writer.Update();
    EXPECT_EQ(Fixtures::ReadFile(source), updated);
    // Removes an entry that the first update wrote, so the writer must know the file as it is now,
    // not as it was opened.
    writer.Remove("added\\file.bin");
    writer.Update();
    EXPECT_EQ(Contents(source).size(), 199u);

    BBBWriter fresh;
    // A writer that was not opened from an archive has no file to update.
    EXPECT_THROW(fresh.Update(), std::logic_error);
}

// An entry whose data lie in the header, which an update rewrites, is copied out first
// through the update's own handle on the file.
TEST(BBBWriter, UpdateKeepsTheSourcesHeaderAsSaveDoes) {
    TempDir dir;
    const auto source = Fixtures::WriteArchive(dir / "a.bbb", RichArchive());
    const Bytes before = Fixtures::ReadFile(source);
    BBBWriter writer(source);
    writer.Add("new.txt", B("n"));
    // Written first, while the source is untouched, so that Save and Update start from the same
    // header and the same pending change.
    writer.Save(dir / "saved.bbb");
    writer.Update();
    // RichArchive's ProgressSteps of 77 must survive in both files although there are now five
    // entries; the value is printed on failure.
    for (const auto& written : {Fixtures::ReadFile(dir / "saved.bbb"), Fixtures::ReadFile(source)})
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 24, written.begin()))
            << "uninterpreted bytes, BlockSize and ProgressSteps " << U32At(written, 20);
}

TEST(BBBWriter, UpdateMovesDataThatLieInTheHeader) {
    TempDir dir;
    Archive archive;
    archive.Entries = {{.Name = "a.txt", .Data = B("abcd")}};
    Bytes bytes = Fixtures::WriteArchive(archive);
    // The first record, after the directory's 12-byte dev header. Its FileOffset is 16 bytes in,
    // and the line below overwrites it with 8, a place inside the 32-byte header.
    const std::size_t record = U32At(bytes, 28) + 12;
    const std::uint32_t inHeader = 8;
    std::memcpy(bytes.data() + record + 16, &inHeader, 4);
    const auto source = Fixtures::WriteFile(dir / "a.bbb", bytes);
    // What a.txt now contains: header bytes 8 to 12, since its FileSize is still 4. Saved before
    // the update for the comparison.
    const Bytes headerBytes(bytes.begin() + inHeader, bytes.begin() + inHeader + 4);

    BBBWriter writer(source);
    writer.Add("b.txt", B("b"));
    writer.Update();
    // The entry must still give the old bytes, even though it no longer has to point into the
    // header.
    EXPECT_EQ(Contents(source), (std::vector<std::pair<std::string, Bytes>>{{"a.txt", headerBytes},
                                                                            {"b.txt", B("b")}}));
}

TEST(BBBWriter, AFailedUpdateLeavesTheFileAsItWas) {
    TempDir dir;
    const auto source = Fixtures::WriteArchive(dir / "a.bbb", RichArchive());
    const Bytes before = Fixtures::ReadFile(source);
    const auto file = Fixtures::WriteFile(dir / "shrinks.bin", Bytes(100000, 1));
    BBBWriter writer(source);
    writer.Add("first.bin", Bytes(70000, 2)); // written before the failure
    writer.Add("shrinks.bin", file);
    // From 100000 bytes down to 10 after Add noted the file, so the failure comes while the data
    // are being copied, not at Add.
    Fixtures::WriteFile(file, Bytes(10, 1));
    EXPECT_THROW(writer.Update(), fs::filesystem_error);
    // The 70000 bytes of first.bin may already have been appended by then; the file must come back
    // to its old length as well as its old contents.
    EXPECT_EQ(Fixtures::ReadFile(source), before);
    EXPECT_THROW(writer.Save(dir / "other.bbb"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "other.bbb"));
}

TEST(BBBWriter, SaveOntoTheSourceGoesOnFromTheNewFile) {
    TempDir dir;
    const auto source = Fixtures::WriteArchive(dir / "a.bbb", RichArchive());
    BBBWriter writer(source);
    writer.Add("one", B("1"));
    // Compacting and replacing the file the writer reads from. From here on its kept entries have
    // to be found in the new file, at new offsets.
    writer.Save(source, nullptr, BBBWriter::Layout::Compact);
    writer.Add("two", B("22"));
    writer.Update();
    const auto contents = Contents(source);
    // Four entries from the source, then "one" from the save and "two" from the update.
    ASSERT_EQ(contents.size(), 6u);
    EXPECT_EQ(contents[4], (std::pair<std::string, Bytes>{"one", B("1")}));
    EXPECT_EQ(contents[5], (std::pair<std::string, Bytes>{"two", B("22")}));
}

// Two writers on one archive. The outcome depends on the platform: on Windows the second cannot
// write while the first has the file open, elsewhere it can, and the first must then notice the
// change and refuse.
TEST(BBBWriter, RefusesToWriteOverAnotherProgramsChange) {
    TempDir dir;
    const auto source = Fixtures::WriteArchive(dir / "a.bbb", RichArchive());
    BBBWriter inPlace(source);
    inPlace.Add("x", B("x"));
#ifdef _WIN32
    {
        // Windows locks writers out of an open archive: the change never happens.
        BBBWriter other(source);
        other.Add("z", B("z"));
        EXPECT_THROW(other.Update(), std::system_error);
    }
    // The blocked update left the file alone, so the first writer's own update still goes through
    // and makes five.
    EXPECT_EQ(Contents(source).size(), 4u);
    inPlace.Update();
    EXPECT_EQ(Contents(source).size(), 5u);
#else
    {
        BBBWriter other(source); // another program changes the file in place
        other.Add("z", B("z"));
        other.Update();
    }
    EXPECT_THROW(inPlace.Update(), CLRCore::FileChangedError);
    EXPECT_THROW(inPlace.Save(dir / "elsewhere.bbb"), CLRCore::FileChangedError)
        << "its kept data would come from the changed file";

    // Opened after the other writer's update, so it starts from five entries.
    BBBWriter replaced(source);
    replaced.Add("y", B("y"));
    const Bytes replacement = Fixtures::WriteArchive(RichArchive());
    Fixtures::WriteFile(dir / "b.bbb", replacement); // and one that replaces the file
    // The rename puts a different file at the path, while the writer still holds the one it
    // opened. Writing to the path would destroy the newcomer, so both Save onto it and Update
    // refuse.
    fs::rename(dir / "b.bbb", source);
    EXPECT_THROW(replaced.Save(source), CLRCore::FileChangedError);
    EXPECT_THROW(replaced.Update(), CLRCore::FileChangedError);
    EXPECT_EQ(Fixtures::ReadFile(source), replacement);
    replaced.Save(dir / "elsewhere.bbb"); // from the file it read, which is still open
    // The four original entries, "z" from the other writer and "y".
    EXPECT_EQ(Contents(dir / "elsewhere.bbb").size(), 6u);
#endif
}

TEST(BBBWriter, ADamagedSourceRaisesWhatBBBFileRaises) {
    TempDir dir;
    const std::vector<std::function<void(Archive&)>> damages = {
        [](Archive& a) { a.DirectoryOffset = 0xFFFFFF00; },
        [](Archive& a) { a.FileCount = 0x7FFFFFFF; },
        [](Archive& a) { a.Entries[0].NameLength = 0xFFFFFFFF; },
        [](Archive& a) { a.Entries[1].DevNameLength = 0x10000000; },
        [](Archive& a) { a.Entries[2].ExtraSize = 0xFFFFFFFF; },
    };
    // Opens the same damaged path with both classes and compares the whole message, so the reader
    // and the writer cannot drift apart in what they report.
    for (std::size_t i = 0; i < damages.size(); ++i) {
        SCOPED_TRACE(i);
        Archive archive = RichArchive();
        damages[i](archive);
        const auto path = Fixtures::WriteArchive(dir / "damaged.bbb", archive);
        // Stays empty if BBBFile accepts the archive, and the comparison below then fails.
        std::string expected;
        try {
            BBBFile().Open(path);
        } catch (const CLRCore::FormatError& error) {
            expected = error.what();
        }
        try {
            BBBWriter writer(path);
            ADD_FAILURE() << "no error";
        } catch (const CLRCore::FormatError& error) {
            EXPECT_EQ(error.what(), expected);
        }
    }

    Archive past = RichArchive();
    // The directory itself is readable, so the writer opens the archive; the range past the end
    // matters once the data have to be copied.
    past.Entries[1].FileSize = 100000;
    BBBWriter writer(Fixtures::WriteArchive(dir / "past.bbb", past));
    EXPECT_THROW(writer.Save(dir / "out.bbb"), CLRCore::FormatError);
    // Without the entry its data are no longer needed, so a damaged archive can be repaired by
    // removing what cannot be read.
    writer.Remove("sounds/wind.wav");
    writer.Save(dir / "out.bbb");
    EXPECT_EQ(Contents(dir / "out.bbb").size(), 3u);
}

TEST(BBBWriter, ExtractedFilesMakeTheSameArchiveAgain) {
    TempDir dir;
    const auto source = Fixtures::WriteArchive(dir / "a.bbb", Fixtures::SampleArchive(400, 9));
    BBBFile archive;
    archive.Open(source);
    BBBWriter writer;
    for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
        const auto& entry = archive.Entries(i);
        archive.ExtractFile(dir / "out", entry);
        // SafeRelativePath turns the stored name into the same relative path that extraction used,
        // so each entry is added back from its own file.
        writer.Add(entry.FileName(),
                   dir / "out" / BBB::detail::SafeRelativePath(entry.FileName(), ""));
    }
    RecordingSink sink;
    sink.Initialize();
    writer.Save(dir / "again.bbb", &sink);
    EXPECT_EQ(Contents(dir / "again.bbb"), Contents(source));
    ASSERT_FALSE(sink.m_Values.empty());
    // Equal neighbours are allowed; a step back is not.
    EXPECT_TRUE(std::is_sorted(sink.m_Values.begin(), sink.m_Values.end()));
    EXPECT_EQ(sink.m_Values.back(), 1.0f);
    // The number of reports is bounded, so a large archive does not flood the sink with one call
    // per small piece of data.
    EXPECT_LE(sink.m_Values.size(), 1002u);
}

// Contents that hold offsets into the archive (a static map's level table) are made from the
// planned offsets: each layout's plan must be where the write then puts the data.
TEST(BBBWriter, PlannedOffsetsAreWhereTheWritePutsTheData) {
    TempDir dir;
    const auto source = Fixtures::WriteArchive(dir / "a.bbb", Fixtures::SampleArchive(30, 5));
    const auto offsets = [](const std::filesystem::path& path) {
        BBBFile file;
        file.Open(path);
        std::vector<std::uint32_t> found;
        for (std::int32_t i = 0; i < file.EntryCount(); ++i)
            found.push_back(file.Entries(i).FileOffset());
        return found;
    };
    // One replacement, one removal and one addition, applied alike for each plan. Entry 3 lies
    // before the removed entry 7, so its index still holds afterwards.
    const auto change = [](BBBWriter& writer) {
        writer.Add(writer.EntryName(3), Bytes(777, 0x33));
        writer.Remove(writer.EntryName(7));
        writer.Add("new\\entry.bin", B("new"));
    };
    for (const auto layout : {BBBWriter::Layout::Keep, BBBWriter::Layout::Compact}) {
        BBBWriter writer(source);
        change(writer);
        // Taken before the save and compared with the offsets stored in the written directory, in
        // entry order.
        const auto planned = writer.PlannedOffsets(layout);
        writer.Save(dir / "saved.bbb", nullptr, layout);
        EXPECT_EQ(offsets(dir / "saved.bbb"), planned);
    }
    BBBWriter writer(source);
    change(writer);
    // An update has a plan of its own, because it appends changed data to the source instead of
    // writing a new file.
    const auto planned = writer.PlannedUpdateOffsets();
    // Entry 3 is the first one with new data, so it lands exactly at the old end of the file.
    EXPECT_EQ(planned.at(3), std::filesystem::file_size(source)) << "appended at the end";
    writer.Update();
    EXPECT_EQ(offsets(source), planned);
    EXPECT_THROW(BBBWriter().PlannedUpdateOffsets(), std::logic_error);
}

namespace {
/// A writer over RichArchive's entries, with entries from memory and from files: small ones
/// of 0 to 9,000 bytes (more than the 1 MiB that one gathered write takes), and two larger
/// than gathered files, one among the small ones and one at the end.
BBBWriter MixedWriter(const fs::path& dir) {
    // The entries are 4 from the source, 1 from memory, 300 files, 1 from memory and 1 large file:
    // 307, of which 301 come from files.
    BBBWriter writer(Fixtures::WriteArchive(dir / "source.bbb", RichArchive()));
    writer.Add("memory\\first", B("from memory"));
    fs::create_directories(dir / "files");
    for (int i = 0; i < 300; ++i) {
        // Sizes are 0, 30, 60 and so on up to 299 * 30 = 8970. Without number 150 they add up to
        // 1,341,000 bytes, more than 1 MiB, so one gathered write cannot take them all. The fill
        // byte repeats after 256 files.
        Bytes data(static_cast<std::size_t>(i * 30 % 9001), static_cast<std::uint8_t>(i));
        if (i == 150)
            data.assign(70000, 0x70);
        std::string name = "files\\f";
        name += std::to_string(i);
        name += ".bin";
        // substr(6) cuts off "files\", which leaves f0.bin and so on as the name on disk.
        writer.Add(name, Fixtures::WriteFile(dir / "files" / name.substr(6), data));
    }
    writer.Add("memory\\between", B("between the files"));
    writer.Add("files\\large.bin", Fixtures::WriteFile(dir / "large.bin", Bytes(3 << 20, 0x4C)));
    return writer;
}
} // namespace

TEST(BBBWriter, ASaveInStepsFromSeveralThreadsWritesWhatSaveWrites) {
    TempDir dir;
    MixedWriter(dir.Path()).Save(dir / "saved.bbb");

    // The same calls make the same entries, so the two results can be compared byte for byte. The
    // first writer was a temporary and is gone before source.bbb is written again.
    BBBWriter writer = MixedWriter(dir.Path());
    BBBWriter::PendingSave save = writer.BeginSave(dir / "steps.bbb");
    const std::vector<std::int32_t> entries = save.EntriesToCopy();
    ASSERT_EQ(entries.size(), 301u); // the files, not the source's entries nor memory's
    // The new file appears under its own name at Commit, not before.
    EXPECT_FALSE(fs::exists(dir / "steps.bbb"));
    // Four threads take runs of seven in turn, the last one its runs from the end backwards:
    // gathered writes start and stop wherever a run does.
    std::vector<std::vector<std::int32_t>> runs(4);
    // 301 entries make 43 runs of seven. What is stored is the position in `entries` where a run
    // starts, not an entry index; run 0 goes to thread 0, run 5 to thread 1.
    for (std::size_t first = 0; first < entries.size(); first += 7)
        runs[first / 7 % 4].emplace_back(static_cast<std::int32_t>(first));
    // One copier per thread, made here on one thread before the others start, so that no copier is
    // shared.
    std::vector<BBBWriter::EntryCopier> copiers;
    for (int i = 0; i < 4; ++i)
        copiers.push_back(save.Copier());
    {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                std::vector<std::int32_t> mine = runs[t];
                if (t == 3)
                    std::reverse(mine.begin(), mine.end());
                for (const std::int32_t first : mine) {
                    const auto from = entries.begin() + first;
                    // Keeps the last run inside the list. With 301 = 43 * 7 it is full here, but
                    // another number of files would leave a shorter one.
                    const auto count = std::min<std::ptrdiff_t>(7, entries.end() - from);
                    copiers[t].Copy(std::span(&*from, static_cast<std::size_t>(count)));
                }
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_THROW(save.Commit(), std::logic_error); // the copiers hold the new file open
    // Destroying the copiers releases the new file, and the same Commit that was refused now
    // succeeds.
    copiers.clear();
    save.Commit();
    EXPECT_EQ(Fixtures::ReadFile(dir / "steps.bbb"), Fixtures::ReadFile(dir / "saved.bbb"));
}

TEST(BBBWriter, ASaveInStepsReplacesTheTargetOnlyOnceEveryFileIsCopied) {
    TempDir dir;
    fs::create_directories(dir / "out");
    const auto target = Fixtures::WriteFile(dir / "out" / "target.bbb", B("the old file"));
    // Lists the target's folder, which holds nothing but the target. A leftover temporary file
    // would show up here under any name.
    const auto listing = [&] {
        std::set<fs::path> names;
        for (const auto& item : fs::directory_iterator(target.parent_path()))
            names.insert(item.path().filename());
        return names;
    };
    const std::set<fs::path> before = listing();
    BBBWriter writer = MixedWriter(dir.Path());
    {
        BBBWriter::PendingSave save = writer.BeginSave(target);
        const std::vector<std::int32_t> entries = save.EntriesToCopy();
        {
            BBBWriter::EntryCopier copier = save.Copier();
            // Leaves out the last entry, files\large.bin, which is the name the refused Commit has
            // to give.
            copier.Copy(std::span(entries).first(entries.size() - 1));
            const std::int32_t fromMemory = writer.Find("memory\\first");
            // Entries from memory are not among EntriesToCopy, so handing one to a copier is a
            // mistake of the caller and not a failed copy.
            EXPECT_THROW(copier.Copy(std::span(&fromMemory, 1)), std::logic_error);
        }
        try {
            save.Commit();
            ADD_FAILURE() << "committed without the last file";
        } catch (const std::logic_error& error) {
            EXPECT_THAT(error.what(), HasSubstr("files\\large.bin"));
        }
        EXPECT_EQ(Fixtures::ReadFile(target), B("the old file"));
    } // dropped: the new file goes
    EXPECT_EQ(listing(), before);

    // A file that shrank since it was added fails its copy, gathered or alone.
    Fixtures::WriteFile(dir / "files" / "f42.bin", B("short"));
    {
        BBBWriter::PendingSave save = writer.BeginSave(target);
        // The copier is a temporary and ends with this statement, the pending save with the block,
        // so the new file can be removed before the folder is listed.
        EXPECT_THROW(save.Copier().Copy(save.EntriesToCopy()), fs::filesystem_error);
    }
    EXPECT_EQ(Fixtures::ReadFile(target), B("the old file"));
    EXPECT_EQ(listing(), before);
}
