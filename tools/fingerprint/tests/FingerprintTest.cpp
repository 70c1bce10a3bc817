/*
 * Pins the digits that Fingerprinter gives for fixed inputs, then checks by comparison that adding
 * in pieces equals adding whole and that moving the border between two parts changes the result.
 */
#include <Morvane/Tool/Fingerprint.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

using Morvane::Tool::Fingerprinter;

namespace {

constexpr std::array<std::uint8_t, 3> Bytes{1, 2, 3};

// Documents exported earlier hold these values: an import compares them with what it
// computes now, so that any change to how parts are added shows as a conflict there.
TEST(FingerprintTest, KeepsTheValuesThatExportsRecorded) {
    // The zero byte is allowed here because AddBytes marks a part by the length before it, not by
    // a zero after it.
    const std::array<std::uint8_t, 2> data{0x00, 0xFF};
    const struct {
        const char* what;
        std::string fingerprint;
        const char* expected;
    } cases[] = {
        {"nothing", Fingerprinter().Text(), "cbf29ce484222325"},
        {"an empty text", Fingerprinter().AddText("").Text(), "af63bd4c8601b7df"},
        {"a text", Fingerprinter().AddText("Harbour").Text(), "eae83c44cf68e3d8"},
        {"bytes", Fingerprinter().AddBytes(Bytes).Text(), "01ef76d429b11552"},
        {"an entry: name, definition, data",
         Fingerprinter().AddText("CHEST").AddText("CREATURE").AddBytes(data).Text(),
         "f782f658e3402192"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fingerprint, c.expected) << c.what;
}

TEST(FingerprintTest, PartsAddedInPiecesGiveTheFingerprintOfTheWhole) {
    // The empty piece must add nothing; the one zero comes from EndText.
    EXPECT_EQ(Fingerprinter().AddPiece("Harb").AddPiece("").AddPiece("our").EndText().Text(),
              Fingerprinter().AddText("Harbour").Text());
    EXPECT_EQ(Fingerprinter()
                  .BeginBytes(Bytes.size())
                  .AddPiece(std::span(Bytes).first(1))
                  .AddPiece(std::span(Bytes).subspan(1))
                  .Text(),
              Fingerprinter().AddBytes(Bytes).Text());
}

TEST(FingerprintTest, TellsWhereOnePartEndsAndTheNextBegins) {
    // Without the closing zeros both sides would hash the letters abc; with them they hash ab0c0
    // and a0bc0.
    EXPECT_NE(Fingerprinter().AddText("ab").AddText("c").Text(),
              Fingerprinter().AddText("a").AddText("bc").Text());
    const std::array<std::uint8_t, 1> one{1};
    // The lengths tell these apart: 3 then 1 2 3, against 1 then 1, 2 then 2 3.
    EXPECT_NE(Fingerprinter().AddBytes(Bytes).Text(),
              Fingerprinter().AddBytes(one).AddBytes(std::span(Bytes).subspan(1)).Text());
}

} // namespace
