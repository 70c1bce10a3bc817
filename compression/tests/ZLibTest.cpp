/*
 * Checks ZLib against the real zlib library as an independent reference. Checksums are compared
 * directly, and streams cross over in both directions: zlib packs for Uncompress, and Compress
 * packs for zlib. A final table of bad calls checks that failures arrive as exceptions. The inputs
 * come from a seeded generator, so each run sees the same bytes.
 */
#include <Morvane/Data/ZLib.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Morvane::Data::ZLib;

namespace {
// Record-like data: repeated field names and small numbers, as in definition blocks.
std::vector<std::uint8_t> RecordData(std::size_t size, unsigned seed) {
    // The standard fixes mt19937's output for a given seed, and plain remainders are used below
    // instead of a distribution, whose results may differ between standard libraries.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    const std::string words[] = {"OBJECT_", "SWORD", "HEALTH", "\x01\x00\x00\x00", "DAMAGE_"};
    while (bytes.size() < size) {
        const std::string& w = words[random() % 5];
        bytes.insert(bytes.end(), w.begin(), w.end());
        bytes.push_back(static_cast<std::uint8_t>(random() % 16));
    }
    // The loop appends a whole word plus one byte at a time and can overshoot, so the excess is
    // cut off. For size 0 the loop never runs.
    bytes.resize(size);
    return bytes;
}
} // namespace

TEST(ZLib, CRC32MatchesZlib) {
    const auto data = RecordData(1000, 1);
    // A length of 0 must give back the seed, and 1 and 7 cover inputs shorter than a machine word.
    for (std::uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u})
        for (int length : {0, 1, 7, 1000})
            EXPECT_EQ(ZLib::CRC32(seed, data.data(), length),
                      crc32(seed, data.data(), static_cast<uInt>(length)))
                << seed << " " << length;
    // The length 12 leaves out the literal's terminating null. Seed and result are both inverted
    // here, a convention that differs from plain zlib use.
    EXPECT_EQ(~ZLib::CRC32(0xFFFFFFFF, "OBJECT_SWORD", 12),
              ~static_cast<std::uint32_t>(
                  crc32(0xFFFFFFFF, reinterpret_cast<const Bytef*>("OBJECT_SWORD"), 12)));
}

TEST(ZLib, DecodesWhatZlibWroteAtEveryLevel) {
    const auto data = RecordData(32768, 2);
    for (int level : {1, 6, 9}) {
        std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(data.size())));
        // Holds the capacity going into compress2 and the packed size coming out.
        uLongf packedSize = packed.size();
        ASSERT_EQ(compress2(packed.data(), &packedSize, data.data(), data.size(), level), Z_OK);
        // Twice the decoded size, so a result of 32768 shows that the bytes written are returned
        // and not the capacity.
        std::vector<std::uint8_t> out(65536);
        const int got = ZLib::Uncompress(out.data(), 65536, packed.data(),
                                         static_cast<std::int32_t>(packedSize));
        ASSERT_EQ(got, 32768) << level;
        out.resize(static_cast<std::size_t>(got));
        EXPECT_EQ(out, data) << level;
    }
}

TEST(ZLib, ZlibDecodesWhatCompressWrote) {
    for (const int level : {0, 1, 6, 9, 12, -1}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32768}}) {
            const auto data = RecordData(size, 3);
            // Sized to exactly CompressBound, so this also tests that the bound suffices at each
            // level, including for empty input.
            std::vector<std::uint8_t> packed(
                static_cast<std::size_t>(ZLib::CompressBound(static_cast<std::int32_t>(size))));
            const int packedSize =
                ZLib::Compress(packed.data(), static_cast<std::int32_t>(packed.size()), data.data(),
                               static_cast<std::int32_t>(size), level);
            // The spare byte keeps the buffer non-empty for size 0 and would expose a stream that
            // decodes to one byte too many.
            std::vector<std::uint8_t> out(size + 1);
            uLongf outSize = out.size();
            ASSERT_EQ(
                uncompress(out.data(), &outSize, packed.data(), static_cast<uLong>(packedSize)),
                Z_OK)
                << level << " " << size;
            out.resize(outSize);
            EXPECT_EQ(out, data);
            // The same stream must also decode through Uncompress; only its length is compared
            // here.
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
    // Each call captures the buffers above by reference and runs in the loop at the end, while
    // they are still alive. Only the exception type is checked, not its message.
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"destination too small",
         [&] { ZLib::Uncompress(out.data(), 4095, packed.data(), packedSize); }},
        {"truncated", [&] { ZLib::Uncompress(out.data(), 4096, packed.data(), packedSize / 2); }},
        {"damaged",
         [&] {
             // Works on a copy so that the other cases keep the intact stream. Flipping the first
             // byte turns the header's method nibble from 8, deflate, into 7, which no decoder
             // accepts.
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
    for (const Case& c : cases)
        EXPECT_THROW(c.call(), std::runtime_error) << c.name;
}
