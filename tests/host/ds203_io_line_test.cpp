// Host tests of the antialiased line and its colour blend, pixel by pixel on the fake screen.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "ds203_io.h"
#include "fake_bios.h"

namespace {

using PixelMap = std::map<std::pair<int, int>, uint16_t>;

constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t FULL = 0xFFFF;  // white over black, coverage 256
// Coverage 128 gives the new colour the weight 256 - 256 / 3 = 171 of 256. A five-bit channel
// becomes 31 * 171 / 256 = 20 and the six-bit one 63 * 171 / 256 = 42.
constexpr uint16_t HALF = 0xA554;  // coverage 128
// Coverage 0 is not invisible: the weight is still 86, so the channels become 10 and 21. The
// second pixel of each pair therefore shows even when the line lies exactly on the first.
constexpr uint16_t NONE = 0x52AA;  // coverage 0

// Both ends are included, and an existing entry is overwritten, so the order of calls matters
// where ranges overlap.
void put_row(PixelMap& m, int x_from, int x_to, int y, uint16_t c) {
    for (int x = x_from; x <= x_to; ++x) m[{x, y}] = c;
}
void put_column(PixelMap& m, int x, int y_from, int y_to, uint16_t c) {
    for (int y = y_from; y <= y_to; ++y) m[{x, y}] = c;
}

// A line on whole coordinates: row 20 takes the coverage and row 21 the remainder of 0. The two
// end pixels get only half, while those between them are full.
PixelMap horizontal() {
    PixelMap m;
    put_row(m, 11, 19, 20, FULL);
    put_row(m, 10, 20, 21, NONE);
    m[{10, 20}] = HALF;
    m[{20, 20}] = HALF;
    return m;
}

// Each column has its pair one row higher than the column before, with the second pixel directly
// above the first.
PixelMap diagonal() {
    PixelMap m{{{10, 20}, HALF}, {{14, 24}, HALF}};
    for (int i = 1; i <= 3; ++i) m[{10 + i, 20 + i}] = FULL;
    for (int i = 0; i <= 4; ++i) m[{10 + i, 21 + i}] = NONE;
    return m;
}

// For a steep line the axes trade places, so the second pixel of each pair lies to the right, in
// column 36, instead of above.
PixelMap vertical() {
    PixelMap m;
    put_column(m, 35, 41, 219, FULL);
    put_column(m, 36, 40, 220, NONE);
    m[{35, 40}] = HALF;
    m[{35, 220}] = HALF;
    return m;
}

// Coverages 143, 113, 26, 38, 45, 211, 203, 53 in that order.
const std::vector<std::pair<std::pair<int, int>, uint16_t>> FRACTIONAL_PLOTS = {
    {{11, 20}, 0xAD95}, {{11, 21}, 0x9CF3}, {{14, 21}, 0x632C}, {{14, 22}, 0x6B6D},
    {{12, 20}, 0x738E}, {{12, 21}, 0xDEFB}, {{13, 21}, 0xD6DA}, {{13, 22}, 0x73AE},
};

// The eight positions all differ, so no pixel is blended twice and the map holds the same colours
// as the list of plots.
PixelMap fractional() {
    PixelMap m;
    for (const auto& [at, c] : FRACTIONAL_PLOTS) m[at] = c;
    return m;
}

// Pixels missing from expected must stay black, so a case also fixes what the line may not touch.
struct LineCase {
    const char* what;
    float x1, y1, x2, y2;
    PixelMap expected;
};

TEST(Drawline, ExamplesPixelByPixelAndNothingElseChanges) {
    // The swapped rows share their expected map with the plain ones, so the direction of drawing
    // must not matter.
    const LineCase cases[] = {
        {"horizontal", 10.0f, 20.0f, 20.0f, 20.0f, horizontal()},
        {"horizontal, ends swapped", 20.0f, 20.0f, 10.0f, 20.0f, horizontal()},
        {"45 degrees", 10.0f, 20.0f, 14.0f, 24.0f, diagonal()},
        {"45 degrees, ends swapped", 14.0f, 24.0f, 10.0f, 20.0f, diagonal()},
        {"vertical, downwards", 35.0f, 220.0f, 35.0f, 40.0f, vertical()},
        {"vertical, upwards", 35.0f, 40.0f, 35.0f, 220.0f, vertical()},
        {"zero length", 10.0f, 20.0f, 10.0f, 20.0f, {{{10, 20}, 0xDF1B}, {{10, 21}, 0x8C71}}},
        {"fractional ends", 10.5f, 20.25f, 13.75f, 21.5f, fractional()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a black screen again; blending depends on the colour already there, so
        // leftovers would change the result.
        fake::reset();
        drawline(c.x1, c.y1, c.x2, c.y2, WHITE);
        int wrong = 0;
        for (int y = 0; y < SCREEN_HEIGHT; ++y)
            for (int x = 0; x < SCREEN_WIDTH; ++x) {
                auto it = c.expected.find({x, y});
                uint16_t want = it == c.expected.end() ? 0 : it->second;
                // Every wrong pixel is counted, but only the first ten are reported.
                if (fake::pixel(x, y) != want && ++wrong <= 10)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << fake::pixel(x, y)
                                  << ", expected 0x" << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The pixels that drawline touched, in order, each as point, read, write; with the written colour.
std::vector<std::pair<std::pair<int, int>, uint16_t>> plotted() {
    std::vector<std::pair<std::pair<int, int>, uint16_t>> out;
    const auto& calls = fake::calls();
    // Each plot is a blend of three calls: select the point, read the old colour, write the new
    // one. A remainder would mean that a call is missing or extra.
    EXPECT_EQ(calls.size() % 3, 0u);
    for (size_t i = 0; i + 2 < calls.size(); i += 3) {
        EXPECT_EQ(calls[i].name, "Point_SCR");
        EXPECT_EQ(calls[i + 1].name, "LCD_GetPixl");
        EXPECT_EQ(calls[i + 2].name, "LCD_SetPixl");
        out.push_back({{static_cast<int>(calls[i].args[0]), static_cast<int>(calls[i].args[1])},
                       static_cast<uint16_t>(calls[i + 2].args[0])});
    }
    return out;
}

TEST(Drawline, FractionalEndsPlotInOrderWithTheirCoverages) {
    fake::reset();
    drawline(10.5f, 20.25f, 13.75f, 21.5f, WHITE);
    // Comparing lists also checks the order, which the screen test cannot see: both ends come
    // first, in columns 11 and 14, then the columns between them.
    EXPECT_EQ(plotted(), FRACTIONAL_PLOTS);
}

TEST(Drawline, ZeroLengthBlendsBothEndsIntoTheSamePixels) {
    fake::reset();
    drawline(10.0f, 20.0f, 10.0f, 20.0f, WHITE);
    const std::vector<std::pair<std::pair<int, int>, uint16_t>> want = {
        {{10, 20}, HALF}, {{10, 21}, NONE}, {{10, 20}, 0xDF1B}, {{10, 21}, 0x8C71}};
    EXPECT_EQ(plotted(), want);
}

TEST(Drawline, SteepLineWritesItsSecondPixelToTheRight) {
    // Steep, fractional: columns of the line's own frame are screen rows.
    fake::reset();
    drawline(100.25f, 50.0f, 101.0f, 54.0f, WHITE);
    auto p = plotted();
    // Pixels come in pairs, so the loop below can look at i + 1 for each even i.
    ASSERT_EQ(p.size() % 2, 0u);
    for (size_t i = 0; i < p.size(); i += 2) {
        // The pair stays in one screen row and moves one column to the right, the swapped form of
        // the upper neighbour of a flat line.
        EXPECT_EQ(p[i + 1].first.first, p[i].first.first + 1);
        EXPECT_EQ(p[i + 1].first.second, p[i].first.second);
    }
    // Rows 50 and 54 for the ends, then 51, 52, 53.
    std::vector<int> rows;
    for (size_t i = 0; i < p.size(); i += 2) rows.push_back(p[i].first.second);
    EXPECT_EQ(rows, (std::vector<int>{50, 54, 51, 52, 53}));
}

TEST(Drawline, EndsInNeighbouringColumnsHaveNoInnerSpan) {
    fake::reset();
    drawline(10.0f, 20.0f, 11.0f, 20.0f, WHITE);
    // Two pixels for each end and none between them. The ends are drawn even when both fall into
    // one column, so the count below is the same.
    EXPECT_EQ(plotted().size(), 4u);
    fake::reset();
    drawline(10.2f, 20.0f, 10.4f, 20.1f, WHITE);  // both round to column 10
    EXPECT_EQ(plotted().size(), 4u);
}

TEST(AdjustAlpha, WhiteOverBlack) {
    // The integer division makes neighbouring coverages share a weight: 0 and 1 both give 86, and
    // 255 already gives the full 256. Coverage 254 gives 255, which turns 31 into 30.
    const std::pair<int, uint16_t> cases[] = {{0, 0x52AA}, {1, 0x52AA}, {128, 0xA554},
                                              {254, 0xF7DE}, {255, 0xFFFF}, {256, 0xFFFF}};
    for (const auto& [coverage, colour] : cases) EXPECT_EQ(adjust_alpha(0xFFFF, 0x0000, coverage), colour) << coverage;
}

TEST(AdjustAlpha, WeightsOfTheCoverages) {
    // Coverage c blends with the weight 256 - (2 * (256 - c)) / 3. Each pair of colours is chosen
    // so that the weight one above or below would give another result.
    struct Case {
        uint16_t newcolor, oldcolor;
        int coverage;
        uint16_t result;
    } cases[] = {
        {0xA5CD, 0x4D3C, 0, 0x6556},    // weight 86, not 85
        {0x27BD, 0xA0A3, 0, 0x72EB},    // weight 86, not 87
        {0xAE24, 0xB34A, 1, 0xAC27},    // weight 86, not 85
        {0xC92A, 0xC7C3, 1, 0xC585},    // weight 86, not 87
        {0x18B6, 0x8FAF, 2, 0x6531},    // weight 87, not 86
        {0x46F2, 0x9289, 2, 0x73EC},    // weight 87, not 88
        {0xF1C2, 0xD469, 128, 0xE284},  // weight 171, not 170
        {0x521A, 0xA9E8, 254, 0x51F9},  // weight 255, not 256
        {0x624F, 0x6348, 255, 0x624F},  // weight 256, not 255
        {0x001F, 0xF800, 128, 0x5014},  // red over blue: channels stay in their bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(adjust_alpha(c.newcolor, c.oldcolor, c.coverage), c.result)
            << std::hex << c.newcolor << " over " << c.oldcolor << std::dec << " at " << c.coverage;
}

TEST(AdjustAlpha, FullCoverageAndEqualColoursAreIdentities) {
    for (uint16_t c : std::initializer_list<uint16_t>{0x0000, 0xFFFF, 0x001F, 0x07E0, 0xF800, 0x8410, 0x1234, 0xABCD, 0x65F7}) {
        EXPECT_EQ(adjust_alpha(c, 0x5A5A, 256), c);
        // The complement differs from c in every bit, so any share left to the old colour would be
        // visible.
        EXPECT_EQ(adjust_alpha(c, 0xFFFF ^ c, 256), c);
        // The two weights add up to 256, so blending a colour with itself must return it at every
        // coverage, without loss from rounding.
        for (int coverage : {0, 1, 77, 128, 255}) EXPECT_EQ(adjust_alpha(c, c, coverage), c) << coverage;
    }
}

}  // namespace
