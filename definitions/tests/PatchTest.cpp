/*
 * Exercises applying one or several patches to a BINFile held in memory: merging, conflicts,
 * preferences, repeated application, reversal and agreement of the saved bytes. Patches are either
 * built by hand with Of and ChangeBytes or taken from Patch::Diff between two databases loaded
 * from the same entries. They go to ApplyPatches, and the tests check the ApplyResult together
 * with a Contents snapshot of the entries. ApplyPatches changes the database it is given, so tests
 * that need the starting state again load a fresh LoadedDatabase. Offsets, indexes and counts in
 * the tests are literals worked out from kBase, so editing a row there means following it through
 * them.
 */
#include "Testing.h"

#include <Morvane/CLRCore/FormatError.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace Morvane;
using namespace Morvane::BIN::Testing;
using BIN::ApplyOptions;
using BIN::ApplyPatches;
using BIN::ApplyResult;
using BIN::BINFile;
using BIN::ByteChange;
using BIN::ByteRange;
using BIN::ConflictKind;
using BIN::EntryAddition;
using BIN::EntryChange;
using BIN::EntryKey;
using BIN::EntryRemoval;
using BIN::Patch;
using BIN::Placement;
using BIN::Preference;
using Fixtures::DatabaseEntry;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// In SWORD's data each digit equals its own offset, so the expected strings show at a glance which
// bytes moved or were replaced. The two unnamed WEAPON entries share name and definition and can
// be told apart only by the number in their EntryKey. Tests address the rows by index, so their
// order matters too.
const std::vector<DatabaseEntry> kBase = {
    {"SWORD", "WEAPON", Bytes("0123456789")}, {"SHIELD", "ARMOUR", Bytes("abcdefgh")},
    {"", "WEAPON", Bytes("unnamed")},         {"", "WEAPON", Bytes("unnamed too")},
    {"POTION", "ITEM", Bytes("heal")},
};

// Every entry as (name, definition, data), in order.
std::vector<std::tuple<std::string, std::string, std::string>> Contents(const BINFile& defs) {
    // The strings are copied out of the entries, so a list taken before ApplyPatches keeps the old
    // values and can be compared with one taken afterwards. Position in the list counts in that
    // comparison: two databases with equal entries in another order differ.
    std::vector<std::tuple<std::string, std::string, std::string>> all;
    for (std::int32_t i = 0; i < defs.EntryCount(); ++i) {
        const auto entry = defs.Entries(i);
        const auto data = entry->Data();
        all.emplace_back(entry->Name(), entry->Definition(), std::string(data.begin(), data.end()));
    }
    return all;
}

// Makes a change of a single byte range and leaves the new name, new definition and placement
// empty, which means they stay as they are. An empty before is an insertion at offset, and an
// empty after is a deletion. The before bytes are what the database is expected to hold there; if
// it holds others, ApplyPatches reports a DataMismatch.
EntryChange ChangeBytes(EntryKey key, std::uint32_t offset, std::string_view before,
                        std::string_view after) {
    return {std::move(key), {}, {}, {}, {{offset, Bytes(before), Bytes(after)}}};
}

// Sets the items alone, so hand-made patches carry the default Platform, unlike those from
// Patch::Diff.
Patch Of(std::vector<BIN::PatchItem> items) {
    Patch patch;
    patch.Items = std::move(items);
    return patch;
}

// Records the size and CRC-32 of the entry's present data, by which ApplyPatches tells whether the
// entry is still the one the patch meant to remove. It must therefore run on the database before
// that data is changed. The index has to name the same entry as the key; nothing here compares
// them.
EntryRemoval Removal(const BINFile& defs, EntryKey key, std::int32_t index) {
    const auto data = defs.Entries(index)->Data();
    return {std::move(key), static_cast<std::uint32_t>(data.size()),
            static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())))};
}

// Keys without a third member mean the first entry of that name and definition. The number counts
// from zero, so {"", "WEAPON", 1} is the second unnamed WEAPON entry, at index 3 of kBase.
const EntryKey kSword{"SWORD", "WEAPON"};
const EntryKey kShield{"SHIELD", "ARMOUR"};

} // namespace

// The merge table: two patches made against the same database, what each does to it, and
// what applying both together gives.
struct MergeCase {
    // Also becomes part of the GoogleTest test name, so it has to be unique in the table and made
    // of letters and digits.
    const char* Name;
    // A function rather than a ready list, because a removal needs the size and checksum of an
    // entry in the loaded database. It is called anew for each database the test loads.
    std::function<std::vector<Patch>(const BINFile&)> Patches;
    // Chooses the branch of the test: when set, exactly one conflict of this kind is expected and
    // nothing may be applied; when empty, the patches must merge and SwordData must be set, since
    // the test dereferences it.
    std::optional<ConflictKind> Conflict;
    // Offset and length of the disputed bytes, counted in the unpatched data. It is compared for
    // conflicts that are not about bytes as well, and there it must stay empty.
    std::optional<ByteRange> Range;
    /// When the patches merge: the entries afterwards (as SWORD's data, or the whole list).
    std::optional<std::string> SwordData;
};

// GoogleTest names a case by this, rather than by the struct's bytes (padding included).
void PrintTo(const MergeCase& mergeCase, std::ostream* out) {
    *out << mergeCase.Name;
}

class PatchMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(PatchMerge, MergesOrConflicts) {
    for (const bool xbox : {false, true}) {
        // Loaded inside the loop because a merging case changes the database, and the second
        // platform has to start from unpatched entries.
        LoadedDatabase database(kBase, xbox);
        BINFile& defs = database.Defs();
        const auto before = Contents(defs);
        const auto patches = GetParam().Patches(defs);
        const ApplyResult result = ApplyPatches(defs, patches);
        if (GetParam().Conflict) {
            // An ASSERT rather than an EXPECT, so the test stops here when the list is empty
            // instead of reading element 0 of it.
            ASSERT_EQ(result.Conflicts.size(), 1u);
            const auto& conflict = result.Conflicts[0];
            EXPECT_EQ(conflict.Kind, *GetParam().Conflict);
            EXPECT_EQ(conflict.Range, GetParam().Range);
            // Patches are named by their position in the list given to ApplyPatches, counted from
            // zero.
            EXPECT_THAT(conflict.Patches, ElementsAre(0, 1));
            EXPECT_FALSE(conflict.Settled);
            EXPECT_FALSE(result.Applied);
            // Nothing was changed, not even what merged.
            EXPECT_EQ(Contents(defs), before);
            EXPECT_FALSE(defs.Modified());
        } else {
            // The streamed message is evaluated only when the check fails, that is when there is a
            // conflict at index 0 to read.
            EXPECT_TRUE(result.Conflicts.empty()) << result.Conflicts[0].What;
            EXPECT_TRUE(result.Applied);
            const auto sword = defs.GetEntryByName("SWORD")->Data();
            EXPECT_EQ(std::string(sword.begin(), sword.end()), *GetParam().SwordData);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatchMerge,
    testing::Values(MergeCase{"DisjointRangesMerge",
                              [](const BINFile&) {
                                  // Both offsets count in the unpatched data, not in what the
                                  // other patch leaves. Bytes 1-2 become AB and bytes 5-8 become
                                  // xy, which shortens the record by two, yet the second change
                                  // still lands on 5678: 0 AB 34 xy 9.
                                  return std::vector{Of({ChangeBytes(kSword, 1, "12", "AB")}),
                                                     Of({ChangeBytes(kSword, 5, "5678", "xy")})};
                              },
                              {},
                              {},
                              "0AB34xy9"},
                    MergeCase{"TouchingRangesMerge",
                              [](const BINFile&) {
                                  // The first range ends where the second begins, at offset 3.
                                  // They share no byte, so touching is no overlap.
                                  return std::vector{Of({ChangeBytes(kSword, 1, "12", "AB")}),
                                                     Of({ChangeBytes(kSword, 3, "3", "C")})};
                              },
                              {},
                              {},
                              "0ABC456789"},
                    MergeCase{"IdenticalChangesMergeOnce",
                              [](const BINFile&) {
                                  // Equal range, equal old bytes and equal new bytes count as one
                                  // change. Made twice, the word would stand in the record twice
                                  // or the second change would no longer find 234.
                                  return std::vector{
                                      Of({ChangeBytes(kSword, 2, "234", "inserted")}),
                                      Of({ChangeBytes(kSword, 2, "234", "inserted")})};
                              },
                              {},
                              {},
                              "01inserted56789"},
                    MergeCase{"InsertionBeforeAReplacedRangeMerges",
                              [](const BINFile&) {
                                  // An insertion at the very start of a replaced range has a clear
                                  // place, in front of the replacement: 0123, then ++, then -- for
                                  // 45, then 6789. Compare the case below where the insertion
                                  // point lies inside the range.
                                  return std::vector{Of({ChangeBytes(kSword, 4, "", "++")}),
                                                     Of({ChangeBytes(kSword, 4, "45", "--")})};
                              },
                              {},
                              {},
                              "0123++--6789"},
                    MergeCase{"OverlappingDifferentChangesConflict",
                              [](const BINFile&) {
                                  // The reported range is the union of both changes: bytes 1-4 and
                                  // bytes 3-5 together give offset 1, length 5.
                                  return std::vector{Of({ChangeBytes(kSword, 1, "1234", "AAAA")}),
                                                     Of({ChangeBytes(kSword, 3, "345", "BBB")})};
                              },
                              ConflictKind::DataOverlap,
                              ByteRange{1, 5},
                              {}},
                    MergeCase{"InsertionsAtOnePointConflict",
                              [](const BINFile&) {
                                  // Offset 10 is the end of the ten bytes, which is a valid place
                                  // to insert. Nothing tells which of the two texts should come
                                  // first, so this is a conflict although no existing byte is
                                  // touched; hence the range of length 0.
                                  return std::vector{Of({ChangeBytes(kSword, 10, "", "tail1")}),
                                                     Of({ChangeBytes(kSword, 10, "", "tail2")})};
                              },
                              ConflictKind::DataOverlap,
                              ByteRange{10, 0},
                              {}},
                    MergeCase{"InsertionInsideAReplacedRangeConflicts",
                              [](const BINFile&) {
                                  // Offset 4 lies strictly within the deleted bytes 2-5, so the
                                  // insertion has no neighbour left to stand beside. The range is
                                  // that of the deletion, offset 2 and length 4.
                                  return std::vector{Of({ChangeBytes(kSword, 2, "2345", "")}),
                                                     Of({ChangeBytes(kSword, 4, "", "x")})};
                              },
                              ConflictKind::DataOverlap,
                              ByteRange{2, 4},
                              {}},
                    MergeCase{"ChangesOfDifferentEntriesMerge",
                              [](const BINFile&) {
                                  return std::vector{Of({ChangeBytes(kSword, 0, "0", "Z")}),
                                                     Of({ChangeBytes(kShield, 0, "a", "Z")})};
                              },
                              {},
                              {},
                              "Z123456789"},
                    MergeCase{"AddAgainstAddOfTheSameNameConflicts",
                              [](const BINFile&) {
                                  // The two additions differ in their data alone. Had they been
                                  // equal they would count as one, as the repeated AXE in the test
                                  // of additions after one entry shows.
                                  return std::vector{
                                      Of({EntryAddition{"AXE", "WEAPON", Bytes("one"), {kSword}}}),
                                      Of({EntryAddition{"AXE", "WEAPON", Bytes("two"), {kSword}}})};
                              },
                              ConflictKind::AddedTwice,
                              {},
                              {}},
                    MergeCase{"RemoveAgainstChangeConflicts",
                              [](const BINFile& defs) {
                                  return std::vector{Of({Removal(defs, kSword, 0)}),
                                                     Of({ChangeBytes(kSword, 0, "0", "Z")})};
                              },
                              ConflictKind::RemoveAgainstChange,
                              {},
                              {}},
                    MergeCase{"RenameAgainstChangeConflicts",
                              [](const BINFile&) {
                                  // A new name for an entry conflicts with a change of its bytes
                                  // even though the two touch different parts of it.
                                  return std::vector{Of({EntryChange{kSword, "BLADE", {}, {}, {}}}),
                                                     Of({ChangeBytes(kSword, 0, "0", "Z")})};
                              },
                              ConflictKind::RenameAgainstChange,
                              {},
                              {}},
                    MergeCase{"DifferentNamesConflict",
                              [](const BINFile&) {
                                  return std::vector{
                                      Of({EntryChange{kSword, "BLADE", {}, {}, {}}}),
                                      Of({EntryChange{kSword, "SABRE", {}, {}, {}}})};
                              },
                              ConflictKind::RenameAgainstChange,
                              {},
                              {}},
                    MergeCase{"MoveToAnotherDefinitionAgainstChangeConflicts",
                              [](const BINFile&) {
                                  return std::vector{Of({EntryChange{kSword, {}, "RELIC", {}, {}}}),
                                                     Of({ChangeBytes(kSword, 0, "0", "Z")})};
                              },
                              ConflictKind::DefinitionAgainstChange,
                              {},
                              {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Patch, AConflictWithTheDatabaseIsFoundAndNotGuessed) {
    LoadedDatabase database(kBase, false);
    BINFile& defs = database.Defs();
    const auto before = Contents(defs);
    // Three of the four items do not fit kBase: SWORD holds 12 at offset 1 and not XX, NONE does
    // not exist, and the removal gives SHIELD's true size of 8 but a checksum that does not match.
    // The fourth fits: offset 11 is the end of "unnamed too", so it appends.
    const std::vector patches{
        Of({ChangeBytes(kSword, 1, "XX", "AB"), ChangeBytes({"NONE", "WEAPON"}, 0, "", "x"),
            EntryRemoval{kShield, 8, 0}, ChangeBytes({"", "WEAPON", 1}, 11, "", " and more")})};
    const ApplyResult result = ApplyPatches(defs, patches);
    ASSERT_EQ(result.Conflicts.size(), 3u);
    EXPECT_EQ(result.Conflicts[0].Kind, ConflictKind::DataMismatch);
    EXPECT_EQ(result.Conflicts[0].Range, (ByteRange{1, 2}));
    // The conflicts do not follow the order of the items: the missing entry, second in the patch,
    // is reported last.
    EXPECT_EQ(result.Conflicts[1].Kind, ConflictKind::RemovedEntryChanged);
    EXPECT_EQ(result.Conflicts[2].Kind, ConflictKind::MissingEntry);
    EXPECT_EQ(result.Conflicts[2].Entry, (EntryKey{"NONE", "WEAPON"}));
    EXPECT_EQ(Contents(defs), before);

    // Preferring the database drops those changes and makes the one that fits; preferring
    // the patch forces the bytes and the removal (nothing can change an entry that is not
    // there).
    const ApplyResult first = ApplyPatches(defs, patches, {Preference::First});
    EXPECT_TRUE(first.Applied);
    EXPECT_FALSE(first.HasUnsettled());
    // In a conflict with the database itself, the database counts as the first side and the
    // patches as the last. Preference::First therefore drops the change of patch 0, and
    // Preference::Last below keeps it.
    EXPECT_THAT(first.Conflicts[0].Dropped, ElementsAre(0));
    EXPECT_EQ(defs.Entries(3)->Data(), Bytes("unnamed too and more"));
    EXPECT_EQ(defs.Entries(0)->Data(), Bytes("0123456789"));
    EXPECT_EQ(defs.EntryCount(), 5);

    // The first database already has the appended text, so the other preference needs an unpatched
    // one.
    LoadedDatabase again(kBase, false);
    const ApplyResult last = ApplyPatches(again.Defs(), patches, {Preference::Last});
    EXPECT_THAT(last.Conflicts[0].Kept, ElementsAre(0));
    EXPECT_THAT(last.Conflicts[2].Dropped, ElementsAre(0));
    // The two bytes AB replace the two bytes at offset 1 although they were 12 and not the
    // expected XX.
    EXPECT_EQ(again.Defs().Entries(0)->Data(), Bytes("0AB3456789"));
    EXPECT_EQ(again.Defs().GetEntryByName("SHIELD"), nullptr);
}

TEST(Patch, APreferenceSettlesEachConflictAndSaysHow) {
    // Two disputes arise: SWORD's bytes 1-4 against 3-5, and SHIELD's new name against its changed
    // first byte. The second patch's change at offset 8 overlaps nothing, so it is made whichever
    // side wins. That is why both expected strings contain C: a preference drops the losing
    // change, not the rest of that patch.
    const std::vector patches{
        Of({ChangeBytes(kSword, 1, "1234", "AAAA"), EntryChange{kShield, "BUCKLER", {}, {}, {}}}),
        Of({EntryChange{
                kSword, {}, {}, {}, {{3, Bytes("345"), Bytes("BBB")}, {8, Bytes("8"), Bytes("C")}}},
            ChangeBytes(kShield, 0, "a", "A")})};
    for (const auto& [prefer, sword, shield] :
         {std::tuple{Preference::First, "0AAAA567C9", "BUCKLER abcdefgh"},
          std::tuple{Preference::Last, "012BBB67C9", "SHIELD Abcdefgh"}}) {
        LoadedDatabase database(kBase, false);
        BINFile& defs = database.Defs();
        // Taken before applying, to show that a byte change edits the existing object, so code
        // that already holds the entry sees the new data.
        const auto held = defs.Entries(0);
        // The second option asks for a dry run. Conflicts are worked out, but Applied stays false
        // and the entries must still equal those of a newly loaded kBase, so the same database can
        // be used for the real run.
        ApplyResult result = ApplyPatches(defs, patches, {prefer, true});
        EXPECT_FALSE(result.Applied); // a dry run
        EXPECT_EQ(Contents(defs), Contents(LoadedDatabase(kBase, false).Defs()));
        result = ApplyPatches(defs, patches, {prefer});
        ASSERT_TRUE(result.Applied);
        ASSERT_EQ(result.Conflicts.size(), 2u);
        // With two patches, the index of the kept one also gives the dropped one as 1 - winner.
        const std::size_t winner = prefer == Preference::First ? 0 : 1;
        for (const auto& conflict : result.Conflicts) {
            EXPECT_TRUE(conflict.Settled);
            EXPECT_THAT(conflict.Kept, ElementsAre(winner));
            EXPECT_THAT(conflict.Dropped, ElementsAre(1 - winner));
        }
        EXPECT_EQ(result.Conflicts[1].Kind, ConflictKind::RenameAgainstChange);
        EXPECT_EQ(held->Data(), Bytes(sword)); // the held entry itself changed
        const auto buckler = defs.Entries(1);
        const auto data = buckler->Data();
        EXPECT_EQ(buckler->Name() + " " + std::string(data.begin(), data.end()), shield);
    }
}

TEST(Patch, EntriesAreFoundByNameAndDefinitionNotByIndex) {
    LoadedDatabase made(kBase, false);
    const Patch patch =
        Of({ChangeBytes({"", "WEAPON", 1}, 0, "u", "U"), ChangeBytes(kShield, 0, "a", "A")});
    // The same database with entries added in front of those the patch changes.
    std::vector<DatabaseEntry> shifted = kBase;
    // Both added entries share half a key with an entry the patch changes. Matching SHIELD by name
    // alone would hit index 1, whose data also starts with a. Counting unnamed entries without
    // their definition would make "unnamed" the second one, and it starts with u just as the right
    // entry does, so the wrong change would pass unnoticed.
    shifted.insert(shifted.begin(),
                   {{"", "ARMOUR", Bytes("other")}, {"SHIELD", "WEAPON", Bytes("a")}});
    LoadedDatabase database(shifted, true);
    ASSERT_TRUE(ApplyPatches(database.Defs(), std::vector{patch}).Applied);
    EXPECT_EQ(database.Defs().Entries(0)->Data(), Bytes("other"));
    EXPECT_EQ(database.Defs().Entries(1)->Data(), Bytes("a"));
    EXPECT_EQ(database.Defs().Entries(3)->Data(), Bytes("Abcdefgh"));
    EXPECT_EQ(database.Defs().Entries(4)->Data(), Bytes("unnamed"));
    EXPECT_EQ(database.Defs().Entries(5)->Data(), Bytes("Unnamed too"));
}

TEST(Patch, AdditionsOfSeveralPatchesAfterOneEntryFollowInPatchOrder) {
    LoadedDatabase database(kBase, false);
    const EntryKey last{"POTION", "ITEM"};
    // Four of the five additions name POTION as the entry to follow. They must come out as AXE,
    // BOW, CLUB and not reversed, as would happen if each were put directly behind POTION in turn.
    // DART, from the second patch, goes behind SWORD instead.
    const std::vector patches{Of({EntryAddition{"AXE", "WEAPON", Bytes("a"), {last}},
                                  EntryAddition{"BOW", "WEAPON", Bytes("b"), {last}}}),
                              Of({EntryAddition{"CLUB", "WEAPON", Bytes("c"), {last}},
                                  EntryAddition{"DART", "WEAPON", Bytes("d"), {kSword}},
                                  EntryAddition{"AXE", "WEAPON", Bytes("a"), {last}}})};
    const auto held = database.Defs().Entries(1);
    const ApplyResult result = ApplyPatches(database.Defs(), patches);
    ASSERT_TRUE(result.Applied);
    EXPECT_EQ(result.Added, 4u); // the identical AXE once
    std::vector<std::string> names;
    for (const auto& [name, definition, data] : Contents(database.Defs()))
        names.push_back(name);
    EXPECT_THAT(names,
                ElementsAre("SWORD", "DART", "SHIELD", "", "", "POTION", "AXE", "BOW", "CLUB"));
    // Entries behind an insertion are copies; the ones before it are the same objects.
    EXPECT_EQ(held->ID(), -1);
    EXPECT_EQ(database.Defs().Entries(0)->Name(), "SWORD");
}

// Patches that move one entry alike make one move, and of moves that a preference settles
// only the kept one is made: the entry is in the list once either way.
TEST(Patch, AnEntryMovedByTwoPatchesIsInTheListOnce) {
    const EntryKey potion{"POTION", "ITEM"};
    // Builds a patch that changes nothing but POTION's place. An empty after puts it at the start
    // of the list, as the row "the later kept" shows.
    const auto move = [&](std::optional<EntryKey> after) {
        return Of({EntryChange{potion, {}, {}, Placement{std::move(after)}, {}}});
    };
    struct Row {
        const char* name;
        std::vector<Patch> patches;
        Preference prefer;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows = {
        {"alike",
         {move(kSword), move(kSword)},
         Preference::None,
         {"SWORD", "POTION", "SHIELD", "", ""}},
        {"the later kept",
         {move(kSword), move(std::nullopt)},
         Preference::Last,
         {"POTION", "SWORD", "SHIELD", "", ""}},
        {"the earlier kept",
         {move(kSword), move(std::nullopt)},
         Preference::First,
         {"SWORD", "POTION", "SHIELD", "", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoadedDatabase database(kBase, false);
        const ApplyResult result = ApplyPatches(database.Defs(), row.patches, {row.prefer});
        ASSERT_TRUE(result.Applied);
        // Counts the moves made, not the items asking for them, which are two in each row.
        EXPECT_EQ(result.Moved, 1u);
        std::vector<std::string> names;
        for (const auto& [name, definition, data] : Contents(database.Defs()))
            names.push_back(name);
        EXPECT_EQ(names, row.names);
    }
}

// Diff of a base and a changed database, then the patch applied (through its JSON form) to
// the base: both save to the same bytes, names table included.
TEST(Patch, DiffThenApplyReproducesTheChangedDatabaseByteForByte) {
    std::vector<DatabaseEntry> base = Fixtures::SampleEntries(400, 7);
    base.insert(base.begin() + 10,
                {{"", "MARKER", Bytes("first")}, {"", "MARKER", Bytes("second")}});
    for (const bool xbox : {false, true}) {
        LoadedDatabase original(base, xbox);
        LoadedDatabase changed(base, xbox);
        BINFile& edit = changed.Defs();
        auto data = edit.Entries(0)->Data();
        // XOR with a nonzero value gives a different byte whatever the sample data holds, so the
        // edit cannot turn out to be no change.
        data[3] ^= 0xFF;
        data[data.size() - 1] ^= 0x01;
        edit.Entries(0)->SetData(data);
        data = edit.Entries(1)->Data();
        data.insert(data.begin() + 2, {1, 2, 3});
        edit.Entries(1)->SetData(data);
        edit.Entries(2)->SetName("RENAMED_BY_MOD");
        edit.Entries(3)->SetDefinition("MOVED_DEFINITION");
        // Edited before the removals, while the second marker is still at index 11. Removing index
        // 10 shifts what follows down by one, so the indexes used after that refer to the
        // shortened list.
        edit.Entries(11)->SetData(Bytes("second, changed"));
        edit.RemoveEntry(edit.Entries(10));
        edit.RemoveEntry(edit.Entries(20));
        // Moved up: taken out and added again at the end, then everything after 30 moved
        // behind an entry added in the middle.
        const auto moved = edit.Entries(50);
        // The held pointer keeps the entry readable after it has left the list, which the next
        // call relies on.
        edit.RemoveEntry(moved);
        edit.AddEntry(moved->Name(), moved->Definition(), moved->Data());
        edit.AddEntry("NEW_AT_THE_END", "NEW_DEFINITION", Bytes("new"));
        std::vector<std::shared_ptr<BIN::BINEntry>> tail;
        // AddEntry puts the new entry at the end, so placing one in the middle means taking the
        // tail off and adding it back. Removing at index 300 again and again collects the tail in
        // its original order.
        while (edit.EntryCount() > 300) {
            tail.push_back(edit.Entries(300));
            edit.RemoveEntry(tail.back());
        }
        edit.AddEntry("NEW_IN_THE_MIDDLE", "WEAPON", Bytes("middle"));
        for (const auto& entry : tail)
            edit.AddEntry(entry->Name(), entry->Definition(), entry->Data());

        const Patch patch = Patch::Diff(original.Defs(), edit);
        EXPECT_EQ(patch.Platform, xbox ? "xbox" : "pc");
        const ApplyResult result = ApplyPatches(original.Defs(), std::vector{patch});
        ASSERT_TRUE(result.Applied);
        // The two removals are those at 10 and 20, and the two additions are the NEW_ entries. The
        // tail that was taken off and added back keeps its relative order, so it must not count as
        // removed, added or moved; the single move is the entry from index 50.
        EXPECT_EQ(result.Removed, 2u);
        EXPECT_EQ(result.Added, 2u);
        EXPECT_EQ(result.Moved, 1u);

        Fixtures::TempDir dir;
        // Both databases are saved by the same steps, each with its own names table, so a
        // difference between the files comes from the database or its names and not from the way
        // they were written.
        edit.Save(dir / "expected.bin", changed.m_Names);
        changed.m_Names.Save(dir / "expected_names.bin");
        original.Defs().Save(dir / "patched.bin", original.m_Names);
        original.m_Names.Save(dir / "patched_names.bin");
        EXPECT_EQ(Fixtures::ReadFile(dir / "patched.bin"),
                  Fixtures::ReadFile(dir / "expected.bin"));
        EXPECT_EQ(Fixtures::ReadFile(dir / "patched_names.bin"),
                  Fixtures::ReadFile(dir / "expected_names.bin"));
        // Nothing left to do: the diff of the patched database against the changed one is empty.
        EXPECT_TRUE(Patch::Diff(original.Defs(), edit).Items.empty());
    }
}

TEST(Patch, APatchMadeOnOnePlatformAppliesToTheOther) {
    LoadedDatabase pc(kBase, false);
    LoadedDatabase pcChanged(kBase, false);
    pcChanged.Defs().Entries(4)->SetData(Bytes("heal more"));
    pcChanged.Defs().AddEntry("AXE", "WEAPON", Bytes("axe"));
    // The patch records pc as its platform, and that must not stop it from applying to the other
    // one. Contents are compared rather than saved files, which belong to two different layouts.
    const Patch patch = Patch::Diff(pc.Defs(), pcChanged.Defs());
    LoadedDatabase xbox(kBase, true);
    ASSERT_TRUE(ApplyPatches(xbox.Defs(), std::vector{patch}).Applied);
    EXPECT_EQ(Contents(xbox.Defs()), Contents(pcChanged.Defs()));
}

TEST(Patch, ApplyRefusesWhatNoSaveCanWriteAndChangesNothing) {
    LoadedDatabase database(kBase, true);
    const auto before = Contents(database.Defs());
    const std::string big(BINFile::MaxRecordSize - 4, 'x'); // fits the PC, not the Xbox
    // The valid SWORD change comes in the first patch, before the oversized addition. It must not
    // be made before the whole set has been checked; the comparison at the end of the test would
    // show a Z in SWORD.
    EXPECT_THROW(ApplyPatches(database.Defs(),
                              std::vector{Of({ChangeBytes(kSword, 0, "0", "Z")}),
                                          Of({EntryAddition{"HUGE", "WEAPON", Bytes(big), {}}})}),
                 std::length_error);
    EXPECT_THROW(
        ApplyPatches(database.Defs(),
                     std::vector{Of({EntryChange{kSword, std::string("A\0B", 3), {}, {}, {}}})}),
        std::invalid_argument);
    // The ranges do not overlap, yet a patch may hold one item for an entry. Several changes of
    // one record belong in the byte list of a single EntryChange.
    EXPECT_THROW(ApplyPatches(database.Defs(), std::vector{Of({ChangeBytes(kSword, 0, "0", "Z"),
                                                               ChangeBytes(kSword, 1, "1", "Y")})}),
                 std::invalid_argument); // two items about one entry
    EXPECT_EQ(Contents(database.Defs()), before);
}

// A patch applied a second time finds every change made already: it changes nothing, is no
// conflict and counts the items, whatever the preference.
TEST(Patch, APatchAppliedTwiceChangesNothingTheSecondTime) {
    struct Row {
        const char* Name;
        // Turns a copy of kBase into the wanted state; the patch itself comes from Patch::Diff, so
        // each row tests the diff as well as the apply.
        std::function<void(BINFile&)> Edit;
    };
    const std::vector<Row> rows = {
        {"bytes replaced", [](BINFile& d) { d.Entries(0)->SetData(Bytes("01XY456789")); }},
        {"bytes inserted", [](BINFile& d) { d.Entries(0)->SetData(Bytes("0123++456789")); }},
        {"bytes deleted", [](BINFile& d) { d.Entries(0)->SetData(Bytes("01236789")); }},
        {"bytes appended", [](BINFile& d) { d.Entries(0)->SetData(Bytes("0123456789 more")); }},
        {"record emptied", [](BINFile& d) { d.Entries(0)->SetData(Bytes("")); }},
        {"renamed", [](BINFile& d) { d.Entries(1)->SetName("BUCKLER"); }},
        {"renamed and changed",
         [](BINFile& d) {
             // Name and bytes change together in one item, so on the second run the entry must be
             // found under BUCKLER and its bytes recognised as already changed there.
             d.Entries(1)->SetName("BUCKLER");
             d.Entries(1)->SetData(Bytes("abcXefgh"));
         }},
        {"removed", [](BINFile& d) { d.RemoveEntry(d.Entries(3)); }},
        {"added at the end", [](BINFile& d) { d.AddEntry("AXE", "WEAPON", Bytes("axe")); }},
        {"an unnamed entry added",
         [](BINFile& d) {
             // POTION is taken out and put back so that the new entry lands before it. The new one
             // equals the entry at index 2 in name, definition and data, so a look for an equal
             // entry is not enough to tell whether it was added already.
             const auto potion = d.Entries(4);
             d.RemoveEntry(potion);
             d.AddEntry("", "WEAPON", Bytes("unnamed"));
             d.AddEntry(potion->Name(), potion->Definition(), potion->Data());
         }},
        {"a duplicate added", [](BINFile& d) { d.AddEntry("POTION", "ITEM", Bytes("heal")); }},
        {"moved",
         [](BINFile& d) {
             const auto sword = d.Entries(0);
             d.RemoveEntry(sword);
             d.AddEntry(sword->Name(), sword->Definition(), sword->Data());
         }},
        // The entry found under its new key must still count as placed, or the entry
        // placed after it is taken for one out of place and moved again.
        {"moved to another definition, another entry moved after it",
         [](BINFile& d) {
             // Both entries are fetched before either is removed, since index 1 would name another
             // entry once index 0 is gone. The list ends as two unnamed entries, POTION, SWORD of
             // RELIC, SHIELD, so SHIELD follows an entry whose key the patch itself has changed.
             const auto sword = d.Entries(0), shield = d.Entries(1);
             d.RemoveEntries({sword, shield});
             d.AddEntry(sword->Name(), "RELIC", Bytes("0123456789++"));
             d.AddEntry(shield->Name(), shield->Definition(), shield->Data());
         }},
        {"renamed and moved, another entry moved after it",
         [](BINFile& d) {
             const auto sword = d.Entries(0), shield = d.Entries(1);
             d.RemoveEntries({sword, shield});
             d.AddEntry("SABRE", sword->Definition(), sword->Data());
             d.AddEntry(shield->Name(), shield->Definition(), shield->Data());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        for (const Preference prefer : {Preference::None, Preference::First, Preference::Last}) {
            LoadedDatabase base(kBase, false);
            LoadedDatabase changed(kBase, false);
            row.Edit(changed.Defs());
            const Patch patch = Patch::Diff(base.Defs(), changed.Defs());
            // An empty patch would pass the checks below without testing anything, as zero items
            // would equal zero already applied.
            ASSERT_FALSE(patch.Items.empty());
            const ApplyResult first = ApplyPatches(base.Defs(), std::vector{patch}, {prefer});
            ASSERT_TRUE(first.Applied);
            EXPECT_EQ(first.AlreadyApplied, 0u);
            ASSERT_EQ(Contents(base.Defs()), Contents(changed.Defs()));
            const ApplyResult second = ApplyPatches(base.Defs(), std::vector{patch}, {prefer});
            EXPECT_TRUE(second.Conflicts.empty()) << second.Conflicts[0].What;
            EXPECT_EQ(second.Changed + second.Added + second.Removed + second.Moved, 0u);
            // The count is of items, not of single edits: an entry that was renamed and had its
            // bytes changed adds one.
            EXPECT_EQ(second.AlreadyApplied, patch.Items.size());
            EXPECT_EQ(Contents(base.Defs()), Contents(changed.Defs()));
        }
    }
}

// A change found made under the key it gives is made only as far as the database shows: an
// entry renamed already but still in its old place is moved where the patch puts it.
TEST(Patch, AnEntryRenamedAlreadyIsStillMoved) {
    for (const Preference prefer : {Preference::None, Preference::First, Preference::Last}) {
        SCOPED_TRACE(static_cast<int>(prefer));
        LoadedDatabase base(kBase, false);
        LoadedDatabase changed(kBase, false);
        const auto sword = changed.Defs().Entries(0);
        changed.Defs().RemoveEntry(sword);
        changed.Defs().AddEntry("SABRE", sword->Definition(), sword->Data());
        const Patch patch = Patch::Diff(base.Defs(), changed.Defs());

        // Comes after the diff, which has to see the entry as SWORD; otherwise the patch would
        // hold no rename at all. SABRE is still at index 0 here, while the patch puts it at the
        // end.
        base.Defs().Entries(0)->SetName("SABRE"); // the rename alone, made by another
        const ApplyResult result = ApplyPatches(base.Defs(), std::vector{patch}, {prefer});
        ASSERT_TRUE(result.Applied);
        EXPECT_TRUE(result.Conflicts.empty());
        EXPECT_EQ(result.Moved, 1u);
        // The rename was found done already, so the move is the only thing counted.
        EXPECT_EQ(result.Changed, 0u);
        EXPECT_EQ(Contents(base.Defs()), Contents(changed.Defs()));
    }
}

// Patch then its reverse gives the entries back; the reverse applied again finds nothing to do.
TEST(Patch, TheReversedPatchTakesTheChangesBack) {
    for (const bool xbox : {false, true}) {
        LoadedDatabase base(kBase, xbox);
        LoadedDatabase changed(kBase, xbox);
        BINFile& edit = changed.Defs();
        // Gives the reverse a shifted offset to work out: ++ goes in at offset 4 and the 5 at
        // offset 5 becomes X, which then stands at offset 7 of the new data. Taking the change
        // back has to look for X at 7, not at 5.
        edit.Entries(0)->SetData(Bytes("0123++4X6789"));
        edit.Entries(1)->SetName("BUCKLER");
        edit.Entries(2)->SetDefinition("RELIC");
        edit.RemoveEntry(edit.Entries(3));
        edit.RemoveEntry(edit.Entries(3)); // POTION, after the unnamed one
        edit.AddEntry("AXE", "WEAPON", Bytes("axe"));
        const auto original = Contents(base.Defs());
        const Patch patch = Patch::Diff(base.Defs(), edit);
        ASSERT_TRUE(ApplyPatches(base.Defs(), std::vector{patch}).Applied);
        // Built from the patch alone, with no database at hand, so the patch has to carry what it
        // replaced or removed: old bytes, old name, old definition and the data of removed
        // entries.
        const Patch back = patch.Reversed();
        const ApplyResult result = ApplyPatches(base.Defs(), std::vector{back});
        ASSERT_TRUE(result.Applied);
        EXPECT_TRUE(result.Conflicts.empty());
        // Directions swap: the two removed entries are added again, and the added AXE is the one
        // removal.
        EXPECT_EQ(result.Added, 2u);
        EXPECT_EQ(result.Removed, 1u);
        EXPECT_EQ(Contents(base.Defs()), original);
        const ApplyResult again = ApplyPatches(base.Defs(), std::vector{back});
        EXPECT_EQ(again.Changed + again.Added + again.Removed, 0u);
        EXPECT_TRUE(again.Conflicts.empty());
        EXPECT_EQ(Contents(base.Defs()), original);
    }
}

TEST(Patch, TheReverseOfAnEntryChangedSinceConflictsAndOfARemovalWithoutDataIsRefused) {
    LoadedDatabase database(kBase, false);
    const Patch patch = Of({ChangeBytes(kSword, 0, "0", "Z")});
    ASSERT_TRUE(ApplyPatches(database.Defs(), std::vector{patch}).Applied);
    database.Defs().Entries(0)->SetData(Bytes("Y123456789")); // changed since by another
    const ApplyResult result = ApplyPatches(database.Defs(), std::vector{patch.Reversed()});
    ASSERT_EQ(result.Conflicts.size(), 1u);
    EXPECT_EQ(result.Conflicts[0].Kind, ConflictKind::DataMismatch);
    // The reversed change expects the Z that the patch wrote and would turn it back into 0. The
    // side without a patch number is the database, which now holds Y; the side numbered 0 is the
    // patch.
    EXPECT_EQ(result.Conflicts[0].Before, Bytes("Z"));
    EXPECT_THAT(result.Conflicts[0].Sides, ElementsAre(BIN::ConflictSide{std::nullopt, Bytes("Y")},
                                                       BIN::ConflictSide{0, Bytes("0")}));
    EXPECT_EQ(database.Defs().Entries(0)->Data(), Bytes("Y123456789"));

    // Size and checksum can confirm that an entry is the right one but cannot rebuild it, so a
    // removal without data has no reverse.
    const Patch old = Of({EntryRemoval{kShield, 8, 0, {}, {}}});
    try {
        (void)old.Reversed();
        // Reached only when no exception came. A try block is used instead of EXPECT_THROW because
        // the message is checked too: it must name the entry and give the reason.
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), HasSubstr("'SHIELD' of ARMOUR"));
        EXPECT_THAT(error.what(), HasSubstr("does not record its data"));
    }
}

// The conflict between two patches shows the bytes before and what each patch makes of them.
TEST(Patch, AnOverlapShowsTheBytesOfEachSide) {
    LoadedDatabase database(kBase, false);
    const std::vector patches{Of({ChangeBytes(kSword, 1, "1234", "AAAA")}),
                              Of({ChangeBytes(kSword, 3, "345", "B")})};
    const ApplyResult result = ApplyPatches(database.Defs(), patches);
    ASSERT_EQ(result.Conflicts.size(), 1u);
    // Both sides are shown over the union of the two ranges, bytes 1-5. The first patch leaves
    // byte 5 alone, giving AAAA5; the second leaves 1 and 2 and shrinks 345 to B, giving 12B. The
    // sides can thus differ in length.
    EXPECT_EQ(result.Conflicts[0].Before, Bytes("12345"));
    EXPECT_THAT(result.Conflicts[0].Sides, ElementsAre(BIN::ConflictSide{0, Bytes("AAAA5")},
                                                       BIN::ConflictSide{1, Bytes("12B")}));
}
