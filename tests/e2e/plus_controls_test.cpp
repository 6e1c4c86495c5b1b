// The extended image's controls on the simulated instrument: each setting changes what it says
// (the start, stop and density give their frequencies and counts, the level its stimulus), the
// estimate before a sweep against the sweep's time, the readouts of a low-pass and of a loop gain
// against their models, the cursor, and the scripted user's errors on the settings page.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app_texts.h"
#include "sim_run.h"
#include "sweep_theory.h"

namespace {

std::unique_ptr<e2e::SimRun> plus_run(std::vector<std::string> args) {
    return std::make_unique<e2e::SimRun>(args, true, e2e::plus_firmware_path());
}

// The requests of a sweep from `start` to `stop` at `density` points a decade, each whole one
// once: the steps of analyzer's sweep, a decade of the start exactly that decade.
std::vector<int> requests(int start, int stop, int density) {
    const float mul = std::pow(10.0f, 1.0f / float(density));
    std::vector<int> out;
    int decade = start, step = 0;
    for (float f = float(start); f <= float(stop) * 1.0001f; f *= mul, ++step) {
        int r = int(f);
        if (step % density == 0) r = step == 0 ? start : (decade *= 10);
        if (out.empty() || out.back() != r) out.push_back(r);
    }
    return out;
}

// The texts of the row above the graph, the last one drawn.
std::string title_row(const e2e::SimRun& run) {
    std::string last;
    for (const auto& t : run.texts)
        if (t.y == 221 && t.color == 0xFFFF && t.text.find_first_not_of(' ') != std::string::npos) last = t.text;
    return last;
}

// "905", "1.00k", "12.3k", "199k" back to hertz.
double hz_of(const std::string& text) { return std::stod(text) * (text.back() == 'k' ? 1000.0 : 1.0); }

TEST(PlusControls, StartStopAndDensityGiveTheirFrequenciesAndCounts) {
    E2E_REQUIRE_BOTH_IMAGES();
    struct Case {
        const char* actions;
        int start, stop, density;
    };
    const Case cases[] = {
        {"set:Start=100 Hz,set:Stop=10 kHz,set:Points/decade=20,menu:Sweep,save-csv", 100, 10000, 20},
        {"set:Start=1 kHz,set:Points/decade=100,menu:Sweep,save-csv", 1000, 200000, 100},
        {"set:Stop=1 kHz,set:Points/decade=50,menu:Sweep,save-csv", 10, 1000, 50},
    };
    std::vector<std::future<std::unique_ptr<e2e::SimRun>>> runs;
    for (const Case& c : cases)
        runs.push_back(std::async(std::launch::async, plus_run, std::vector<std::string>{"--dut", "through", "--actions", c.actions}));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.actions);
        const auto run = runs[k].get();
        ASSERT_EQ(run->exit_code, 0) << run->output();
        const e2e::Csv csv = e2e::parse_csv(run->file("FREQ000.CSV"));
        ASSERT_EQ(csv.error, "");
        const std::vector<int> want = requests(c.start, c.stop, c.density);
        ASSERT_EQ(csv.rows.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(csv.rows[i].frequency, e2e::generator_setting(want[i]).real_hz) << want[i];
        const std::string said = ", " + std::to_string(c.start) + " to " + std::to_string(c.stop) + " Hz, " +
                                 std::to_string(c.density) + " points per decade";
        ASSERT_GE(csv.comments.size(), 2u);
        EXPECT_NE(csv.comments[1].find(said), std::string::npos) << csv.comments[1];
        const auto sw = e2e::sweeps(run->texts);
        ASSERT_EQ(sw.size(), 2u);
        EXPECT_EQ(sw[1].size(), want.size());
        std::printf("%d to %d Hz at %d a decade: %zu points\n", c.start, c.stop, c.density, want.size());
    }
}

// The level is the stimulus: at 10 % a 20 dB amplifier reads its 20 dB as at 100 %.
TEST(PlusControls, LevelTenPercentReadsA20dBAmplifierWithinATenthOfADecibel) {
    E2E_REQUIRE_BOTH_IMAGES();
    const auto run = plus_run({"--dut", "gain:20", "--actions", "set:Level=10 %,menu:Sweep,save-csv"});
    ASSERT_EQ(run->exit_code, 0) << run->output();
    const e2e::Csv csv = e2e::parse_csv(run->file("FREQ000.CSV"));
    ASSERT_EQ(csv.rows.size(), 44u);
    ASSERT_GE(csv.comments.size(), 2u);
    EXPECT_NE(csv.comments[1].find("level 10 %"), std::string::npos) << csv.comments[1];
    double worst = 0;
    for (const auto& row : csv.rows) {
        if (row.frequency > 20000) continue;  // the output's hold is below 0.006 dB up to here
        EXPECT_EQ(row.marks, "") << row.line;
        EXPECT_NEAR(row.db, 20.0, 0.1) << row.line;
        worst = std::max(worst, std::abs(row.db - 20.0));
    }
    std::printf("gain:20 at 10 %%: worst error %.3f dB up to 20 kHz\n", worst);
}

// The estimate shown before the sweep against the sweep's own time on the instrument: the
// measured time from "Measuring..." to the last point.
TEST(PlusControls, EstimateBeforeTheSweepIsWithinAFifthOfItsTime) {
    E2E_REQUIRE_BOTH_IMAGES();
    const char* actions[] = {"save-csv", "set:Points/decade=50,set:Start=100 Hz,menu:Sweep,save-csv",
                             "set:Averages=4,set:Stop=10 kHz,menu:Sweep,save-csv"};
    std::vector<std::future<std::unique_ptr<e2e::SimRun>>> runs;
    for (const char* a : actions)
        runs.push_back(std::async(std::launch::async, plus_run, std::vector<std::string>{"--dut", "through", "--actions", a}));
    for (size_t k = 0; k < std::size(actions); ++k) {
        SCOPED_TRACE(actions[k]);
        const auto run = runs[k].get();
        ASSERT_EQ(run->exit_code, 0) << run->output();
        // The last sweep's estimate and its span.
        int points = 0, whole = 0, tenth = 0;
        double started = 0, ended = 0;
        for (const auto& t : run->texts) {
            if (t.y == 221 && std::sscanf(t.text.c_str(), "%d points, about %d.%d s", &points, &whole, &tenth) == 3)
                started = t.t;
            if (e2e::parse_point_status(t)) ended = t.t;
        }
        const double estimate = whole + tenth / 10.0, took = ended - started;
        ASSERT_GT(took, 0.5);
        std::printf("%s: %d points, estimate %.1f s, took %.2f s (%.0f%%)\n", actions[k], points, estimate, took,
                    100.0 * estimate / took);
        EXPECT_NEAR(estimate / took, 1.0, 0.2);
    }
}

TEST(PlusReadouts, LowpassMinus3dBFrequencyWithinTwoPercentAtTenPointsADecade) {
    E2E_REQUIRE_BOTH_IMAGES();
    for (double fc : {1000.0, 3300.0}) {
        SCOPED_TRACE(fc);
        const auto run = plus_run({"--dut", "lowpass:" + std::to_string(int(fc)), "--actions", "save-csv"});
        ASSERT_EQ(run->exit_code, 0) << run->output();
        const std::string row = title_row(*run);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(row, m, std::regex(R"(-3 ?dB(?: at)? (\S+))"))) << row;
        const double f3 = hz_of(m[1]);
        std::printf("lowpass %.0f Hz: \"%s\": %+.2f %%\n", fc, row.c_str(), 100.0 * (f3 / fc - 1.0));
        EXPECT_NEAR(f3 / fc, 1.0, 0.02) << row;
    }
}

// A loop gain K / ((s + a)(1 + s/p1)(1 + s/p2)) with a at 3 Hz, p1 at 1 kHz, p2 at 10 kHz,
// K for about 290 Hz of crossover (40 dB at DC, 29 dB at 10 Hz: no range clips): its crossover,
// phase margin and gain margin worked out here.
TEST(PlusReadouts, LoopModelGivesThePhaseMarginAndTheCrossover) {
    E2E_REQUIRE_BOTH_IMAGES();
    const double a = 2 * M_PI * 3.0, p1 = 2 * M_PI * 1000.0, p2 = 2 * M_PI * 10000.0, k = 2 * M_PI * 300.0;
    const double d3 = 1.0 / (p1 * p2), d2 = 1.0 / p1 + 1.0 / p2 + a / (p1 * p2), d1 = 1.0 + a * (1.0 / p1 + 1.0 / p2);
    auto loop = [&](double hz) {
        const std::complex<double> s(0.0, 2 * M_PI * hz);
        return k / (d3 * s * s * s + d2 * s * s + d1 * s + a);
    };
    double fc = 0, f180 = 0;
    for (double f = 10; f < 200000 && (fc == 0 || f180 == 0); f *= 1.00001) {
        if (fc == 0 && std::abs(loop(f)) < 1.0) fc = f;
        if (f180 == 0 && std::arg(loop(f)) > 0) f180 = f;
    }
    const double pm = 180.0 + std::arg(loop(fc)) * 180.0 / M_PI;
    const double gm = -20.0 * std::log10(std::abs(loop(f180)));
    char tf[256];
    std::snprintf(tf, sizeof tf, "tf:%.9g;%.9g %.9g %.9g %.9g", k, d3, d2, d1, a);
    const auto run = plus_run({"--dut", tf, "--actions", "save-csv"});
    ASSERT_EQ(run->exit_code, 0) << run->output();
    const std::string row = title_row(*run);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(row, m, std::regex(R"(0 ?dB(?: at)? ([0-9.k]+),? PM ?(-?[0-9.]+))"))) << row;
    const double read_fc = hz_of(m[1]), read_pm = std::stod(m[2]);
    std::printf("loop: model crossover %.1f Hz PM %.2f, -180 at %.0f Hz GM %.2f dB; \"%s\"\n", fc, pm, f180, gm,
                row.c_str());
    EXPECT_NEAR(read_fc / fc, 1.0, 0.03) << row;
    EXPECT_NEAR(read_pm, pm, 2.0) << row;
    ASSERT_TRUE(std::regex_search(row, m, std::regex(R"(GM ?(-?[0-9.]+))"))) << row;
    EXPECT_NEAR(std::stod(m[1]), gm, 1.0) << row;
}

// Right 5, left 2, right past the end: each step shows the point's values as the CSV has them,
// and leaving puts the graph back as it was.
TEST(PlusCursor, StepsThroughThePointsShowingTheirValuesAndLeavesTheGraphAsItWas) {
    E2E_REQUIRE_BOTH_IMAGES();
    auto with_f = std::async(std::launch::async, plus_run,
                             std::vector<std::string>{"--actions", "cursor:5,cursor:-2,cursor:60,save-csv"});
    const auto without = plus_run({"--actions", "save-csv"});
    const auto with = with_f.get();
    ASSERT_EQ(with->exit_code, 0) << with->output();
    ASSERT_EQ(without->exit_code, 0) << without->output();
    const e2e::Csv csv = e2e::parse_csv(with->file("FREQ000.CSV"));
    ASSERT_EQ(csv.rows.size(), 44u);
    std::vector<std::vector<std::string>> shown;
    for (const auto& t : with->texts)
        if (const auto f = ds203::match_format(texts::CURSOR_STATUS, t.text)) shown.push_back(*f);
    ASSERT_GE(shown.size(), 1u + 5 + 2 + 60);
    auto expect_point = [&](const std::vector<std::string>& s, size_t index) {
        const auto& row = csv.rows[index];
        EXPECT_EQ(std::stoi(s[0]), row.frequency);
        EXPECT_NEAR(std::stod(s[1]), row.db, 0.01) << row.line;
        ASSERT_TRUE(row.phase);
        EXPECT_NEAR(std::stod(s[2]), *row.phase, 0.1) << row.line;
    };
    expect_point(shown[0], 0);
    expect_point(shown[5], 5);
    expect_point(shown[7], 3);
    expect_point(shown.back(), 43);
    EXPECT_NE(with->stdout_text.find("cursor:5: Cursor " + std::to_string(csv.rows[5].frequency) + " Hz"),
              std::string::npos)
        << with->output();
    int differ = 0;
    for (int y = 41; y < 220; ++y)
        for (int x = 36; x < 370; ++x) differ += with->screen.word_at_screen(x, y) != without->screen.word_at_screen(x, y);
    EXPECT_EQ(differ, 0) << "the cursor's column was left on the graph";
}

TEST(PlusScenario, SetStopsTheRunSayingWhatThePageOffered) {
    E2E_REQUIRE_BOTH_IMAGES();
    struct Case {
        const char* action;
        const char* says;
    };
    const Case cases[] = {
        {"set:Level=30 %", "set:Level=30 %: the setting \"Level\" offered \"100 %\", \"50 %\", \"20 %\", \"10 %\", never \"30 %\""},
        {"set:Colour=red", "set:Colour=red: the settings page has no setting \"Colour\"; it offered \"Reference\", \"Level\", "
                           "\"Points/decade\", \"Start\", \"Stop\", \"Averages\", \"Thru cal\", \"Calibrate\", \"Check\", "
                           "\"Sweep\", \"Back\""},
    };
    std::vector<std::future<std::unique_ptr<e2e::SimRun>>> runs;
    for (const Case& c : cases)
        runs.push_back(std::async(std::launch::async, plus_run,
                                  std::vector<std::string>{"--actions", std::string(c.action) + ",save-csv"}));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto run = runs[k].get();
        EXPECT_EQ(run->exit_code, 2) << run->output();
        EXPECT_NE(run->stderr_text.find(cases[k].says), std::string::npos) << run->output();
        EXPECT_FALSE(run->has_file("FREQ000.CSV")) << "the run went on";
    }
}

// The check page shows both channels of the generator's 1 kHz: A through the wire, B on the
// circuit's input, each with its peak-to-peak in millivolts; leaving it, the page comes back.
TEST(PlusCheckPage, ShowsBothChannelsAndTheKeyWord) {
    E2E_REQUIRE_BOTH_IMAGES();
    const auto run = plus_run({"--dut", "gain:-6.0206", "--actions", "menu:Check,menu:Back,save-csv"});
    ASSERT_EQ(run->exit_code, 0) << run->output();
    int a_mv = 0, b_mv = 0, keys = 0;
    for (const auto& t : run->texts) {
        if (const auto f = ds203::match_format(texts::CHECK_CHANNEL, t.text)) (((*f)[0] == "A") ? a_mv : b_mv) = std::stoi((*f)[3]);
        if (t.text == "Key-state word 0xFF48") ++keys;
    }
    // 0.93 V rms is 2630 mV peak to peak on B; A gets half of it. A range's counts are coarse.
    EXPECT_NEAR(b_mv, 2630, 150);
    EXPECT_NEAR(a_mv, 1315, 100);
    EXPECT_GT(keys, 0);
    EXPECT_TRUE(run->has_file("FREQ000.CSV"));
}

}  // namespace
