// Host tests of the text path, the key-driven menu, the dotted lines and the millisecond wait.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ds203_io.h"
#include "fake_bios.h"
#include "fake_tick.h"

namespace {

// Runs the display, key and delay routines against fakes that record BIOS calls, drawn texts and
// elapsed milliseconds, then compares those records with expected ones. SetUp clears both fakes
// before a test, and tests that loop over cases clear them again for each case, because the
// records pile up. Menu tests first script the words that the key reads return and limit the
// number of reads, then call show_menu and judge it by its result, its texts and the time spent.
// The dotted-line tests share one table of ranges and compare point and colour calls in order.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_tick();
    }
};

// Keeps the key reads and the drawn texts in their common order, so that a test can tell whether a
// redraw came before or after a read. Get calls with another argument are dropped.
std::vector<fake::Call> key_reads_and_texts() {
    std::vector<fake::Call> out;
    for (const auto& c : fake::calls())
        if (c.name == "Display_Str" || (c.name == "Get" && c.args == std::vector<uint32_t>{GET_KEYS}))
            out.push_back(c);
    return out;
}

// lcd_printf

TEST_F(ScreenTest, LcdPrintfShowsUpTo54CharactersAndReturnsTheFullLength) {
    const std::string s54(54, 'a');
    // The 55th character differs from the rest, so a cut at the wrong end or one place late shows
    // up in the compared text.
    const std::string s55 = std::string(54, 'b') + "c";
    const std::string s71(71, ' ');
    struct Case {
        const char* what;
        std::string arg;
        std::string shown;
        int length;
    } cases[] = {
        {"short", "ab", "ab", 2},
        {"empty", "", "", 0},
        {"exactly 54", s54, s54, 54},
        {"55 is cut", s55, std::string(54, 'b'), 55},
        {"the menu's blanking row", s71, std::string(54, ' '), 71},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a reset the texts of earlier cases would still be counted, and the check for
        // exactly one Display_Str would fail from the second case on.
        fake::reset();
        // The result is the length before the cut, as with snprintf: the 55-character case returns
        // 55 although 54 characters reach the screen.
        EXPECT_EQ(lcd_printf(17, 230, 0x07E0, 1, "%s", c.arg.c_str()), c.length);
        auto shown = fake::calls_named("Display_Str");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].args, (std::vector<uint32_t>{17, 230, 0x07E0, 1}));
        EXPECT_EQ(shown[0].text, c.shown);
    }
}

TEST_F(ScreenTest, LcdPrintfFormatsItsArguments) {
    // The 20 characters are " 1000" (5), " Hz " (4), "-3.07" (5), " dB " (4) and "ok" (2).
    EXPECT_EQ(lcd_printf(0, 0, 0xFFFF, 0, "%5d Hz %d.%02d dB %s", 1000, -3, 7, "ok"), 20);
    ASSERT_EQ(fake::texts().size(), 1u);
    EXPECT_EQ(fake::texts()[0].text, " 1000 Hz -3.07 dB ok");
}

// show_menu

constexpr uint16_t held(uint16_t bits) { return static_cast<uint16_t>(KEYS_IDLE ^ bits); }
constexpr uint16_t OTHER_KEY = 0x0001;  // a key outside the menu's three bits
constexpr uint16_t OTHER_KEY2 = 0x0100;

// A press and its release, as the key reads see them.
std::vector<uint16_t> presses(std::initializer_list<uint16_t> keys) {
    // The list starts with an idle word, so the menu must keep polling until a key shows. One key
    // thus gives three words: idle, held, idle. The idle word after a key is the release that ends
    // its pass.
    std::vector<uint16_t> words{KEYS_IDLE};
    for (uint16_t k : keys) {
        words.push_back(held(k));
        words.push_back(KEYS_IDLE);
    }
    return words;
}

// Five items, numbered 0 to 4 in the result. The nullptr ends the variable argument list and has
// to stay last.
int program_menu() { return show_menu(0, 0, 0xFFFF, "Menu:", "Fast", "Slow", "Draw over", "Save BMP", "Save CSV", nullptr); }

// The menu blanks its row with more spaces than lcd_printf shows, so 54 of them arrive. The pass
// counting below relies on this exact text as the mark of a new pass.
const std::string BLANK_ROW(54, ' ');

// The highlighted item of every pass (-1 when none is), read from the texts that the menu drew.
std::vector<int> highlighted_per_pass() {
    std::vector<int> passes;
    // Starts at -1 so that the first text after the prompt becomes item 0.
    int item = -1;
    for (const auto& t : fake::texts()) {
        if (t.text == BLANK_ROW) {
            // A blank row opens a pass. Its entry stays -1 unless a text with mode 1 follows
            // before the next blank row.
            passes.push_back(-1);
            item = -1;
        } else if (t.text != "Menu:" && !passes.empty()) {
            // Items are counted by drawing order, not by their text. The prompt is skipped above,
            // and texts before the first blank row belong to no pass.
            ++item;
            if (t.mode == 1) passes.back() = item;
        }
    }
    return passes;
}

// The cases with several bits fix the priority: a left move that is possible comes first, then a
// possible right move, then choose. At item 1 with all three bits held, left wins and gives item
// 0; at item 0, left with right goes right, as left has nowhere to go. A move blocked at either
// end still costs a redraw, hence the repeated 0 or 4 in the highlighted lists.
TEST_F(ScreenTest, MenuMovesWithinItsBoundsAndReturnsTheChosenItem) {
    struct Case {
        const char* what;
        std::vector<uint16_t> keys;
        int chosen;
        std::vector<int> highlighted;
    } cases[] = {
        {"choose at once", presses({KEY_CHOOSE}), 0, {0}},
        {"right, choose", presses({KEY_RIGHT, KEY_CHOOSE}), 1, {0, 1}},
        {"to the last item", presses({KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_CHOOSE}), 4,
         {0, 1, 2, 3, 4}},
        {"right beyond the last item",
         presses({KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_CHOOSE}), 4,
         {0, 1, 2, 3, 4, 4, 4}},
        {"left at the first item", presses({KEY_LEFT, KEY_CHOOSE}), 0, {0, 0}},
        {"right, right, left", presses({KEY_RIGHT, KEY_RIGHT, KEY_LEFT, KEY_CHOOSE}), 1, {0, 1, 2, 1}},
        {"left and right: right at the first item, then left",
         presses({KEY_LEFT | KEY_RIGHT, KEY_RIGHT, KEY_LEFT | KEY_RIGHT, KEY_CHOOSE}), 1, {0, 1, 2, 1}},
        {"left before choose", presses({KEY_RIGHT, KEY_RIGHT, KEY_LEFT | KEY_CHOOSE, KEY_CHOOSE}), 1,
         {0, 1, 2, 1}},
        {"right before choose", presses({KEY_RIGHT | KEY_CHOOSE, KEY_CHOOSE}), 1, {0, 1}},
        {"left and choose at the first item", presses({KEY_LEFT | KEY_CHOOSE}), 0, {0}},
        {"right and choose at the last item",
         presses({KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT | KEY_CHOOSE}), 4, {0, 1, 2, 3, 4}},
        {"all three bits", presses({KEY_RIGHT, KEY_LEFT | KEY_RIGHT | KEY_CHOOSE, KEY_CHOOSE}), 0, {0, 1, 0}},
        {"keys outside the three bits are ignored",
         {KEYS_IDLE, held(OTHER_KEY), held(OTHER_KEY2), held(OTHER_KEY), held(KEY_RIGHT), KEYS_IDLE,
          held(OTHER_KEY | OTHER_KEY2), KEYS_IDLE, held(KEY_CHOOSE), KEYS_IDLE},
         1, {0, 1}},
        {"an outside key with a menu key", presses({KEY_RIGHT | OTHER_KEY, KEY_CHOOSE | OTHER_KEY2}), 1, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        // The time check below covers one case alone, so the tick count has to start from zero
        // again.
        fake::reset_tick();
        fake::script_keys(c.keys);
        // Set above the length of the longest script, so the limit does not get in the way of a
        // menu that ends as expected.
        fake::limit_key_reads(1000);
        EXPECT_EQ(program_menu(), c.chosen);
        EXPECT_EQ(highlighted_per_pass(), c.highlighted);
        // Two 100 ms pauses per pass.
        EXPECT_EQ(fake::elapsed_ms(), 200u * c.highlighted.size());
    }
}

TEST_F(ScreenTest, MenuDrawsTheRowAtThePositionsOfItsTexts) {
    fake::script_keys(presses({KEY_RIGHT, KEY_CHOOSE}));
    fake::limit_key_reads(100);
    ASSERT_EQ(program_menu(), 1);
    const auto& t = fake::texts();
    // Two passes of seven texts: the blank row, the prompt and five items.
    ASSERT_EQ(t.size(), 14u);
    // A character cell is 8 pixels wide and a gap is two cells. "Menu:" ends at 40, so "Fast"
    // starts at 40 + 16 = 56; "Fast" takes 4 + 2 cells, so "Slow" starts at 56 + 48 = 104.
    struct Expected {
        int x;
        uint16_t color;
        std::string text;
    } row[] = {
        {0, 0, BLANK_ROW},        {0, 0xFFFF, "Menu:"},       {56, 0xFFFF, "Fast"},
        {104, 0xFFFF, "Slow"},    {152, 0xFFFF, "Draw over"}, {240, 0xFFFF, "Save BMP"},
        {320, 0xFFFF, "Save CSV"},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " text " << i);
            // The texts of both passes lie in one list, so item i of the second pass is at 7 + i.
            const auto& got = t[static_cast<size_t>(pass * 7 + i)];
            EXPECT_EQ(got.x, row[i].x);
            EXPECT_EQ(got.y, 0);
            EXPECT_EQ(got.color, row[i].color);
            EXPECT_EQ(got.text, row[i].text);
            // Only the current item (item 0, then item 1) is highlighted.
            EXPECT_EQ(got.mode, i - 2 == pass ? 1 : 0);
        }
    }
}

TEST_F(ScreenTest, MenuBlanksFromTheLeftEdgeAndDrawsPromptAndItemsUnformatted) {
    fake::script_keys(presses({KEY_CHOOSE}));
    fake::limit_key_reads(100);
    // The percent signs would be taken as conversions if the prompt or an item were passed as the
    // format itself; they have to come out unchanged.
    EXPECT_EQ(show_menu(24, 120, 0x07E0, "50%d", "a%s", "%", nullptr), 0);
    const auto& t = fake::texts();
    ASSERT_EQ(t.size(), 4u);
    // The blanking ignores the given x of 24 and starts at 0, in colour 0, while it keeps the
    // given y.
    EXPECT_EQ(t[0].x, 0);
    EXPECT_EQ(t[0].y, 120);
    EXPECT_EQ(t[0].color, 0);
    EXPECT_EQ(t[0].mode, 0);
    EXPECT_EQ(t[0].text, BLANK_ROW);
    // prompt at x0; first item two cells after the prompt, the next two cells after that.
    EXPECT_EQ(t[1].x, 24);
    EXPECT_EQ(t[1].text, "50%d");
    EXPECT_EQ(t[2].x, 24 + 16 + 4 * 8);
    EXPECT_EQ(t[2].text, "a%s");
    // The first item starts at 72, and its three characters plus the gap of two take 40 pixels, so
    // the second starts at 112.
    EXPECT_EQ(t[3].x, 24 + 16 + 4 * 8 + (3 + 2) * 8);
    EXPECT_EQ(t[3].text, "%");
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(t[i].y, 120);
        EXPECT_EQ(t[i].color, 0x07E0);
    }
}

TEST_F(ScreenTest, EmptyMenuShowsOnlyThePromptAndChoosingReturnsZero) {
    // With no items neither direction can move, yet each press still ends a pass and redraws.
    // Choose gives 0 here too, so the result alone does not tell an empty menu from a first item
    // chosen.
    fake::script_keys(presses({KEY_LEFT, KEY_RIGHT, KEY_LEFT | KEY_RIGHT, KEY_CHOOSE}));
    fake::limit_key_reads(100);
    EXPECT_EQ(show_menu(0, 0, 0xFFFF, "Menu:", nullptr), 0);
    const auto& t = fake::texts();
    ASSERT_EQ(t.size(), 8u);  // four passes of blank row and prompt
    for (size_t i = 0; i < t.size(); i += 2) {
        EXPECT_EQ(t[i].text, BLANK_ROW);
        EXPECT_EQ(t[i + 1].text, "Menu:");
        EXPECT_EQ(t[i + 1].mode, 0);
    }
}

TEST_F(ScreenTest, MenuActsOnlyAfterEveryKeyIsReleased) {
    // The right key is seen on the first read; the menu redraws only after the read that shows
    // no key at all, even though the right key went up earlier and another key was still held.
    fake::script_keys({held(KEY_RIGHT), held(KEY_RIGHT), held(KEY_RIGHT | OTHER_KEY), held(OTHER_KEY),
                       held(OTHER_KEY), KEYS_IDLE, held(KEY_CHOOSE), held(KEY_CHOOSE | KEY_LEFT), KEYS_IDLE});
    fake::limit_key_reads(100);
    // In the second pass left joins while choose is already held. The result stays 1, so the word
    // that first shows a menu key decides, and keys added before the release do not count.
    EXPECT_EQ(program_menu(), 1);
    auto seq = key_reads_and_texts();
    std::string order;
    // Turns the calls into one letter each, which makes the whole order comparable as a single
    // string.
    for (const auto& c : seq) order += c.name == "Get" ? 'k' : 't';
    // Pass 1: 7 texts, 6 reads to full release; pass 2: 7 texts, 3 reads.
    EXPECT_EQ(order, "ttttttt" "kkkkkk" "ttttttt" "kkk");
    // Two passes of 200 ms each; the extra reads while a key is held add no time.
    EXPECT_EQ(fake::elapsed_ms(), 400u);
}

TEST_F(ScreenTest, MenuPausesBeforeReadingAndAfterTheRelease) {
    std::vector<uint32_t> elapsed_at_read;
    // Notes the time at each key read. The hook must be set before the menu runs, and it refers to
    // the local vector, which outlives the call.
    fake::on_key_read([&](int) { elapsed_at_read.push_back(fake::elapsed_ms()); });
    // Two reads in the first pass and three in the second. The second pass starts reading at 300
    // ms: 100 before the first read, 100 after the release and 100 before its own first read.
    fake::script_keys({held(KEY_RIGHT), KEYS_IDLE, held(KEY_CHOOSE), held(KEY_CHOOSE), KEYS_IDLE});
    fake::limit_key_reads(100);
    EXPECT_EQ(program_menu(), 1);
    // 100 ms before the first read of each pass, none between the reads, 100 ms after the release.
    EXPECT_EQ(elapsed_at_read, (std::vector<uint32_t>{100, 100, 300, 300, 300}));
    EXPECT_EQ(fake::elapsed_ms(), 400u);
}

// horizdots, vertdots

struct DotsCase {
    int from, to;
    // Positions that must be set, in drawing order and before they are narrowed to the 16 bits of
    // the BIOS call.
    std::vector<int> set;
};
// Used for horizontal and vertical lines alike. An end of the other parity is not reached (0 to 5
// stops at 4), and a start beyond the end draws nothing. The range up to INT_MAX needs a loop that
// stops before it adds 2 to the last position, since that sum would overflow.
const DotsCase DOTS_CASES[] = {
    {10, 10, {10}},
    {0, 5, {0, 2, 4}},
    {0, 4, {0, 2, 4}},
    {5, 4, {}},
    {7, -20, {}},
    {-3, 1, {-3, -1, 1}},
    {INT_MAX - 4, INT_MAX, {INT_MAX - 4, INT_MAX - 2, INT_MAX}},
    {INT_MIN, INT_MIN + 3, {INT_MIN, INT_MIN + 2}},
};

TEST_F(ScreenTest, HorizdotsSetsEverySecondPixelUpToTheEnd) {
    for (const auto& c : DOTS_CASES) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
        fake::reset();
        horizdots(c.from, c.to, 33, 0x1234);
        std::vector<fake::Call> want;
        for (int x : c.set) {
            // The point is set before the colour is written. A negative position wraps in the
            // cast: -3 is expected as 65533.
            want.push_back({"Point_SCR", {static_cast<uint16_t>(x), 33}, ""});
            want.push_back({"LCD_SetPixl", {0x1234}, ""});
        }
        // Equal lengths are asserted first, because the loop below indexes both lists; an empty
        // range expects no calls at all.
        ASSERT_EQ(fake::calls().size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(fake::calls()[i].name, want[i].name);
            EXPECT_EQ(fake::calls()[i].args, want[i].args);
        }
    }
}

TEST_F(ScreenTest, VertdotsSetsEverySecondPixelUpToTheEnd) {
    for (const auto& c : DOTS_CASES) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
        fake::reset();
        vertdots(21, c.from, c.to, 0x4321);
        std::vector<fake::Call> want;
        for (int y : c.set) {
            // Here x stays fixed as the first argument and the second one steps, the reverse of
            // the horizontal case.
            want.push_back({"Point_SCR", {21, static_cast<uint16_t>(y)}, ""});
            want.push_back({"LCD_SetPixl", {0x4321}, ""});
        }
        ASSERT_EQ(fake::calls().size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(fake::calls()[i].name, want[i].name);
            EXPECT_EQ(fake::calls()[i].args, want[i].args);
        }
    }
}

TEST_F(ScreenTest, DottedGridLinesOnTheScreen) {
    horizdots(0, SCREEN_WIDTH - 1, 100, 0xFFFF);
    vertdots(51, 0, SCREEN_HEIGHT - 1, 0x07E0);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            uint16_t want = 0;
            // Both lines start at 0 and so set even positions. Column 51 is odd, so the horizontal
            // line skips it, and the crossing at 51,100 belongs to the vertical line alone.
            if (x == 51 && y % 2 == 0) want = 0x07E0;
            else if (y == 100 && x % 2 == 0) want = 0xFFFF;
            ASSERT_EQ(fake::pixel(x, y), want) << x << "," << y;
        }
}

// DelayMs

TEST_F(ScreenTest, DelayMsWaitsTheGivenTicks) {
    // Covers the shortest wait and 65535, the largest value that the 16-bit argument can hold.
    for (uint16_t ms : {uint16_t{1}, uint16_t{2}, uint16_t{10}, uint16_t{100}, uint16_t{65535}}) {
        SCOPED_TRACE(ms);
        fake::reset_tick();
        DelayMs(ms);
        EXPECT_EQ(fake::elapsed_ms(), ms);
        // The counter has to be used up when the wait returns, with no ticks left over for a later
        // one.
        EXPECT_EQ(static_cast<uint16_t>(Delay_Cnt.value), 0);
    }
}

TEST_F(ScreenTest, DelayMsOfZeroReturnsAtOnce) {
    // Zero must not wrap round to a wait of 65535 ms.
    DelayMs(0);
    EXPECT_LE(fake::elapsed_ms(), 1u);  // at most the one poll that reads 0
}

}  // namespace
