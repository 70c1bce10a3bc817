/*
 * Checks the tools' support functions: glob matching, spelling hints, telling file kinds by their
 * bytes, base64, and work spread over threads. The matching, hint and sniffing tests walk tables,
 * so a new case there is one more row. Binary samples are built in memory with Put32 and Text. The
 * parallel tests repeat with 1, 2 and 8 jobs and share their locals with the threads by reference,
 * so they count on each call being done with its threads when it returns.
 */
#include "FileKind.h"
#include "Glob.h"
#include "Parallel.h"
#include "Suggest.h"
#include <Morvane/Tool/Base64.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Morvane::Tool {
namespace {

struct GlobCase {
    const char* pattern;
    const char* name;
    bool ignoreCase;
    bool matches;
};

TEST(GlobMatch, Cases) {
    // A ']' right after '[' belongs to the set, so '[]]' matches a single ']'. The row of many a's
    // has no b to end on, which a matcher that tried every split among the stars would take very
    // long to find out.
    const GlobCase cases[] = {
        {"*", "", false, true},
        {"*", "textures\\a.dds", false, true},
        {"textures/*.dds", "textures\\ui\\a.dds", false, true}, // * crosses folders
        {"textures/*.dds", "textures\\a.tga", false, false},
        {"TEXTURES/*", "textures\\a", true, true},
        {"TEXTURES/*", "textures\\a", false, false},
        {"\xC3\x89T\xC3\x89.txt", "\xC3\xA9t\xC3\xA9.txt", true, true}, // É matches é
        {"?.txt", "\xC3\xA9.txt", false, true},                         // ? is one character
        {"??.txt", "\xC3\xA9.txt", false, false},
        {"item_[0-4].dat", "item_3.dat", false, true},
        {"item_[0-4].dat", "item_7.dat", false, false},
        {"item_[!0-4].dat", "item_7.dat", false, true},
        {"item_[]].dat", "item_].dat", false, true},
        {"item_[.dat", "item_[.dat", false, true}, // an unclosed set is a plain '['
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
        {"a*b*c", "aXbYbZc", false, true},
        {"a*", "ba", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobMatch(c.pattern, c.name, c.ignoreCase), c.matches)
            << c.pattern << " vs " << c.name;
}

TEST(SelectsMember, AFolderSelectsWhatItHoldsAsInTar) {
    // Slashes of both kinds and letters of either case must compare equal here. A match has to end
    // where a part ends: 'textures/ui' takes in ui\icons\a.dds, but 'tex' does not take in
    // textures.
    const GlobCase cases[] = {
        {"textures", "textures\\ui\\a.dds", true, true},
        {"textures/", "textures\\a.dds", true, true},
        {"TEXTURES\\", "textures/a.dds", true, true},
        {"textures/ui", "textures\\ui\\icons\\a.dds", true, true},
        {"textures", "textures", true, true},           // the name itself
        {"tex", "textures\\a.dds", true, false},        // not a prefix of a part
        {"textures/a", "textures\\a.dds", true, false}, // a file's name begins so
        {"t*s", "textures\\a.dds", true, true},         // a pattern naming the folder
        {"/", "textures\\a.dds", true, false},          // no folder at all
        {"", "textures\\a.dds", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectsMember(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST(DidYouMean, NamesTheNearestNearMissOnly) {
    const std::vector<std::string> names{"OBJECT_SWORD_IRON", "OBJECT_SWORD_STEEL", "Harbour"};
    struct Case {
        const char* word;
        bool caseCounts;
        const char* hint;
    };
    // The first word lacks one letter of the IRON name and is further from the STEEL one. The
    // remark on letter case is expected where case alone differs and caseCounts is true; 'harbor'
    // is looked up with it false and gets none.
    const Case cases[] = {
        {"OBJECT_SWORD_IRN", true, " (did you mean 'OBJECT_SWORD_IRON'?)"},
        {"object_sword_iron", true, " (did you mean 'OBJECT_SWORD_IRON'? letter case counts)"},
        {"harbor", false, " (did you mean 'Harbour'?)"},
        {"QUEST_MAIN", true, ""}, // nothing near
        {"", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DidYouMean(c.word, names, c.caseCounts), c.hint) << c.word;
    EXPECT_EQ(DidYouMean("x", {}, true), "");
}

// Bytes of one little-endian 32-bit number.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    // Grows the vector to fit, with zeros in any gap, so a sample can be written front to back
    // without sizing it first: Put32(defs, 13, 1) takes 13 bytes to 17.
    if (bytes.size() < at + 4)
        bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> Text(const char* text) {
    return {text, text + std::strlen(text)};
}

TEST(SniffBytes, TellsTheKindsApartByShape) {
    // A names table of two names: header, then value and zero-ended name each.
    std::vector<std::uint8_t> names(20);
    Put32(names, 8, 2);
    // The count of 2 sits at offset 8 of the 20-byte header. 'A' then takes bytes 20 to 25 (four
    // for the value, the letter, a zero) and 'BC' takes 26 to 32, so the table is 33 bytes long.
    for (const char* name : {"A", "BC"}) {
        const std::size_t at = names.size();
        Put32(names, at, 7);
        names.insert(names.end(), name, name + std::strlen(name) + 1);
    }
    // A definitions file of no entries and one (closing) block row.
    std::vector<std::uint8_t> defs(13);
    // The row fills bytes 17 to 24 and the data starts at 29, which makes 32 bytes in all.
    Put32(defs, 9, 0);
    Put32(defs, 13, 1);
    Put32(defs, 17, 0); // closing row: first entry = count
    Put32(defs, 21, 3); // ... and the data's size
    Put32(defs, 25, 3); // the data area's size
    defs.insert(defs.end(), {1, 2, 3});
    // An archive of one entry: header, data, directory of one record.
    std::vector<std::uint8_t> archive(32, 0);
    archive.insert(archive.end(), {'d', 'a', 't', 'a'});
    // The directory starts at 32 + 4 = 36, which the header repeats at offset 28. It is noted
    // before the vector grows, since the later offsets count from it.
    const std::size_t directory = archive.size();
    Put32(archive, 24, 1);
    Put32(archive, 28, static_cast<std::uint32_t>(directory));
    archive.resize(directory + 12 + 12);
    // The resize left 36 + 24 = 60 bytes, so this field starts right at the end, and the four
    // fields bring the size to 76. The name and 16 zero bytes then make 97.
    Put32(archive, directory + 24, 4);  // size
    Put32(archive, directory + 28, 32); // offset
    Put32(archive, directory + 32, 0);
    Put32(archive, directory + 36, 5); // name length
    archive.insert(archive.end(), {'a', '.', 't', 'x', 't'});
    archive.resize(archive.size() + 8 + 4 + 4, 0); // dropped words, dev name and extra sizes

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        FileKind kind;
    };
    // The byte lost is the zero that ends 'BC', so the last name has no end and the sample must no
    // longer pass for a names table.
    std::vector<std::uint8_t> truncated = names;
    truncated.pop_back();
    const Case cases[] = {
        {"names table", names, FileKind::NamesTable},
        {"names table cut short", truncated, FileKind::Unknown},
        {"definitions file", defs, FileKind::Definitions},
        {"archive", archive, FileKind::Archive},
        {"world script", Text("NewRegion 1;\r\nEndRegion;\r\n"), FileKind::WorldScript},
        {"JSON", Text("  {\"format\": 1}"), FileKind::Json},
        {"empty", {}, FileKind::Unknown},
        {"a few bytes", {1, 2, 0}, FileKind::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SniffBytes(c.bytes), c.kind) << c.what;
}

TEST(WrongKind, NamesWhatTheFileLooksLikeWhenItIsAnotherKind) {
    EXPECT_EQ(WrongKind("game/archive.bbb", FileKind::Archive, FileKind::NamesTable),
              "game/archive.bbb: looks like an archive, not a names table (arguments swapped?)");
    EXPECT_EQ(WrongKind("a", FileKind::NamesTable, FileKind::NamesTable), std::nullopt);
    EXPECT_EQ(WrongKind("a", FileKind::Unknown, FileKind::NamesTable), std::nullopt);
    EXPECT_EQ(WrongKind("a", FileKind::StaticMap, FileKind::Archive), std::nullopt);
}

TEST(Base64, RoundTripsEveryLength) {
    std::vector<std::uint8_t> bytes;
    // The check comes before the push, so the lengths run from 0 to 69 and cover each remainder of
    // a division by three, which decides the padding. The cast wraps the values: 255, then 36,
    // then 73.
    for (int length = 0; length < 70; ++length) {
        EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes) << length;
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 255));
    }
    EXPECT_EQ(EncodeBase64(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST(Base64, RefusesWhatNoEncodingGives) {
    // In order: a missing pad, a character outside the alphabet, a lone character whose six bits
    // make no byte, then padding inside a group, in front, and between groups.
    for (const std::string text : {"Zm9", "Zm9v*A==", "Z===", "Zm=v", "=Zm9", "Zg==Zg=="})
        EXPECT_THROW(DecodeBase64(text), std::invalid_argument) << text;
}

TEST(Base64, CanonicalRefusesUnusedBitsSet) {
    for (const std::string text : {"Zh==", "Zm9w"}) // 'f' with a stray bit; a full group
        EXPECT_NO_THROW(DecodeBase64(text)) << text;
    // 'f' is 01100110: Z carries the first six bits, g the last two and four unused zeros, and h
    // sets the lowest of those. In 'Zm9=' the 9 sets one of two unused bits, which 8 leaves zero.
    EXPECT_THROW(DecodeBase64("Zh==", true), std::invalid_argument);
    EXPECT_THROW(DecodeBase64("Zm9=", true), std::invalid_argument);
    EXPECT_EQ(DecodeBase64("Zg==", true), (std::vector<std::uint8_t>{'f'}));
    EXPECT_EQ(DecodeBase64("Zm8=", true), (std::vector<std::uint8_t>{'f', 'o'}));
}

// Every item is taken once, in order, after it was worked; the calling thread's part runs
// while the threads work, whatever the job count.
TEST(ForEachInParallelTakenInOrder, TakesEveryItemInOrderOnceItIsWorked) {
    for (const unsigned jobs : {1U, 2U, 8U}) {
        constexpr std::size_t Count = 5000;
        std::vector<std::atomic<int>> worked(Count);
        std::vector<std::size_t> taken;
        bool takenBeforeWorked = false;
        ForEachInParallelTakenInOrder(
            Count, jobs,
            [&](unsigned) {
                // Ranges are half-open. This function outlives the call that makes it, so what it
                // captures by reference must be the test's own locals.
                return [&](std::size_t first, std::size_t end) {
                    for (std::size_t i = first; i < end; ++i)
                        ++worked[i];
                };
            },
            [&](std::size_t first, std::size_t end) {
                for (std::size_t i = first; i < end; ++i) {
                    // A count other than 1 catches an item taken too early and also one worked
                    // twice before it was taken.
                    takenBeforeWorked = takenBeforeWorked || worked[i] != 1;
                    taken.push_back(i);
                }
            });
        std::vector<std::size_t> all(Count);
        for (std::size_t i = 0; i < Count; ++i)
            all[i] = i;
        EXPECT_EQ(taken, all) << jobs << " jobs";
        EXPECT_FALSE(takenBeforeWorked) << jobs << " jobs";
    }
}

// A failed run stops the whole with its error, once the items before it are taken and none
// after; a failure of the taking comes out once the threads are done.
TEST(ForEachInParallelTakenInOrder, StopsAtTheFirstFailureWithItsError) {
    constexpr std::size_t Count = 5000, Failing = 3210;
    for (const unsigned jobs : {1U, 2U, 8U}) {
        std::size_t takenEnd = 0;
        bool inOrder = true;
        const auto work = [&](unsigned) {
            return [&](std::size_t first, std::size_t end) {
                if (first <= Failing && Failing < end)
                    throw std::runtime_error("item " + std::to_string(Failing));
            };
        };
        try {
            ForEachInParallelTakenInOrder(Count, jobs, work,
                                          [&](std::size_t first, std::size_t end) {
                                              inOrder = inOrder && first == takenEnd;
                                              takenEnd = end;
                                          });
            ADD_FAILURE() << jobs << " jobs: no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "item 3210") << jobs << " jobs";
        }
        EXPECT_TRUE(inOrder) << jobs << " jobs";
        // The end is exclusive, so 3210 means that items up to 3209 were taken. It may be lower,
        // since the range that failed can begin before the failing item.
        EXPECT_LE(takenEnd, Failing) << jobs << " jobs: an item after the failure was taken";

        std::atomic<std::size_t> workedCount{0};
        EXPECT_THROW(ForEachInParallelTakenInOrder(
                         Count, jobs,
                         [&](unsigned) {
                             return [&](std::size_t first, std::size_t end) {
                                 workedCount += end - first;
                             };
                         },
                         [&](std::size_t, std::size_t) { throw std::logic_error("taking"); }),
                     std::logic_error)
            << jobs << " jobs";
        // The taking fails at its first call, yet the full count must be reached once the error is
        // out. workedCount lives in this loop's body, so a thread still running later would write
        // to a dead variable.
        EXPECT_EQ(workedCount, Count) << jobs << " jobs: the threads were left running";
    }
}

// The owner and every item are freed, whatever the job count, before the call returns.
TEST(ReleaseInParallel, FreesTheOwnerAndEveryItemBeforeItReturns) {
    for (const unsigned jobs : {1U, 2U, 8U}) {
        // The use count is the measure: 1 here, 5000 in the items and 1 in the owner make 5002,
        // and only this one may remain.
        const auto held = std::make_shared<int>(0);
        std::vector<std::shared_ptr<int>> items(5000, held);
        auto owner = std::make_unique<std::shared_ptr<int>>(held);
        ReleaseInParallel(std::move(owner), items, jobs);
        EXPECT_TRUE(items.empty()) << jobs << " jobs";
        EXPECT_EQ(held.use_count(), 1) << jobs << " jobs";
    }
}

} // namespace
} // namespace Morvane::Tool
