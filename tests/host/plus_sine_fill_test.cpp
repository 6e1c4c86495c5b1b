// The extended image's sine table and table fill: the table's entries, the interpolated sine and
// cosine, and the output table that the shared generator fills through the integer fill for every
// request of both sweeps and across the range: within a code of the exact sine, without sinf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "fake_bios.h"
#include "fake_registers.h"
#include "plus/sine_fill.h"
#include "plus/sine_lookup.h"
#include "signal_generator.h"
#include "signal_trig_wrap.h"

namespace {

// Long double reference precision keeps the rounding of the expected values far below the
// tolerances tested here.
constexpr long double PI = 3.141592653589793238462643383279502884L;

// Half a unit is the largest error that rounding to nearest can leave, so a truncated entry would
// fail wherever its fraction is above one half.
TEST(PlusSineTable, EntriesAreTheRoundedSine) {
    for (size_t k = 0; k < SINE_TABLE.size(); ++k) {
        const long double exact = SINE_ONE * std::sin(2 * PI * static_cast<long double>(k) / SINE_STEPS);
        EXPECT_LE(std::fabs(SINE_TABLE[k] - exact), 0.5L) << "entry " << k;
    }
}

// At the steps, halfway between them and at random phases.
TEST(PlusSineTable, InterpolatedSineAndCosineWithin2e5) {
    std::vector<uint32_t> phases;
    // A phase counts 2^32 to the turn and a table step is 2^22 of it, so adding 2^21 lands midway
    // between two entries. For example, k = 256 gives 2^30, a quarter turn.
    for (uint32_t k = 0; k < SINE_STEPS; ++k) phases.insert(phases.end(), {k << 22, (k << 22) + (1u << 21)});
    // The fixed seed repeats the same phases on each run, so a failure can be reproduced.
    std::mt19937 random(1);
    for (int i = 0; i < 200000; ++i) phases.push_back(static_cast<uint32_t>(random()));
    // The last phase before the wrap interpolates towards the end of the turn, where a wrong
    // neighbouring entry would show.
    phases.push_back(0xFFFFFFFFu);
    long double worst = 0;
    for (uint32_t p : phases) {
        const long double angle = 2 * PI * p / 4294967296.0L;
        const twiddle_t t = twiddle_at(p);
        // The two lookups must agree to the bit, although each may differ slightly from the exact
        // sine.
        EXPECT_EQ(sine_at(p), t.sin);
        worst = std::max({worst, std::fabs(t.sin / static_cast<long double>(TWIDDLE_ONE) - std::sin(angle)),
                          std::fabs(t.cos / static_cast<long double>(TWIDDLE_ONE) - std::cos(angle))});
    }
    EXPECT_LE(worst, 2e-5L);
    EXPECT_EQ(twiddle_at(0).cos, TWIDDLE_ONE);
    EXPECT_EQ(twiddle_at(1u << 31).cos, -TWIDDLE_ONE);
}

// The step is periods / steps of 2^32, rounded to nearest and kept modulo 2^32. Five periods in 4
// steps is 1.25 turns, which leaves a quarter turn, 2^30.
TEST(PlusSineTable, PhaseStepIsRoundedAndWraps) {
    struct Case {
        uint32_t periods, steps, step;
    };
    const Case cases[] = {
        {1, 4, 1u << 30},         {1, 3, 1431655765u},  // 2^32 / 3 = 1431655765.33
        {2, 3, 2863311531u},      {1600, 8000, 858993459u},  // 0.2 of a period: 858993459.2
        {5, 4, 1u << 30},         {1, 1, 0},  // a whole period wraps to nothing
        {1, 72'000'000, 60},      // 2^32 / 72e6 = 59.65
    };
    for (const Case& c : cases) EXPECT_EQ(phase_step(c.periods, c.steps), c.step) << c.periods << " / " << c.steps;
}

class PlusSineFill : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_registers();
        trig::reset();
    }

    // Recovers the table from the address last given to the BIOS fake, so it has to be called
    // again after each set_sine_frequency.
    static const uint16_t* played_table() {
        return reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(fake::last_set(SET_OUT_TABLE)));
    }
};

// The entries' error against SINE_MIDDLE + amplitude · sin(2π i · repeats / size): worst below and above.
struct Error {
    // The two sides are kept apart because truncation permits almost a whole code below but hardly
    // anything above.
    long double below = 0, above = 0;
};
Error table_error(const uint16_t* t, int size, int repeats, int amplitude) {
    Error e;
    for (int i = 0; i < size; ++i) {
        // Whole periods are removed in integers before the sine, keeping the angle within one
        // turn. With size 8000 and repeats 1600, entry 5 gives 8000 % 8000 = 0, the middle again.
        const long double exact =
            SINE_MIDDLE + amplitude * std::sin(2 * PI * ((static_cast<int64_t>(i) * repeats) % size) / size);
        e.below = std::max(e.below, exact - t[i]);
        e.above = std::max(e.above, t[i] - exact);
    }
    return e;
}

// The float fill's settings and result for each request, the integer fill's table within a code.
TEST_F(PlusSineFill, EveryRequestOfBothSweepsAndAcrossTheRangeIsWithinACode) {
    std::set<int> requests = {10, 11, 125, 126, 1000, 8008, 12345, 100000, 125001, 199999, 200000};
    for (int per_decade : {10, 50}) {
        const float mul = std::pow(10.0f, 1.0f / static_cast<float>(per_decade));
        for (float f = 10.0f; f <= 200000.0f; f *= mul) requests.insert(static_cast<int>(f));
    }
    for (int f = 10; f <= 200000; f += 997) requests.insert(f);
    Error worst;
    for (int f : requests) {
        SCOPED_TRACE(f);
        fake::reset();
        const int returned = set_sine_frequency(f);
        const int size = static_cast<int>(fake::last_set(SET_OUT_COUNT));
        // Rounds f * 8000 / 1'000'000 up: 125 Hz gives 1 period in the table, 126 Hz gives 2, and
        // 200000 Hz gives 1600. The product peaks at 1.6e9, which still fits an int.
        const int repeats = (f * 8000 - 1) / 1'000'000 + 1;
        // The timer value is one less than the number of 72 MHz clocks per sample.
        const uint32_t samplef = 72'000'000 / (fake::last_set(SET_OUT_TIMER) + 1);
        // Adding half the size rounds the quotient to the nearest hertz.
        EXPECT_EQ(returned, static_cast<int>((static_cast<uint32_t>(repeats) * samplef + static_cast<uint32_t>(size / 2)) /
                                             static_cast<uint32_t>(size)));
        const uint16_t* t = played_table();
        EXPECT_EQ(t[0], SINE_MIDDLE);
        const Error e = table_error(t, size, repeats, FULL_AMPLITUDE);
        EXPECT_LT(e.below, 1.0L);
        EXPECT_LE(e.above, 0.125L);
        worst.below = std::max(worst.below, e.below);
        worst.above = std::max(worst.above, e.above);
    }
    EXPECT_EQ(trig::counts().any(), 0) << "the fill calls no trigonometric function";
    std::printf("%zu requests: entries up to %.3Lf of a code below the exact sine, %.3Lf above\n", requests.size(),
                worst.below, worst.above);
}

// Truncated like the float fill's, the codes of the sweep's ends are analyzer's.
TEST_F(PlusSineFill, TablesAt10HzAnd200kHz) {
    ASSERT_EQ(set_sine_frequency(10), 10);
    const uint16_t* t = played_table();
    // One period spans the 8000 entries, so entry 1 is 2047 + 1.61, truncated to 2048. The crest
    // falls at entry 2000 and the trough at 6000.
    EXPECT_EQ(std::vector<uint16_t>(t, t + 5), (std::vector<uint16_t>{2047, 2048, 2050, 2051, 2053}));
    EXPECT_EQ(t[2000], 4094);
    EXPECT_EQ(t[6000], 0);
    EXPECT_EQ(*std::max_element(t, t + 8000), 4094);
    EXPECT_EQ(*std::min_element(t, t + 8000), 0);

    ASSERT_EQ(set_sine_frequency(200'000), 200'000);
    t = played_table();
    // 1600 periods in 8000 entries repeat every 5: entry 1 is 2047 + 2047 · sin 72° = 3993.8,
    // truncated to 3993.
    const uint16_t period[5] = {2047, 3993, 3250, 843, 100};
    int mismatches = 0;
    for (int i = 0; i < 8000; ++i)
        if (t[i] != period[i % 5] && ++mismatches <= 5) ADD_FAILURE() << "entry " << i << " is " << t[i];
    EXPECT_EQ(mismatches, 0);
}

TEST_F(PlusSineFill, AmplitudeScalesTheSineAroundTheMiddle) {
    std::vector<uint16_t> t(8000);
    for (int amplitude : {0, 1, 100, 1000, 2046, FULL_AMPLITUDE}) {
        SCOPED_TRACE(amplitude);
        // 61 and 7897 share no factor, so no phase repeats within the table.
        fill_sine(t.data(), 7897, 61, amplitude);
        const Error e = table_error(t.data(), 7897, 61, amplitude);
        EXPECT_LT(e.below, 1.0L);
        EXPECT_LE(e.above, 0.125L);
    }
    fill_sine(t.data(), 8000, 3, 0);
    EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](uint16_t c) { return c == SINE_MIDDLE; }));
}

TEST_F(PlusSineFill, SizeOfZeroOrLessWritesNothing) {
    // 0xBEEF lies above the highest sine code, 4094, so a stray write could not go unnoticed.
    std::vector<uint16_t> t(4, 0xBEEF);
    fill_sine(t.data(), 0, 1, FULL_AMPLITUDE);
    fill_sine(t.data(), -3, 1, FULL_AMPLITUDE);
    generate_sine(t.data(), 0, 1);
    EXPECT_EQ(t, std::vector<uint16_t>(4, 0xBEEF));
}

}  // namespace
