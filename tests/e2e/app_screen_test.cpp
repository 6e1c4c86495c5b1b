// The screen on the simulated instrument: the empty graph (title, grid, labels, frame) at its
// fixed positions, and the status row's texts in the order and at the moments they appear. The
// texts are written out here on purpose: they pin what the user reads, while the other tests find
// them through the firmware's screen_texts.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "app_texts.h"
#include "sim_run.h"

namespace {

struct Label {
    int x, y;
    unsigned color;
    const char* text;
};
const Label LABELS[] = {
    {80, 221, 0xFFFF, "Frequency response for DSO Quad"},
    {23, 24, 0xFFFF, "10"}, {101, 24, 0xFFFF, "100"}, {179, 24, 0xFFFF, " 1k"},
    {257, 24, 0xFFFF, "10k"}, {335, 24, 0xFFFF, "100k"},
    {0, 56, 0x67EC, "-60"}, {0, 78, 0x67EC, "-50"}, {0, 101, 0x67EC, "-40"}, {0, 123, 0x67EC, "-30"},
    {0, 146, 0x67EC, "-20"}, {0, 168, 0x67EC, "-10"}, {0, 191, 0x67EC, "  0"},
    {374, 78, 0x67FF, "-90"}, {374, 123, 0x67FF, "0"}, {374, 168, 0x67FF, "90"},
    {0, 213, 0x67EC, " dB"}, {374, 213, 0x67FF, "Deg"}, {370, 24, 0xFFFF, "Hz"},
};

const int DECADE_X[] = {113, 191, 269, 347};  // 10 Hz's line is the frame's left edge
const int MINOR_X[] = {58,  72,  82,  89,  96,  101, 105, 109, 136, 150, 160, 167, 173, 179, 183, 187,
                       214, 228, 238, 245, 251, 257, 261, 265, 292, 306, 316, 323, 329, 334, 339, 343};
struct GainLine {
    int y;
    unsigned color;
};
const GainLine GAIN_Y[] = {{51, 0x0010},  {63, 0x001F},  {74, 0x0010},  {85, 0x001F},  {96, 0x0010},
                           {108, 0x001F}, {119, 0x0010}, {130, 0x001F}, {141, 0x0010}, {153, 0x001F},
                           {164, 0x0010}, {175, 0x001F}, {186, 0x0010}, {198, 0x001F}, {209, 0x0010}};

bool on_gain_line(int y) {
    return std::any_of(std::begin(GAIN_Y), std::end(GAIN_Y), [y](const GainLine& g) { return g.y == y; });
}
bool on_vertical_line(int x) {
    return std::find(std::begin(DECADE_X), std::end(DECADE_X), x) != std::end(DECADE_X) ||
           std::find(std::begin(MINOR_X), std::end(MINOR_X), x) != std::end(MINOR_X);
}

// A key held from the first point: that point draws nothing (it has no previous point), so the
// screen at the end is the empty graph with the menu on the status row.
class AppScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (e2e::missing_image().empty()) run_ = new e2e::SimRun({"--actions", "abort:1,save-csv"});
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    void SetUp() override {
        E2E_REQUIRE_IMAGE();
        ASSERT_EQ(run_->exit_code, 0) << run_->output();
        ASSERT_EQ(run_->screen.width, 400) << run_->output();
    }
    static uint16_t px(int x, int y) { return run_->screen.word_at_screen(x, y); }
    static e2e::SimRun* run_;
};
e2e::SimRun* AppScreen::run_ = nullptr;

TEST_F(AppScreen, TitleAndLabelsAreDrawnAtTheirPositionsInTheirColours) {
    const auto& t = run_->texts;
    ASSERT_GE(t.size(), std::size(LABELS));
    for (size_t i = 0; i < std::size(LABELS); ++i) {
        const Label& l = LABELS[i];
        SCOPED_TRACE(l.text);
        EXPECT_EQ(t[i].text, l.text);
        EXPECT_EQ(t[i].x, l.x);
        EXPECT_EQ(t[i].y, l.y);
        EXPECT_EQ(t[i].color, l.color);
        EXPECT_EQ(t[i].mode, 0);
        // On the screen: the cells hold the label's colour on black and nothing else (the title's
        // lowest row lies under the frame's top edge and is left out).
        int ink = 0, other = 0;
        const int width = 8 * int(std::string(l.text).size());
        for (int y = l.y + (l.y == 221 ? 1 : 0); y < l.y + 14; ++y)
            for (int x = l.x; x < l.x + width && x < 400; ++x) {
                const uint16_t w = px(x, y);
                ink += w == l.color;
                other += w != l.color && w != 0;
            }
        EXPECT_GT(ink, 10);
        EXPECT_EQ(other, 0);
    }
}

TEST_F(AppScreen, GridLinesAreDottedAtTheirPositions) {
    int wrong = 0;
    auto expect = [&](int x, int y, uint16_t want) {
        if (px(x, y) != want && ++wrong <= 20)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << px(x, y) << ", not 0x" << want;
    };
    // Vertical lines: a dot on every even row, decade lines from y 38 (a tick under the frame),
    // the others from 40. Rows of the gain lines and of the frame are checked below.
    for (int x : DECADE_X) {
        expect(x, 38, 0x001F);
        expect(x, 39, 0x0000);
    }
    expect(35, 38, 0x001F);
    for (int y = 42; y <= 218; ++y) {
        if (on_gain_line(y)) continue;
        for (int x : DECADE_X) expect(x, y, y % 2 == 0 ? 0x001F : 0x0000);
        for (int x : MINOR_X) expect(x, y, y % 2 == 0 ? 0x0010 : 0x0000);
    }
    // Gain lines: a dot on every odd column from 35, drawn over the vertical lines.
    for (const auto& g : GAIN_Y)
        for (int x = 37; x <= 369; ++x) {
            if (x % 2 == 1) expect(x, g.y, uint16_t(g.color));
            else if (!on_vertical_line(x)) expect(x, g.y, 0x0000);
        }
    // Nothing else inside the frame: a row between lines, away from every column, is black.
    for (int x = 37; x <= 369; ++x)
        if (!on_vertical_line(x)) expect(x, 47, 0x0000);
    // No gain line at -70 or +10 dB other than the frame, none below it.
    for (int x = 37; x <= 369; x += 2) expect(x, 39, 0x0000);
    EXPECT_EQ(wrong, 0);
}

TEST_F(AppScreen, FrameIsSolidWhite) {
    int wrong = 0;
    for (int y = 41; y <= 219; ++y) {
        wrong += px(35, y) != 0xFFFF;
        wrong += px(370, y) != 0xFFFF;
    }
    for (int x = 37; x <= 369; ++x) {
        wrong += px(x, 40) != 0xFFFF;
        wrong += px(x, 220) != 0xFFFF;
    }
    EXPECT_EQ(wrong, 0);
}

// The status row as a user sees it: each message in its turn, blanked first where the firmware
// blanks it, and the waits between them.
TEST_F(AppScreen, StatusRowTextsAppearInOrderAndAtTheirMoments) {
    const auto& t = run_->texts;
    // The menu redraws itself at each step of the selection: one entry per run of redraws.
    std::vector<std::string> row;
    for (const auto& s : e2e::status_row(t))
        if (row.empty() || row.back() != s.text) row.push_back(s.text);
    ASSERT_EQ(row.size(), 7u) << ::testing::PrintToString(row);
    EXPECT_EQ(row[0], "Measuring... hold key to abort...   ");
    EXPECT_TRUE(e2e::parse_point_status(e2e::status_row(t)[1])) << row[1];
    EXPECT_EQ(row[2], "Aborted!");
    EXPECT_EQ(row[3], "Menu:");
    EXPECT_EQ(row[4], "Writing FREQ000.CSV...");
    EXPECT_EQ(row[5], "FREQ000.CSV written!    ");
    EXPECT_EQ(row[6], "Menu:");

    const std::string blank(54, ' ');
    auto blanked_before = [&](int i) {
        return i > 0 && t[size_t(i - 1)].text == blank && t[size_t(i - 1)].color == 0 && t[size_t(i - 1)].x == 0 &&
               t[size_t(i - 1)].y == 0;
    };
    const int measuring = e2e::find_text(t, e2e::MEASURING);
    const int writing = e2e::find_text(t, "Writing FREQ000.CSV...");
    ASSERT_GT(measuring, 0);
    ASSERT_GT(writing, measuring);
    EXPECT_TRUE(blanked_before(measuring));
    EXPECT_TRUE(blanked_before(e2e::find_text(t, "Aborted!")));
    EXPECT_TRUE(blanked_before(writing));
    EXPECT_TRUE(blanked_before(e2e::find_text(t, "Menu:")));
    EXPECT_FALSE(blanked_before(writing + 1)) << "the result overwrites the Writing line";
    // One second after the graph is drawn the sweep starts; the menu entries follow the prompt.
    const int hz_label = int(std::size(LABELS)) - 1;
    EXPECT_GE(t[size_t(measuring)].t - t[size_t(hz_label)].t, 0.999);
    EXPECT_LT(t[size_t(measuring)].t - t[size_t(hz_label)].t, 1.1);
    const int menu = e2e::find_text(t, "Menu:");
    const struct {
        int x;
        const char* text;
        int mode;
    } items[] = {{56, "Fast", 1}, {104, "Slow", 0}, {152, "Draw over", 0}, {240, "Save BMP", 0}, {320, "Save CSV", 0}};
    for (int i = 0; i < 5; ++i) {
        const auto& item = t[size_t(menu + 1 + i)];
        EXPECT_EQ(item.text, items[i].text);
        EXPECT_EQ(item.x, items[i].x);
        EXPECT_EQ(item.y, 0);
        EXPECT_EQ(item.mode, items[i].mode);
    }
    // The point's line carries what the CSV stores for it.
    const auto csv = e2e::parse_csv(run_->file("FREQ000.CSV"));
    ASSERT_EQ(csv.rows.size(), 1u);
    const auto point = e2e::parse_point_status(e2e::status_row(t)[1]);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->hz, csv.rows[0].frequency);
    EXPECT_NEAR(std::stod(point->db), csv.rows[0].db, 0.01);
    // analyzer shows the millivolts of input A, the extended image the reference it measured by.
    if (point->mv) {
        EXPECT_NEAR(*point->mv, 930, 5) << "a 1 kHz low-pass passes 10 Hz whole";
    } else {
        EXPECT_EQ(point->reference, "B/A") << "channel B probes the circuit's input";
    }
}

}  // namespace

namespace {

// Where the firmware puts a point: x from the frequency, y from the gain or the phase.
double graph_x(int hz) { return (std::log10(double(hz)) - 1.0) * 77.88831 + 35.0; }
double gain_y(double db) { return (db + 70.0) * 2.25 + 40.0; }
double phase_y(double deg) { return (deg + 180.0) * 0.5 + 40.0; }

// Share of the points whose 3 x 3 block on `screen` differs from the empty graph.
double drawn_share(const e2e::Image& screen, const e2e::Image& empty, const std::vector<std::pair<double, double>>& points) {
    int drawn = 0;
    for (const auto& [x, y] : points) {
        const int cx = int(std::lround(x)), cy = int(std::lround(y));
        bool differs = false;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                differs |= screen.word_at_screen(cx + dx, cy + dy) != empty.word_at_screen(cx + dx, cy + dy);
        drawn += differs;
    }
    return points.empty() ? 0.0 : double(drawn) / double(points.size());
}

// The curves on the screen pass through the points that the CSV stores; the same points moved
// 20 pixels up mostly miss them, so the check can tell.
TEST(AppScreenCurves, GainAndPhaseCurvesPassThroughTheStoredPoints) {
    E2E_REQUIRE_IMAGE();
    auto sweep_f = std::async(std::launch::async, [] {
        return std::make_unique<e2e::SimRun>(std::vector<std::string>{"--dut", "bandpass:1000:2", "--actions", "save-csv"}, false);
    });
    auto empty_f = std::async(std::launch::async, [] {
        return std::make_unique<e2e::SimRun>(std::vector<std::string>{"--actions", "abort:1"}, false);
    });
    const auto sweep = sweep_f.get(), empty = empty_f.get();
    ASSERT_EQ(sweep->exit_code, 0) << sweep->output();
    ASSERT_EQ(empty->exit_code, 0) << empty->output();
    const auto csv = e2e::parse_csv(sweep->file("FREQ000.CSV"));
    ASSERT_EQ(csv.rows.size(), 44u);
    std::vector<std::pair<double, double>> gain, phase, moved;
    for (const auto& row : csv.rows) {
        const double x = graph_x(row.frequency);
        if (x < 37 || x > 368) continue;  // on the frame
        const double g = gain_y(row.db);
        if (g > 42 && g < 218) {
            gain.emplace_back(x, g);
            moved.emplace_back(x, g + 20);
        }
        if (row.phase) phase.emplace_back(x, phase_y(*row.phase));
    }
    ASSERT_GT(gain.size(), 30u);
    ASSERT_GT(phase.size(), 30u);
    EXPECT_EQ(drawn_share(sweep->screen, empty->screen, gain), 1.0);
    EXPECT_EQ(drawn_share(sweep->screen, empty->screen, phase), 1.0);
    const double missed = drawn_share(sweep->screen, empty->screen, moved);
    std::printf("points moved 20 pixels up: %.0f%% on a curve\n", 100 * missed);
    EXPECT_LT(missed, 0.3);
}

}  // namespace
