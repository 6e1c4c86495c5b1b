// The menu's flows on the simulated instrument: sweep densities, drawing over, aborting a sweep,
// the separate numbering of bitmap and CSV files, and the menu's return after each action.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app_texts.h"
#include "sim_run.h"
#include "sweep_theory.h"

namespace {

using e2e::SimRun;

std::unique_ptr<SimRun> start(std::vector<std::string> args) {
    return std::make_unique<SimRun>(args);
}

// The CSV's gain with its last decimal dropped, as the status line shows it ("-3.015" -> "-3.01"):
// the second field of analyzer's row or of analyzer-plus's.
std::string gain_as_status(const e2e::CsvRow& row) {
    std::string g;
    if (e2e::is_plus_image()) {
        const size_t comma = row.line.find(',');
        g = row.line.substr(comma + 1, row.line.find(',', comma + 1) - comma - 1);
        return g.substr(0, g.size() - 1);
    }
    g = row.line.substr(11);
    g = g.substr(g.find_first_not_of(' '));
    return g.substr(0, g.find(' ') - 1);
}

TEST(AppFlows, FastGives44RowsAndSlow216AtTheGeneratorsFrequencies) {
    E2E_REQUIRE_IMAGE();
    SimRun run({"--actions", "abort:1,slow,save-csv,fast,save-csv"});
    ASSERT_EQ(run.exit_code, 0) << run.output();
    const auto slow = e2e::parse_csv(run.file("FREQ000.CSV"));
    const auto fast = e2e::parse_csv(run.file("FREQ001.CSV"));
    ASSERT_EQ(slow.error, "") << run.file_names();
    ASSERT_EQ(fast.error, "") << run.file_names();

    const struct {
        const e2e::Csv& csv;
        int per_decade;
        size_t rows;
    } cases[] = {{slow, 50, 216}, {fast, 10, 44}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.per_decade);
        ASSERT_EQ(c.csv.rows.size(), c.rows);
        const std::vector<int> expected = e2e::sweep_frequencies(c.per_decade);
        ASSERT_EQ(expected.size(), c.rows);
        for (size_t i = 0; i < c.rows; ++i) EXPECT_EQ(c.csv.rows[i].frequency, expected[i]) << i;
        EXPECT_LT(c.csv.rows.back().frequency, 200000);
        EXPECT_GT(c.csv.rows.back().frequency, 199000);
    }
    // Truncation repeats the lowest request at 50 points per decade: three rows at 10 Hz.
    EXPECT_EQ(slow.rows[2].frequency, 10);
    EXPECT_EQ(slow.rows[3].frequency, 11);

    // The screen saw a 1-point sweep, then 216 and 44 status lines.
    const auto sw = e2e::sweeps(run.texts);
    ASSERT_EQ(sw.size(), 3u);
    EXPECT_EQ(sw[0].size(), 1u);
    EXPECT_EQ(sw[1].size(), 216u);
    EXPECT_EQ(sw[2].size(), 44u);
}

// Vertices of a sweep's gain curve (from its status lines) that show on the screen: some pixel of
// the 3 x 3 block around the vertex differs from the empty graph. Points on the frame are left out.
double shown_share(const e2e::Image& screen, const e2e::Image& empty, const std::vector<e2e::PointStatus>& sweep) {
    int shown = 0, counted = 0;
    for (const auto& p : sweep) {
        const double x = std::log10(double(p.hz)) - 1.0;
        const double px = x * 77.88831 + 35.0;
        const double py = (std::stod(p.db) + 70.0) * 2.25 + 40.0;
        if (py < 45 || py > 215 || px < 40 || px > 365) continue;
        ++counted;
        bool lit = false;
        const int cx = int(std::lround(px)), cy = int(std::lround(py));
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                lit |= screen.word_at_screen(cx + dx, cy + dy) != empty.word_at_screen(cx + dx, cy + dy);
        shown += lit;
    }
    return counted ? double(shown) / counted : 0.0;
}

// Three sweeps of a noisy, faint signal (every sweep's curve a different path): with "Draw over"
// twice the screen keeps all three curves and the CSV holds the last sweep; with "Fast" twice
// only the last curve stays, which shows that the check tells the two apart.
TEST(AppFlows, DrawOverTwiceKeepsThreeCurvesAndTheLastSweepInTheCsv) {
    E2E_REQUIRE_IMAGE();
    const std::vector<std::string> noisy = {"--dut", "gain:-27", "--noise", "14"};
    auto with = [&](const std::string& actions) {
        auto a = noisy;
        a.insert(a.end(), {"--actions", actions});
        return a;
    };
    auto over_f = std::async(std::launch::async, start, with("draw-over,draw-over,save-csv"));
    auto fast_f = std::async(std::launch::async, start, with("fast,fast,save-csv"));
    auto empty_f = std::async(std::launch::async, start, with("abort:1"));
    const auto over = over_f.get(), fast = fast_f.get(), empty = empty_f.get();
    for (const SimRun* r : {over.get(), fast.get(), empty.get()}) {
        ASSERT_EQ(r->exit_code, 0) << r->output();
        ASSERT_FALSE(r->screen.empty()) << r->output();
    }

    const auto over_sweeps = e2e::sweeps(over->texts);
    ASSERT_EQ(over_sweeps.size(), 3u);
    for (const auto& s : over_sweeps) ASSERT_EQ(s.size(), 44u);
    for (int s = 0; s < 3; ++s) {
        std::printf("draw over: sweep %d, %.0f%% of its vertices shown\n", s + 1,
                    100 * shown_share(over->screen, empty->screen, over_sweeps[size_t(s)]));
        EXPECT_GE(shown_share(over->screen, empty->screen, over_sweeps[size_t(s)]), 0.95) << "sweep " << s + 1;
    }
    const auto fast_sweeps = e2e::sweeps(fast->texts);
    ASSERT_EQ(fast_sweeps.size(), 3u);
    EXPECT_GE(shown_share(fast->screen, empty->screen, fast_sweeps[2]), 0.95);
    for (int s = 0; s < 3; ++s)
        std::printf("fast: sweep %d, %.0f%% of its vertices shown\n", s + 1,
                    100 * shown_share(fast->screen, empty->screen, fast_sweeps[size_t(s)]));
    for (int s = 0; s < 2; ++s)
        EXPECT_LT(shown_share(fast->screen, empty->screen, fast_sweeps[size_t(s)]), 0.6)
            << "sweep " << s + 1 << " still shows after Fast";

    // The CSV is the third sweep: row for row the status lines of that sweep, and unlike the first.
    const auto csv = e2e::parse_csv(over->file("FREQ000.CSV"));
    ASSERT_EQ(csv.error, "");
    ASSERT_EQ(csv.rows.size(), 44u);
    int unlike_first = 0;
    for (size_t i = 0; i < 44; ++i) {
        const auto& row = csv.rows[i];
        EXPECT_EQ(row.frequency, over_sweeps[2][i].hz);
        EXPECT_EQ(gain_as_status(row), over_sweeps[2][i].db) << row.line;
        EXPECT_EQ(row.phase ? int(*row.phase) : 0, over_sweeps[2][i].phase) << row.line;
        unlike_first += gain_as_status(row) != over_sweeps[0][i].db;
    }
    EXPECT_GE(unlike_first, 30) << "the sweeps hardly differ: the check above proves little";
}

// A key held from the first point: that point is stored, "Aborted!" stays for 2 s, the menu comes
// back. Then a sweep drawn over, aborted at its third point.
TEST(AppFlows, AbortKeepsTheMeasuredPointsAndReturnsToTheMenu) {
    E2E_REQUIRE_IMAGE();
    SimRun run({"--actions", "abort:1,save-csv,draw-over,abort:3,save-csv"});
    ASSERT_EQ(run.exit_code, 0) << run.output();
    const auto first = e2e::parse_csv(run.file("FREQ000.CSV"));
    const auto second = e2e::parse_csv(run.file("FREQ001.CSV"));
    ASSERT_EQ(first.error, "") << run.file_names();
    ASSERT_EQ(second.error, "") << run.file_names();
    ASSERT_EQ(first.rows.size(), 1u);
    EXPECT_EQ(first.rows[0].frequency, 10);
    ASSERT_EQ(second.rows.size(), 3u);
    EXPECT_EQ(second.rows[2].frequency, 15);

    const auto sw = e2e::sweeps(run.texts);
    ASSERT_EQ(sw.size(), 2u);
    EXPECT_EQ(sw[0].size(), 1u);
    EXPECT_EQ(sw[1].size(), 3u);
    // Each abort: the last point's line, the row blanked, "Aborted!", 2 s, then the menu.
    const auto& t = run.texts;
    int from = 0;
    for (const auto& s : sw) {
        const int aborted = e2e::find_text(t, texts::ABORTED, from);
        ASSERT_GE(aborted, 2);
        EXPECT_TRUE(e2e::parse_point_status(t[size_t(aborted - 2)]).has_value());
        EXPECT_DOUBLE_EQ(t[size_t(aborted - 2)].t, s.back().t);
        EXPECT_EQ(t[size_t(aborted - 1)].color, 0u) << "the row is blanked before the message";
        const int menu = e2e::find_text(t, texts::MENU_PROMPT, aborted);
        ASSERT_GT(menu, aborted);
        EXPECT_EQ(menu, aborted + 2) << "nothing is drawn between the message and the menu but blanking";
        EXPECT_GE(t[size_t(menu)].t - t[size_t(aborted)].t, 1.999);  // the first tick may come early
        EXPECT_LT(t[size_t(menu)].t - t[size_t(aborted)].t, 2.1);
        from = menu;
    }
}

// "Save BMP" and "Save CSV" take the first free number of their own extension; after each file
// action the result stays 1 s and the menu returns.
TEST(AppFlows, BitmapAndCsvFilesAreNumberedSeparatelyAndTheMenuReturns) {
    E2E_REQUIRE_IMAGE();
    SimRun run({"--actions", "abort:1,save-bmp,save-csv,save-bmp,save-csv,save-csv"});
    ASSERT_EQ(run.exit_code, 0) << run.output();
    EXPECT_EQ(run.file_names(), "FREQ000.BMP FREQ000.CSV FREQ001.BMP FREQ001.CSV FREQ002.CSV");
    const std::vector<std::string> order = {"FREQ000.BMP", "FREQ000.CSV", "FREQ001.BMP", "FREQ001.CSV",
                                            "FREQ002.CSV"};
    const auto& t = run.texts;
    int from = e2e::find_text(t, texts::ABORTED);
    ASSERT_GE(from, 0);
    for (const auto& name : order) {
        SCOPED_TRACE(name);
        const int writing = e2e::find_text(t, e2e::message(texts::WRITING, name), from);
        ASSERT_GT(writing, from);
        const int written = writing + 1;
        ASSERT_LT(written, int(t.size()));
        EXPECT_EQ(t[size_t(written)].text, e2e::message(texts::WRITTEN, name));
        const int menu = e2e::find_text(t, texts::MENU_PROMPT, written);
        ASSERT_EQ(menu, written + 2);
        EXPECT_GE(t[size_t(menu)].t - t[size_t(written)].t, 0.999);
        EXPECT_LT(t[size_t(menu)].t - t[size_t(written)].t, 1.1);
        // The menu is whole again: its five entries follow the prompt, the first highlighted.
        ASSERT_LT(menu + 5, int(t.size()));
        EXPECT_EQ(t[size_t(menu + 1)].text, texts::MENU_FAST);
        EXPECT_EQ(t[size_t(menu + 1)].mode, 1);
        EXPECT_EQ(t[size_t(menu + 5)].text, texts::MENU_SAVE_CSV);
        from = menu;
    }
    EXPECT_EQ(run.file("FREQ001.BMP").size(), e2e::bitmap_size_on_disk());
    EXPECT_EQ(run.file("FREQ002.CSV").size(), 512u);
}

}  // namespace
