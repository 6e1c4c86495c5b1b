// The sweep driver: the requested frequencies, one point's measurement, drawing, storing and
// status line, the abort, start-up and the menu's actions, against scripted stand-ins.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "main_test_support.h"

namespace {

// Runs the sweep code on the host and judges it by what the fakes record: texts, line segments,
// BIOS calls, file bytes and one ordered list of events. Tests on Sweep call sweep, sweep_point or
// menu_action directly, while those on Application run firmware_main until the scripted menu
// answers run out. Readings, real frequencies, keys, menu choices and faults are scripted first,
// then the code runs, then the records and the global results table are checked. Fakes and table
// keep their state between calls, so the loops over cases reset them before each case.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// The curves are told apart only by colour: the gain is drawn in GREEN and the phase in YELLOW.
constexpr uint16_t GREEN = 0x67EC, YELLOW = 0x67FF;
// Key bits read 1 when idle, so a held key is the idle word with its bit cleared.
constexpr uint16_t KEY_HELD = KEYS_IDLE & ~KEY_CHOOSE;
// The trailing spaces belong to the text: sweep_sizes compares whole events with it, so a change
// in the padding would make it count no sweeps.
const std::string MEASURING = "Measuring... hold key to abort...   ";

using Sweep = MainUnit;

std::vector<fake::Segment> segments_of(uint16_t color) {
    std::vector<fake::Segment> out;
    for (const auto& s : fake::segments())
        if (s.color == color) out.push_back(s);
    return out;
}

// The events after the last one equal to `marker`.
std::vector<std::string> events_after(const std::string& marker) {
    // The search runs backwards, and base() of a reverse iterator is the position just after the
    // element found. Without a match it is begin(), so the whole list is returned, and an empty
    // result for a nonempty list means that the marker is the last event.
    const auto& ev = fake::events();
    auto it = std::find(ev.rbegin(), ev.rend(), marker);
    return std::vector<std::string>(it.base(), ev.end());
}

// The number of points in each sweep, in order: the set_sine_frequency calls after each
// "Measuring..." line.
std::vector<int> sweep_sizes() {
    std::vector<int> sizes;
    for (const auto& e : fake::events()) {
        if (e == "print " + MEASURING) sizes.push_back(0);
        // Each "sine" event counts for the latest sweep; those before the first "Measuring..."
        // line are ignored.
        if (e.rfind("sine ", 0) == 0 && !sizes.empty()) ++sizes.back();
    }
    return sizes;
}

TEST(StatusLine, Texts) {
    struct Case {
        int freq;
        float vrms, dB, phase;
        const char* text;
    };
    const Case cases[] = {
        {1000, 0.9034f, -0.25f, 12.7f, "1000 Hz: Vrms 903 mV  dB -0.25  phase 12    "},
        {1000, 0.2196f, -12.5f, -45.9f, "1000 Hz: Vrms 219 mV  dB -12.50  phase -45    "},
        {10, 0.93f, 0.0f, -0.5f, "10 Hz: Vrms 930 mV  dB 0.00  phase 0    "},
        {12, 1.5f, 4.156f, 179.0f, "12 Hz: Vrms 1500 mV  dB 4.15  phase 179    "},
        {199526, 0.0001f, -79.37f, NaN, "199526 Hz: Vrms 0 mV  dB -79.37  phase 0    "},
        {31, 0.0f, -INF, NaN, "31 Hz: Vrms 0 mV  dB -inf  phase 0    "},
        {31, NaN, NaN, NaN, "31 Hz: Vrms 0 mV  dB nan  phase 0    "},
        {31, INF, INF, 3.0f, "31 Hz: Vrms 2147483647 mV  dB inf  phase 3    "},
    };
    for (const auto& c : cases) {
        // Without this reset the texts of earlier cases would stay in the list and break the check
        // for exactly one text.
        fake::reset();
        show_status(c.freq, c.vrms, c.dB, c.phase);
        ASSERT_EQ(fake::texts().size(), 1u);
        const auto& t = fake::texts()[0];
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.x, 0);
        EXPECT_EQ(t.y, 0);
        EXPECT_EQ(t.color, 0xFFFF);
        EXPECT_EQ(t.mode, 0);
    }
}

TEST_F(Sweep, BlankingTheStatusLine) {
    blank_status_line();
    ASSERT_EQ(fake::texts().size(), 1u);
    EXPECT_EQ(fake::texts()[0].text, BLANK_SHOWN);
    EXPECT_EQ(fake::texts()[0].color, 0x0000);
}

// Point k is requested at 10 * 10^(k / points_per_decade) Hz, cut to a whole number. At 10 per
// decade k = 1 gives 12.59, so 12, and k = 43 gives 199526; at 50 per decade the same end is
// reached at k = 215, hence 44 and 216 points.
TEST_F(Sweep, RequestedFrequenciesAtBothDensities) {
    struct Case {
        int points_per_decade;
        size_t count;
        std::vector<int> first;
    };
    for (const Case& c : {Case{10, 44, {10, 12, 15, 19, 25, 31}}, Case{50, 216, {10, 10, 10, 11, 12, 12}}}) {
        SCOPED_TRACE(c.points_per_decade);
        SetUp();
        sweep(c.points_per_decade);
        const auto& req = fake::requested_frequencies();
        ASSERT_EQ(req.size(), c.count);
        EXPECT_EQ(std::vector<int>(req.begin(), req.begin() + 6), c.first);
        EXPECT_NEAR(req.back(), 199526, 30);
        EXPECT_LT(*std::max_element(req.begin(), req.end()), 200000);
        // Equal neighbours are allowed: at 50 points per decade 10, 10.47 and 10.96 Hz all become
        // 10.
        EXPECT_TRUE(std::is_sorted(req.begin(), req.end()));
        EXPECT_EQ(results_count, static_cast<int>(c.count));  // every point is stored
        // The keys are read once per point, which bounds how long an abort can take.
        EXPECT_EQ(fake::key_reads(), static_cast<int>(c.count));
        EXPECT_EQ(status_texts().front(), BLANK_SHOWN);
        EXPECT_EQ(status_texts()[1], MEASURING);
    }
}

TEST_F(Sweep, EachPointUsesTheRealFrequency) {
    // A generator that is 3 Hz off separates the requested from the real frequency, so using the
    // wrong one anywhere shows up.
    fake::set_generator([](int f) { return f + 3; });
    fake::set_measurement([](int, int) { return fake::Reading{0.093f, -30.0f}; });
    sweep(10);
    const auto& req = fake::requested_frequencies();
    const auto& meas = fake::measured_frequencies();
    ASSERT_EQ(meas.size(), req.size());
    for (size_t i = 0; i < req.size(); ++i) {
        EXPECT_EQ(meas[i], req[i] + 3);
        EXPECT_EQ(results[i].frequency, req[i] + 3);
        // 0.093 V is a tenth of the 0.93 V reference, so the gain is 20 * log10(0.1) = -20 dB.
        EXPECT_NEAR(results[i].dB, -20.0f, 1e-4f);
    }
    // The first point draws no segment, so the first green segment ends at the second point.
    EXPECT_EQ(segments_of(GREEN).front().x2, getxf(15));  // positions from the real 12 + 3 Hz
    // set, settle 10 ms, measure, then the status line and the key test.
    const std::vector<std::string> first_point(fake::events().begin() + 2, fake::events().begin() + 6);
    // The first two events, the blanking and the "Measuring..." text, are skipped. The delay
    // correction at 13 Hz is 13 * 5e-7 * 360 = 0.002 degrees, so -30 becomes -29.998 and is cut to
    // -29.
    EXPECT_EQ(first_point, (std::vector<std::string>{"sine 10", "delay 10", "measure 13",
                                                     "print 13 Hz: Vrms 93 mV  dB -20.00  phase -29    "}));
}

TEST_F(Sweep, GainOfTheReferenceVoltageIsZeroDb) {
    // An all-zero trace means that there is no previous point: sweep_point then draws nothing and
    // only leaves its own position in the trace for the next call.
    trace_t trace{0.0f, 0.0f, 0.0f};
    sweep_point(1000.0f, trace);
    EXPECT_EQ(results[0].dB, 0.0f);
    EXPECT_EQ(trace.prev_y, 197.5f);
    EXPECT_EQ(trace.prev_x, getxf(1000));
}

// The stored phase is the measured one plus real frequency * 5e-7 * 360 degrees, less 360 when the
// sum passes 180. At 200 kHz 150 + 36 = 186 becomes -174, while 162 + 18 = 180 at 100 kHz stays
// 180. The plot puts a phase at y = 130 + phase / 2, so -174 lands at 43.
TEST_F(Sweep, PhaseCorrectionAndWrap) {
    struct Case {
        int freq, real;
        float measured, stored, y_phase;
    };
    for (Case c : {Case{100000, 100000, 170.0f, -172.0f, 44.0f}, Case{200000, 200000, 150.0f, -174.0f, 43.0f},
                   Case{100000, 100000, 162.0f, 180.0f, 220.0f}, Case{10, 10, -180.0f, -180.0f, 40.0f},
                   Case{10000, 10000, -10.0f, -8.2f, 125.9f},
                   // The correction is that of the frequency really produced, not the one requested.
                   Case{100000, 50000, 170.0f, 179.0f, 219.5f}}) {
        SCOPED_TRACE(c.freq);
        SetUp();
        fake::set_generator([&](int) { return c.real; });
        fake::set_measurement([&](int, int) { return fake::Reading{0.5f, c.measured}; });
        trace_t trace{0.0f, 0.0f, 0.0f};
        sweep_point(static_cast<float>(c.freq), trace);
        EXPECT_NEAR(results[0].phase, c.stored, 2e-3f);
        EXPECT_NEAR(trace.prev_y_phase, c.y_phase, 1e-3f);
    }
}

// With y = 130 + phase / 2, 20 degrees lies at 140, just over 100 pixels from 40, and is left out;
// 19.9 degrees lies at 139.95, only 99.95 away, and is drawn. The fourth case tests the same limit
// downwards, from 220 to 120.05.
TEST_F(Sweep, PhaseSegmentsAcrossAJumpOfHundredPixelsOrMoreAreNotDrawn) {
    struct Case {
        float prev_y_phase, measured;
        bool drawn;
    };
    // At 1 Hz the delay correction adds only 0.00018 degrees.
    for (Case c : {Case{215.0f, -172.0f, false}, Case{40.0f, 20.0f, false}, Case{40.0f, 19.9f, true},
                   Case{220.0f, -19.9f, true}, Case{130.0f, 0.0f, true}}) {
        SCOPED_TRACE(c.measured);
        SetUp();
        fake::set_measurement([&](int, int) { return fake::Reading{0.5f, c.measured}; });
        // A nonzero previous point makes the gain segment appear in each case, so a missing yellow
        // segment can only come from the size of the phase jump.
        trace_t trace{100.0f, 120.0f, c.prev_y_phase};
        sweep_point(1.0f, trace);
        EXPECT_EQ(segments_of(GREEN).size(), 1u);
        EXPECT_EQ(segments_of(YELLOW).size(), c.drawn ? 1u : 0u);
    }
}

TEST_F(Sweep, PhaseJumpOfExactlyHundredPixelsIsNotDrawn) {
    fake::set_measurement([](int, int) { return fake::Reading{0.5f, 20.0f}; });
    // Repeats the sweep's arithmetic in float, since the limit is tested to the bit; the check of
    // prev_y_phase after the call confirms that both give the same value.
    const float y_phase = getyf_phase((1.0f * 5e-7f) * 360.0f + 20.0f);  // the point at 1 Hz
    trace_t trace{100.0f, 120.0f, y_phase - 100.0f};
    // Makes sure that the float subtraction gives exactly 100 before the test relies on it.
    ASSERT_EQ(y_phase - trace.prev_y_phase, 100.0f);
    sweep_point(1.0f, trace);
    EXPECT_EQ(trace.prev_y_phase, y_phase);
    EXPECT_TRUE(segments_of(YELLOW).empty());
}

// Wrapping turns a small rise in phase into a drop of about 171 pixels, which would otherwise be
// drawn as a nearly vertical line across the plot.
TEST_F(Sweep, WrapAt100kHzLeavesTheJumpUndrawn) {
    fake::set_measurement([](int f, int) { return fake::Reading{0.5f, f < 100000 ? 155.0f : 170.0f}; });
    trace_t trace{0.0f, 0.0f, 0.0f};
    sweep_point(90000.0f, trace);  // 155 + 16.2 = 171.2 degrees, y 215.6
    EXPECT_GT(trace.prev_y_phase, 215.0f);
    sweep_point(100000.0f, trace);  // 170 + 18 = 188, wrapped to -172, y 44
    EXPECT_NEAR(results[1].phase, -172.0f, 2e-3f);
    EXPECT_EQ(segments_of(GREEN).size(), 1u);
    EXPECT_TRUE(segments_of(YELLOW).empty());
}

TEST_F(Sweep, PointWithoutPhaseBreaksOnlyThePhaseCurve) {
    // The three readings are 0.5, 0.4 and 0.3 V, so the gain moves at each point, and only the
    // middle one lacks a phase.
    fake::set_measurement([](int, int i) { return fake::Reading{0.5f - 0.1f * static_cast<float>(i), i == 1 ? NaN : 10.0f}; });
    trace_t trace{0.0f, 0.0f, 0.0f};
    for (float f : {100.0f, 200.0f, 400.0f}) sweep_point(f, trace);
    auto gain = segments_of(GREEN);
    ASSERT_EQ(gain.size(), 2u);
    EXPECT_EQ(gain[0].x2, gain[1].x1);
    EXPECT_EQ(gain[0].y2, gain[1].y1);
    // Both possible phase segments have the middle point as an end, so neither can be drawn.
    EXPECT_TRUE(segments_of(YELLOW).empty());
    ASSERT_EQ(results_count, 3);
    EXPECT_TRUE(std::isnan(results[1].phase));
    // The status line shows 0 for the missing phase although the table keeps NaN. The gain is 20 *
    // log10(0.4 / 0.93) = -7.328, cut to -7.32.
    EXPECT_EQ(status_texts()[1], "200 Hz: Vrms 400 mV  dB -7.32  phase 0    ");
}

// The logarithm of 0 V is minus infinity. The table keeps it, but the plot needs a finite y, so
// the curve is held at 40.
TEST_F(Sweep, ZeroVoltsIsDrawnAtTheBottomAndStoredAsMinusInfinity) {
    fake::set_measurement([](int, int i) { return fake::Reading{i == 1 ? 0.0f : 0.93f, 0.0f}; });
    trace_t trace{0.0f, 0.0f, 0.0f};
    for (float f : {100.0f, 200.0f}) sweep_point(f, trace);
    EXPECT_EQ(results[1].dB, -INF);
    EXPECT_EQ(segments_of(GREEN).at(0).y2, 40.0f);
    EXPECT_EQ(status_texts().back(), "200 Hz: Vrms 0 mV  dB -inf  phase 0    ");
}

TEST_F(Sweep, SegmentsJoinSuccessivePointsOnly) {
    sweep(50);
    auto gain = segments_of(GREEN);
    auto phase = segments_of(YELLOW);
    ASSERT_EQ(gain.size(), 215u);  // the first point draws nothing
    EXPECT_EQ(phase.size(), 215u);
    // The three 10 Hz points: segments at one and the same x.
    EXPECT_EQ(gain[0].x1, 35.0f);
    // Points 1 to 3 all lie at 10 Hz, so the first two segments have no width; the third reaches
    // the point at 11 Hz.
    EXPECT_EQ(gain[0].x2, 35.0f);
    EXPECT_EQ(gain[1].x2, 35.0f);
    EXPECT_GT(gain[2].x2, 35.0f);
    for (size_t i = 1; i < gain.size(); ++i) EXPECT_EQ(gain[i].x1, gain[i - 1].x2);

    // Drops the recorded segments of the first sweep, so the counts below are those of the second
    // alone. A trace carried over would add a 216th segment, starting at the right end of the
    // plot.
    fake::reset_sweep_io();
    sweep(50);  // a new sweep starts without a segment from the last point of the old one
    EXPECT_EQ(segments_of(GREEN).size(), 215u);
    EXPECT_EQ(segments_of(GREEN).front().x1, 35.0f);
}

TEST_F(Sweep, LastFreeEntryOfTheTableIsFilled) {
    results_count = RESULTS_CAPACITY - 1;
    trace_t trace{0.0f, 0.0f, 0.0f};
    sweep_point(500.0f, trace);
    EXPECT_EQ(results_count, RESULTS_CAPACITY);
    EXPECT_EQ(results[RESULTS_CAPACITY - 1].frequency, 500);
}

// A further entry would lie past the end of the array, so the point is not stored and the count
// stays at the capacity. Only storing stops; the segment and the status line still appear.
TEST_F(Sweep, FullTableStillDrawsAndShows) {
    results_count = RESULTS_CAPACITY;
    trace_t trace{100.0f, 120.0f, 130.0f};
    sweep_point(500.0f, trace);
    EXPECT_EQ(results_count, RESULTS_CAPACITY);
    EXPECT_EQ(segments_of(GREEN).size(), 1u);
    EXPECT_EQ(status_texts().size(), 1u);
}

// If the count were not set back to zero, the new points would be appended and it would end at
// 344.
TEST_F(Sweep, NewSweepForgetsTheOldTable) {
    results_count = 300;
    sweep(10);
    EXPECT_EQ(results_count, 44);
}

// Any key word other than KEYS_IDLE aborts, whichever bit differs and in either direction. The
// keys are read after the point is stored, so an abort at the third read leaves three points in
// the table, not two.
TEST_F(Sweep, HeldKeyAborts) {
    struct Case {
        std::vector<uint16_t> keys;
        int points;
    };
    for (const Case& c : {Case{{KEY_HELD}, 1}, Case{{KEYS_IDLE, KEYS_IDLE, KEY_HELD}, 3},
                          Case{{KEYS_IDLE ^ KEY_RIGHT}, 1}, Case{{KEYS_IDLE | 0x0001}, 1}}) {
        SCOPED_TRACE(c.points);
        SetUp();
        fake::script_keys(c.keys);
        sweep(10);
        EXPECT_EQ(fake::requested_frequencies().size(), static_cast<size_t>(c.points));
        EXPECT_EQ(results_count, c.points);
        // The last four events show the order: the point's status, the blanking, the message and
        // the 2 s for which it stays visible.
        auto tail = std::vector<std::string>(fake::events().end() - 4, fake::events().end());
        EXPECT_EQ(tail[1], "print " + BLANK_SHOWN);
        EXPECT_EQ(tail[2], "print Aborted!");
        EXPECT_EQ(tail[3], "delay 2000");
        EXPECT_EQ(tail[0].rfind("print ", 0), 0u);  // the point's status, shown before the key test
    }
}

class Application : public MainUnit {
protected:
    // Runs the firmware until the menu is asked once more than the script has answers.
    void run(std::vector<int> menu_choices) {
        fake::script_menu(std::move(menu_choices));
        // The menu loop of firmware_main has no end of its own, so the fake menu leaves it by
        // throwing once its answers are used up. N choices therefore give N + 1 menu calls, and an
        // empty script covers start-up and the first sweep.
        EXPECT_THROW(firmware_main(), fake::MenuScriptEnd);
    }
};

TEST_F(Application, StartUpDrawsSetsWaitsThenSweepsFast) {
    run({});
    const auto& calls = fake::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().name, "Clear_Screen");
    std::vector<std::vector<uint32_t>> sets;
    for (const auto& c : fake::calls_named("Set")) sets.push_back(c.args);
    EXPECT_EQ(sets, (std::vector<std::vector<uint32_t>>{{36, 1}, {5, 0}, {9, 1}, {10, 4}}));
    // The four settings follow the whole background: its 19 texts and all its grid dots.
    size_t first_set = 0;
    while (calls[first_set].name != "Set") ++first_set;
    // The first Set call is the boundary: texts are counted before it and grid dots after it, so
    // zero dots after it proves that the grid was complete.
    size_t texts_before = 0, dots_after = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (i < first_set) texts_before += calls[i].name == "Display_Str";
        if (i > first_set) dots_after += calls[i].name == "Point_SCR";
    }
    EXPECT_EQ(texts_before, 19u);
    EXPECT_EQ(dots_after, 0u);
    const auto& ev = fake::events();
    auto wait = std::find(ev.begin(), ev.end(), "delay 1000");
    ASSERT_NE(wait, ev.end());
    EXPECT_EQ(std::count(ev.begin(), wait, "line"), 4);
    // The search stops at the wait, so getting `wait` back means that no frequency was set before
    // it.
    EXPECT_EQ(std::find(ev.begin(), wait, "sine 10"), wait);
    EXPECT_EQ(sweep_sizes(), std::vector<int>{44});
    ASSERT_EQ(fake::menu_calls().size(), 1u);
    EXPECT_EQ(fake::menu_calls()[0].prompt, "Menu:");
    EXPECT_EQ(fake::menu_calls()[0].items,
              (std::vector<std::string>{"Fast", "Slow", "Draw over", "Save BMP", "Save CSV"}));
}

// Each list of sizes begins with the 44 points of the start-up sweep, and the clears include the
// one at start-up. For {1, 0} that gives 44, 216, 44 and 1 + 1 + 1 = 3 clears.
TEST_F(Application, MenuChoicesSetTheDensityAndTheRedraw) {
    struct Case {
        std::vector<int> choices;
        std::vector<int> sizes;
        size_t clears;
    };
    const Case cases[] = {
        {{0}, {44, 44}, 2},           // Fast redraws
        {{1}, {44, 216}, 2},          // Slow redraws
        {{2}, {44, 44}, 1},           // Draw over keeps the picture
        {{1, 2, 2}, {44, 216, 216, 216}, 2},  // and keeps the density
        {{1, 0}, {44, 216, 44}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.choices));
        SetUp();
        run(c.choices);
        EXPECT_EQ(sweep_sizes(), c.sizes);
        EXPECT_EQ(fake::calls_named("Clear_Screen").size(), c.clears);
        EXPECT_EQ(fake::menu_calls().size(), c.choices.size() + 1);
    }
}

TEST_F(Application, DrawOverTwiceKeepsThreeCurvesAndTheLastTable) {
    // Each sweep reads a different gain: -1.2345, -2.2345, -3.2345 dB.
    fake::set_measurement([](int, int i) {
        // The integer division numbers the sweeps: readings 0 to 43 give 0, 44 to 87 give 1 and
        // the next 44 give 2, each 1 dB lower. The voltage is then the inverse of the gain
        // formula.
        float dB = -1.2345f - static_cast<float>(i / 44);
        return fake::Reading{0.93f * std::pow(10.0f, dB / 20.0f), 0.0f};
    });
    run({2, 2, 4});
    EXPECT_EQ(fake::calls_named("Clear_Screen").size(), 1u);
    // Each sweep of 44 points adds 43 segments; a segment joining two sweeps would raise the total
    // above 129.
    EXPECT_EQ(segments_of(GREEN).size(), 3u * 43u);
    std::string csv = file_text("FREQ000 CSV");
    // The CSV has one line more than the 44 points, so the three sweeps did not pile up in the
    // table.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 45);
    EXPECT_NE(csv.find("  -3.234 "), std::string::npos);
    EXPECT_EQ(csv.find("  -2.234 "), std::string::npos);
    EXPECT_EQ(csv.find("  -1.234 "), std::string::npos);
}

TEST_F(Application, SavingShowsWhatHappensThenTheMenuReturns) {
    run({4});
    EXPECT_EQ(events_after("menu").size(), 0u);  // the last menu is the one that ended the run
    const auto& ev = fake::events();
    auto first_menu = std::find(ev.begin(), ev.end(), "menu");
    // Takes what lies between the first menu and the last event, which is the second menu.
    std::vector<std::string> action(first_menu + 1, ev.end() - 1);
    EXPECT_EQ(action, (std::vector<std::string>{"select FREQ%03d.CSV", "print " + BLANK_SHOWN,
                                                "print Writing FREQ000.CSV...", "print FREQ000.CSV written!    ",
                                                "delay 1000"}));
    EXPECT_EQ(sweep_sizes(), std::vector<int>{44});  // a file action never starts a sweep
    const std::string csv = file_text("FREQ000 CSV");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 45);
}

// Each file type counts its own numbers: the first bitmap and the first CSV both get 000, and the
// third CSV gets 002 although it is the fifth file saved.
TEST_F(Application, BitmapAndCsvAreNumberedSeparately) {
    run({3, 4, 3, 4, 4});
    std::vector<std::string> written;
    for (const auto& t : status_texts())
        if (t.find(" written!") != std::string::npos) written.push_back(t);
    EXPECT_EQ(written, (std::vector<std::string>{"FREQ000.BMP written!    ", "FREQ000.CSV written!    ",
                                                 "FREQ001.BMP written!    ", "FREQ001.CSV written!    ",
                                                 "FREQ002.CSV written!    "}));
    for (const char* name : {"FREQ000 BMP", "FREQ001 BMP", "FREQ000 CSV", "FREQ001 CSV", "FREQ002 CSV"})
        EXPECT_TRUE(fake::files()[name].closed) << name;
    EXPECT_NE(std::find(fake::events().begin(), fake::events().end(), "bitmap FREQ001.BMP"), fake::events().end());
}

TEST_F(Application, FileFaultsShowTheErrorAndTheMenuReturns) {
    struct Case {
        const char* fault;
        int choice;
        void (*arm)();
    };
    const Case cases[] = {
        {"csv open refused", 4, [] { fake::fail_open(true); }},
        {"csv sector fails", 4, [] { fake::fail_sector(0); }},
        {"csv close refused", 4, [] { fake::fail_close(true); }},
        {"bmp open refused", 3, [] { fake::fail_open(true); }},
        {"bmp close refused", 3, [] { fake::fail_close(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SetUp();
        // The fault is armed after SetUp, so that the resets there cannot clear it, and before the
        // run, so that it is in place when the menu action opens the file.
        c.arm();
        run({c.choice});
        auto ev = fake::events();
        // The message is followed by a 1 s pause and the menu, so a failed save ends like a
        // successful one and the user can choose again.
        std::vector<std::string> tail(ev.end() - 3, ev.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"print Error writing file.  ", "delay 1000", "menu"}));
        EXPECT_EQ(sweep_sizes(), std::vector<int>{44});
    }
}

// A failed open uses up no number: the next save still gets FREQ000. Both calls return false, as
// no sweep is to follow, and leave the density as it was.
TEST_F(Sweep, NextSaveWorksAfterAFault) {
    int ppd = 10;
    fake::fail_open(true);
    EXPECT_FALSE(menu_action(4, ppd));
    EXPECT_EQ(status_texts().back(), "Error writing file.  ");
    fake::fail_open(false);
    EXPECT_FALSE(menu_action(4, ppd));
    EXPECT_EQ(status_texts().back(), "FREQ000.CSV written!    ");
    EXPECT_EQ(ppd, 10);
}

TEST_F(Sweep, SaveWithEveryNameTakenIsRefusedAndKeepsTheLastFile) {
    for (int n = 0; n < 1000; ++n) {
        // Room for the 11 characters of a directory name, which has no dot, and the terminating
        // zero.
        char name[12];
        std::snprintf(name, sizeof name, "FREQ%03d CSV", n);
        fake::files()[name].data.assign(512, 'x');
    }
    int ppd = 10;
    EXPECT_FALSE(menu_action(4, ppd));
    EXPECT_EQ(status_texts().back(), "Error writing file.  ");
    // The save is refused before a file is opened for writing, so no existing file can be
    // overwritten.
    EXPECT_TRUE(fake::calls_named("OpenFileWr").empty());
    EXPECT_EQ(fake::files().at("FREQ999 CSV").data, std::vector<uint8_t>(512, 'x'));
}

TEST_F(Sweep, MenuActionResults) {
    struct Case {
        int choice, ppd_before;
        bool sweep_follows;
        int ppd_after;
        size_t clears;
    };
    // Only 0, 1 and 2 ask for a sweep, and only 0 and 1 set the density and clear the screen.
    // Choices outside the menu, 5 and -1, change nothing and return false.
    for (Case c : {Case{0, 50, true, 10, 1}, Case{1, 10, true, 50, 1}, Case{2, 50, true, 50, 0},
                   Case{3, 50, false, 50, 0}, Case{4, 50, false, 50, 0}, Case{5, 50, false, 50, 0},
                   Case{-1, 10, false, 10, 0}}) {
        SCOPED_TRACE(c.choice);
        SetUp();
        int ppd = c.ppd_before;
        EXPECT_EQ(menu_action(c.choice, ppd), c.sweep_follows);
        EXPECT_EQ(ppd, c.ppd_after);
        EXPECT_EQ(fake::calls_named("Clear_Screen").size(), c.clears);
        // menu_action only reports that a sweep should follow; running it is left to the caller.
        EXPECT_TRUE(fake::requested_frequencies().empty());
    }
}

}  // namespace
