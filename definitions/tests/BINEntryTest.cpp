#include "Testing.h"

#include <gtest/gtest.h>

using namespace Morvane;
using namespace Morvane::BIN::Testing;

TEST(BINEntry, NameAndDefinitionChangeWithoutMarkingTheEntry) {
    LoadedDatabase loaded({{"a", "D", Bytes("1")}}, false);
    const auto entry = loaded.Defs().Entries(0);
    entry->SetName("other");
    EXPECT_EQ(entry->Name(), "other");
    EXPECT_EQ(entry->NameEnum(), Fixtures::NameEnum("other"));
    entry->SetName("\u00E9");
    EXPECT_EQ(entry->NameEnum(), Fixtures::NameEnum("\xE9")); // over the 8-bit form
    entry->SetDefinition("E");
    EXPECT_EQ(entry->Definition(), "E");
    EXPECT_FALSE(entry->Modified());
    EXPECT_FALSE(loaded.Defs().Modified());

    EXPECT_THROW(entry->SetName("\u4E2D"), std::invalid_argument);
    EXPECT_THROW(entry->SetDefinition(std::string("x\0", 2)), std::invalid_argument);
    EXPECT_EQ(entry->Name(), "\u00E9");
    EXPECT_EQ(entry->Definition(), "E");
}

TEST(BINEntry, ReplacingTheDataMarksTheEntryAndItsFile) {
    LoadedDatabase loaded({{"a", "D", Bytes("abc")}, {"b", "D", Bytes("def")}}, false);
    const auto entry = loaded.Defs().Entries(0);
    auto copy = entry->Data();
    copy[0] = 'X'; // a copy, not the entry's bytes
    EXPECT_EQ(entry->Data(), Bytes("abc"));

    entry->GetData()[1] = 'B'; // the entry's own bytes; not marked
    EXPECT_EQ(entry->Data(), Bytes("aBc"));
    EXPECT_FALSE(entry->Modified());
    EXPECT_EQ(loaded.Defs().Entries(1)->Data(), Bytes("def")); // its neighbour is untouched

    entry->SetData(entry->Data()); // the same bytes still count as a change
    EXPECT_TRUE(entry->Modified());
    EXPECT_TRUE(loaded.Defs().Modified());
    entry->SetModified(false);
    EXPECT_FALSE(loaded.Defs().Modified());

    const std::uint8_t raw[] = {1, 2, 3, 4, 5};
    entry->SetData(raw, 5);
    EXPECT_EQ(entry->Length(), 5);
    EXPECT_EQ(entry->Data(), std::vector<std::uint8_t>(raw, raw + 5));
    entry->SetData(nullptr, 0);
    EXPECT_EQ(entry->Length(), 0);
    EXPECT_TRUE(entry->Data().empty());
}

TEST(BINEntry, EqualEntriesAreDistinct) {
    LoadedDatabase loaded({{"same", "D", Bytes("1")}, {"same", "D", Bytes("1")}}, false);
    const auto first = loaded.Defs().Entries(0);
    const auto second = loaded.Defs().Entries(1);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->ID(), 0);
    EXPECT_EQ(second->ID(), 1);
    ASSERT_TRUE(loaded.Defs().RemoveEntry(second));
    EXPECT_EQ(first->ID(), 0);
    EXPECT_EQ(second->ID(), -1);
    EXPECT_EQ(second->Name(), "same");
    EXPECT_EQ(second->Definition(), "D");
}
