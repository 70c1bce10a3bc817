/*
 * Checks how entries of an archive are written to disk, one at a time through BBBFile::ExtractFile
 * and in groups through BBB::ExtractionJob. The tests share one path: fill an Archive value in
 * memory, write it into a TempDir, open it with a BBBFile, extract by entry index, then compare
 * the files on disk with the Data given at the start. Because entries are looked up by position,
 * tables of expectations must stay in the same order as the entries built from them. The
 * extraction tests also look at what must not be there: leftovers, partial files, or changes
 * outside the target folder. A job adds an order of calls: construct it with the missing folders,
 * Extract from one or more threads, join them, then Finish.
 */
#include <Morvane/BBB.h>
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FormatError.h>
#include <Morvane/CLRCore/detail/Platform.h>
#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/Files.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using namespace Morvane;
using BBB::BBBFile;
using Fixtures::Archive;
using Fixtures::ReadFile;
using Fixtures::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {
// Makes bytes that depend on their position, so a lost, repeated or swapped block shows up in a
// comparison. The i * 13 part alone repeats after 256 bytes; i / 251 shifts it. With seed 1, index
// 0 gives 1 and index 256 gives 1 + 3328 + 1 = 3330, which is 2 after the cast. At index 65536 the
// shift is 261, so the second block of 65536 starts with 6 rather than 1.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 251);
    return bytes;
}
} // namespace

TEST(BBBExtract, CreatesFoldersAndCopiesWhateverTheBlockSize) {
    // Sizes around the copy blocks: empty, small, whole blocks, one byte over.
    const std::vector<std::size_t> sizes = {0, 99, 65536 * 2, 65536 * 2 + 1, 1024 * 1024 + 5};
    // The block size is read from the archive, so the extremes matter: 0, blocks of one byte, and
    // the largest 32-bit value, which is far bigger than the whole archive. The result on disk
    // must be the same for all of them.
    for (const std::uint32_t blockSize : {0u, 1u, 100u, 65536u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(blockSize);
        TempDir dir;
        Archive archive;
        archive.BlockSize = blockSize;
        // Odd entries use backslashes and one more folder, even ones a slash: entry 1 is
        // maps\level\1.bin and entry 2 is maps/2.bin. Both separators must therefore lead to real
        // folders on the system running the test.
        for (std::size_t i = 0; i < sizes.size(); ++i)
            archive.Entries.push_back(
                {.Name = (i % 2 ? "maps\\level\\" : "maps/") + std::to_string(i) + ".bin",
                 .Data = Pattern(sizes[i], static_cast<std::uint8_t>(i))});
        BBBFile file;
        file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
        const auto out = dir / "out" / "deeper"; // missing: created with everything above
        // The comma operator makes the folder first and then yields the path, since the file
        // cannot be written before its folder exists. Entry 0 is empty, so any of the 5000 old
        // bytes left behind would fail the comparison below.
        Fixtures::WriteFile((std::filesystem::create_directories(out / "maps"), out / "maps/0.bin"),
                            std::string(5000, 'x')); // replaced, not appended to
        for (std::int32_t i = 0; i < file.EntryCount(); ++i)
            file.ExtractFile(out, file.Entries(i));
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto target =
                out / (i % 2 ? "maps/level/" : "maps/") / (std::to_string(i) + ".bin");
            EXPECT_EQ(ReadFile(target), archive.Entries[i].Data) << target;
        }
        // The even entries 0, 2 and 4 lie directly in maps and the odd ones 1 and 3 in level,
        // which makes four items. A temporary file left by an extraction would raise the count.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out / "maps"), {}), 4)
            << "three files and the folder 'level', no leftovers";
    }
}

TEST(BBBExtract, NamesAsLongAsTheFileSystemAllowsExtract) {
    // The unfinished file is unnamed, or named with the target's name cut short, so a name
    // at the file system's limit of 255 bytes still extracts.
    TempDir dir;
    Archive archive;
    const std::string name(255, 'n');
    archive.Entries.push_back({.Name = "long\\" + name, .Data = Pattern(1000, 3)});
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    // A temporary name made by adding a suffix to the full name would exceed the limit and fail
    // here, although the target itself fits.
    file.ExtractFile(dir / "out", file.Entries(0));
    EXPECT_EQ(ReadFile(dir / "out" / "long" / name), archive.Entries[0].Data);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out" / "long"), {}), 1);
}

TEST(BBBExtract, RefusesNamesThatLeaveTheFolder) {
    // Covers absolute names, drive letters, names that end in no file, and control characters in a
    // file or folder part. Climbing is judged along the way: a/../../x goes one level down, back
    // to the folder, then above it, and is refused. Each row becomes one entry, in this order.
    const char* const refused[] = {
        "/etc/passwd", "\\x.txt",        "C:\\x.txt", "c:x.txt", "..\\x.txt",
        "a/../../x",   "a\\..\\..\\x",   "",          "a/",      "a/..",
        ".",           "a/./../..",      "a\nb.txt",  "tab\tx",  "cr\r",
        "del\x7F.txt", "dir\x01\\x.txt", "esc\x1B[2J"};
    TempDir dir;
    Archive archive;
    for (const char* name : refused)
        archive.Entries.push_back({.Name = name, .Data = {1}});
    // This entry and the next are accepted and must stay the last two, because the loop below
    // stops two short of the end. The '..' here only undoes 'a', so the file lands directly in the
    // folder; the next name loses its '.' and its doubled slash and becomes b/c.txt.
    archive.Entries.push_back({.Name = "a\\..\\inside.txt", .Data = {2}});
    archive.Entries.push_back({.Name = "./b//c.txt", .Data = {3}});
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    const auto out = dir / "out";
    for (std::int32_t i = 0; i + 2 < file.EntryCount(); ++i)
        EXPECT_THROW(file.ExtractFile(out, file.Entries(i)), std::invalid_argument)
            << file.Entries(i).FileName();
    // Has to come before the two good extractions, which create the folder themselves.
    EXPECT_FALSE(std::filesystem::exists(out)); // refused before anything was created

    file.ExtractFile(out, file.Entries(file.EntryCount() - 2));
    file.ExtractFile(out, file.Entries(file.EntryCount() - 1));
    EXPECT_EQ(ReadFile(out / "inside.txt"), std::vector<std::uint8_t>{2});
    EXPECT_EQ(ReadFile(out / "b" / "c.txt"), std::vector<std::uint8_t>{3});
}

TEST(BBBExtract, RefusalsNameTheEntryEscapedAndTheFolder) {
    struct Row {
        const char* name;
        const char* message; // after "cannot extract entry "
    };
    const Row rows[] = {
        {"line\nbreak.txt", "\"line\\nbreak.txt\" under OUT: the name holds a control character"},
        {"a\tb\x1B[31m\x7F",
         "\"a\\tb\\x1B[31m\\x7F\" under OUT: the name holds a control character"},
        {"../\x01", "\"../\\x01\" under OUT: the name holds a control character"},
        {"..\\up.txt", "\"..\\up.txt\" under OUT: the name climbs out of the folder"},
        {"/abs", "\"/abs\" under OUT: the name is absolute"},
    };
    TempDir dir;
    Archive archive;
    for (const Row& row : rows)
        archive.Entries.push_back({.Name = row.name, .Data = {1}});
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    const auto out = dir / "out";
    // Entry i was built from rows[i], so the index serves both the archive and the expected
    // messages.
    for (std::int32_t i = 0; i < file.EntryCount(); ++i) {
        std::string expected = std::string("cannot extract entry ") + rows[i].message;
        // The temporary folder differs from run to run, so the rows carry a placeholder. The first
        // "OUT" in the text is replaced, which means a row's entry name must not contain those
        // letters itself.
        expected.replace(expected.find("OUT"), 3, out.string());
        try {
            file.ExtractFile(out, file.Entries(i));
            ADD_FAILURE() << "no error for " << expected;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), expected);
        }
    }
    EXPECT_FALSE(fs::exists(out));
}

// What names and file names print as: one line, no terminal command, every byte that is not
// a character shown as its value.
TEST(BBBExtract, EscapingShowsWhatATextHoldsOnOneLine) {
    // The nul row passes its length, 8, because a string built from the literal alone would end at
    // the nul. The csi row is split into two literals because a hex escape takes in as many hex
    // digits as follow, and the 2 would become part of \x9B. Valid UTF-8 passes unchanged, while
    // bytes of malformed sequences are shown one by one.
    const std::pair<std::string, std::string> rows[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"line\nbreak\ttab", "line\\nbreak\\ttab"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\x1B[2Jclear", "\\x1B[2Jclear"},
        {"del\x7F", "del\\x7F"},
        {"csi\xC2\x9B"
         "2J",
         "csi\\xC2\\x9B2J"},                        // U+009B, a C1 control
        {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"}, // not UTF-8
        {"cut \xE6\x97", "cut \\xE6\\x97"},         // a sequence cut short
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"\xFF\xFE", "\\xFF\\xFE"},
    };
    for (const auto& [text, shown] : rows)
        EXPECT_EQ(BBB::detail::EscapeControls(text), shown) << shown;
}

// Names that Windows reads as devices, streams or other names are refused on every system.
TEST(BBBExtract, RefusesNamesThatWindowsMisreads) {
    struct Row {
        const char* name;
        const char* why; // nullptr: extracted
    };
    const char* const device = "is a device name on Windows";
    const char* const stream = "holds a ':'";
    const char* const dropped = "ends a component with a dot or a space";
    // Device names are matched without regard to case, in folders as well as files, and on the
    // part before the first dot: PRN.tar.gz is refused, and so is "CON .txt", where a space
    // precedes the dot. The rows with nullptr mark the limits of the rule: COM10, LPT without a
    // digit, and longer words that merely begin with a device name must still extract.
    const Row rows[] = {
        {"CON", device},
        {"con.txt", device},
        {"textures\\Nul.dds", device},
        {"aux\\inside.txt", device},
        {"PRN.tar.gz", device},
        {"com1", device},
        {"LPT9.log", device},
        {"CON .txt", device},
        {"ab:c.txt", stream},
        {"dir\\file.txt:hidden", stream},
        {"trailing.", dropped},
        {"trailing ", dropped},
        {"folder.\\x.txt", dropped},
        {"folder \\x.txt", dropped},
        {"CONSOLE.txt", nullptr},
        {"COM10.txt", nullptr},
        {"LPT.log", nullptr},
        {"nul_data\\x.txt", nullptr},
        {"a.b.c", nullptr},
        {".hidden", nullptr},
        {" leading space.txt", nullptr},
    };
    TempDir dir;
    Archive archive;
    for (const Row& row : rows)
        archive.Entries.push_back({.Name = row.name, .Data = {7}});
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    const auto out = dir / "out";
    for (std::int32_t i = 0; i < file.EntryCount(); ++i) {
        const Row& row = rows[i];
        // Accepted rows are extracted in between the refused ones, so the output folder does exist
        // at the end and the checks after the loop look inside it.
        if (row.why == nullptr) {
            EXPECT_NO_THROW(file.ExtractFile(out, file.Entries(i))) << row.name;
            continue;
        }
        try {
            file.ExtractFile(out, file.Entries(i));
            ADD_FAILURE() << "extracted " << row.name;
        } catch (const std::invalid_argument& error) {
            EXPECT_THAT(error.what(), HasSubstr(row.why)) << row.name;
        }
    }
    EXPECT_EQ(ReadFile(out / "nul_data" / "x.txt"), std::vector<std::uint8_t>{7});
    // The refusal must come before folders are made: aux\inside.txt may not leave an empty aux
    // behind.
    EXPECT_FALSE(fs::exists(out / "aux"));
}

TEST(BBBExtract, AFailedTargetLeavesNoPartialFile) {
    TempDir dir;
    Archive archive;
    archive.Entries = {{.Name = "taken", .Data = Pattern(1000, 1)}};
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    const auto out = dir / "out";
    // The folder is not empty, so it cannot simply be replaced by the file. The extraction has to
    // fail at the last step, when the finished data should take the name.
    std::filesystem::create_directories(out / "taken" / "inner"); // a folder holds the name
    try {
        file.ExtractFile(out, file.Entries(0));
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
        // The error names the target the caller asked for, not a temporary file.
        EXPECT_EQ(error.path1(), out / "taken");
    }
    EXPECT_TRUE(std::filesystem::is_directory(out / "taken" / "inner"));
    // One item, the folder "taken" itself; an abandoned temporary file beside it would make two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1);
}

namespace {
// Gives the test a way to File(), and through it to the position where an extraction leaves the
// archive.
class PositionedArchive : public BBBFile {
public:
    std::int64_t Position() { return File()->Position(); }
};
} // namespace

// Fixes how far an extraction reads, not just what it writes: data is taken in whole blocks, so
// the position ends on a block boundary counted from the start of the entry's data.
TEST(BBBExtract, LeavesTheArchiveAfterWholeBlocks) {
    struct Row {
        std::uint32_t blockSize;
        std::size_t fileSize;
        std::int64_t blocksRead; // -1: up to the end of the archive
    };
    // With blocks of 100, 201 bytes take three blocks and leave the position 300 past the start,
    // while exactly 200 take two. An empty entry still reads one block. A block larger than the
    // archive stops at its end, and a block size of 0 reads just the 150 bytes of the entry.
    const Row rows[] = {{100, 0, 1},   {100, 99, 1},        {100, 100, 1}, {100, 200, 2},
                        {100, 201, 3}, {0x10000000, 5, -1}, {0, 150, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.blockSize << " " << row.fileSize);
        TempDir dir;
        Archive archive;
        archive.BlockSize = row.blockSize;
        // The 1000 bytes of the second entry leave room for the blocks of 100 to run past the
        // first one; without them the end of the archive would cut the last block short and change
        // the expected position.
        archive.Entries = {{.Name = "e.bin", .Data = Pattern(row.fileSize, 3)},
                           {.Name = "pad.bin", .Data = Pattern(1000, 4)}};
        const auto path = Fixtures::WriteArchive(dir / "a.bbb", archive);
        PositionedArchive file;
        file.Open(path);
        file.ExtractFile(dir / "out", file.Entries(0));
        const std::int64_t start = Fixtures::ArchiveDataOffset(archive, 0);
        const std::int64_t expected =
            row.blocksRead < 0    ? static_cast<std::int64_t>(std::filesystem::file_size(path))
            : row.blocksRead == 0 ? start + static_cast<std::int64_t>(row.fileSize)
                                  : start + row.blocksRead * row.blockSize;
        EXPECT_EQ(file.Position(), expected);
        EXPECT_EQ(ReadFile(dir / "out" / "e.bin"), archive.Entries[0].Data);
    }
}

TEST(BBBExtract, AnEmptyFolderIsTheCurrentOne) {
    TempDir dir;
    Archive archive;
    archive.Entries = {{.Name = "here.txt", .Data = {7}}, {.Name = "sub\\there.txt", .Data = {8}}};
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    // The current folder belongs to the whole process, so it must be put back whatever happens, or
    // later tests would run inside a folder that TempDir has removed.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    // Holds an error from the extractions until the current folder is restored; it is rethrown
    // afterwards so that the test still fails with the real cause.
    std::exception_ptr failure;
    try {
        file.ExtractFile({}, file.Entries(0));
        file.ExtractFile({}, file.Entries(1));
    } catch (...) {
        failure = std::current_exception();
    }
    std::filesystem::current_path(previous);
    if (failure)
        std::rethrow_exception(failure);
    EXPECT_EQ(ReadFile(dir / "here.txt"), std::vector<std::uint8_t>{7});
    EXPECT_EQ(ReadFile(dir / "sub" / "there.txt"), std::vector<std::uint8_t>{8});
}

namespace {
/// Every item under `folder`: a file's bytes, a link's target, or "folder". Links are not
/// followed, so the snapshot shows exactly what an extraction may not change.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> items;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const auto name = item.path().lexically_relative(folder).generic_string();
        // Links must be tested first, because is_regular_file follows them: a link to a file would
        // otherwise be recorded as that file's bytes, and replacing the link by a copy would go
        // unnoticed.
        if (item.is_symlink()) {
            items[name] = "link to " + fs::read_symlink(item.path()).string();
        } else if (item.is_regular_file()) {
            const auto bytes = ReadFile(item.path());
            items[name] = std::string(bytes.begin(), bytes.end());
        } else {
            items[name] = "folder";
        }
    }
    return items;
}
} // namespace

namespace {
/// Whether the tests may make symbolic links here (Windows grants it only to some users;
/// Wine makes none).
bool CanMakeLinks() {
    const TempDir dir;
    std::error_code error;
    // The target need not exist, since a link may dangle. This overload reports failure through
    // the error code instead of throwing, so a system without links gives false rather than a
    // failed test.
    fs::create_symlink("target", dir / "link", error);
    return !error;
}
} // namespace

TEST(BBBExtract, NeverPassesThroughALinkBelowTheFolder) {
    if (!CanMakeLinks())
        GTEST_SKIP() << "this system makes no symbolic links";
    struct Row {
        const char* what;
        const char* entry;
        std::vector<const char*> folders;         ///< real folders made under out first
        std::pair<const char*, const char*> link; ///< under out, to a target; "/x" is dir/x
    };
    const Row rows[] = {
        {"a link to a folder outside", "textures\\evil.dds", {}, {"textures", "../outside"}},
        {"the same link, absolute", "textures/evil.dds", {}, {"textures", "/outside"}},
        {"a link as the file, to a file outside", "a.dds", {}, {"a.dds", "../outside/a.dds"}},
        {"a dangling link as the file", "new.dds", {}, {"new.dds", "../outside/new.dds"}},
        {"a link as the file, to a folder outside", "b.dds", {}, {"b.dds", "../outside"}},
        {"a link several levels down", "a/b/c/d/e.dds", {"a/b"}, {"a/b/c", "../../../outside"}},
        {"a link reached after '..' steps", "x/../a/./f.dds", {}, {"a", "../outside"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path outside = dir / "outside";
        const fs::path out = dir / "out";
        fs::create_directories(outside / "sub");
        Fixtures::WriteFile(outside / "a.dds", "the user's own file");
        fs::create_directories(out);
        for (const char* folder : row.folders)
            fs::create_directories(out / folder);
        // A leading slash stands for the test's own folder and is cut off before joining, because
        // joining an absolute path would discard dir. Other targets are stored as written and
        // count from the folder that holds the link: for a/b/c, ../../../outside climbs from
        // out/a/b to dir and reaches dir/outside.
        const std::string target = row.link.second;
        fs::create_symlink(target.front() == '/' ? dir / target.substr(1) : fs::path(target),
                           out / row.link.first);
        // Both snapshots are taken after the link is made, so the second one includes it and also
        // shows a link that was removed or replaced.
        const auto outsideBefore = Snapshot(outside);
        const auto outBefore = Snapshot(out);

        Archive archive;
        archive.Entries = {{.Name = row.entry, .Data = Pattern(70000, 9)}};
        BBBFile file;
        file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
        try {
            file.ExtractFile(out, file.Entries(0));
            ADD_FAILURE() << "no error";
        } catch (const fs::filesystem_error& error) {
            // The path in the error is the link where the extraction stopped, not the entry's full
            // name: for a/b/c/d/e.dds it is out/a/b/c.
            EXPECT_EQ(error.path1(), out / row.link.first);
            // Either code is accepted, as what matters is that the link is refused and which path
            // is named.
            EXPECT_TRUE(error.code() == std::errc::too_many_symbolic_link_levels ||
                        error.code() == std::errc::not_a_directory)
                << error.code().message();
        }
        EXPECT_EQ(Snapshot(outside), outsideBefore);
        EXPECT_EQ(Snapshot(out), outBefore); // the link stays, nothing is left beside it
    }
}

TEST(BBBExtract, TheCallersFolderMayBeALink) {
    if (!CanMakeLinks())
        GTEST_SKIP() << "this system makes no symbolic links";
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_symlink("real", dir / "via");
    Archive archive;
    archive.Entries = {{.Name = "sub\\f.txt", .Data = {1}}, {.Name = "g.txt", .Data = {2}}};
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    // The rule against links covers what lies below the folder passed in, not that folder itself:
    // the caller chose it, so a link there is followed.
    file.ExtractFile(dir / "via", file.Entries(0));
    file.ExtractFile(dir / "via" / "new", file.Entries(1)); // made through the link
    EXPECT_EQ(ReadFile(dir / "real" / "sub" / "f.txt"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(ReadFile(dir / "real" / "new" / "g.txt"), std::vector<std::uint8_t>{2});
    EXPECT_TRUE(fs::is_symlink(dir / "via"));
}

// The folders kept open from one entry to the next: a folder removed in between is made
// again, and one moved away and replaced by a link to it is refused as a first open would
// refuse it, nothing written through the link.
TEST(BBBExtract, AFolderKeptOpenIsUsedOnlyWhereItStillIs) {
    TempDir dir;
    const fs::path out = dir / "out";
    Archive archive;
    archive.Entries = {{.Name = "maps\\deep\\a.bin", .Data = Pattern(300, 1)},
                       {.Name = "maps\\deep\\b.bin", .Data = Pattern(200, 2)},
                       {.Name = "maps\\deep\\c.bin", .Data = Pattern(100, 3)}};
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));

    file.ExtractFile(out, file.Entries(0));
    fs::remove_all(out / "maps");
    // Goes into the same folder as the first entry, which is gone by now. Writing through a folder
    // still held open would put the file where no path leads; it must appear under out again.
    file.ExtractFile(out, file.Entries(1));
    EXPECT_EQ(ReadFile(out / "maps" / "deep" / "b.bin"), Pattern(200, 2));
    EXPECT_FALSE(fs::exists(out / "maps" / "deep" / "a.bin"));

    // Skips just the second half; the checks above have already run and need no links.
    if (!CanMakeLinks())
        GTEST_SKIP() << "this system makes no symbolic links";
    const fs::path moved = dir / "moved";
    fs::rename(out / "maps", moved);
    // The link leads to the very folder used before, so comparing the folder reached with the one
    // kept open would find no difference. The refusal has to come from the link on the way.
    fs::create_directory_symlink(moved, out / "maps");
    const auto movedBefore = Snapshot(moved);
    try {
        file.ExtractFile(out, file.Entries(2));
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), out / "maps");
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels) << error.what();
    }
    EXPECT_EQ(Snapshot(moved), movedBefore);
}

TEST(BBBExtract, AnObjectOpenBesideExtractsTheOthersEntriesOnAnotherThread) {
    TempDir dir;
    Archive archive;
    archive.BlockSize = 4096;
    // Odd entries go to part1 and even ones to part0, the same split as between the two threads
    // below, so both work under one output folder but in different subfolders.
    for (std::size_t i = 0; i < 200; ++i)
        archive.Entries.push_back(
            {.Name = "part" + std::to_string(i % 2) + "\\" + std::to_string(i) + ".bin",
             .Data = Pattern(100 + i * 97, static_cast<std::uint8_t>(i))});
    // The entry claims 2^30 bytes but has 10, and it is the last one, so reading it runs past the
    // end of the archive. The loops stop at 200 and leave it for the error check.
    archive.Entries.push_back(
        {.Name = "past\\end.bin", .Data = Pattern(10, 1), .FileSize = 1u << 30});
    BBBFile file;
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
    BBBFile beside;
    beside.OpenBeside(file);
    // The second object opens the same archive without a list of entries of its own, which is why
    // the extractions below pass it entries taken from the first.
    EXPECT_EQ(beside.EntryCount(), 0);
    // Each object on its own thread, each half of the entries: the other object's file
    // position, which its extractions move, is not this one's.
    std::thread other([&] {
        for (std::int32_t i = 1; i < 200; i += 2)
            beside.ExtractFile(dir / "out", file.Entries(i));
    });
    for (std::int32_t i = 0; i < 200; i += 2)
        file.ExtractFile(dir / "out", file.Entries(i));
    // Both halves must be complete before the files are read back.
    other.join();
    for (std::size_t i = 0; i < 200; ++i)
        EXPECT_EQ(
            ReadFile(dir / "out" / ("part" + std::to_string(i % 2)) / (std::to_string(i) + ".bin")),
            archive.Entries[i].Data)
            << i;
    EXPECT_EQ(beside.ExtractData(file.Entries(7)), archive.Entries[7].Data);

    // A damaged entry is reported naming the archive, as through the object that read it.
    const auto message = [&](BBBFile& through) {
        try {
            through.ExtractFile(dir / "out", file.Entries(200));
        } catch (const CLRCore::FormatError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_THAT(message(beside), HasSubstr("a.bbb"));
    EXPECT_EQ(message(beside), message(file));

    BBBFile closed;
    EXPECT_THROW(beside.OpenBeside(closed), std::logic_error);
    EXPECT_THROW(beside.OpenBeside(beside), std::logic_error);
    // Another file under the archive's name holds other data: refused.
    fs::rename(dir / "a.bbb", dir / "moved.bbb");
    // Built from the same Archive value, so neither the name nor the entries tell the two files
    // apart; the refusal depends on this being a different file from the one that was opened.
    Fixtures::WriteArchive(dir / "a.bbb", archive);
    EXPECT_THROW(beside.OpenBeside(file), CLRCore::FileChangedError);
}

namespace {
/// Whether a job stages missing folders here (where an open folder can be renamed).
bool JobsStage() {
    return CLRCore::detail::Platform::OpenFoldersStayMovable();
}

/// The names in `folder` that a job hides its staged folders under.
std::vector<std::string> HiddenIn(const fs::path& folder) {
    std::vector<std::string> hidden;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        // Both ends of the name are needed: new.0.morvane-extract lacks the dot and
        // .new.morvane-extract.old lacks the ending, and neither counts as hidden by a job.
        // Subfolders are not searched.
        if (name.front() == '.' && name.ends_with(".morvane-extract"))
            hidden.push_back(name);
    }
    return hidden;
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

/// Writes `archive` under `dir` and opens it.
void OpenArchive(BBBFile& file, const fs::path& dir, const Archive& archive) {
    file.Open(Fixtures::WriteArchive(dir / "a.bbb", archive));
}
} // namespace

// Missing folders and existing ones, written from two threads: the result is what
// ExtractFile writes, and a staged folder's files show under their names only once Finish
// has put the folder in place.
TEST(ExtractionJob, WritesWhatExtractFileWritesAndShowsStagedFilesOnlyWhenComplete) {
    TempDir dir;
    Archive archive;
    archive.BlockSize = 4096;
    // Entry i goes to folder i % 4, so 1 lands in new and 2 in new\deep. As one thread takes the
    // odd entries and the other the even ones, both write into the staged folder "new" at the same
    // time.
    const std::vector<std::string> folders = {"old", "new", "new\\deep", "old\\fresh"};
    for (std::size_t i = 0; i < 40; ++i)
        archive.Entries.push_back(
            {.Name = folders[i % folders.size()] + "\\" + std::to_string(i) + ".bin",
             .Data = Pattern(50 + i * 331, static_cast<std::uint8_t>(i))});
    archive.Entries.push_back({.Name = "top.txt", .Data = Pattern(10, 1)});
    BBBFile file;
    OpenArchive(file, dir.Path(), archive);
    for (const fs::path& out : {dir / "reference", dir / "out"}) { // "old" exists, one file differs
        fs::create_directories(out / "old");
        Fixtures::WriteFile(out / "old" / "0.bin", "the user's edit");
    }
    for (std::int32_t i = 0; i < file.EntryCount(); ++i)
        file.ExtractFile(dir / "reference", file.Entries(i));

    // Names the topmost missing folders: new\deep needs no mention because it comes along inside
    // new, while old exists and only its subfolder fresh is to be staged.
    BBB::ExtractionJob job(dir / "out", {"new", "old/fresh"});
    // The job is shared by the threads, but each needs its own archive object, since extracting
    // moves that object's file position.
    BBBFile beside;
    beside.OpenBeside(file);
    std::thread other([&] {
        for (std::int32_t i = 1; i < file.EntryCount(); i += 2)
            job.Extract(beside, file.Entries(i));
    });
    for (std::int32_t i = 0; i < file.EntryCount(); i += 2)
        job.Extract(file, file.Entries(i));
    other.join();
    // Checked after the join and before Finish, when all files are written but the folders still
    // have their hidden names. These lie beside the final place, in out for new and in out/old for
    // old/fresh.
    if (JobsStage()) {
        EXPECT_FALSE(fs::exists(dir / "out" / "new"));
        EXPECT_FALSE(fs::exists(dir / "out" / "old" / "fresh"));
        EXPECT_THAT(HiddenIn(dir / "out"), testing::ElementsAre(".new.0.morvane-extract"));
        EXPECT_THAT(HiddenIn(dir / "out" / "old"),
                    testing::ElementsAre(".fresh.0.morvane-extract"));
    }
    job.Finish();
    // Snapshots list every item, so equality also shows that Finish left no hidden folder behind
    // and that the user's edit in old was replaced in both trees.
    EXPECT_EQ(Snapshot(dir / "out"), Snapshot(dir / "reference"));
}

// A job that fails in the middle of a staged folder leaves no name of that folder's files
// and nothing hidden; the files it wrote into folders that were there stay, complete.
TEST(ExtractionJob, AFailedJobLeavesNothingOfItsStagedFolders) {
    if (!JobsStage())
        GTEST_SKIP() << "open folders cannot be renamed here: nothing is staged";
    TempDir dir;
    Archive archive;
    // Extracted in this order: the first goes into a folder that exists, the next two into the
    // staged one, the fourth fails because it claims 2^30 bytes, and the fifth is never reached.
    archive.Entries = {{.Name = "kept.txt", .Data = Pattern(300, 1)},
                       {.Name = "new\\a.bin", .Data = Pattern(200, 2)},
                       {.Name = "new\\deeper\\b.bin", .Data = Pattern(100, 3)},
                       {.Name = "new\\past_end.bin", .Data = Pattern(10, 4), .FileSize = 1u << 30},
                       {.Name = "new\\never.bin", .Data = Pattern(10, 5)}};
    BBBFile file;
    OpenArchive(file, dir.Path(), archive);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    {
        // The inner scope matters: the job is destroyed without Finish, and that is what removes
        // the staged folder before the snapshot is taken.
        BBB::ExtractionJob job(out, {"new"});
        EXPECT_THROW(
            {
                for (std::int32_t i = 0; i < file.EntryCount(); ++i)
                    job.Extract(file, file.Entries(i));
            },
            CLRCore::FormatError);
    }
    EXPECT_EQ(Snapshot(out), (std::map<std::string, std::string>{
                                 {"kept.txt", std::string(archive.Entries[0].Data.begin(),
                                                          archive.Entries[0].Data.end())}}));

    // The archive object, used by the job, extracts on its own as ever afterwards.
    file.ExtractFile(out, file.Entries(1));
    EXPECT_EQ(ReadFile(out / "new" / "a.bin"), archive.Entries[1].Data);
}

// The staged folders of other jobs: a live job's is left alone (this job stages under
// another name, and its Finish refuses to put its folder where the other one's went); a
// killed job's is removed, with all it holds, by the next job that stages beside it.
TEST(ExtractionJob, LeavesLiveJobsFoldersAndRemovesThoseOfKilledOnes) {
    if (!JobsStage())
        GTEST_SKIP() << "open folders cannot be renamed here: nothing is staged";
    TempDir dir;
    Archive archive;
    archive.Entries = {{.Name = "new\\a.bin", .Data = Pattern(200, 2)},
                       {.Name = "new\\sub\\b.bin", .Data = Pattern(100, 3)},
                       {.Name = "old\\c.bin", .Data = Pattern(50, 4)}};
    BBBFile file;
    OpenArchive(file, dir.Path(), archive);
    const fs::path out = dir / "out";
    // Left by killed jobs: hidden folders with files and folders in them, no lock held; one
    // where this job stages, one in a folder that it only writes into.
    const fs::path killed = out / ".new.0.morvane-extract";
    const fs::path killedElsewhere = out / "old" / ".other.3.morvane-extract";
    for (const fs::path& folder : {killed, killedElsewhere}) {
        fs::create_directories(folder / "sub");
        Fixtures::WriteFile(folder / "a.bin", "half");
        Fixtures::WriteFile(folder / "sub" / "b.bin", "written");
    }
    // Names that only look alike are the user's own.
    Fixtures::WriteFile(out / "new.0.morvane-extract", "mine");
    fs::create_directories(out / ".new.morvane-extract.old");

    // Constructing the job already clears the killed job's folder and stages its own under the
    // same number 0. That is why the name is still listed and the next check looks at whether it
    // is empty.
    BBB::ExtractionJob first(out, {"new"});
    EXPECT_THAT(HiddenIn(out), testing::ElementsAre(".new.0.morvane-extract"));
    EXPECT_TRUE(fs::is_empty(killed)) << "the killed job's folder is gone; this one is new";
    // The number 0 is now held by a live job, so the second one takes 1. The order of a folder
    // listing is not fixed, hence the unordered comparison.
    BBB::ExtractionJob second(out, {"new"});
    EXPECT_THAT(HiddenIn(out),
                testing::UnorderedElementsAre(".new.0.morvane-extract", ".new.1.morvane-extract"));
    for (BBB::ExtractionJob* job : {&first, &second})
        for (std::int32_t i = 0; i < file.EntryCount(); ++i)
            job->Extract(file, file.Entries(i));
    // This folder lies in old, which the jobs were not told to stage, so it is checked once both
    // have written old\c.bin there.
    EXPECT_FALSE(fs::exists(killedElsewhere));
    first.Finish();
    // Marks the folder that the first job put in place, so that a second Finish replacing or
    // merging into it would be seen.
    Fixtures::WriteFile(out / "new" / "a.bin", "changed after the first job");
    try {
        second.Finish();
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), out / "new");
        // Systems differ in which of the two they report when a folder is renamed onto one that is
        // not empty.
        EXPECT_TRUE(error.code() == std::errc::file_exists ||
                    error.code() == std::errc::directory_not_empty)
            << error.code().message();
    }
    // The second job is still alive here, so its hidden folder was removed by the failed Finish
    // itself, not by the destructor.
    EXPECT_THAT(HiddenIn(out), testing::IsEmpty());
    EXPECT_EQ(ReadFile(out / "new" / "a.bin"), Bytes("changed after the first job"));
    EXPECT_EQ(ReadFile(out / "new" / "sub" / "b.bin"), archive.Entries[1].Data);
    EXPECT_EQ(ReadFile(out / "new.0.morvane-extract"), Bytes("mine"));
    EXPECT_TRUE(fs::is_directory(out / ".new.morvane-extract.old"));
}
