/*
 * Checks ZLib against zlib itself, which serves as the reference in both directions: zlib's
 * streams must decode here, and streams written here must decode there. Inputs come from a seeded
 * generator, so a run repeats exactly. The failure tests then feed bad arguments and altered
 * streams and expect a std::runtime_error, first by type alone and later by a piece of its
 * message. Only the public interface is called, so the tests do not depend on which engine
 * implements it.
 */
#include <Morvane/Data/ZLib.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Morvane::Data::ZLib;

namespace {
// Record-like data: repeated field names and small numbers, as in definition blocks.
std::vector<std::uint8_t> RecordData(std::size_t size, unsigned seed) {
    // The standard fixes the output sequence of mt19937 for a given seed, so equal arguments give
    // equal bytes on every platform.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    const std::string words[] = {"OBJECT_", "SWORD", "HEALTH", "\x01\x00\x00\x00", "DAMAGE_"};
    // The loop stops at or past `size`, since a whole word and one more byte are added each time;
    // the resize below cuts the excess. A size of 0 skips the loop and gives an empty vector.
    while (bytes.size() < size) {
        const std::string& w = words[random() % 5];
        bytes.insert(bytes.end(), w.begin(), w.end());
        // A varying byte from 0 to 15 after each word keeps the data from being pure repetition,
        // so the compressor has both matches and literals to encode.
        bytes.push_back(static_cast<std::uint8_t>(random() % 16));
    }
    bytes.resize(size);
    return bytes;
}
} // namespace

TEST(ZLib, CRC32MatchesZlib) {
    const auto data = RecordData(1000, 1);
    // Length 0 must hand the seed back unchanged, and the nonzero seeds show that a checksum can
    // be continued from an earlier one.
    for (std::uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u})
        for (int length : {0, 1, 7, 1000})
            EXPECT_EQ(ZLib::CRC32(seed, data.data(), length),
                      crc32(seed, data.data(), static_cast<uInt>(length)))
                << seed << " " << length;
    // zlib's crc32 inverts the value on entry and again on exit. Seeding with 0xFFFFFFFF therefore
    // starts the register at 0, and the outer ~ cancels the last inversion, leaving the plain
    // remainder. The length 12 leaves out the string's terminator.
    EXPECT_EQ(~ZLib::CRC32(0xFFFFFFFF, "OBJECT_SWORD", 12),
              ~static_cast<std::uint32_t>(
                  crc32(0xFFFFFFFF, reinterpret_cast<const Bytef*>("OBJECT_SWORD"), 12)));
}

TEST(ZLib, DecodesWhatZlibWroteAtEveryLevel) {
    const auto data = RecordData(32768, 2);
    for (int level : {1, 6, 9}) {
        std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(data.size())));
        // compress2 reads this as the room available and overwrites it with the size of the
        // stream, which is the exact length Uncompress needs.
        uLongf packedSize = packed.size();
        ASSERT_EQ(compress2(packed.data(), &packedSize, data.data(), data.size(), level), Z_OK);
        // The buffer is twice the size of the data, so the 32768 checked below has to come from
        // the decoder and not from the capacity.
        std::vector<std::uint8_t> out(65536);
        const int got = ZLib::Uncompress(out.data(), 65536, packed.data(),
                                         static_cast<std::int32_t>(packedSize));
        ASSERT_EQ(got, 32768) << level;
        out.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(out, data) << level;
    }
}

TEST(ZLib, ZlibDecodesWhatCompressWrote) {
    // 12 lies beyond zlib's own highest level and -1 selects level 6; the result must be an
    // ordinary zlib stream in each case.
    for (const int level : {0, 1, 6, 9, 12, -1}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32768}}) {
            const auto data = RecordData(size, 3);
            // The buffer is exactly as large as CompressBound says, so a bound that is too small
            // makes Compress throw and fails the test.
            std::vector<std::uint8_t> packed(
                static_cast<std::size_t>(ZLib::CompressBound(static_cast<std::int32_t>(size))));
            const int packedSize =
                ZLib::Compress(packed.data(), static_cast<std::int32_t>(packed.size()), data.data(),
                               static_cast<std::int32_t>(size), level);
            // The extra byte gives size 0 a real buffer to point at, and keeps the capacity
            // different from the expected size.
            std::vector<std::uint8_t> out(size + 1);
            uLongf outSize = out.size();
            ASSERT_EQ(
                uncompress(out.data(), &outSize, packed.data(), static_cast<uLong>(packedSize)),
                Z_OK)
                << level << " " << size;
            out.resize(outSize);
            EXPECT_EQ(out, data);
            std::vector<std::uint8_t> again(size + 1);
            EXPECT_EQ(ZLib::Uncompress(again.data(), static_cast<std::int32_t>(again.size()),
                                       packed.data(), packedSize),
                      static_cast<int>(size));
        }
    }
}

TEST(ZLib, FailuresAreRaisedNeverReturned) {
    const auto data = RecordData(4096, 4);
    std::vector<std::uint8_t> packed(8192);
    const int packedSize = ZLib::Compress(packed.data(), 8192, data.data(), 4096, 1);
    std::vector<std::uint8_t> out(4096);
    // The calls are stored and run only in the loop below, so each throw is caught and reported
    // under its own name. The lambdas capture by reference, which holds because they run before
    // the locals go away.
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"destination too small",
         [&] { ZLib::Uncompress(out.data(), 4095, packed.data(), packedSize); }},
        {"truncated", [&] { ZLib::Uncompress(out.data(), 4096, packed.data(), packedSize / 2); }},
        {"damaged",
         [&] {
             // A copy is damaged so that the other cases keep the good stream. The low four bits
             // of the first byte are 8 for deflate; flipping them gives 7, which the header check
             // refuses.
             auto bad = packed;
             bad[0] ^= 0xFF;
             ZLib::Uncompress(out.data(), 4096, bad.data(), packedSize);
         }},
        {"negative source", [&] { ZLib::Uncompress(out.data(), 4096, packed.data(), -1); }},
        {"negative capacity", [&] { ZLib::Uncompress(out.data(), -1, packed.data(), packedSize); }},
        {"no room to compress", [&] { ZLib::Compress(out.data(), 8, data.data(), 4096, 1); }},
        {"negative length", [&] { ZLib::Compress(out.data(), 4096, data.data(), -5, 1); }},
        {"level too high", [&] { ZLib::Compress(out.data(), 4096, data.data(), 16, 13); }},
        {"negative CRC length", [&] { ZLib::CRC32(0, data.data(), -1); }},
    };
    // Only std::runtime_error or a type derived from it passes; a std::bad_alloc would fail the
    // case.
    for (const Case& c : cases)
        EXPECT_THROW(c.call(), std::runtime_error) << c.name;
}

namespace {
// A zlib stream of `data` written by zlib itself, with `dictionary` preset when not empty.
std::vector<std::uint8_t> ZlibStream(const std::vector<std::uint8_t>& data,
                                     const std::string& dictionary = {}) {
    z_stream stream{};
    // EXPECT is used because googletest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_EQ(deflateInit(&stream, 6), Z_OK);
    // The dictionary has to be set after deflateInit and before the first deflate call. zlib then
    // marks the header as needing a dictionary.
    if (!dictionary.empty()) {
        EXPECT_EQ(deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                       static_cast<uInt>(dictionary.size())),
                  Z_OK);
    }
    // With room for the worst case, one deflate call with Z_FINISH can write the whole stream and
    // return Z_STREAM_END.
    std::vector<std::uint8_t> packed(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer from the bound to the bytes written; unused bytes left at the end would
    // count as data after the stream.
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

// The message that Uncompress raises for `source` into 65536 bytes, or "" when it decodes.
std::string UncompressMessage(const std::vector<std::uint8_t>& source) {
    // Larger than the 20000 bytes used below, so the message for a full destination cannot hide
    // the one being tested.
    std::vector<std::uint8_t> out(65536);
    try {
        ZLib::Uncompress(out.data(), 65536, source.data(),
                         static_cast<std::int32_t>(source.size()));
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}
} // namespace

// A caller hands one stream's bytes exactly: whatever follows its checksum is damage, and
// the faults that zlib can name are each named.
TEST(ZLib, RefusesWhatIsNotExactlyOneCheckedStream) {
    const auto data = RecordData(20000, 5);
    const auto stream = ZlibStream(data);
    // A stream of no data still has a header, a final deflate block and a checksum, which is
    // 00000001.
    const auto empty = ZlibStream({});
    auto join = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // `fromEnd` counts back from 1, the last byte, and must lie between 1 and the size. With 4 it
    // reaches the checksum's first byte, so mask 0x80 turns 00000001 into 80000001; with the full
    // size it reaches the first header byte.
    auto changed = [](std::vector<std::uint8_t> bytes, std::size_t fromEnd, std::uint8_t mask) {
        bytes[bytes.size() - fromEnd] ^= mask;
        return bytes;
    };
    const struct Case {
        const char* name;
        std::vector<std::uint8_t> source;
        // A part of the expected message, searched for as a substring, so a case states only what
        // sets its failure apart.
        std::string message;
    } cases[] = {
        {"one byte of garbage after the stream", join(stream, {0}),
         "1 bytes follow the end of the zlib stream"},
        {"garbage after the stream", join(stream, std::vector<std::uint8_t>(100, 0xAB)),
         "100 bytes follow the end of the zlib stream"},
        {"a second stream", join(stream, stream),
         std::to_string(stream.size()) + " bytes follow the end"},
        {"a second stream after an empty one", join(empty, stream), "bytes follow the end"},
        {"a preset dictionary", ZlibStream(data, "OBJECT_SWORD"), "needs a preset dictionary"},
        {"a wrong checksum", changed(stream, 1, 0x01), "wrong checksum"},
        {"a wrong checksum of no data", changed(empty, 4, 0x80), "wrong checksum"},
        {"no checksum", std::vector<std::uint8_t>(stream.begin(), stream.end() - 4),
         "ends before its Adler-32"},
        {"half a checksum", std::vector<std::uint8_t>(stream.begin(), stream.end() - 2),
         "ends before its Adler-32"},
        {"no header", {0x78}, "shorter than a zlib header"},
        {"not a zlib header", changed(stream, stream.size(), 0x0F), "no zlib header"},
    };
    // An empty message, meaning that the stream decoded, fails the case too, since none of the
    // expected texts is empty.
    for (const Case& c : cases)
        EXPECT_NE(UncompressMessage(c.source).find(c.message), std::string::npos)
            << c.name << ": " << UncompressMessage(c.source);
    // The unaltered streams must decode, which shows that the refusals above come from the change
    // made in each case.
    EXPECT_EQ(UncompressMessage(stream), "");
    EXPECT_EQ(UncompressMessage(empty), "");
}
