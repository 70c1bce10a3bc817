#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/Fixtures/ByteWriter.h>

#include <gtest/gtest.h>

#include <stdexcept>

using Morvane::CLRCore::detail::ByteReader;
using Morvane::Fixtures::ByteWriter;

namespace {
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
    ByteReader reader(bytes, "dir/names.bin", 0x100);
    reader.U32("Count");
    EXPECT_EQ(MessageOf([&] { reader.U32("Value"); }),
              "dir/names.bin: offset 0x104: Value runs past the end (needs 4 bytes, 3 left)");
    EXPECT_EQ(MessageOf([&] { reader.ZString("Name"); }),
              "dir/names.bin: offset 0x104: Name has no terminating zero byte before the end");
    EXPECT_NE(MessageOf([&] { reader.Take(~0ull, "Data"); }).find("Data runs past"),
              std::string::npos);
    EXPECT_NE(MessageOf([&] { reader.Seek(8, "Table"); }), "");
    EXPECT_EQ(reader.Position(), 4u); // failures move nothing
    reader.Seek(7, "end");
    EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(ByteReader, ZStringHonoursItsLimit) {
    const auto bytes = ByteWriter().ZText("abcd").Take();
    ByteReader reader(bytes, "f");
    EXPECT_NE(MessageOf([&] { reader.ZString("Name", 3); }).find("within 4 bytes"),
              std::string::npos);
    EXPECT_EQ(reader.ZString("Name", 4).size(), 4u);
}
