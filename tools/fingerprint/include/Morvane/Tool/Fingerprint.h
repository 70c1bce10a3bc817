#pragma once

// A fingerprint of what an export held of one item (a definitions entry, a level, a map), so
// that an import can tell what the user changed since the export from what changed on disk.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Morvane::Tool {

/// 64-bit FNV-1a over the parts added, written as 16 hexadecimal digits. Not a checksum
/// against damage: it only tells two states of one item apart. A part may be added in
/// pieces, as it is made, so that no whole copy of a large item is needed: AddText is
/// AddPiece of each piece, then EndText; AddBytes is BeginBytes, then AddPiece of each piece.
class Fingerprinter {
public:
    /// Adds `text` and a zero after it (which the texts fingerprinted never hold).
    Fingerprinter& AddText(std::string_view text) { return AddPiece(text).EndText(); }

    /// Adds the length of `bytes` (eight bytes, little-endian), then the bytes.
    Fingerprinter& AddBytes(std::span<const std::uint8_t> bytes) {
        return BeginBytes(bytes.size()).AddPiece(bytes);
    }

    /// Adds the next piece of a text or of a byte array, as it is, with nothing around it.
    Fingerprinter& AddPiece(std::string_view piece) {
        for (const char c : piece)
            Add(static_cast<std::uint8_t>(c));
        return *this;
    }
    Fingerprinter& AddPiece(std::span<const std::uint8_t> piece) {
        for (const std::uint8_t byte : piece)
            Add(byte);
        return *this;
    }

    /// Ends a text added in pieces: the zero that AddText puts after it.
    Fingerprinter& EndText() {
        Add(0);
        return *this;
    }

    /// Starts a byte array of `size` bytes in all, whose pieces follow: its length as
    /// AddBytes adds it.
    Fingerprinter& BeginBytes(std::uint64_t size) {
        for (int shift = 0; shift < 64; shift += 8)
            Add(static_cast<std::uint8_t>(size >> shift));
        return *this;
    }

    std::string Text() const {
        static constexpr char Digits[] = "0123456789abcdef";
        std::string text(16, '0');
        std::uint64_t hash = m_Hash;
        for (int i = 15; i >= 0; --i, hash >>= 4)
            text[static_cast<std::size_t>(i)] = Digits[hash & 0xF];
        return text;
    }

private:
    void Add(std::uint8_t byte) {
        m_Hash ^= byte;
        m_Hash *= 0x100000001B3u;
    }

    std::uint64_t m_Hash = 0xCBF29CE484222325u;
};

} // namespace Morvane::Tool
