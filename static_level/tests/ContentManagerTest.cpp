/*
 * Checks that the one shared content manager finds objects by destination and id, renames an
 * object added twice and forgets its objects on Clear.
 */
#include <Morvane/ContentManagement.h>

#include <gtest/gtest.h>

using namespace Morvane::ContentManagement;

TEST(ContentManager, FindsAddedObjectsUntilCleared) {
    ContentManager& manager = ContentManager::Instance();
    EXPECT_EQ(&manager, &ContentManager::Instance());
    // The instance outlives a single test, so entries from elsewhere in the program are dropped
    // first.
    manager.Clear();
    EXPECT_EQ(manager.FindEntry(LinkDestination::Graphics, 5), nullptr);

    manager.AddObject(LinkDestination::Graphics, 5, "tree_oak");
    // The largest 32-bit id is an ordinary key, not a marker for "none".
    manager.AddObject(LinkDestination::Graphics, 0xFFFFFFFF, "last");
    ContentObject* oak = manager.FindEntry(LinkDestination::Graphics, 5);
    ASSERT_NE(oak, nullptr);
    EXPECT_EQ(oak->Name(), "tree_oak");
    EXPECT_EQ(manager.FindEntry(LinkDestination::Graphics, 0xFFFFFFFF)->Name(), "last");
    EXPECT_EQ(manager.FindEntry(LinkDestination::Graphics, 6), nullptr);

    manager.AddObject(LinkDestination::Graphics, 5, "tree_pine"); // renamed in place
    // The pointer taken before the second AddObject still leads to the entry and shows its new
    // name.
    EXPECT_EQ(manager.FindEntry(LinkDestination::Graphics, 5), oak);
    EXPECT_EQ(oak->Name(), "tree_pine");

    manager.Clear();
    EXPECT_EQ(manager.FindEntry(LinkDestination::Graphics, 5), nullptr);
}
