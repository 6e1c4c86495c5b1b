// The extended image's controls that need channel B on the simulated instrument: a thru
// calibration that removes B's own mismatch and is cleared by a changed setting, the averages that
// lower the scatter of a faint point, the level that keeps an amplifier out of its overload, and
// the marks of circuits made to produce them, in the CSV and on the graph.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app_texts.h"
#include "sim_run.h"
#include "sweep_theory.h"

namespace {

std::unique_ptr<e2e::SimRun> plus_run(std::vector<std::string> args) {
    return std::make_unique<e2e::SimRun>(args, true, e2e::plus_firmware_path());
}

const e2e::CsvRow* row_at(const e2e::Csv& csv, int hz) {
    for (const auto& r : csv.rows)
        if (r.frequency == hz) return &r;
    return nullptr;
}

// B reads 0.5 dB high and 0.1 us late: uncalibrated a wire reads -0.5 dB and +3.5 degrees at
// 100 kHz (the held output's steps fall on whole samples: 7 cycles of 72 MHz, 3.50 degrees). A
// thru calibration at the same settings divides it out; a changed level clears it.
TEST(PlusCalibration, ThruCalibrationDividesOutTheMismatchUntilASettingChanges) {
    E2E_REQUIRE_BOTH_IMAGES();
    const auto run = plus_run({"--dut", "through", "--b-mismatch", "0.5:1e-7", "--actions",
                               "save-csv,menu:Calibrate,fast,save-csv,set:Level=50 %,menu:Sweep,save-csv"});
    ASSERT_EQ(run->exit_code, 0) << run->output();
    const e2e::Csv raw = e2e::parse_csv(run->file("FREQ000.CSV"));
    const e2e::Csv calibrated = e2e::parse_csv(run->file("FREQ001.CSV"));
    const e2e::Csv cleared = e2e::parse_csv(run->file("FREQ002.CSV"));
    ASSERT_EQ(raw.rows.size(), 44u);
    ASSERT_EQ(calibrated.rows.size(), 44u);
    ASSERT_EQ(cleared.rows.size(), 44u);

    const e2e::CsvRow* at100k = row_at(raw, 100000);
    ASSERT_TRUE(at100k && at100k->phase);
    std::printf("uncalibrated at 100 kHz: %s\n", at100k->line.c_str());
    EXPECT_NEAR(at100k->db, -0.5, 0.03);
    EXPECT_NEAR(*at100k->phase, 3.5, 0.2);
    EXPECT_EQ(raw.comments[2], "# thru calibration: off");

    double worst_db = 0, worst_phase = 0;
    for (const auto& row : calibrated.rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(row.marks, "");
        EXPECT_NEAR(row.db, 0.0, 0.02);
        ASSERT_TRUE(row.phase);
        EXPECT_NEAR(*row.phase, 0.0, 0.2);
        worst_db = std::max(worst_db, std::abs(row.db));
        worst_phase = std::max(worst_phase, std::abs(*row.phase));
    }
    std::printf("calibrated: worst %.3f dB, %.2f deg over 44 points\n", worst_db, worst_phase);
    EXPECT_EQ(calibrated.comments[2], "# thru calibration: on, divided out (44 points)");

    EXPECT_GE(e2e::find_text(run->texts, texts::SETUP_CALIBRATION_CLEARED), 0) << "the page said nothing";
    for (const auto& row : cleared.rows) EXPECT_EQ(row.marks, "uncalibrated") << row.line;
    EXPECT_NEAR(row_at(cleared, 100000)->db, -0.5, 0.03) << "measured as it is";
    EXPECT_NE(cleared.comments[2].find("asked, but none valid"), std::string::npos) << cleared.comments[2];
}

// A point of -50 dB at 2 counts of converter noise: 8 captures averaged as complex values lower
// the scatter of its gain about sqrt(8) times against 1 (231 points of 1 kHz to 200 kHz).
TEST(PlusControls, EightAveragesLowerTheScatterOfAMinus50dBPointByMoreThan2Point5) {
    E2E_REQUIRE_BOTH_IMAGES();
    auto sweep = [](const char* averages) {
        return plus_run({"--dut", "gain:-50", "--noise", "2", "--actions",
                         std::string("set:Start=1 kHz,set:Points/decade=100,set:Averages=") + averages +
                             ",menu:Sweep,save-csv"});
    };
    auto eight_f = std::async(std::launch::async, sweep, "8");
    const auto one = sweep("1");
    const auto eight = eight_f.get();
    double scatter[2];
    int k = 0;
    for (const e2e::SimRun* run : {one.get(), eight.get()}) {
        ASSERT_EQ(run->exit_code, 0) << run->output();
        const e2e::Csv csv = e2e::parse_csv(run->file("FREQ000.CSV"));
        ASSERT_EQ(csv.rows.size(), 231u);
        double sum = 0, sum2 = 0;
        int n = 0;
        for (const auto& row : csv.rows) {
            if (!std::isfinite(row.db)) continue;
            sum += row.db, sum2 += row.db * row.db, ++n;
        }
        ASSERT_GT(n, 200);
        const double mean = sum / n;
        scatter[k++] = std::sqrt(sum2 / n - mean * mean);
        std::printf("%s: mean %.3f dB, scatter %.4f dB over %d points\n", csv.comments[1].c_str(), mean,
                    scatter[k - 1], n);
    }
    std::printf("scatter 1 against 8 captures: %.2f times\n", scatter[0] / scatter[1]);
    EXPECT_GE(scatter[0] / scatter[1], 2.5);
}

// A 40 dB amplifier at full level drives input A past its highest range at every point (its
// 20 dB one stays within range 6 of the simulated input, which has no rails to clip at); at 10 %
// it reads its 40 dB, unmarked, and a 20 dB one its 20 (PlusControls.LevelTenPercent...).
TEST(PlusControls, LevelTenPercentKeepsA40dBAmplifierOutOfTheOverloadOf100Percent) {
    E2E_REQUIRE_BOTH_IMAGES();
    auto low_f = std::async(std::launch::async, plus_run,
                            std::vector<std::string>{"--dut", "gain:40", "--actions", "set:Level=10 %,menu:Sweep,save-csv"});
    const auto full = plus_run({"--dut", "gain:40", "--actions", "save-csv"});
    const auto low = low_f.get();
    ASSERT_EQ(full->exit_code, 0) << full->output();
    ASSERT_EQ(low->exit_code, 0) << low->output();
    const e2e::Csv f = e2e::parse_csv(full->file("FREQ000.CSV"));
    const e2e::Csv l = e2e::parse_csv(low->file("FREQ000.CSV"));
    ASSERT_EQ(f.rows.size(), 44u);
    ASSERT_EQ(l.rows.size(), 44u);
    for (size_t i = 0; i < 44; ++i) {
        EXPECT_EQ(f.rows[i].marks, "clipped range-limited") << f.rows[i].line;
        EXPECT_EQ(l.rows[i].marks, "") << l.rows[i].line;
        EXPECT_NEAR(l.rows[i].db, 40.0, 0.1) << l.rows[i].line;
    }
}

// The colour of a point's square on the graph (the palette's own, so that a bitmap shows it).
constexpr uint16_t WEAK_GREY = 0x8410;
constexpr uint16_t OVERLOAD_RED = 0x001F;

// A mark exactly where the circuit puts it: A's amplitude against the phase threshold of 2 counts
// at the most sensitive range (2 mV a count), with the threshold's neighbourhood (the converter's
// noise moves a point across it) left open; each marked point's square on the graph in the colour
// of its mark, no gain curve through it.
TEST(PlusMarksOnTheGraph, WeakAndFallbackPointsAreExactlyTheCircuitsAndStandOut) {
    E2E_REQUIRE_BOTH_IMAGES();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<double(double hz)> a_mag;  // A's amplitude over the generator's
        bool b_follows;                          // B has A's amplitude (through): a weak point falls back too
    };
    const Case cases[] = {
        {"TwoPoleLowpass300Hz", {"--dut", "lowpass:300,lowpass:300"},
         [](double f) { return 1.0 / (1.0 + (f / 300.0) * (f / 300.0)); }, false},
        // B on a node low-passed at 100 Hz by the generator's 600 ohms: A is that node.
        {"StarvedNode", {"--dut", "through", "--source-ohms", "600", "--load", "1e6:2.6526e-6"},
         [](double f) { return 1.0 / std::sqrt(1.0 + (f / 100.0) * (f / 100.0)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.end(), {"--actions", "save-csv"});
        const auto run = plus_run(args);
        ASSERT_EQ(run->exit_code, 0) << run->output();
        const e2e::Csv csv = e2e::parse_csv(run->file("FREQ000.CSV"));
        ASSERT_EQ(csv.rows.size(), 44u);
        int marked = 0;
        for (const auto& row : csv.rows) {
            const double counts = 0.93 * std::sqrt(2.0) * c.a_mag(row.frequency) / 0.002;
            const bool weak = row.marks.find("weak") != std::string::npos;
            const bool has_fallback = row.marks.find("fallback") != std::string::npos;
            if (counts < 1.8) {
                EXPECT_TRUE(weak) << row.line << ": " << counts << " counts";
                EXPECT_EQ(has_fallback, c.b_follows) << row.line;
            }
            if (counts > 2.2) {
                EXPECT_FALSE(weak) << row.line << ": " << counts << " counts";
                EXPECT_FALSE(has_fallback) << row.line;
            }
            if (row.marks.empty() || !std::isfinite(row.db)) continue;
            ++marked;
            // The square around the point: grey for a weak one, in the screen's last picture.
            const int x = int(std::lround((std::log10(double(row.frequency)) - 1.0) * 77.88831 + 35.0));
            const double y = std::clamp((row.db + 70.0) * 2.25 + 40.0, 40.0, 220.0);
            const int cy = int(std::lround(y));
            int grey = 0;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) grey += run->screen.word_at_screen(x + dx, cy + dy) == WEAK_GREY;
            EXPECT_GE(grey, 6) << row.line << " at (" << x << ", " << cy << ")";
        }
        EXPECT_GT(marked, 5);
    }
    // Overloaded points are red squares, and no gain curve joins them.
    const auto run = plus_run({"--dut", "gain:40", "--actions", "save-csv"});
    ASSERT_EQ(run->exit_code, 0) << run->output();
    int red = 0, green = 0;
    for (int y = 41; y < 220; ++y)
        for (int x = 36; x < 370; ++x) {
            red += run->screen.word_at_screen(x, y) == OVERLOAD_RED;
            green += run->screen.word_at_screen(x, y) == 0x67EC;
        }
    EXPECT_GE(red, 44 * 6);
    EXPECT_EQ(green, 0) << "a gain segment through overloaded points";
}

}  // namespace
