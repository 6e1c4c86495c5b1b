// Graph geometry: the frequency, gain and phase mappings, the safe float-to-int conversion, and
// the empty graph that draw_graph_background leaves on the screen.
#include <climits>
#include <cmath>
#include <limits>

#include "main_test_support.h"

namespace {

// Checks the graph in two stages: first the functions that turn frequency, gain and phase into
// positions, then the picture that draw_graph_background makes with them. The plot spans columns
// 35 to 370 and rows 40 to 220, with row numbers growing upward. The column and row tables below
// serve both stages, so the drawn grid is held to the same positions as the mappings. Drawing is
// judged by the calls, texts, dotted lines and segments that the fakes record, and by single
// pixels.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Red sits in the low five bits of these colours: RED is 31 and DARK_RED 16 of 31.
constexpr uint16_t WHITE = 0xFFFF, RED = 0x001F, DARK_RED = 0x0010, GREEN = 0x67EC, YELLOW = 0x67FF;

// The grid columns of each decade, 1 to 9 times its start frequency.
const std::vector<std::vector<int>> DECADE_COLUMNS = {
    {35, 58, 72, 82, 89, 96, 101, 105, 109},
    {113, 136, 150, 160, 167, 173, 179, 183, 187},
    {191, 214, 228, 238, 245, 251, 257, 261, 265},
    {269, 292, 306, 316, 323, 329, 334, 339, 343},
    {347, 370, 370, 370, 370, 370, 370, 370, 370},
};

// Rows for -65 to +5 dB in steps of 5. A step is 11.25 pixels, so the rounded rows lie 11 or 12
// apart.
const std::vector<int> GAIN_ROWS = {51, 63, 74, 85, 96, 108, 119, 130, 141, 153, 164, 175, 186, 198, 209};

TEST(GraphGeometry, FrequencyAxisAnchors) {
    EXPECT_FLOAT_EQ(getxf(10), 35.0f);
    // The axis is logarithmic. 1000 Hz is 2 of the 4.301 decades between 10 Hz and 200 kHz, so x =
    // 35 + 335 * 2 / 4.301 = 190.78, which rounds to 191.
    EXPECT_NEAR(getxf(1000), 190.78f, 0.005f);
    EXPECT_EQ(getx(1000), 191);
    EXPECT_NEAR(getxf(200000), 370.0f, 1e-4f);
    EXPECT_EQ(getx(200000), 370);
}

TEST(GraphGeometry, GridColumnsOfEveryDecade) {
    int freq = 10;
    for (const auto& columns : DECADE_COLUMNS) {
        // In the last decade the multiples from 2 upward reach 200 kHz or pass it, so they all
        // land on the right edge at 370.
        for (int m = 1; m <= 9; ++m)
            EXPECT_EQ(getx(m * freq), columns[static_cast<size_t>(m - 1)]) << m * freq << " Hz";
        freq *= 10;
    }
}

TEST(GraphGeometry, FrequenciesOutsideTheAxisAreClamped) {
    struct Case {
        int freq;
        float x;
    };
    // Includes 0, whose logarithm is not finite, and 200001, the first frequency beyond the right
    // end.
    for (Case c : {Case{1, 35.0f}, Case{9, 35.0f}, Case{0, 35.0f}, Case{200001, 370.0f}, Case{250000, 370.0f},
                   Case{INT_MAX, 370.0f}}) {
        // Compared exactly, because a clamped frequency must give the edge itself and not a
        // rounded logarithm.
        EXPECT_EQ(getxf(c.freq), c.x) << c.freq;
        EXPECT_EQ(getx(c.freq), static_cast<int>(c.x)) << c.freq;
    }
}

TEST(GraphGeometry, GainMapping) {
    struct Case {
        float db, yf;
        int y;
    };
    // One dB is 2.25 pixels: y = 40 + (dB + 70) * 2.25, limited to 40 and 220. -20 dB gives 152.5,
    // and the integer form rounds this half up to 153. Infinite gains end at the limits like other
    // values out of range.
    for (Case c : {Case{0.0f, 197.5f, 198}, Case{-70.0f, 40.0f, 40}, Case{10.0f, 220.0f, 220},
                   Case{-100.0f, 40.0f, 40}, Case{-INF, 40.0f, 40}, Case{20.0f, 220.0f, 220}, Case{INF, 220.0f, 220},
                   Case{-20.0f, 152.5f, 153}, Case{-65.0f, 51.25f, 51}}) {
        EXPECT_EQ(getyf(c.db), c.yf) << c.db;
        EXPECT_EQ(gety(c.db), c.y) << c.db;
    }
    for (int i = 0; i < 15; ++i) EXPECT_EQ(gety(static_cast<float>(-65 + 5 * i)), GAIN_ROWS[static_cast<size_t>(i)]);
}

TEST(GraphGeometry, PhaseMapping) {
    struct Case {
        float phase, yf;
        int y;
    };
    // Half a pixel per degree around row 130, so -172 degrees gives 130 - 86 = 44. Beyond 180
    // degrees either way the position stays at the edge.
    for (Case c : {Case{-90.0f, 85.0f, 85}, Case{0.0f, 130.0f, 130}, Case{90.0f, 175.0f, 175},
                   Case{-180.0f, 40.0f, 40}, Case{180.0f, 220.0f, 220}, Case{-172.0f, 44.0f, 44},
                   Case{-200.0f, 40.0f, 40}, Case{250.0f, 220.0f, 220}}) {
        EXPECT_EQ(getyf_phase(c.phase), c.yf) << c.phase;
        EXPECT_EQ(gety_phase(c.phase), c.y) << c.phase;
    }
}

// A NaN passes both clamping tests; its integer position is defined (0) rather than left to the
// conversion, which C++ does not define for NaN.
TEST(GraphGeometry, NanPassesTheClampAndConvertsSafely) {
    EXPECT_TRUE(std::isnan(getyf_phase(NaN)));
    EXPECT_TRUE(std::isnan(getyf(NaN)));
    // Row 0 lies outside the plot, which starts at row 40.
    EXPECT_EQ(gety_phase(NaN), 0);
    EXPECT_EQ(gety(NaN), 0);
}

TEST(GraphGeometry, TruncationToIntIsDefinedForEveryFloat) {
    struct Case {
        float v;
        int i;
    };
    // Fractions are cut towards zero, so -1.9 gives -1. 2147483520 is the largest float below the
    // upper limit of int; the next one, 2147483648, no longer fits and saturates. The lower limit
    // fits exactly.
    for (Case c : {Case{1.9f, 1}, Case{-1.9f, -1}, Case{-0.5f, 0}, Case{97.5f, 97}, Case{NaN, 0},
                   Case{INF, INT_MAX}, Case{-INF, INT_MIN}, Case{1e10f, INT_MAX}, Case{-1e10f, INT_MIN},
                   Case{2147483520.0f, 2147483520}, Case{2147483648.0f, INT_MAX},
                   Case{-2147483648.0f, INT_MIN}}) {
        EXPECT_EQ(trunc_to_int(c.v), c.i) << c.v;
    }
}

class GraphBackground : public MainUnit {
protected:
    void SetUp() override {
        MainUnit::SetUp();
        fake::fill_screen(0x1234);  // leftovers of an earlier sweep
        // The drawing is done once here, after the old picture is in place; most tests below only
        // inspect the result.
        draw_graph_background();
    }

    // Finds a text by its exact position and gives nullptr if there is none. The pointer leads
    // into the fake's list, so it must not be used after more drawing or a reset.
    static const fake::Text* text_at(int x, int y) {
        for (const auto& t : fake::texts())
            if (t.x == x && t.y == y) return &t;
        return nullptr;
    }
};

TEST_F(GraphBackground, ClearsTheScreenFirst) {
    ASSERT_FALSE(fake::calls().empty());
    EXPECT_EQ(fake::calls().front().name, "Clear_Screen");
    EXPECT_EQ(fake::calls().front().args, std::vector<uint32_t>{0});
    EXPECT_EQ(fake::calls_named("Clear_Screen").size(), 1u);
    // Column 200 and row 100 lie between grid lines, so nothing but the clearing can have changed
    // this pixel.
    EXPECT_EQ(fake::pixel(200, 100), 0);  // an old pixel inside the plot is gone
}

TEST_F(GraphBackground, FrequencyGridColumns) {
    std::vector<fake::Dots> expected;
    int freq = 10;
    for (const auto& columns : DECADE_COLUMNS) {
        for (int x : columns) expected.push_back({true, x, 40, 220, DARK_RED});
        // Starts two pixels below the plot, which leaves a tick under the frame. It must follow
        // the minor lines, or the dark red of the same column would cover it.
        expected.push_back({true, columns[0], 38, 220, RED});  // the decade line, over its minor line
        freq *= 10;
    }
    std::vector<fake::Dots> columns;
    for (const auto& d : fake::dots())
        if (d.vertical) columns.push_back(d);
    // Five decades of ten lines each, 50 in all; the repeated lines at column 370 count too.
    ASSERT_EQ(columns.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(columns[i].at, expected[i].at) << i;
        EXPECT_EQ(columns[i].from, expected[i].from) << i;
        EXPECT_EQ(columns[i].to, expected[i].to) << i;
        EXPECT_EQ(columns[i].color, expected[i].color) << i;
    }
}

TEST_F(GraphBackground, GainGridRows) {
    std::vector<fake::Dots> rows;
    for (const auto& d : fake::dots())
        if (!d.vertical) rows.push_back(d);
    ASSERT_EQ(rows.size(), GAIN_ROWS.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        int db = -65 + 5 * static_cast<int>(i);
        EXPECT_EQ(rows[i].at, GAIN_ROWS[i]) << db;
        EXPECT_EQ(rows[i].from, 35);
        EXPECT_EQ(rows[i].to, 370);
        // The remainder test also works below zero: -65 % 10 is -5 and so dark, while -60 % 10 is
        // 0 and so red.
        EXPECT_EQ(rows[i].color, db % 10 == 0 ? RED : DARK_RED) << db;
        EXPECT_NE(rows[i].at, 40);  // -70 dB and +10 dB are the frame itself
        EXPECT_NE(rows[i].at, 220);
    }
}

TEST_F(GraphBackground, TitleAndLabelsAtTheirPositions) {
    struct Label {
        int x, y;
        uint16_t color;
        const char* text;
    };
    // Frequency labels start 12 pixels left of their decade column, half the width of three
    // characters: 113 - 12 = 101. Gain and phase labels start 7 pixels below their row: -60 dB is
    // at row 63, so its label is at 56.
    const Label labels[] = {
        {80, 221, WHITE, "Frequency response for DSO Quad"},
        {23, 24, WHITE, "10"}, {101, 24, WHITE, "100"}, {179, 24, WHITE, " 1k"},
        {257, 24, WHITE, "10k"}, {335, 24, WHITE, "100k"}, {370, 24, WHITE, "Hz"},
        {0, 56, GREEN, "-60"}, {0, 78, GREEN, "-50"}, {0, 101, GREEN, "-40"}, {0, 123, GREEN, "-30"},
        {0, 146, GREEN, "-20"}, {0, 168, GREEN, "-10"}, {0, 191, GREEN, "  0"}, {0, 213, GREEN, " dB"},
        {374, 78, YELLOW, "-90"}, {374, 123, YELLOW, "0"}, {374, 168, YELLOW, "90"}, {374, 213, YELLOW, "Deg"},
    };
    // Equal counts together with the search by position rule out extra texts as well as absent
    // ones.
    EXPECT_EQ(fake::texts().size(), std::size(labels));
    for (const auto& l : labels) {
        const fake::Text* t = text_at(l.x, l.y);
        ASSERT_NE(t, nullptr) << l.text;
        EXPECT_EQ(t->text, l.text);
        EXPECT_EQ(t->color, l.color) << l.text;
        EXPECT_EQ(t->mode, 0) << l.text;
    }
}

TEST_F(GraphBackground, WhiteFrameDrawnLastOverTheGrid) {
    const auto& s = fake::segments();
    ASSERT_EQ(s.size(), 4u);
    // Top, bottom, left and right edge, in drawing order.
    const float frame[4][4] = {{35, 220, 370, 220}, {35, 40, 370, 40}, {35, 220, 35, 40}, {370, 220, 370, 40}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s[i].x1, frame[i][0]);
        EXPECT_EQ(s[i].y1, frame[i][1]);
        EXPECT_EQ(s[i].x2, frame[i][2]);
        EXPECT_EQ(s[i].y2, frame[i][3]);
        EXPECT_EQ(s[i].color, WHITE);
    }
    const auto& ev = fake::events();
    // The size of the list stands for no line found yet, so that only the first line is noted,
    // while last_dots moves on to the last dotted one.
    size_t last_dots = 0, first_line = ev.size();
    for (size_t i = 0; i < ev.size(); ++i) {
        if (ev[i] == "vdots" || ev[i] == "hdots") last_dots = i;
        if (ev[i] == "line" && first_line == ev.size()) first_line = i;
    }
    EXPECT_LT(last_dots, first_line);
}

TEST_F(GraphBackground, GridPixelsOnTheScreen) {
    // Several of these points lie under the white frame. They still show the grid because the fake
    // keeps the frame's lines as segments and does not paint them.
    EXPECT_EQ(fake::pixel(113, 38), RED);       // the tick of the 100 Hz decade under the frame
    EXPECT_EQ(fake::pixel(113, 39), 0);         // dotted: every second pixel
    EXPECT_EQ(fake::pixel(113, 220), RED);
    EXPECT_EQ(fake::pixel(35, 38), RED);        // the 10 Hz tick under the left frame edge
    EXPECT_EQ(fake::pixel(136, 40), DARK_RED);  // 200 Hz
    EXPECT_EQ(fake::pixel(136, 38), 0);         // minor lines have no tick
    EXPECT_EQ(fake::pixel(35, 198), RED);       // the 0 dB row
    // The row starts at column 35 and sets every second pixel, so 37 is its second dot.
    EXPECT_EQ(fake::pixel(37, 209), DARK_RED);  // the +5 dB row
}

TEST_F(GraphBackground, DrawingAgainGivesTheSamePicture) {
    std::vector<uint16_t> first;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) first.push_back(fake::pixel(x, y));
    // The added pixels stand in a row that is no grid row, so only the clearing of the second
    // drawing can remove them.
    for (int x = 40; x < 360; ++x) fake::set_pixel(x, 150, GREEN);  // a curve of the last sweep
    draw_graph_background();
    size_t i = 0, differing = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) differing += fake::pixel(x, y) != first[i++];
    EXPECT_EQ(differing, 0u);
}

}  // namespace
