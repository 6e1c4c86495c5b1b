// The extended image's sweep against scripted stand-ins: each whole frequency measured once at both
// densities with the sweep's settings, the points with their reference and marks in the table and
// on the status line, the segments of points without gain, the abort, and start-up and the menu of
// the shared driver running it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "fake_point_measurement.h"
#include "main_test_support.h"
#include "plus/sweep.h"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr uint16_t GREEN = 0x67EC, YELLOW = 0x67FF;
constexpr uint16_t KEY_HELD = KEYS_IDLE & ~KEY_CHOOSE;
const std::string MEASURING = "Measuring... hold key to abort...   ";

class PlusSweep : public MainUnit {
protected:
    void SetUp() override {
        MainUnit::SetUp();
        fake::reset_points();
        std::memset(result_notes, 0xA5, sizeof result_notes);
        sweep_settings = point_settings_t{};
    }
};

point_t point(int hz, float db, float phase, point_reference_t reference, point_marks_t marks) {
    return point_t{hz, db, phase, 0.5f, 0.5f, reference, marks, 4, 4};
}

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
        EXPECT_EQ(fake::point_frequencies(), req);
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
        EXPECT_EQ(fake::point_frequencies(), fake::requested_frequencies());
        EXPECT_EQ(results_count, c.points);
        auto tail = std::vector<std::string>(fake::events().end() - 3, fake::events().end());
        EXPECT_EQ(tail, (std::vector<std::string>{"print " + BLANK_SHOWN, "print Aborted!", "delay 2000"}));
    }
}

// Each point is measured with the sweep's settings, as a settings page leaves them.
TEST_F(PlusSweep, PointsAreMeasuredWithTheSweepSettings) {
    sweep_settings = point_settings_t{REFERENCE_MODE_A_ONLY, 0.093f, 8};
    sweep(10);
    ASSERT_EQ(fake::point_settings_given().size(), 44u);
    for (const point_settings_t& s : fake::point_settings_given()) {
        EXPECT_EQ(s.reference, REFERENCE_MODE_A_ONLY);
        EXPECT_EQ(s.level_vrms, 0.093f);
        EXPECT_EQ(s.averages, 8);
    }
}

// The table holds each point's gain and phase as measured, and beside it its reference and marks.
TEST_F(PlusSweep, TableKeepsEachPointsReferenceAndMarks) {
    fake::set_point([](int hz, int index) {
        const point_marks_t marks = static_cast<point_marks_t>(index % 32);
        return point(hz, -0.5f * index, index % 3 == 0 ? NaN : 1.5f * index,
                     index % 2 ? REFERENCE_LEVEL : REFERENCE_B, marks);
    });
    sweep(10);
    ASSERT_EQ(results_count, 44);
    for (int i = 0; i < results_count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].dB, -0.5f * i);
        EXPECT_EQ(std::isnan(results[i].phase), i % 3 == 0);
        if (i % 3 != 0) {
            EXPECT_EQ(results[i].phase, 1.5f * i);
        }
        EXPECT_EQ(result_notes[i].reference, i % 2 ? REFERENCE_LEVEL : REFERENCE_B);
        EXPECT_EQ(result_notes[i].marks, i % 32);
    }
}

// The status line: frequency, reference, gain (its sign between -1 and 0, a gain without digits by
// its name), whole degrees (a missing phase as 0) and the letters of the marks, in one order.
TEST_F(PlusSweep, StatusLineShowsReferenceAndMarks) {
    struct Case {
        point_t p;
        const char* text;
    };
    const Case cases[] = {
        {point(1000, -3.01f, -45.2f, REFERENCE_B, 0), "1000 Hz: B/A  dB -3.01  phase -45               "},
        {point(10, -0.25f, 0.4f, REFERENCE_B, MARK_CLIPPED | MARK_RANGE_LIMITED),
         "10 Hz: B/A  dB -0.25  phase 0  CR           "},
        {point(200010, 12.5f, NaN, REFERENCE_LEVEL, MARK_WEAK | MARK_FALLBACK),
         "200010 Hz: A  dB 12.50  phase 0  WF           "},
        {point(31, NaN, NaN, REFERENCE_B, MARK_WEAK), "31 Hz: B/A  dB nan  phase 0  W            "},
        {point(31, -INF, NaN, REFERENCE_LEVEL, 0x1F), "31 Hz: A  dB -inf  phase 0  CWRFU        "},
        {point(199526, -335.12f, -179.9f, REFERENCE_B, 0x1F),
         "199526 Hz: B/A  dB -335.12  phase -179  CWRFU        "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fake::reset();
        show_point_status(c.p);
        ASSERT_EQ(status_texts().size(), 1u);
        EXPECT_EQ(status_texts()[0], c.text);
        EXPECT_LE(status_texts()[0].size(), 54u) << "within the text routine's 54 characters";
    }
}

// A line covers all of the one before it in a sweep (whose frequency only rises): the widest
// gain, phase, reference and marks followed by the narrowest.
TEST_F(PlusSweep, StatusLineCoversTheLineBefore) {
    show_point_status(point(1000, -123.45f, -179.9f, REFERENCE_B, 0x1F));
    show_point_status(point(1000, 0.0f, 0.0f, REFERENCE_LEVEL, 0));
    const std::vector<std::string> lines = status_texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_GE(lines[1].size(), lines[0].find_last_not_of(' ') + 1) << lines[0] << "|\n" << lines[1] << "|";
}

// A point without gain (B/A asked for, no signal on B) draws no gain segment to or from it; the
// phase segments follow their own rule, and the points beyond join again.
TEST_F(PlusSweep, NoGainSegmentToOrFromAPointWithoutGain) {
    fake::set_point([](int hz, int index) {
        const bool missing = index == 2;
        return point(hz, missing ? NaN : -1.0f, missing ? NaN : -10.0f, REFERENCE_B, missing ? MARK_WEAK : 0);
    });
    fake::script_keys({KEYS_IDLE, KEYS_IDLE, KEYS_IDLE, KEYS_IDLE, KEYS_IDLE, KEY_HELD});
    sweep(10);
    ASSERT_EQ(results_count, 6);
    const auto count = [](uint16_t color) {
        int n = 0;
        for (const auto& s : fake::segments()) {
            EXPECT_FALSE(std::isnan(s.y1) || std::isnan(s.y2));
            n += s.color == color;
        }
        return n;
    };
    EXPECT_EQ(count(GREEN), 3) << "0-1, 3-4 and 4-5";
    EXPECT_EQ(count(YELLOW), 3);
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
