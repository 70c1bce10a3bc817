/*
 * Converts between bytes and base64 text, three bytes to four characters at a time. Both
 * directions gather a group in one 24-bit number, highest bits first, and cut it up by shifts.
 * Decoding looks characters up in a table built at compile time from the encoder's alphabet, so
 * the two cannot drift apart.
 */
#include <Morvane/Tool/Base64.h>

#include <array>
#include <stdexcept>

namespace Morvane::Tool {

namespace {
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    // The signed element type leaves -1 free to mark characters outside the alphabet, '=' among
    // them.
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = MakeDecodeTable();
} // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups, which is the exact final length: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "foo" is 0x666F6F, which splits into 25, 38, 61 and 47, giving "Zm9v".
        const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += kAlphabet[group >> 6 & 63];
        text += kAlphabet[group & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // Missing bytes count as zero bits, which is what canonical decoding later demands. A lone
        // 'b' (0x62) gives 24 and 32, so "Yg==".
        const std::uint32_t group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::vector<std::uint8_t> DecodeBase64(std::string_view text, bool canonical) {
    if (text.size() % 4 != 0)
        throw std::invalid_argument("base64 text of " + std::to_string(text.size()) +
                                    " characters is not a multiple of 4");
    std::size_t padding = 0;
    // The empty check must come first, since back() on an empty view is undefined. Empty text then
    // skips the loop and decodes to no bytes.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::int8_t value = kDecode[static_cast<unsigned char>(c)];
            // With one '=' only k = 3 qualifies, with two k = 2 and 3, and with none no position
            // does. Any other '=' falls through to the throw, because its table value is -1. The
            // zero keeps the real bits in their places.
            if (c == '=' && last && k >= 4 - padding)
                value = 0;
            else if (value < 0)
                throw std::invalid_argument("invalid base64 character at position " +
                                            std::to_string(i + k));
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        // One '=' drops the third byte and two drop the second as well; the padding count applies
        // to the last group alone.
        if (!last || padding < 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (!last || padding < 1)
            bytes.push_back(static_cast<std::uint8_t>(group));
        // Two '=' leave 16 bits below the one real byte, one '=' leaves 8. "Zh==" gives 0x661000,
        // and 0x1000 remains under the mask, so it is refused.
        if (canonical && last && padding > 0 && (group & (padding == 2 ? 0xFFFFu : 0xFFu)) != 0)
            throw std::invalid_argument("base64 group at position " + std::to_string(i) +
                                        " has unused bits set");
    }
    return bytes;
}

} // namespace Morvane::Tool
