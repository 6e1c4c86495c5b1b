// The 1 ms tick against the fake BIOS: counter rules over thousands of ticks, and the USB handlers.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Interrupt.h"
#include "fake_bios.h"

// Counters print as numbers in failure messages.
template <class T>
void PrintTo(const host_volatile<T>& v, std::ostream* os) {
    *os << +v.value;
}

namespace {

// Ticks on which the tick makes a slow pass and a seconds step, counted from 1 after reset: the
// first slow pass comes on the first tick, then one every 21; the first seconds step comes on the
// 51st slow pass, then one every 51 slow passes (1071 ticks).
constexpr uint32_t FIRST_SECONDS_TICK = 1 + 21 * 50;
// Expects ticks counted from 1, so ticks 1, 22 and 43 are slow passes.
bool is_slow_pass(uint32_t tick) { return (tick - 1) % 21 == 0; }
// The lower bound comes first because the subtraction is unsigned: for tick 1 it would wrap to a
// huge value instead of going negative.
bool is_seconds_step(uint32_t tick) {
    return tick >= FIRST_SECONDS_TICK && (tick - FIRST_SECONDS_TICK) % 1071 == 0;
}

// The counters are globals that outlive a test, so each run has to start from here. The tests'
// tick arithmetic depends on it: with Cnt_mS at 0 the very next tick is a slow pass, and with
// Cnt_20mS at 0 the seconds step falls on tick 1051.
void zero_counters() {
    vu32Tick = 0;
    Delay_Cnt = 0;
    Cnt_mS = 0;
    Wait_Cnt = 0;
    Beep_mS = 0;
    Cnt_20mS = 0;
    Sec_Cnt = 0;
    PD_Cnt = 0;
    Cursor_Cnt = 0;
    Twink = 0;
    Blink = 0;
    Key_Wait_Cnt = 0;
    Key_Repeat_Cnt = 0;
}

class Tick : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        zero_counters();
    }

    // One tick; returns the BIOS calls it made.
    std::vector<fake::Call> tick() {
        // Dropping the earlier calls first makes the returned list hold this tick's calls alone.
        fake::clear_calls();
        TIM3_IRQHandler();
        return fake::calls();
    }
};

// Compares the whole call list of each tick, so an extra, missing or reordered BIOS call fails as
// well as a wrong argument.
TEST_F(Tick, SettingsOnEveryTickSlowPassAndSecondsStep) {
    uint32_t seconds = 0;
    for (uint32_t t = 1; t <= 5000; ++t) {
        const auto calls = tick();
        std::vector<std::vector<uint32_t>> expected = {{SET_TICK_ACK, 0}};
        // Beep_mS stays 0 in this test, so every slow pass sends the beeper off.
        if (is_slow_pass(t)) expected.push_back({SET_BEEPER, 0});
        if (is_seconds_step(t)) {
            expected.push_back({SET_SECONDS_STEP, 1});
            ++seconds;
        }
        std::vector<std::vector<uint32_t>> got;
        for (const auto& c : calls) {
            ASSERT_EQ(c.name, "Set") << "tick " << t;
            got.push_back(c.args);
        }
        ASSERT_EQ(got, expected) << "tick " << t;
        ASSERT_EQ(vu32Tick, t);
        ASSERT_EQ(Sec_Cnt, seconds) << "tick " << t;
    }
    EXPECT_EQ(seconds, 4u);  // ticks 1051, 2122, 3193 and 4264
}

// Twink first flips on the 12th slow pass, tick 1 + 21 * 11 = 232, and flips back on the 24th.
// Blink is set on that same 12th pass and then stays 1, as nothing here clears it.
TEST_F(Tick, CursorCyclesAndTwinkAlternatesEveryTwelveSlowPasses) {
    uint32_t slow = 0;
    for (uint32_t t = 1; t <= 5000; ++t) {
        tick();
        if (is_slow_pass(t)) ++slow;
        ASSERT_EQ(Cursor_Cnt, slow % 12) << "tick " << t;
        ASSERT_EQ(Twink, (slow / 12) % 2) << "tick " << t;
        ASSERT_EQ(Blink, slow >= 12 ? 1 : 0) << "tick " << t;
    }
}

struct Countdown {
    const char* name;
    std::function<void(uint32_t)> load;
    std::function<uint32_t()> value;
    std::function<uint32_t(uint32_t n)> zero_on_tick;  // loaded with n right after reset
};

TEST_F(Tick, CountdownsReachZeroOnTheirNthStepAndStayThere) {
    const auto every_tick = [](uint32_t n) { return n; };
    // Loaded with 3, such a counter reaches zero on tick 1 + 21 * 2 = 43.
    const auto slow_passes = [](uint32_t n) { return 1 + 21 * (n - 1); };
    // Loaded with 3, it reaches zero on tick 1051 + 1071 * 2 = 3193.
    const auto seconds = [](uint32_t n) { return FIRST_SECONDS_TICK + 1071 * (n - 1); };
    const Countdown counters[] = {
        {"Delay_Cnt", [](uint32_t n) { Delay_Cnt = static_cast<uint16_t>(n); }, [] { return uint32_t{Delay_Cnt}; },
         every_tick},
        {"Wait_Cnt", [](uint32_t n) { Wait_Cnt = n; }, [] { return uint32_t{Wait_Cnt}; }, slow_passes},
        {"Key_Wait_Cnt", [](uint32_t n) { Key_Wait_Cnt = static_cast<uint8_t>(n); },
         [] { return uint32_t{Key_Wait_Cnt}; }, slow_passes},
        {"Key_Repeat_Cnt", [](uint32_t n) { Key_Repeat_Cnt = static_cast<uint8_t>(n); },
         [] { return uint32_t{Key_Repeat_Cnt}; }, slow_passes},
        {"PD_Cnt", [](uint32_t n) { PD_Cnt = static_cast<uint16_t>(n); }, [] { return uint32_t{PD_Cnt}; }, seconds},
    };
    for (const auto& c : counters) {
        for (uint32_t n : {1u, 3u}) {
            // The framework runs SetUp once per test, so each load calls it again to restart the
            // tick phase that zero_on_tick assumes.
            SetUp();
            c.load(n);
            const uint32_t zero_tick = c.zero_on_tick(n);
            // The 3000 extra ticks span at least two more seconds steps, so even the slowest
            // counter would show a wrap below zero.
            for (uint32_t t = 1; t <= zero_tick + 3000; ++t) {
                tick();
                if (t < zero_tick)
                    ASSERT_NE(c.value(), 0u) << c.name << " loaded with " << n << ", tick " << t;
                else
                    ASSERT_EQ(c.value(), 0u) << c.name << " loaded with " << n << ", tick " << t;
            }
        }
    }
}

TEST_F(Tick, DelayLoadedWithZeroStaysZero) {
    for (int t = 0; t < 100; ++t) {
        tick();
        ASSERT_EQ(Delay_Cnt, 0);
    }
}

// The load falls between slow passes: ticks 31 to 40 contain none (they come on 22 and 43), so the
// countdown must be stepped by every tick.
TEST_F(Tick, DelayLoadedMidRunEndsOnTheNthTick) {
    for (int t = 0; t < 30; ++t) tick();
    Delay_Cnt = 10;
    for (int t = 1; t <= 10; ++t) {
        EXPECT_NE(Delay_Cnt, 0) << "before tick " << t;
        tick();
    }
    EXPECT_EQ(Delay_Cnt, 0);
}

// A pass tests the value before subtracting 20. From 50 it goes to 30, then 10, and the third pass
// finds 10, leaves it and sends the beeper off. From 40 the second pass reaches 0, but the off
// call comes only with the third.
TEST_F(Tick, BeeperGoesOffOnceTheBeepIsBelowTwentyAndTheRemainderStays) {
    const struct {
        uint16_t load;
        std::vector<uint32_t> after_pass;  // Beep_mS after each of five slow passes
        std::vector<bool> off;             // whether that pass sent the beeper off
    } cases[] = {
        {0, {0, 0, 0, 0, 0}, {true, true, true, true, true}},
        {40, {20, 0, 0, 0, 0}, {false, false, true, true, true}},
        {50, {30, 10, 10, 10, 10}, {false, false, true, true, true}},
    };
    for (const auto& c : cases) {
        SetUp();
        Beep_mS = c.load;
        std::vector<uint32_t> after_pass;
        std::vector<bool> off_at_pass;
        // 105 ticks hold exactly five slow passes: 1, 22, 43, 64 and 85.
        for (uint32_t t = 1; t <= 21 * 5; ++t) {
            bool off = false;
            for (const auto& call : tick())
                if (call.args[0] == SET_BEEPER) off = true;
            if (is_slow_pass(t)) {
                after_pass.push_back(Beep_mS);
                off_at_pass.push_back(off);
            } else {
                ASSERT_FALSE(off) << "tick " << t;
            }
        }
        EXPECT_EQ(after_pass, c.after_pass) << "loaded with " << c.load;
        EXPECT_EQ(off_at_pass, c.off) << "loaded with " << c.load;
    }
}

// One tick carries both the tick count and the seconds count over their top values to 0.
TEST_F(Tick, CountersThatCountUpWrap) {
    vu32Tick = 0xFFFFFFFFu;
    Sec_Cnt = 0xFFFF;
    Cnt_20mS = 50;  // the next slow pass (this tick's) is a seconds step
    tick();
    EXPECT_EQ(vu32Tick, 0u);
    EXPECT_EQ(Sec_Cnt, 0);
    EXPECT_EQ(Cnt_20mS, 0);
    // The slow pass reloads 20, which puts the next one 21 ticks later.
    EXPECT_EQ(Cnt_mS, 20);
}

// No fixture here, so the loop resets the fake and the counters itself.
TEST(UsbInterrupts, ForwardToTheBiosAndNothingElse) {
    const struct {
        void (*handler)();
        const char* entry;
    } cases[] = {
        {USB_HP_CAN_TX_IRQHandler, "CTR_HP"},
        {USB_LP_CAN_RX0_IRQHandler, "USB_Istr"},
    };
    for (const auto& c : cases) {
        fake::reset();
        zero_counters();
        c.handler();
        // Must stop the test on failure, since the next line reads the first call.
        ASSERT_EQ(fake::calls().size(), 1u) << c.entry;
        EXPECT_EQ(fake::calls()[0].name, c.entry);
        // A USB interrupt must not advance the time base.
        EXPECT_EQ(vu32Tick, 0u);
    }
}

}  // namespace
