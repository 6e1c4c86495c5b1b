// The extended image's sweep against scripted stand-ins: each whole frequency measured once at both
// densities, the points and the table in order, the abort, and start-up and the menu of the shared
// driver running it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "main_test_support.h"

namespace {

constexpr uint16_t KEY_HELD = KEYS_IDLE & ~KEY_CHOOSE;
const std::string MEASURING = "Measuring... hold key to abort...   ";

using PlusSweep = MainUnit;

// The whole-hertz requests of analyzer's sweep, in order, repeats included.
std::vector<int> analyzer_requests(int points_per_decade) {
    std::vector<int> out;
    const float mul = std::pow(10.0f, 1.0f / static_cast<float>(points_per_decade));
    for (float f = 10.0f; f <= 200000.0f; f = f * mul) out.push_back(static_cast<int>(f));
    return out;
}

TEST_F(PlusSweep, EachWholeFrequencyIsMeasuredOnceAtBothDensities) {
    struct Case {
        int points_per_decade;
        size_t count;
        std::vector<int> first;
    };
    for (const Case& c : {Case{10, 44, {10, 12, 15, 19, 25, 31}}, Case{50, 210, {10, 11, 12, 13, 14, 15}}}) {
        SCOPED_TRACE(c.points_per_decade);
        SetUp();
        sweep(c.points_per_decade);
        const auto& req = fake::requested_frequencies();
        ASSERT_EQ(req.size(), c.count);
        EXPECT_EQ(std::vector<int>(req.begin(), req.begin() + 6), c.first);
        EXPECT_TRUE(std::adjacent_find(req.begin(), req.end(), std::greater_equal<int>()) == req.end())
            << "strictly rising";
        const std::vector<int> all = analyzer_requests(c.points_per_decade);
        EXPECT_EQ(std::set<int>(req.begin(), req.end()), std::set<int>(all.begin(), all.end()))
            << "every whole frequency of analyzer's sweep, no other";
        EXPECT_EQ(fake::measured_frequencies(), req);
        EXPECT_EQ(results_count, static_cast<int>(c.count));
        for (int i = 0; i < results_count; ++i) EXPECT_EQ(results[i].frequency, req[static_cast<size_t>(i)]);
        EXPECT_EQ(fake::key_reads(), static_cast<int>(c.count)) << "the key is tested once a measured point";
        EXPECT_EQ(status_texts()[1], MEASURING);
    }
}

// The repeats of 10 Hz and 12 Hz at 50 points a decade draw no segment: a segment joins two
// measured points, one per whole frequency.
TEST_F(PlusSweep, SegmentsJoinDistinctFrequencies) {
    sweep(50);
    const auto& segments = fake::segments();
    ASSERT_FALSE(segments.empty());
    for (const auto& s : segments) EXPECT_LT(s.x1, s.x2) << "a segment at one and the same x";
}

TEST_F(PlusSweep, HeldKeyAbortsAfterTheMeasuredPoint) {
    struct Case {
        std::vector<uint16_t> keys;
        int points;
    };
    // At 50 points a decade the third measured point is 12 Hz, the fifth request.
    for (const Case& c : {Case{{KEY_HELD}, 1}, Case{{KEYS_IDLE, KEYS_IDLE, KEY_HELD}, 3}}) {
        SCOPED_TRACE(c.points);
        SetUp();
        fake::script_keys(c.keys);
        sweep(50);
        const std::vector<int> first = {10, 11, 12};
        EXPECT_EQ(fake::requested_frequencies(), std::vector<int>(first.begin(), first.begin() + c.points));
        EXPECT_EQ(results_count, c.points);
        auto tail = std::vector<std::string>(fake::events().end() - 3, fake::events().end());
        EXPECT_EQ(tail, (std::vector<std::string>{"print " + BLANK_SHOWN, "print Aborted!", "delay 2000"}));
    }
}

// The shared driver's start-up and menu run this sweep: Fast at power-up, then Slow.
TEST_F(PlusSweep, StartUpAndTheMenuRunIt) {
    fake::script_menu({1});
    EXPECT_THROW(firmware_main(), fake::MenuScriptEnd);
    int sweeps = 0;
    std::vector<size_t> sizes;
    for (const auto& e : fake::events()) {
        if (e == "print " + MEASURING) ++sweeps, sizes.push_back(0);
        if (e.rfind("sine ", 0) == 0 && !sizes.empty()) ++sizes.back();
    }
    EXPECT_EQ(sweeps, 2);
    EXPECT_EQ(sizes, (std::vector<size_t>{44, 210}));
}

}  // namespace
