/*
 * Pins down the cursor, growth and bounds rules of BufferStream, over its own memory, a caller's
 * array and the contents of a file. Writes that reach the end move the data to a larger buffer,
 * while reads stop at the end, by a short count or an exception depending on the method. Since
 * destroying a stream prints to std::cout, each test declares a QuietCout first, so that it
 * outlives the streams.
 */
#include <Morvane/CLRCore/BufferStream.h>
#include <Morvane/Fixtures/ByteWriter.h>
#include <Morvane/Fixtures/Files.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>

using Morvane::CLRCore::BufferStream;
using Morvane::CLRCore::FileStream;
using Morvane::Fixtures::ByteWriter;

namespace {
// Swallows the destructor's line so that test output stays readable.
class QuietCout {
public:
    // Relies on the order of the members: m_Captured is declared first and so exists before its
    // buffer is handed to std::cout.
    QuietCout() : m_Old(std::cout.rdbuf(m_Captured.rdbuf())) {}
    // Must restore the old buffer before m_Captured is destroyed, or std::cout would keep a
    // dangling pointer.
    ~QuietCout() { std::cout.rdbuf(m_Old); }
    std::string Text() const { return m_Captured.str(); }

private:
    std::ostringstream m_Captured;
    std::streambuf* m_Old;
};
} // namespace

TEST(BufferStream, GrowsAdditivelyWhenAWriteReachesTheEnd) {
    QuietCout quiet;
    BufferStream fresh;
    EXPECT_EQ(fresh.GetSize(), 4096);
    EXPECT_EQ(fresh.Tell(), 0);
    EXPECT_TRUE(fresh.IsOpen());
    std::vector<std::uint8_t> bytes(4096, 7);
    // One byte stays free, so the size holds. Filling all 4096, as below, already counts as
    // reaching the end and adds another 4096.
    fresh.Write(bytes.data(), 4095);
    EXPECT_EQ(fresh.GetSize(), 4096);
    BufferStream full;
    full.Write(bytes.data(), 4096);
    EXPECT_EQ(full.GetSize(), 8192);

    std::uint8_t caller[100];
    struct Step {
        int before, count, size;
        std::uint8_t callerFirst; // caller[0] afterwards: written in place or not
    };
    // Growth gives position + 4096 + count. In the last step 60 bytes fit in place and set
    // caller[0] to 7; the next 40 reach byte 100, so the size becomes 60 + 4096 + 40 = 4196. In
    // the middle step the move comes before the copy, so the caller's array keeps its 1.
    for (const Step step :
         {Step{0, 99, 100, 7}, Step{0, 100, 100 + 4096, 1}, Step{60, 40, 60 + 4096 + 40, 7}}) {
        std::memset(caller, 1, sizeof caller);
        BufferStream stream(caller, 100);
        stream.Write(bytes.data(), step.before);
        stream.Write(bytes.data(), step.count);
        EXPECT_EQ(stream.GetSize(), step.size) << step.before << "+" << step.count;
        EXPECT_EQ(stream.GetData() == caller, step.size == 100);
        EXPECT_EQ(stream.GetData()[step.before + step.count - 1], 7);
        stream.Close();
        EXPECT_EQ(caller[0], step.callerFirst); // the caller's memory outlives Close
        // No step touches the last byte: the first stops at index 98, and the others move away
        // before they would reach it.
        EXPECT_EQ(caller[99], 1);
    }
}

TEST(BufferStream, WritesLittleEndianValuesAndStrings) {
    QuietCout quiet;
    BufferStream stream;
    EXPECT_EQ(stream.WriteUInt32(1), 4);
    EXPECT_EQ(stream.WriteFloat(1.0f), 4);
    // The count includes the terminating zero.
    EXPECT_EQ(stream.WriteZString("abc"), 4);
    // 1.0f has the bits 0x3F800000, stored lowest byte first.
    const std::uint8_t expected[] = {1, 0, 0, 0, 0, 0, 0x80, 0x3F, 'a', 'b', 'c', 0};
    ASSERT_EQ(stream.GetWritten(), 12);
    EXPECT_EQ(0, std::memcmp(stream.GetData(), expected, sizeof expected));
}

TEST(BufferStream, ReadsStayInsideTheBuffer) {
    QuietCout quiet;
    // Offsets: length 0 to 3, "xyz" 4 to 6, "hi" with its zero 7 to 9, and 0xFF at 10, 11 bytes in
    // all.
    auto bytes = ByteWriter().U32(3).Text("xyz").ZText("hi").U8(0xFF).Take();
    BufferStream stream(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_STREQ(stream.ReadString().get(), "xyz");
    EXPECT_EQ(stream.Tell(), 7);
    EXPECT_EQ(stream.MReadZString(), "hi");
    // The byte 0xFF comes back as a signed value.
    EXPECT_EQ(stream.ReadChar(), -1);
    EXPECT_THROW(stream.ReadChar(), std::out_of_range);
    EXPECT_EQ(stream.Tell(), 11);

    std::uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    BufferStream small(ten, 10);
    small.Seek(8);
    std::uint8_t out[4];
    EXPECT_EQ(small.Read(out, 4), 2);
    EXPECT_EQ(small.Tell(), 10);
    EXPECT_EQ(small.Read(out, 4), 0);
    EXPECT_EQ(small.Read(out, -1), 0);
    small.Seek(7);
    EXPECT_EQ(small.ReadUInt32(), 0x090807u); // what remains, high byte zero
    // Seek accepts a negative position; it is the reads that refuse it, Read with 0 and ReadChar
    // with an exception.
    small.Seek(-5);
    EXPECT_EQ(small.Read(out, 4), 0);
    EXPECT_THROW(small.ReadChar(), std::out_of_range);
    small.Seek(2);
    small.Ignore(3);
    EXPECT_EQ(small.Tell(), 5);
    // Nothing was written to this stream: GetWritten follows the cursor, wherever it came from.
    EXPECT_EQ(small.GetWritten(), 5);
}

TEST(BufferStream, StringsThatPassTheEndAreRefusedWithTheCursorKept) {
    QuietCout quiet;
    auto unterminated = ByteWriter().Text("abc").Take();
    BufferStream a(unterminated.data(), 3);
    EXPECT_THROW(a.ReadZString(), std::out_of_range);
    EXPECT_EQ(a.Tell(), 0);
    // The length claims 50 bytes where 3 follow. The cursor must return to the start of the
    // length, not stay behind it.
    auto tooLong = ByteWriter().U32(50).Text("abc").Take();
    BufferStream b(tooLong.data(), static_cast<std::int32_t>(tooLong.size()));
    EXPECT_THROW(b.ReadString(), std::out_of_range);
    EXPECT_EQ(b.Tell(), 0);
    // ReadUInt32 would accept a partial value, but a length prefix cut short is refused.
    auto shortLength = ByteWriter().U8(1).Take();
    BufferStream c(shortLength.data(), 1);
    EXPECT_THROW(c.ReadString(), std::out_of_range);
    // As a signed 32-bit number this length is -1, which must not slip through a check for too
    // large a value.
    auto huge = ByteWriter().U32(0xFFFFFFFF).Take();
    BufferStream d(huge.data(), 4);
    EXPECT_THROW(d.ReadString(), std::out_of_range);
}

TEST(BufferStream, WritesAfterSeekAndCloseNeverLeaveTheBuffer) {
    QuietCout quiet;
    BufferStream stream;
    // Seeking past the end allocates nothing; the write that follows grows the buffer to cover the
    // gap.
    stream.Seek(10000);
    stream.WriteUInt32(0xAABBCCDD);
    EXPECT_EQ(stream.GetSize(), 10000 + 4096 + 4);
    EXPECT_EQ(stream.GetData()[5000], 0); // the gap is zero-filled
    stream.Seek(-1);
    EXPECT_THROW(stream.WriteUInt32(1), std::out_of_range);
    // A closed stream reports size 0 and position -1. Writes then throw, while Read returns 0.
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_EQ(stream.Tell(), -1);
    EXPECT_THROW(stream.WriteUInt32(1), std::out_of_range);
    std::uint8_t out[4];
    EXPECT_EQ(stream.Read(out, 4), 0);
}

TEST(BufferStream, LoadsAFileFromItsPosition) {
    QuietCout quiet;
    Morvane::Fixtures::TempDir dir;
    const auto path =
        Morvane::Fixtures::WriteFile(dir / "f", ByteWriter().U32(0x11223344).U32(7).Get());
    FileStream file(path, FileStream::Mode::Open, FileStream::Access::Read);
    file.SetPosition(4);
    BufferStream stream(file);
    EXPECT_EQ(stream.GetSize(), 8); // the file's length, read from the position
    EXPECT_EQ(stream.ReadUInt32(), 7u);
    // Positions count from the start of the buffer, not of the file: the value at file offset 4
    // was read from buffer offset 0.
    EXPECT_EQ(stream.Tell(), 4);
}

TEST(BufferStream, DestructionWritesOneLine) {
    QuietCout quiet;
    { BufferStream stream; }
    // The inner block has ended, so the stream's destructor has already run when the text is
    // compared.
    EXPECT_EQ(quiet.Text(), "BufferStream::Destructor\n");
}
