/*
 * Tests ByteReader over its two sources, a span in memory and a FileStream read in windows, and
 * the LoadLE and StoreLE helpers for fields at fixed offsets. The same records are read through
 * both sources and compared as text, with window sizes that split fields in many places. Failures
 * must carry the path, offset and field name and leave the cursor where it was. Further tests
 * cover the position shared with the underlying file, through SyncFile and FollowFile, and the
 * number of system calls.
 */
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/Fixtures/ByteWriter.h>
#include <Morvane/Fixtures/Files.h>

#include <Morvane/CLRCore/FileStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Morvane::CLRCore::detail::ByteReader;
using Morvane::Fixtures::ByteWriter;

namespace {
// Returns an empty string when nothing is thrown, so comparing with "" tells whether a call failed
// at all. Only std::runtime_error is caught; a std::logic_error such as std::out_of_range would
// escape and fail the test.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}
} // namespace

TEST(ByteReader, ReadsLittleEndianFieldsInOrder) {
    // GCC 12 false positive: it takes the 4 bytes that F32 appends for a write past the 7 that
    // the vector held before the append grew it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    const auto bytes = ByteWriter().U8(1).U16(0x0203).U32(0x04050607).F32(2.5f).ZText("ab").Take();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ByteReader reader(bytes, "x.bin");
    EXPECT_EQ(reader.U8("a"), 1);
    EXPECT_EQ(reader.U16("b"), 0x0203);
    EXPECT_EQ(reader.U32("c"), 0x04050607u);
    EXPECT_EQ(reader.F32("d"), 2.5f);
    const auto text = reader.ZString("e");
    EXPECT_EQ(std::string(text.begin(), text.end()), "ab");
    EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(ByteReader, FailuresNameTheFileOffsetAndField) {
    const auto bytes = ByteWriter().U32(1).Text("abc").Take();
    // The third argument shifts the offsets in messages: after 4 bytes the cursor is reported as
    // 0x104, while Position() below still gives 4.
    ByteReader reader(bytes, "dir/names.bin", 0x100);
    reader.U32("Count");
    EXPECT_EQ(MessageOf([&] { reader.U32("Value"); }),
              "dir/names.bin: offset 0x104: Value runs past the end (needs 4 bytes, 3 left)");
    EXPECT_EQ(MessageOf([&] { reader.ZString("Name"); }),
              "dir/names.bin: offset 0x104: Name has no terminating zero byte before the end");
    // Adding this count to the position would wrap around, so it has to be compared with what
    // remains.
    EXPECT_NE(MessageOf([&] { reader.Take(~0ull, "Data"); }).find("Data runs past"),
              std::string::npos);
    EXPECT_NE(MessageOf([&] { reader.Seek(8, "Table"); }), "");
    EXPECT_EQ(reader.Position(), 4u); // failures move nothing
    // The size itself is a valid position, just past the last byte; the refused 8 above is one
    // beyond it.
    reader.Seek(7, "end");
    EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(ByteReader, ZStringHonoursItsLimit) {
    const auto bytes = ByteWriter().ZText("abcd").Take();
    ByteReader reader(bytes, "f");
    // The limit counts characters without the zero: 3 allows a search of 4 bytes, and "abcd" has
    // its zero in the fifth.
    EXPECT_NE(MessageOf([&] { reader.ZString("Name", 3); }).find("within 4 bytes"),
              std::string::npos);
    EXPECT_EQ(reader.ZString("Name", 4).size(), 4u);
}

namespace {

using Morvane::CLRCore::FileStream;

/// A record of every kind of field, repeated: a count, a short name, a value, a float.
std::vector<std::uint8_t> Records(int count) {
    ByteWriter writer;
    // Names run from 0 to 6 letters, so records take 12 to 18 bytes and their fields drift across
    // window borders instead of lining up with them.
    for (int i = 0; i < count; ++i)
        writer.U32(static_cast<std::uint32_t>(i))
            .ZText(std::string(static_cast<std::size_t>(i % 7), 'a'))
            .U16(static_cast<std::uint16_t>(i * 3))
            .U8(static_cast<std::uint8_t>(i))
            .F32(static_cast<float>(i) / 4);
    return writer.Take();
}

/// Reads `count` records through `reader`, as text, so that two back ends can be compared.
std::string ReadRecords(ByteReader& reader, int count) {
    std::string seen;
    for (int i = 0; i < count; ++i) {
        seen += std::to_string(reader.U32("index")) + ' ';
        // The limit is well above the longest name that Records writes, 6 letters.
        const auto name = reader.ZString("name", 16);
        seen.append(name.begin(), name.end());
        seen += ' ' + std::to_string(reader.U16("u16")) + ' ' + std::to_string(reader.U8("u8")) +
                ' ' + std::to_string(reader.F32("f32")) + ';';
    }
    return seen;
}

/// The file's bytes in a temporary folder, removed afterwards.
class TempFile {
public:
    explicit TempFile(std::span<const std::uint8_t> bytes)
        : m_Path(Morvane::Fixtures::WriteFile(m_Dir / "bytes.bin", bytes)) {}
    const std::filesystem::path& Path() const { return m_Path; }

private:
    // Must stay declared before m_Path, whose initializer writes into this folder; the reverse
    // order of destruction then removes the folder last.
    Morvane::Fixtures::TempDir m_Dir;
    std::filesystem::path m_Path;
};

#ifdef __linux__
/// The read system calls this process made so far.
std::uint64_t ReadCalls() {
    // Each line holds a key with its colon and a number, so the pair of extractions walks the
    // file. If it cannot be opened, the loop never runs and the result is 0.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return 0;
}
#endif

} // namespace

TEST(ByteReader, AFileReadInWindowsReadsWhatMemoryHolds) {
    // The 5 leading bytes make the records start away from the file's beginning, so a reader that
    // ignored the starting position would return wrong values.
    const auto bytes = ByteWriter().Fill(5, 0xEE).Bytes(Records(300)).Take();
    const TempFile temp(bytes);
    ByteReader memory(bytes, temp.Path());
    memory.Seek(5, "start");
    const std::string expected = ReadRecords(memory, 300);
    // Windows smaller than a field, than a record and than the file.
    for (const std::size_t window :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{100}, std::size_t{65536}}) {
        SCOPED_TRACE(window);
        FileStream file(temp.Path(), FileStream::Mode::Open, FileStream::Access::Read);
        file.SetPosition(5);
        // Takes the file's current position as its start, while Position() still counts from the
        // beginning of the file.
        ByteReader reader(file, window);
        EXPECT_EQ(reader.Position(), 5u);
        // The text must match for windows down to a single byte, where each multi-byte field has
        // to be put together from several fills.
        EXPECT_EQ(ReadRecords(reader, 300), expected);
        EXPECT_EQ(reader.Position(), bytes.size());
        EXPECT_EQ(reader.Remaining(), 0u);
        EXPECT_NE(MessageOf([&] { reader.U8("past"); }).find("offset 0x"), std::string::npos);

        // Take, Copy and Seek cross windows too; positions stay the file's.
        reader.Seek(9, "back");
        // The records start at 5 and the first index fills 5 to 8, so offset 9 holds the zero that
        // ends the empty first name. The cursor is then at 10, where Take continues.
        EXPECT_EQ(reader.U8("first name byte"), 0);
        const auto taken = reader.Take(10, "ten bytes");
        EXPECT_TRUE(std::equal(taken.begin(), taken.end(), bytes.begin() + 10));
        std::vector<std::uint8_t> copied(1000);
        reader.Copy(copied, "many bytes");
        EXPECT_TRUE(std::equal(copied.begin(), copied.end(), bytes.begin() + 20));
        // 10 + 10 + 1000 bytes have been passed, so the cursor stands at 1020 and this skip lands
        // exactly on the end.
        reader.Skip(bytes.size() - 1020, "to the end");
        EXPECT_EQ(reader.Remaining(), 0u);
    }
}

TEST(ByteReader, AFileFailsAtTheFileOffsetWithoutReadingPastItsEnd) {
    const auto bytes = ByteWriter().U32(7).ZText("name").U16(1).Take(); // 11 bytes
    const TempFile temp(bytes);
    FileStream file(temp.Path(), FileStream::Mode::Open, FileStream::Access::Read);
    // Offset 4 is where the name starts, leaving 7 of the 11 bytes. The window of 4 is shorter
    // than the name with its zero, which takes 5.
    file.SetPosition(4);
    ByteReader reader(file, 4);
    const std::string path = temp.Path().string();
    EXPECT_EQ(MessageOf([&] { reader.ZString("name", 2); }),
              path + ": offset 0x4: name has no terminating zero byte within 3 bytes");
    EXPECT_EQ(MessageOf([&] { reader.Take(8, "block"); }),
              path + ": offset 0x4: block runs past the end (needs 8 bytes, 7 left)");
    // The message gives both places: the cursor's offset, which has not moved, and the refused
    // target.
    EXPECT_EQ(MessageOf([&] { reader.Seek(12, "table"); }),
              path + ": offset 0x4: table 12 lies past the end (size 11)");
    std::vector<std::uint8_t> copy(8, 0x55);
    EXPECT_NE(MessageOf([&] { reader.Copy(copy, "record"); }), "");
    EXPECT_EQ(copy, std::vector<std::uint8_t>(8, 0x55)); // nothing read
    EXPECT_EQ(reader.Position(), 4u);
    // Succeeds after the failures above, from the same offset, although the string crosses a
    // window border.
    const auto name = reader.ZString("name", 4);
    EXPECT_EQ(std::string(name.begin(), name.end()), "name");
    EXPECT_EQ(reader.U16("value"), 1);
    EXPECT_EQ(MessageOf([&] { reader.U32("next"); }),
              path + ": offset 0xB: next runs past the end (needs 4 bytes, 0 left)");

    // A file that starts past its end has nothing left.
    file.SetPosition(20);
    ByteReader beyond(file, 4);
    // 11 minus 20 would wrap to a huge unsigned number; the remainder must be 0 instead.
    EXPECT_EQ(beyond.Remaining(), 0u);
    EXPECT_NE(MessageOf([&] { beyond.U8("byte"); }).find("offset 0x14"), std::string::npos);
}

TEST(ByteReader, AFileHandsItsPositionToTheFileAndTakesItBack) {
    const auto bytes = Records(50);
    const TempFile temp(bytes);
    FileStream file(temp.Path(), FileStream::Mode::Open, FileStream::Access::Read);
    ByteReader reader(file, 64);
    reader.U32("index");
    // Filling a window moves the file ahead of the cursor. SyncFile sets the file back to the
    // cursor's own position, here 4, so that code reading the file directly continues at the right
    // byte.
    reader.SyncFile();
    EXPECT_EQ(file.Position(), 4);
    // A hook reads from the file itself, then the cursor follows it, inside its window and
    // outside it.
    std::uint8_t zero = 0xFF;
    file.Read(&zero, 1);
    EXPECT_EQ(zero, 0); // the first record's empty name
    // Position 5 lies within the 64 bytes read at the start; 200 below lies outside them, so the
    // bytes there have to be fetched anew.
    reader.FollowFile();
    EXPECT_EQ(reader.Position(), 5u);
    EXPECT_EQ(reader.U16("u16"), 0);
    file.SetPosition(200);
    reader.FollowFile();
    EXPECT_EQ(reader.Position(), 200u);
    EXPECT_EQ(reader.U8("byte"), bytes[200]);

    ByteReader memory(bytes, "memory");
    // A reader over memory has no file to hand a position to, and says so with a logic_error, not
    // with the runtime_error of bad input.
    EXPECT_THROW(memory.SyncFile(), std::logic_error);
}

TEST(ByteReader, AFileShorterThanItWasWhenTheCursorWasMadeFailsAsShort) {
    const auto bytes = Records(20);
    const TempFile temp(bytes);
    FileStream file(temp.Path(), FileStream::Mode::Open, FileStream::Access::Read);
    ByteReader reader(file, 1024);
#ifdef _WIN32
    // Windows locks writers out of a file open with read sharing: it cannot shrink meanwhile.
    EXPECT_THROW(std::filesystem::resize_file(temp.Path(), 10), std::filesystem::filesystem_error);
#else
    std::filesystem::resize_file(temp.Path(), 10);
    // The 4 bytes of the index are still among the 10 left, yet the read fails: the file no longer
    // has the length that the reader took when it was made.
    EXPECT_NE(MessageOf([&] { reader.U32("index"); }).find("came up short"), std::string::npos);
#endif
}

#ifdef __linux__
TEST(ByteReader, AFileReadsAWindowOfFieldsWithOneSystemCall) {
    const auto bytes = Records(2000); // about 30 KiB
    const TempFile temp(bytes);
    FileStream file(temp.Path(), FileStream::Mode::Open, FileStream::Access::Read);
    ByteReader reader(file, 4096);
    // Taken after the file is open and the reader is made, so that their own reads stay out of the
    // difference.
    const std::uint64_t before = ReadCalls();
    ReadRecords(reader, 2000);
    const std::uint64_t calls = ReadCalls() - before;
    // The records take 29,995 bytes, which gives a lower bound of 7. A counter that could not be
    // read would yield 0 and fail here, instead of passing the upper bound unnoticed.
    EXPECT_GE(calls, bytes.size() / 4096); // the count works
    // About 8 windows; the process may read for itself besides (a tool it runs under, say),
    // but not once for each of the 10,000 fields.
    EXPECT_LT(calls, 100u);
}
#endif

TEST(LoadLE, LoadsAndStoresFieldsAtTheirOffsetsAndRefusesFieldsPastTheRecord) {
    std::array<std::uint8_t, 8> record{};
    using Morvane::CLRCore::detail::LoadLE;
    using Morvane::CLRCore::detail::StoreLE;
    StoreLE<std::uint32_t>(record, 4, 0x01020304);
    StoreLE<std::uint16_t>(record, 0, 0xA0B0);
    // Each value is stored lowest byte first, and bytes 2 and 3, which no field covers, stay zero.
    EXPECT_EQ(record, (std::array<std::uint8_t, 8>{0xB0, 0xA0, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(LoadLE<std::uint32_t>(record, 4), 0x01020304u);
    EXPECT_EQ(LoadLE<std::uint8_t>(record, 7), 1);
    // A 4-byte field at 5 would end at 9, one past the record; the single byte at 7 above is the
    // last that fits.
    EXPECT_THROW(LoadLE<std::uint32_t>(record, 5), std::out_of_range);
    EXPECT_THROW(LoadLE<std::uint32_t>(std::span<const std::uint8_t>(record).first(2), 0),
                 std::out_of_range);
    EXPECT_THROW(StoreLE<std::uint16_t>(record, 7, 0), std::out_of_range);
    // SIZE_MAX + 2 wraps to 1, which would pass a plain comparison of offset plus size with the
    // record's length.
    EXPECT_THROW(StoreLE<std::uint16_t>(record, SIZE_MAX, 0), std::out_of_range);
}
