/*
 * Drives a progress sink through sequences of Initialize, Begin, Update and End and compares the
 * values it reports with exact floats. A recording subclass stores what reaches SetValue and
 * exposes the stack of open ranges. Begin pushes a range without reporting; Update and End report
 * a value, and a nested range divides one step of the range around it.
 */
#include <Morvane/CLRCore/ProgressInterface.h>

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <stdexcept>
#include <vector>

using Morvane::CLRCore::ProgressInterface;

namespace {

class Recorder : public ProgressInterface {
public:
    std::vector<float> values;
    std::size_t Depth() const { return m_Items.size(); }
    float Current() const { return m_Current; }
    // Needs at least one open range, since back() on an empty stack is undefined.
    const Item& Innermost() const { return m_Items.back(); }

protected:
    void SetValue(float value) override { values.push_back(value); }
};

// Floats written as the doubles they are exactly: the comparison is bit for bit.
std::vector<std::uint32_t> Bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits;
    // Comparing bit patterns also tells 0.0 from -0.0, which float equality does not.
    for (float v : values)
        bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}
std::vector<float> F(std::initializer_list<double> values) {
    std::vector<float> out;
    for (double v : values)
        out.push_back(static_cast<float>(v));
    return out;
}

// One call sequence with the values it must report, in order; the name is printed when the
// comparison fails.
struct Case {
    const char* name;
    std::function<void(Recorder&)> run;
    std::vector<float> expected;
};

} // namespace

TEST(ProgressInterface, ReportsTheExactSinglePrecisionValues) {
    const std::vector<Case> cases = {
        {"thirds, clamped",
         [](Recorder& p) {
             // Initialize reports 0.0, and the steps are 1/3 each. The fourth Update would pass
             // the end, so it reports 1.0 again, and End adds the last 1.0.
             p.Initialize();
             p.Begin(3);
             for (int i = 0; i < 4; ++i)
                 p.Update();
             p.End();
         },
         F({0.0, 0.3333333432674408, 0.6666666865348816, 1.0, 1.0, 1.0})},
        {"tenths",
         [](Recorder& p) {
             p.Begin(10);
             for (int i = 0; i < 10; ++i)
                 p.Update();
         },
         F({0.10000000149011612, 0.20000000298023224, 0.30000001192092896, 0.4000000059604645, 0.5,
            0.6000000238418579, 0.7000000476837158, 0.8000000715255737, 0.9000000953674316, 1.0})},
        {"nested after a step",
         [](Recorder& p) {
             // The inner range runs from 0.5 to 1.0 in steps of 0.5 / 4 = 0.125; both End calls
             // then report 1.0.
             p.Initialize();
             p.Begin(2);
             p.Update();
             p.Begin(4);
             for (int i = 0; i < 4; ++i)
                 p.Update();
             p.End();
             p.End();
         },
         F({0.0, 0.5, 0.625, 0.75, 0.875, 1.0, 1.0, 1.0})},
        {"nested from the start",
         [](Recorder& p) {
             // With no outer Update yet, the inner range covers 0.0 to 0.5, and its End reports
             // 0.5, not 1.0.
             p.Initialize();
             p.Begin(2);
             p.Begin(4);
             for (int i = 0; i < 4; ++i)
                 p.Update();
             p.End();
         },
         F({0.0, 0.125, 0.25, 0.375, 0.5, 0.5})},
        {"fresh sink, quarters",
         [](Recorder& p) {
             p.Begin(4);
             for (int i = 0; i < 4; ++i)
                 p.Update();
         },
         F({0.25, 0.5, 0.75, 1.0})},
        {"not re-initialised",
         [](Recorder& p) {
             // The value stays at 1.0 after the first range, so the second one has no room left
             // and repeats 1.0.
             p.Begin(1);
             p.End();
             p.Begin(4);
             for (int i = 0; i < 4; ++i)
                 p.Update();
         },
         F({1.0, 1.0, 1.0, 1.0, 1.0})},
        {"one step, updated twice",
         [](Recorder& p) {
             p.Begin(1);
             p.Update();
             p.Update();
         },
         F({1.0, 1.0})},
        {"zero steps, End", [](Recorder& p) { p.Begin(0), p.End(); }, F({1.0})},
        {"zero steps, Update", [](Recorder& p) { p.Begin(0), p.Update(); }, F({1.0})},
        {"End with no range", [](Recorder& p) { p.End(); }, F({1.0})},
        {"Begin alone", [](Recorder& p) { p.Begin(5), p.Begin(2); }, {}},
        {"negative steps go down",
         [](Recorder& p) {
             // The step is 1 / -4 = -0.25, and the result is not clamped at 0.
             p.Initialize();
             p.Begin(-4);
             p.Update();
         },
         F({0.0, -0.25})},
    };
    for (const Case& c : cases) {
        // A new sink for each case, because the current value and open ranges outlive a sequence.
        Recorder progress;
        c.run(progress);
        EXPECT_EQ(Bits(progress.values), Bits(c.expected)) << c.name;
    }
}

TEST(ProgressInterface, UpdateWithoutARangeThrowsAndReportsNothing) {
    Recorder progress;
    progress.Initialize();
    // The only recorded value is the 0.0 from Initialize: the throwing Update neither reports nor
    // moves the current value.
    EXPECT_THROW(progress.Update(), std::out_of_range);
    EXPECT_EQ(progress.values, F({0.0}));
    EXPECT_EQ(progress.Current(), 0.0f);
}

TEST(ProgressInterface, InitializeEmptiesTheStackAndReportsZeroOnce) {
    Recorder progress;
    progress.Begin(2);
    progress.Begin(3);
    progress.Initialize();
    EXPECT_EQ(progress.Depth(), 0u);
    EXPECT_EQ(progress.values, F({0.0}));
}

TEST(ProgressInterface, NestedRangeSpansOneEnclosingStep) {
    Recorder progress;
    progress.Initialize();
    progress.Begin(2);
    progress.Update();
    progress.Begin(4);
    // One outer step is 0.5, so four inner steps are 0.125 each. These are exact in binary, so
    // plain equality is enough.
    EXPECT_EQ(progress.Innermost().m_Start, 0.5f);
    EXPECT_EQ(progress.Innermost().m_End, 1.0f);
    EXPECT_EQ(progress.Innermost().m_Step, 0.125f);
}
