/*
 * Checks raw reads and writes through FileControl against the stream's own operations on temporary
 * files, then how the stream opens, closes and fails. Raw calls and the stream share one file
 * position, so the tests switch between them and follow it. Source bytes equal their own offsets,
 * so a byte that comes back shows where it was read.
 */
#include <Morvane/CLRCore/FileControl.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/Fixtures/Files.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace Morvane::CLRCore;
using Morvane::Fixtures::ReadFile;
using Morvane::Fixtures::TempDir;
using Morvane::Fixtures::WriteFile;

namespace {
// Values wrap to 0 after 255, so a byte identifies its offset only for n up to 256.
std::vector<std::uint8_t> Counting(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}
} // namespace

TEST(FileControl, ReadsContinueWhereThePreviousStopped) {
    TempDir dir;
    const auto path = WriteFile(dir / "f", Counting(32));
    FileStream file(path, FileStream::Mode::Open, FileStream::Access::Read);
    file.SetPosition(5);
    std::uint8_t a[4], b[8];
    EXPECT_EQ(FileControl::Read(file, a, 4), 4u);
    EXPECT_EQ(FileControl::Read(file, b, 8), 8u);
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(b[7], 16);
    EXPECT_EQ(file.Position(), 17);
}

TEST(FileControl, ReadAtAndAcrossTheEnd) {
    TempDir dir;
    const auto path = WriteFile(dir / "f", Counting(10));
    FileStream file(path, FileStream::Mode::Open, FileStream::Access::Read);
    // 0xEE cannot occur among the source bytes 0 to 9, so a slot that still holds it was not
    // written.
    std::uint8_t buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(FileControl::Read(file, buffer, 0), 0u);
    EXPECT_EQ(file.Position(), 0);
    // Three of the ten bytes remain from position 7, so a request for 8 returns the short count 3,
    // and the read after it returns 0.
    file.SetPosition(7);
    EXPECT_EQ(FileControl::Read(file, buffer, 8), 3u);
    EXPECT_EQ(buffer[2], 9);
    EXPECT_EQ(buffer[3], 0xEE); // the rest of the buffer is left as it was
    EXPECT_EQ(file.Position(), 10);
    EXPECT_EQ(FileControl::Read(file, buffer, 8), 0u);
}

TEST(FileControl, WritesMixWithTheFilesOwnOperations) {
    TempDir dir;
    const auto path = dir / "f";
    {
        // The inner block destroys the stream before ReadFile compares what reached the disk.
        FileStream file(path, FileStream::Mode::Create, FileStream::Access::ReadWrite);
        const auto bytes = Counting(16);
        EXPECT_EQ(FileControl::Write(file, bytes.data(), 0), 0u);
        EXPECT_EQ(file.Position(), 0);
        EXPECT_EQ(FileControl::Write(file, bytes.data(), 16), 16u);
        EXPECT_EQ(file.Position(), 16);
        FileControl::WriteNull(file, 3);
        EXPECT_EQ(file.Position(), 19); // buffered bytes count in the position
        // Zero and negative counts add nothing: the length checked below is 16 + 3 + 4 + 1 = 24.
        FileControl::WriteNull(file, 0);
        FileControl::WriteNull(file, -2);
        const std::uint8_t tail[4] = {0xA1, 0xA2, 0xA3, 0xA4};
        FileControl::Write(file, tail, 4);
        file.WriteByte(0x55);
        EXPECT_EQ(file.Length(), 24);
        // Reading two bytes from 2 leaves the position at 4, so the one-byte write replaces byte 4
        // with 0xA1 and ends at 5.
        file.SetPosition(2);
        std::uint8_t back[2];
        FileControl::Read(file, back, 2);
        EXPECT_EQ(back[0], 2);
        file.Write(tail, 1); // the file's own write continues at the raw read's end
        EXPECT_EQ(file.Position(), 5);
    }
    auto expected = Counting(16);
    expected[4] = 0xA1;
    expected.insert(expected.end(), {0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0x55});
    EXPECT_EQ(ReadFile(path), expected);
}

TEST(FileStream, ErrorsNameThePath) {
    TempDir dir;
    const auto missing = dir / "missing.bin";
    try {
        FileStream file(missing, FileStream::Mode::Open, FileStream::Access::Read);
        FAIL() << "opened a missing file";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.path1(), missing);
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // Opening a directory must fail too; system_error is the base of filesystem_error, so either
    // type passes.
    EXPECT_THROW(FileStream(dir.Path(), FileStream::Mode::Open, FileStream::Access::Read),
                 std::system_error);
    FileStream file(WriteFile(dir / "f", Counting(4)), FileStream::Mode::Open,
                    FileStream::Access::Read);
    file.Close();
    file.Close();
    EXPECT_THROW(file.Position(), std::system_error);
    EXPECT_THROW(file.Handle(), std::system_error);
}

TEST(FileStream, CreateReplacesAndOwnReadStopsAtTheEnd) {
    TempDir dir;
    const auto path = WriteFile(dir / "f", Counting(100));
    {
        FileStream file(path, FileStream::Mode::Create, FileStream::Access::ReadWrite);
        EXPECT_EQ(file.Length(), 0);
        file.Write("abc", 3);
        file.SetPosition(1);
        // The zero fill terminates the two bytes read, as EXPECT_STREQ needs.
        char got[8] = {};
        EXPECT_EQ(file.Read(got, 8), 2);
        EXPECT_STREQ(got, "bc");
    }
    EXPECT_EQ(ReadFile(path).size(), 3u);
}
