/*
 * Tests how BBB archives are read. An Archive value describes header, entry data and directory
 * records, WriteArchive turns it into a file or a byte vector, and BBBFile or a lone BBBEntry
 * reads it back. Damage to the directory is expected to fail in Open and leave the file with no
 * entries, while a data range past the archive's end passes Open and fails in ExtractData or
 * ExtractFile. The subclasses further down override CreateEntry, so that BBBFile fills their
 * entries and calls their ReadHeaderExtra hook while it reads the directory.
 */
#include <Morvane/BBB.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/ByteWriter.h>
#include <Morvane/Fixtures/Files.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace Morvane;
using BBB::BBBEntry;
using BBB::BBBFile;
using Fixtures::Archive;
using Fixtures::ArchiveEntry;
using Fixtures::TempDir;
using testing::HasSubstr;

namespace {
// The view ends before a literal's terminating zero, so Bytes("leaves") has 6 bytes, not 7.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Keeps the reported values in order, so that a test can check how often progress was reported as
// well as the last value.
class RecordingSink : public CLRCore::ProgressInterface {
public:
    std::vector<float> m_Values;

protected:
    void SetValue(float value) override { m_Values.push_back(value); }
};
} // namespace

TEST(BBBFile, ListsEntriesInDirectoryOrder) {
    TempDir dir;
    Archive archive;
    // The second name is built with an explicit length of 7, because a plain literal would be cut
    // at its zero byte and the archive would then never hold the bytes after it. The third stores
    // its accented letters as single bytes and has an extra block, which a reader has to step
    // over.
    archive.Entries = {{.Name = "textures\\tree.dds", .Data = Bytes("leaves"), .DevName = "d:\\t"},
                       {.Name = std::string("abc\0def", 7), .Data = Bytes("z")},
                       {.Name = "\xC9t\xE9.txt", .Data = {}, .Extra = {1, 2, 3}}};
    const auto path = Fixtures::WriteArchive(dir / "a.bbb", archive);

    BBBFile file;
    file.Open(path);
    ASSERT_EQ(file.EntryCount(), 3);
    EXPECT_EQ(file.Entries(0).FileName(), "textures\\tree.dds");
    EXPECT_EQ(file.Entries(0).FileSize(), 6u);
    EXPECT_EQ(file.Entries(0).FileOffset(), Fixtures::ArchiveDataOffset(archive, 0));
    EXPECT_EQ(file.Entries(1).FileName(), "abc"); // the name ends at its zero byte
    EXPECT_EQ(file.Entries(1).FileOffset(), Fixtures::ArchiveDataOffset(archive, 1));
    EXPECT_EQ(file.Entries(2).FileName(), "\u00C9t\u00E9.txt"); // 8-bit text as UTF-8
    EXPECT_EQ(file.Entries(2).FileSize(), 0u);
    // The index is signed, so both ends need a check: -1 is below the range and 3 equals the entry
    // count.
    EXPECT_THROW(file.Entries(-1), std::out_of_range);
    EXPECT_THROW(file.Entries(3), std::out_of_range);

    file.Close();
    EXPECT_EQ(file.EntryCount(), 0);
    // A closed file raises logic_error, a mistake of the caller, where a damaged archive raises
    // runtime_error. The check comes before the entry matters, so a default one will do.
    EXPECT_THROW(file.ExtractData(BBBEntry()), std::logic_error);
}

TEST(BBBFile, FindsTheFirstEntryWithLetterCaseIgnored) {
    TempDir dir;
    Archive archive;
    // The first two names differ in letter case alone, so a search for either has two candidates
    // and must give entry 0.
    archive.Entries = {{.Name = "Tex\\A.dds"}, {.Name = "tex\\a.DDS"}, {.Name = "\xC9T\xC9.txt"}};
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    // Addresses are compared rather than names, since both candidates would pass a comparison that
    // ignores case.
    EXPECT_EQ(file.Entries("TEX\\a.dds"), &file.Entries(0));
    EXPECT_EQ(file.Entries("\u00E9t\u00E9.TXT"), &file.Entries(2));
    // This search ignores case but not slash direction: the stored name has a backslash, so the
    // forward slash finds nothing. A miss is a null pointer, not an exception.
    EXPECT_EQ(file.Entries("tex/a.dds"), nullptr);
    EXPECT_EQ(file.Entries(""), nullptr);
}

TEST(BBBFile, OpenReportsBeginAndEndOnly) {
    TempDir dir;
    Archive empty;
    // A count in the header with no entries behind it: if Open took its steps from this value,
    // additional reports would show up in the sink.
    empty.ProgressSteps = 7;
    BBBFile file;
    RecordingSink sink;
    sink.Initialize();
    // Drops whatever Initialize reported, so that the comparison below sees the values from Open
    // alone.
    sink.m_Values.clear();
    sink.Begin(2); // Open's range is one of these two steps
    file.Open(Fixtures::WriteArchive(dir / "e.bbb", empty), &sink);
    EXPECT_EQ(file.EntryCount(), 0);
    EXPECT_EQ(sink.m_Values, std::vector<float>{0.5f}); // End alone reported, no Update
}

TEST(BBBFile, ReopenReplacesTheDirectory) {
    TempDir dir;
    Archive first, second;
    first.Entries = {{.Name = "one", .Data = Bytes("1")}, {.Name = "two", .Data = Bytes("22")}};
    second.Entries = {{.Name = "three", .Data = Bytes("333")}};
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "1.bbb", first));
    file.Open(Fixtures::WriteArchive(dir / "2.bbb", second));
    ASSERT_EQ(file.EntryCount(), 1);
    // The data must come from the second file too; a new directory over the old stream would give
    // other bytes.
    EXPECT_EQ(file.ExtractData(file.Entries(0)), Bytes("333"));
    EXPECT_EQ(file.Entries("one"), nullptr);

    // A failed Open does not bring the earlier directory back: the object ends up empty, not still
    // showing "three".
    EXPECT_THROW(file.Open(dir / "missing.bbb"), std::filesystem::filesystem_error);
    EXPECT_EQ(file.EntryCount(), 0);
}

TEST(BBBFile, ExtractDataReturnsTheStoredBytes) {
    TempDir dir;
    Archive archive;
    std::vector<std::uint8_t> big(200000);
    // The values run 0, 7, 14 and so on modulo 256, so a chunk that is lost, doubled or put in the
    // wrong place changes the bytes, which a constant fill would hide.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    archive.Entries = {{.Name = "big", .Data = big}, {.Name = "empty"}, {.Name = "s", .Data = {9}}};
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    EXPECT_EQ(file.ExtractData(file.Entries(0)), big);
    EXPECT_TRUE(file.ExtractData(file.Entries(1)).empty());
    EXPECT_EQ(file.ExtractData(file.Entries(2)), std::vector<std::uint8_t>{9});
}

// Each case changes one field of a good archive and opens it twice, from disk and from memory,
// expecting the same kind of message from both. The message must hold the path, an offset in
// hexadecimal and the name of the damaged field.
TEST(BBBFile, DamagedArchivesRaiseNamingFileOffsetAndField) {
    struct Case {
        const char* label;
        std::function<void(Archive&)> damage;
        const char* field;
    };
    // The values aim at the bounds checks. A NameLength of 0xFFFFFFFF added to the 28 fixed bytes
    // in 32 bits would wrap to 27 and seem to fit, and a FileCount of 0x7FFFFFFF must be refused
    // rather than used to reserve memory.
    const std::vector<Case> cases = {
        {"directory offset", [](Archive& a) { a.DirectoryOffset = 0xFFFFFF00; }, "DirectoryOffset"},
        {"directory offset at the end",
         [](Archive& a) {
             // Without entries the file is a 32-byte header and a 12-byte dev header, 44 bytes in
             // all. A directory at 40 therefore starts inside the file but has 4 of its 12 header
             // bytes.
             a.Entries.clear();
             a.DirectoryOffset = 40;
         },
         "BBBDevHeader"},
        {"file count", [](Archive& a) { a.FileCount = 0x7FFFFFFF; }, "FileCount 2147483647"},
        {"name length wraps", [](Archive& a) { a.Entries[0].NameLength = 0xFFFFFFFF; },
         "NameLength"},
        {"dev name length", [](Archive& a) { a.Entries[1].DevNameLength = 0x10000000; },
         "DevNameLength"},
        {"extra size", [](Archive& a) { a.Entries[1].ExtraSize = 0xFFFFFFFF; }, "ExtraSize"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Archive archive;
        // Two entries, because some cases damage the second record, which is reached only after
        // the first has been read correctly.
        archive.Entries = {{.Name = "a", .Data = Bytes("aa")}, {.Name = "b", .DevName = "dev"}};
        c.damage(archive);
        const auto path = Fixtures::WriteArchive(dir / "damaged.bbb", archive);
        const auto bytes = Fixtures::ReadFile(path);
        const std::vector<std::pair<const char*, std::function<void(BBBFile&)>>> opens = {
            {"from the file", [&](BBBFile& file) { file.Open(path); }},
            {"from memory", [&](BBBFile& file) { file.Open(bytes, path); }}};
        for (const auto& [how, open] : opens) {
            SCOPED_TRACE(how);
            BBBFile file;
            try {
                open(file);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_THAT(error.what(), HasSubstr(path.string()));
                EXPECT_THAT(error.what(), HasSubstr("offset 0x"));
                EXPECT_THAT(error.what(), HasSubstr(c.field));
            }
            // Entries read before the damaged record must not stay behind.
            EXPECT_EQ(file.EntryCount(), 0);
        }
    }

    BBBFile file; // shorter than the header
    Fixtures::WriteFile(dir / "short.bbb", Bytes("twenty bytes of junk"));
    EXPECT_THROW(file.Open(dir / "short.bbb"), std::runtime_error);
    EXPECT_THROW(file.Open(Bytes("twenty bytes of junk"), "short.bbb"), std::runtime_error);
    EXPECT_EQ(file.EntryCount(), 0);
}

TEST(BBBFile, EntryDataPastTheEndAreRefused) {
    TempDir dir;
    Archive archive;
    // The first entry claims 5000 bytes where 4 are stored. The second ends at 0xFFFFFFFF + 1,
    // which is 0 in 32 bits, so the end has to be computed in a wider type to be seen as past the
    // file.
    archive.Entries = {{.Name = "sub\\past.bin", .Data = Bytes("abcd"), .FileSize = 5000},
                       {.Name = "far.bin", .FileSize = 1, .FileOffset = 0xFFFFFFFF}};
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    for (std::int32_t i = 0; i < 2; ++i) {
        EXPECT_THROW(file.ExtractData(file.Entries(i)), std::runtime_error);
        EXPECT_THROW(file.ExtractFile(dir / "out", file.Entries(i)), std::runtime_error);
    }
    // The range is checked before folders are created, so a refused entry leaves neither "out" nor
    // "out/sub".
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

namespace {
/// An entry that keeps its extra block, read by itself.
class TaggedEntry : public BBBEntry {
public:
    // Stays empty when the hook is not called, which is how the test of an archive in memory tells
    // that the block was skipped.
    std::vector<std::uint8_t> m_Extra;
    // Opens the base class's protected record offset to the test.
    std::uint32_t RecordOffset() const { return m_HeaderOffset; }

protected:
    void ReadHeaderExtra(CLRCore::FileStream& file, std::uint32_t size) override {
        // The buffer must have its full size before the read, which writes straight into it.
        m_Extra.resize(size);
        file.Read(m_Extra.data(), static_cast<std::int32_t>(size));
    }
};

// CreateEntry decides the type of the entries that BBBFile fills and owns, which is what makes the
// casts to TaggedEntry in the tests valid.
class TaggedArchive : public BBBFile {
protected:
    std::unique_ptr<BBBEntry> CreateEntry() override { return std::make_unique<TaggedEntry>(); }
};
} // namespace

TEST(BBBFile, DerivedEntriesReadTheirExtraBlock) {
    TempDir dir;
    Archive archive;
    std::vector<std::uint8_t> longExtra(100000, 0xE0); // longer than a directory read window
    // A different last byte shows that the end of the block arrived, not just the right number of
    // equal bytes.
    longExtra.back() = 0xE1;
    archive.Entries = {{.Name = "first", .Data = Bytes("1"), .Extra = longExtra},
                       {.Name = "second", .Data = Bytes("22")},
                       {.Name = "third", .Data = Bytes("333"), .Extra = {0xF0}}};
    TaggedArchive file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    ASSERT_EQ(file.EntryCount(), 3);
    const auto& first = dynamic_cast<const TaggedEntry&>(file.Entries(0));
    const auto& third = dynamic_cast<const TaggedEntry&>(file.Entries(2));
    EXPECT_EQ(first.m_Extra, longExtra);
    EXPECT_EQ(third.m_Extra, std::vector<std::uint8_t>{0xF0});
    // An index equal to the entry count gives the place after the last data, where the directory
    // starts. The first record follows its 12-byte dev header.
    EXPECT_EQ(first.RecordOffset(), Fixtures::ArchiveDataOffset(archive, 3) + 12);
    EXPECT_EQ(file.Entries(1).FileName(), "second");
    EXPECT_EQ(file.ExtractData(file.Entries(2)), Bytes("333"));
}

namespace {
/// An entry whose hook reads only the first byte of its extra block, against the rule.
class PeekingEntry : public BBBEntry {
protected:
    void ReadHeaderExtra(CLRCore::FileStream& file, std::uint32_t) override {
        std::uint8_t first = 0;
        file.Read(&first, 1);
    }
};

class PeekingArchive : public BBBFile {
public:
    // Makes the protected stream's position visible, to show where Open stopped reading.
    std::int64_t Position() { return File()->Position(); }

protected:
    std::unique_ptr<BBBEntry> CreateEntry() override { return std::make_unique<PeekingEntry>(); }
};
} // namespace

TEST(BBBFile, AHookThatReadsPartOfItsBlockDoesNotMoveTheNextRecord) {
    TempDir dir;
    Archive archive;
    // The hook takes 1 of these 8 bytes. If the next record were read from where the hook stopped,
    // it would start 7 bytes early and its lengths would be nonsense.
    archive.Entries = {{.Name = "first", .Data = Bytes("1"), .Extra = {1, 2, 3, 4, 5, 6, 7, 8}},
                       {.Name = "second", .Data = Bytes("22")}};
    PeekingArchive file;
    const auto path = Fixtures::WriteArchive(dir / "a.bbb", archive);
    file.Open(path);
    ASSERT_EQ(file.EntryCount(), 2);
    // Open leaves the file after the directory, which is the archive's end here.
    EXPECT_EQ(file.Position(), static_cast<std::int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(file.Entries(1).FileName(), "second");
    EXPECT_EQ(file.ExtractData(file.Entries(1)), Bytes("22"));
}

TEST(BBBFile, OpensACopyOfBytesInMemoryAsItOpensAFile) {
    TempDir dir;
    Archive archive;
    archive.Entries = {{.Name = "sub\\a.txt", .Data = Bytes("alpha"), .DevName = "d:\\a"},
                       {.Name = "b.bin", .Data = Bytes("bb"), .Extra = {1, 2, 3}},
                       {.Name = "past.bin", .Data = Bytes("c"), .FileSize = 5000}};
    auto bytes = Fixtures::WriteArchive(archive);
    TaggedArchive file;
    // There is no file behind the bytes; the second argument serves as the name that error
    // messages give.
    file.Open(bytes, "in memory.bbb");
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xEE}); // the archive holds its own copy
    bytes.clear();

    ASSERT_EQ(file.EntryCount(), 3);
    EXPECT_EQ(file.Entries(0).FileName(), "sub\\a.txt");
    EXPECT_EQ(file.Entries(0).FileOffset(), Fixtures::ArchiveDataOffset(archive, 0));
    EXPECT_EQ(file.Entries("B.BIN"), &file.Entries(1));
    // The hook reads from a file, so an archive in memory skips the extra blocks.
    EXPECT_TRUE(static_cast<const TaggedEntry&>(file.Entries(1)).m_Extra.empty());
    EXPECT_EQ(file.ExtractData(file.Entries(0)), Bytes("alpha"));
    EXPECT_EQ(file.ExtractData(file.Entries(1)), Bytes("bb"));
    // The backslash in the stored name becomes a folder level on disk, also where the platform's
    // separator is a slash.
    file.ExtractFile(dir / "out", file.Entries(0));
    EXPECT_EQ(Fixtures::ReadFile(dir / "out" / "sub" / "a.txt"), Bytes("alpha"));
    try {
        file.ExtractData(file.Entries(2));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("in memory.bbb"));
        EXPECT_THAT(error.what(), HasSubstr("past.bin"));
    }
    EXPECT_THROW(file.ExtractFile(dir / "out", file.Entries(2)), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "past.bin"));

    // The same object changes from memory to a file, and the hook runs again, so the extra block
    // that was skipped above is now filled.
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive)); // then a file again
    EXPECT_EQ(static_cast<const TaggedEntry&>(file.Entries(1)).m_Extra,
              (std::vector<std::uint8_t>{1, 2, 3}));
    file.Close();
    EXPECT_THROW(file.ExtractData(BBBEntry()), std::logic_error);
}

TEST(BBBEntry, ReadHeaderOnItsOwnLeavesTheFileAfterTheRecord) {
    TempDir dir;
    Archive archive;
    archive.Entries = {{.Name = "a\\b.txt", .Data = Bytes("xy"), .DevName = "dev", .Extra = {1, 2}},
                       {.Name = "next"}};
    const auto path = Fixtures::WriteArchive(dir / "a.bbb", archive);
    CLRCore::FileStream file(path, CLRCore::FileStream::Mode::Open,
                             CLRCore::FileStream::Access::Read);
    // Index 2 is one past the last entry and so gives the directory's start; 12 skips the dev
    // header to reach the first record.
    const std::int64_t start = Fixtures::ArchiveDataOffset(archive, 2) + 12;
    file.SetPosition(start);
    BBBEntry entry;
    entry.ReadHeader(file);
    EXPECT_EQ(entry.FileName(), "a\\b.txt");
    EXPECT_EQ(entry.FileSize(), 2u);
    // The record is 28 fixed bytes, 7 of name, 8 uninterpreted and 4 of dev name length (the 12),
    // 3 of dev name, 4 of extra size and 2 of extra block: 56 bytes. Standing right there is what
    // lets the next ReadHeader follow without a seek.
    EXPECT_EQ(file.Position(), start + 28 + 7 + 12 + 3 + 4 + 2);
    BBBEntry next;
    next.ReadHeader(file);
    EXPECT_EQ(next.FileName(), "next");
}
