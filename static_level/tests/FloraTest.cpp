/*
 * Exercises a flora record and the level that holds such records purely in memory, with no archive
 * behind them. Values go in through setters and come back through getters, and a level's order is
 * read as the list of first graphics ids. Refused indices must raise std::out_of_range and leave
 * the data as it was.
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
    flora.SetGraphicsID(1, 42);
    EXPECT_EQ(flora.GraphicsID(0), 7u);
    EXPECT_EQ(flora.GraphicsID(1), 42u);
    EXPECT_EQ(flora.GraphicsID(2), 9u);
    EXPECT_EQ(flora.X(), 1.5f);
    EXPECT_EQ(flora.Y(), -2.5f);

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

TEST(Flora, FieldsCoverTheRecordOnceInOrder) {
    std::size_t next = 0;
    // Each field must start where the one before it ended, one byte on for U8 and four for other
    // kinds, so a gap, an overlap or a wrong order fails here.
    for (const auto& field : Flora::Fields()) {
        EXPECT_EQ(field.m_At, next) << field.m_Name;
        next += field.m_Kind == Morvane::STB::FloraField::Kind::U8 ? 1 : 4;
    }
    EXPECT_EQ(next, std::size_t{Flora::RecordSize});
}

TEST(Level, EditsItsFloraInPlaceAndRefusesIndicesOutside) {
    Level level;
    for (std::uint32_t id : {10u, 11u, 12u, 13u}) {
        Flora flora;
        flora.SetGraphicsID(0, id);
        level.AddFlora(flora);
    }
    const auto ids = [&] {
        std::vector<std::uint32_t> out;
        for (std::int32_t i = 0; i < level.FloraCount(); ++i)
            out.push_back(level.Flora(i).GraphicsID(0));
        return out;
    };
    level.MoveFlora(0, 2);
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{11, 12, 10, 13}));
    level.MoveFlora(3, 0);
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{13, 11, 12, 10}));
    level.RemoveFlora(1);
    // After the removal the level holds 13, 12, 10, so index 3 equals the count and appends; the
    // record passed in is the level's own first one.
    level.InsertFlora(3, level.Flora(0));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{13, 12, 10, 13}));

    // With four records, insertion takes 0 to 4 while removal and moving take 0 to 3.
    EXPECT_THROW(level.InsertFlora(5, Flora()), std::out_of_range);
    EXPECT_THROW(level.InsertFlora(-1, Flora()), std::out_of_range);
    EXPECT_THROW(level.RemoveFlora(4), std::out_of_range);
    EXPECT_THROW(level.MoveFlora(0, 4), std::out_of_range);
    EXPECT_THROW(level.MoveFlora(-1, 0), std::out_of_range);
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{13, 12, 10, 13}));
}
