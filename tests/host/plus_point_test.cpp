// The extended image's measurement of one point on synthetic captures of both inputs: the ratio of
// A to B at their own ranges, the fallback to the level and the three reference modes, the
// averaging as complex values, the range search's steps and its budget, channel B's set-up, and
// the marks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BIOS.h"
#include "fake_bios.h"
#include "fake_registers.h"
#include "fake_tick.h"
#include "plus/point_measurement.h"
#include "rms_test_device.h"

namespace {

using device::Tone;
constexpr double PI = 3.14159265358979323846;
constexpr double SCALE_UV[8] = {2000, 4000, 8000, 20000, 40000, 80000, 200000, 400000};

// A channel that carries `amplitude_uv` microvolts of amplitude at `phase_deg`: its tone at the
// range of each capture, clipped where it does not fit.
std::function<Tone(int, int)> input(double amplitude_uv, double phase_deg) {
    return [=](int, int range) { return Tone{128, amplitude_uv / SCALE_UV[range], phase_deg}; };
}

double wrap(double deg) {
    while (deg > 180) deg -= 360;
    while (deg <= -180) deg += 360;
    return deg;
}

class PlusPoint : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_registers();
        fake::reset_tick();
        reset_input_ranges();
        fake::clear_calls();
    }

    // The point at `frequency` with channel A and B as given.
    static point_t measure(int frequency, std::function<Tone(int, int)> a, std::function<Tone(int, int)> b,
                           point_settings_t settings = {}) {
        device::Options options;
        options.frequency = frequency;
        device::install(options, std::move(a));
        device::install_b(std::move(b));
        return measure_point(frequency, settings);
    }

    // The range settings of a kind since the fixture's reset, in order, less the first: A's is the
    // reset's own, B's its set-up before its first capture.
    static std::vector<uint32_t> changes_of(uint8_t kind) {
        std::vector<uint32_t> v = fake::sets_of(kind);
        if (!v.empty()) v.erase(v.begin());
        return v;
    }
    static size_t range_changes() { return changes_of(SET_CH_A_RANGE).size() + changes_of(SET_CH_B_RANGE).size(); }

    // The ratio of A's to B's component in the last capture, computed in double from its samples
    // about the zero level and the ranges' scales: what the point must give, to its arithmetic.
    static void expect_exact_ratio(const point_t& p, int frequency) {
        const int capture = device::captures() - 1;
        const int n = device::reads_in_capture(capture) - 150;
        const double samplef = 72'000'000.0 / (fake::last_set(SET_SAMPLE_CLOCK_DIV) + 1);
        double are = 0, aim = 0, bre = 0, bim = 0;
        for (int i = 0; i < n; ++i) {
            const double theta = 2 * PI * frequency * i / samplef;
            are += (device::sample_at(capture, 150 + i) - 128) * std::cos(theta);
            aim += (device::sample_at(capture, 150 + i) - 128) * std::sin(theta);
            bre += (device::b_sample_at(capture, 150 + i) - 128) * std::cos(theta);
            bim += (device::b_sample_at(capture, 150 + i) - 128) * std::sin(theta);
        }
        const double ratio = std::hypot(are, aim) * SCALE_UV[p.range_a] / (std::hypot(bre, bim) * SCALE_UV[p.range_b]);
        EXPECT_NEAR(p.dB, 20 * std::log10(ratio), 1e-3);
        EXPECT_NEAR(p.phase, wrap((std::atan2(are, aim) - std::atan2(bre, bim)) * 180 / PI), 2e-3);
    }
};

// gain = 20 log10(|A| SCALE_A / (|B| SCALE_B)) and phase = arg A - arg B, each channel at the most
// sensitive range where it spans fewer than 200 counts (or its window), without the level and
// without the 0.5 us correction: at 100 kHz that would add 18 degrees.
TEST_F(PlusPoint, RatioOfTheInputsAtTheirOwnRanges) {
    struct Case {
        int hz;
        double a_uv, a_deg, b_uv, b_deg;
        int range_a, range_b;
    };
    const Case cases[] = {
        {1000, 1.315e6, 0, 1.315e6, 0, 4, 4},        // a wire: 66 counts at the start-up range on both
        {1000, 131.5e3, 30, 1.315e6, -15, 0, 4},     // -20 dB: A moves to 2 mV a count
        {100000, 1.315e6, 170, 65.75e3, -170, 4, 0},  // +26 dB, the phase across 180 degrees
        {10, 30e6, -90, 1.315e6, 0, 7, 4},           // A from clipped at 40 mV to 400 mV a count
        {200000, 40e3, 45, 40e3, 45, 0, 0},          // both small: both move in the same capture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, A " + std::to_string(c.a_uv) + " uV, B " + std::to_string(c.b_uv));
        SetUp();
        const point_t p = measure(c.hz, input(c.a_uv, c.a_deg), input(c.b_uv, c.b_deg));
        EXPECT_EQ(p.frequency, c.hz);
        EXPECT_EQ(p.reference, REFERENCE_B);
        EXPECT_EQ(p.marks, 0);
        EXPECT_EQ(p.range_a, c.range_a);
        EXPECT_EQ(p.range_b, c.range_b);
        expect_exact_ratio(p, c.hz);
        EXPECT_NEAR(p.dB, 20 * std::log10(c.a_uv / c.b_uv), 0.05);
        EXPECT_NEAR(p.phase, wrap(c.a_deg - c.b_deg), 0.2);
        EXPECT_NEAR(p.vrms_a, c.a_uv / std::sqrt(2.0) / 1e6, 0.005 * static_cast<double>(p.vrms_a));
        EXPECT_NEAR(p.vrms_b, c.b_uv / std::sqrt(2.0) / 1e6, 0.005 * static_cast<double>(p.vrms_b));
        EXPECT_LE(range_changes(), static_cast<size_t>(MAX_RANGE_CHANGES));
    }
}

// Where B has no signal (at or below 2 counts of amplitude): Auto falls back to the level and the
// correction and marks the point, B/A has no result and marks it weak, A only never touches B.
TEST_F(PlusPoint, TheThreeReferenceModesWithoutSignalOnB) {
    const double a_uv = 0.93 * std::sqrt(2.0) * 1e6;  // the level: 0 dB
    const double correction = 100000 * 5e-7 * 360;      // 18 degrees
    struct Case {
        reference_mode_t mode;
        double b_counts;
        point_reference_t reference;
        point_marks_t marks;
        bool has_result;
    };
    const Case cases[] = {
        {REFERENCE_MODE_AUTO, 0, REFERENCE_LEVEL, MARK_FALLBACK, true},
        {REFERENCE_MODE_AUTO, 1.4, REFERENCE_LEVEL, MARK_FALLBACK, true},
        {REFERENCE_MODE_B, 1.4, REFERENCE_B, MARK_WEAK, false},
        {REFERENCE_MODE_A_ONLY, 0, REFERENCE_LEVEL, 0, true},
        {REFERENCE_MODE_A_ONLY, 100, REFERENCE_LEVEL, 0, true},  // B's signal is not even read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + ", B " + std::to_string(c.b_counts) + " counts");
        SetUp();
        point_settings_t settings;
        settings.reference = c.mode;
        const point_t p = measure(100000, input(a_uv, 60), [&](int, int) { return Tone{128, c.b_counts, 0}; }, settings);
        EXPECT_EQ(p.reference, c.reference);
        EXPECT_EQ(p.marks, c.marks);
        EXPECT_EQ(std::isnan(p.dB), !c.has_result);
        EXPECT_EQ(std::isnan(p.phase), !c.has_result);
        if (c.has_result) {
            EXPECT_NEAR(p.dB, 0.0, 0.02);
            EXPECT_NEAR(p.phase, 60 + correction, 0.1);
        }
        const bool b_touched = !fake::sets_of(SET_CH_B_RANGE).empty() || !fake::sets_of(SET_CH_B_ZERO).empty() ||
                               !fake::sets_of(SET_CH_B_COUPLING).empty();
        EXPECT_EQ(b_touched, c.mode != REFERENCE_MODE_A_ONLY);
    }
}

// The level is the setting's: a tenth of the drive counts a tenth of the volts as 0 dB. The phase
// wraps once at the top as analyzer's does.
TEST_F(PlusPoint, LevelIsTheSettings) {
    point_settings_t settings;
    settings.reference = REFERENCE_MODE_A_ONLY;
    settings.level_vrms = 0.093f;
    const point_t p = measure(200000, input(0.093 * std::sqrt(2.0) * 1e6, 170), input(0, 0), settings);
    EXPECT_NEAR(p.dB, 0.0, 0.02);
    EXPECT_NEAR(p.phase, 170 + 36 - 360, 0.1);
    EXPECT_NEAR(p.vrms_a, 0.093, 0.0005);
    EXPECT_EQ(p.vrms_b, 0.0f);
}

// Falling back, the point is what A alone gives, to the bit.
TEST_F(PlusPoint, FallbackIsAAloneToTheBit) {
    for (int hz : {10, 1000, 79434, 200000}) {
        SCOPED_TRACE(hz);
        SetUp();
        const point_t fallback = measure(hz, input(300e3, -75), input(0, 0));
        SetUp();
        point_settings_t a_only;
        a_only.reference = REFERENCE_MODE_A_ONLY;
        const point_t alone = measure(hz, input(300e3, -75), input(0, 0), a_only);
        EXPECT_EQ(fallback.reference, REFERENCE_LEVEL);
        EXPECT_EQ(fallback.marks, MARK_FALLBACK);
        EXPECT_EQ(std::memcmp(&fallback.dB, &alone.dB, sizeof(float)), 0) << fallback.dB << " " << alone.dB;
        EXPECT_EQ(std::memcmp(&fallback.phase, &alone.phase, sizeof(float)), 0) << fallback.phase << " " << alone.phase;
        EXPECT_EQ(fallback.vrms_a, alone.vrms_a);
        EXPECT_EQ(fallback.range_a, alone.range_a);
    }
}

// Averaged captures add as complex values before the ratio: A at 0 degrees in one capture and 90
// in the next averages to 0.707 of its amplitude at 45 degrees, where averaging magnitudes would
// keep its amplitude. 1 to 8 captures; outside, the nearer end.
TEST_F(PlusPoint, AveragesAreComplexMeansOfEachChannel) {
    struct Case {
        int averages;
        int captures;
        double db, deg;
    };
    const Case cases[] = {{1, 1, 0, 0}, {2, 2, -3.0103, 45}, {4, 4, -3.0103, 45}, {8, 8, -3.0103, 45},
                          {0, 1, 0, 0}, {-3, 1, 0, 0},       {9, 8, -3.0103, 45}, {1000, 8, -3.0103, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.averages);
        SetUp();
        point_settings_t settings;
        settings.averages = c.averages;
        const point_t p = measure(
            1000, [](int capture, int) { return Tone{128, 30, capture % 2 ? 90.0 : 0.0}; },
            [](int, int) { return Tone{128, 30, 0}; }, settings);
        EXPECT_EQ(device::captures(), c.captures);
        EXPECT_NEAR(p.dB, c.db, 0.02);
        EXPECT_NEAR(p.phase, c.deg, 0.1);
    }
}

// The range search's step for one channel, at the ranges of 2, 4, 8, 20, 40, 80, 200 and 400 mV a
// count.
TEST(PlusRangeStep, WindowGoalAndBlindSteps) {
    fake::reset();
    const Y_attr* table = fake::y_attr_table();
    struct Case {
        int range, min, max;
        bool blind;
        range_step_t step;
    };
    const Case cases[] = {
        {4, 118, 138, false, {4, false}},  // 20 counts: in the window
        {4, 13, 243, false, {4, false}},   // 230 counts
        {4, 119, 138, false, {1, false}},  // 19: 760 mV spans 190 counts at 4 mV, 380 at 2 mV
        {4, 12, 243, false, {5, false}},   // 231 unclipped: 9.24 V spans 115 counts at 80 mV
        {4, 128, 128, false, {0, false}},  // nothing: the most sensitive range
        {0, 126, 131, false, {0, false}},  // small at range 0: nothing more sensitive
        {4, 0, 200, false, {6, true}},     // clipped: two ranges up, blind
        {4, 40, 255, false, {6, true}},
        {6, 0, 255, true, {7, true}},      // clipped again: the highest range
        {7, 0, 255, true, {7, false}},     // overloaded at the highest: it stays
        {7, 12, 243, false, {7, false}},
        {6, 98, 158, true, {5, false}},    // after a blind step the goal: 60 counts go back one
        {6, 53, 203, true, {6, false}},    // 150 counts are the goal
        {6, 98, 158, false, {6, false}},   // without it the window keeps them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range) + ", " + std::to_string(c.min) + ".." + std::to_string(c.max) +
                     (c.blind ? ", blind" : ""));
        const range_step_t step = next_range(c.range, tone_sums_t{0, 0, c.min, c.max}, c.blind, table);
        EXPECT_EQ(step.range, c.step.range);
        EXPECT_EQ(step.blind, c.step.blind);
    }
}

// The search in a point: each change of a range is followed by 2 ms of settling and a capture of
// both inputs, the last capture is the one measured, and a range in its window stays from point to
// point.
TEST_F(PlusPoint, RangeSearchCapturesAfterEachChange) {
    struct Case {
        const char* name;
        double a_uv, b_uv;
        std::vector<uint32_t> a_ranges, b_ranges;  // set in the point, in order
        int captures;
        point_marks_t marks;
    };
    const Case cases[] = {
        {"both in their window", 1.315e6, 1.315e6, {}, {}, 1, 0},
        {"A small", 200e3, 1.315e6, {1}, {}, 2, 0},
        {"A clipped, then back one", 7e6, 1.315e6, {6, 5}, {}, 3, 0},
        {"both clipped", 7e6, 7e6, {6, 5}, {6, 5}, 3, 0},
        {"A overloaded at every range", 1e9, 1.315e6, {6, 7}, {}, 3, MARK_CLIPPED | MARK_RANGE_LIMITED},
        {"B overloaded at every range", 1.315e6, 1e9, {}, {6, 7}, 3, MARK_CLIPPED | MARK_RANGE_LIMITED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const point_t p = measure(1000, input(c.a_uv, 0), input(c.b_uv, 0));
        EXPECT_EQ(fake::sets_of(SET_CH_B_RANGE).front(), 4u) << "B's first range, before its first capture";
        EXPECT_EQ(changes_of(SET_CH_A_RANGE), c.a_ranges);
        EXPECT_EQ(changes_of(SET_CH_B_RANGE), c.b_ranges);
        EXPECT_EQ(device::captures(), c.captures);
        EXPECT_EQ(p.marks, c.marks);
        // The first 2 ms are B's set-up; then one settling before each capture after a change.
        EXPECT_EQ(device::delays().size(), static_cast<size_t>(c.captures));
        for (const auto& d : device::delays()) EXPECT_EQ(d.ms, 2);
        if (c.marks == 0) expect_exact_ratio(p, 1000);
    }

    // A point later: the ranges found stay while the inputs stay in their windows.
    SetUp();
    measure(1000, input(7e6, 0), input(200e3, 0));
    const size_t changes = range_changes();
    const point_t later = measure(1000, input(7e6 * 1.2, 0), input(200e3 * 0.8, 0));
    EXPECT_EQ(range_changes(), changes);
    EXPECT_EQ(device::captures(), 1);
    EXPECT_TRUE(device::delays().empty());
    EXPECT_EQ(later.range_a, 5);
    EXPECT_EQ(later.range_b, 1);
}

// At most four changes of A's and B's ranges together; then the point is measured with what it
// has and marked. An input that changes between captures keeps asking for another range.
TEST_F(PlusPoint, FourRangeChangesAtMost) {
    const auto restless = [](int capture, int) { return capture % 2 ? Tone{128, 1000, 0} : Tone{128, 2, 0}; };
    for (const auto& [a, b] : {std::pair{std::function<Tone(int, int)>(restless), input(1.315e6, 0)},
                               std::pair{input(1.315e6, 0), std::function<Tone(int, int)>(restless)},
                               std::pair{std::function<Tone(int, int)>(restless),
                                         std::function<Tone(int, int)>(restless)}}) {
        SetUp();
        const point_t p = measure(1000, a, b);
        EXPECT_EQ(range_changes(), static_cast<size_t>(MAX_RANGE_CHANGES));
        EXPECT_TRUE(p.marks & MARK_RANGE_LIMITED);
        EXPECT_LE(device::captures(), 1 + MAX_RANGE_CHANGES);
        EXPECT_GE(device::captures(), 1 + MAX_RANGE_CHANGES / 2);
    }
}

// Channel B is set up once, as A at start-up (coupling 1, range 4, 2 ms to settle), before its
// first capture; every capture of both inputs sets B's zero level beside A's; after
// reset_input_ranges B is set up again.
TEST_F(PlusPoint, ChannelBIsSetUpBeforeItsFirstCapture) {
    measure(1000, input(1.315e6, 0), input(1.315e6, 0));
    const auto& calls = fake::calls();
    auto first = [&](uint8_t kind) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].name == "Set" && calls[i].args[0] == kind) return i;
        return calls.size();
    };
    EXPECT_LT(first(SET_CH_B_COUPLING), first(SET_CAPTURE_START));
    EXPECT_LT(first(SET_CH_B_RANGE), first(SET_CAPTURE_START));
    EXPECT_EQ(fake::sets_of(SET_CH_B_COUPLING), std::vector<uint32_t>{1});
    EXPECT_EQ(fake::sets_of(SET_CH_B_ZERO), std::vector<uint32_t>{128});
    ASSERT_FALSE(device::delays().empty());
    EXPECT_EQ(device::delays()[0].ms, 2);
    EXPECT_LT(device::delays()[0].calls_before, first(SET_CAPTURE_START));

    const size_t couplings = fake::sets_of(SET_CH_B_COUPLING).size();
    point_settings_t two;
    two.averages = 2;
    measure_point(1000, two);
    EXPECT_EQ(fake::sets_of(SET_CH_B_COUPLING).size(), couplings) << "once";
    EXPECT_EQ(fake::sets_of(SET_CH_B_ZERO), (std::vector<uint32_t>{128, 128, 128})) << "each capture";

    reset_input_ranges();
    EXPECT_EQ(fake::last_set(SET_CH_A_RANGE), 4u);
    measure_point(1000, point_settings_t{});
    EXPECT_EQ(fake::sets_of(SET_CH_B_COUPLING), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(fake::sets_of(SET_CH_B_RANGE), (std::vector<uint32_t>{4, 4}));
}

// The marks of the channels a result uses: a weak A has no phase but a gain; B's clipping counts
// only where the point is measured against it.
TEST_F(PlusPoint, MarksOfTheChannelsInUse) {
    struct Case {
        const char* name;
        std::function<Tone(int, int)> a, b;
        point_marks_t marks;
        bool phase;
    };
    const Case cases[] = {
        {"A weak", input(3000, 0), input(1.315e6, 0), MARK_WEAK, false},
        {"A weak, no B", input(3000, 0), input(0, 0), MARK_WEAK | MARK_FALLBACK, false},
        {"B stuck at its top code, no signal", input(1.315e6, 0), [](int, int) { return Tone{255, 0, 0}; },
         MARK_FALLBACK, true},
        {"A stuck at 0, at every range", [](int, int) { return Tone{0, 0, 0}; }, input(1.315e6, 0),
         MARK_CLIPPED | MARK_WEAK | MARK_RANGE_LIMITED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const point_t p = measure(1000, c.a, c.b);
        EXPECT_EQ(p.marks, c.marks);
        EXPECT_EQ(!std::isnan(p.phase), c.phase);
        EXPECT_FALSE(std::isnan(p.dB)) << "a gain, however low";
    }
}

}  // namespace
