#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/Fixtures/FileSizeLimit.h>
#include <Morvane/Fixtures/Files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Morvane::CLRCore::detail::WriteFileAtomically;
using namespace Morvane::Fixtures;

namespace {
std::size_t EntriesIn(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}
} // namespace

TEST(WriteFileAtomically, ReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const auto target = WriteFile(dir / "out.bin", std::string_view("old"));
    ::chmod(target.c_str(), 0640);
    const std::vector<std::uint8_t> image = {1, 2, 3, 4, 5};
    WriteFileAtomically(target, image);
    EXPECT_EQ(ReadFile(target), image);
    struct stat info {};
    ::stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(WriteFileAtomically, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const auto target = WriteFile(dir / "out.bin", std::string_view("old contents"));
    const std::vector<std::uint8_t> image(64 * 1024, 0x5A);
    try {
        FileSizeLimit limit(1000);
        WriteFileAtomically(target, image);
        FAIL() << "a write past the file-size limit succeeded";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.path1(), target);
    }
    const auto old = ReadFile(target);
    EXPECT_EQ(std::string(old.begin(), old.end()), "old contents");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(WriteFileAtomically, RefusesToReplaceAFolderOrWriteIntoAMissingOne) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    EXPECT_THROW(WriteFileAtomically(dir / "folder", std::vector<std::uint8_t>{1}),
                 std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_THROW(WriteFileAtomically(dir / "missing" / "f", std::vector<std::uint8_t>{1}),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}
