/*
 * Checks the defaults and accessors of a flora record, whose fields live in one byte array, and
 * the bounds check of an empty level.
 */
#include <Morvane/STB.h>

#include <gtest/gtest.h>

using Morvane::STB::Flora;
using Morvane::STB::Level;

TEST(Flora, StartsZeroAndSetsOneFieldAtATime) {
    Flora flora;
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(flora.GraphicsID(i), 0u);
    EXPECT_EQ(flora.X(), 0.0f);
    EXPECT_EQ(flora.Y(), 0.0f);

    flora.SetGraphicsID(0, 7);
    flora.SetGraphicsID(2, 9);
    flora.SetX(1.5f);
    flora.SetY(-2.5f);
    // Written last, between two ids already set, so a store at a wrong offset or width would spoil
    // a neighbour.
    flora.SetGraphicsID(1, 42);
    EXPECT_EQ(flora.GraphicsID(0), 7u);
    EXPECT_EQ(flora.GraphicsID(1), 42u);
    EXPECT_EQ(flora.GraphicsID(2), 9u);
    EXPECT_EQ(flora.X(), 1.5f);
    EXPECT_EQ(flora.Y(), -2.5f);

    // Unchecked, index 3 would reach byte 12, the x float, and 16 would reach byte 64, just past
    // the record.
    for (const std::int32_t bad : {-1, 3, 16})
        EXPECT_THROW(flora.GraphicsID(bad), std::out_of_range) << bad;
    EXPECT_THROW(flora.SetGraphicsID(3, 1), std::out_of_range);
    EXPECT_EQ(flora.GraphicsID(2), 9u);
}

TEST(Level, StartsEmpty) {
    Level level;
    EXPECT_EQ(level.FloraCount(), 0);
    EXPECT_THROW(level.Flora(0), std::out_of_range);
}
