// The input range search and the conversion to volts: the hysteresis window, where the search
// stops, overload at every range, the repeated measurement and the scaling by the range's record.
// measure_vrms keeps its range between calls, so every test first drives it to a known range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "BIOS.h"
#include "fake_bios.h"
#include "fake_registers.h"
#include "rms_measurement.h"
#include "rms_test_device.h"
#include "signal_trig_wrap.h"

namespace {

using device::Tone;
constexpr int F = 1000;

std::vector<uint32_t> range_settings() {
    std::vector<uint32_t> out;
    for (const auto& c : fake::calls())
        if (c.name == "Set" && c.args[0] == SET_CH_A_RANGE) out.push_back(c.args[1]);
    return out;
}

// The rms that measure_rms gives for a tone at F: what measure_vrms must scale.
float rms_of(Tone tone) {
    fake::reset();
    fake::reset_registers();
    device::install(device::Options{}, tone);
    int ptp;
    float rms;
    measure_rms(F, &ptp, &rms, nullptr);
    return rms;
}

float volts(int range, float rms) { return ((float)fake::y_attr_table()[range].SCALE * rms) / 1000000.0f; }

class RangeAndVolts : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    static void start() {
        fake::reset();
        fake::reset_registers();
        trig::reset();
    }

    // Leaves measure_vrms and the input at `range`: an overloaded first capture starts a search,
    // which finds the signal too large below `range` and fitting from there on.
    static void prime(int range) {
        start();
        device::install(device::Options{}, [range](int capture, int r) {
            if (capture == 0) return Tone::with_ptp(255);
            return Tone::with_ptp(r < range ? 250 : 100);
        });
        measure_vrms(F, nullptr);
        ASSERT_EQ(fake::last_set(SET_CH_A_RANGE), static_cast<uint32_t>(range));
        fake::clear_calls();
        device::delays().clear();
    }

    // From here on the input shows the signal that `signal` gives (capture counted from here).
    static void show(std::function<Tone(int capture, int range)> signal) { device::install(device::Options{}, signal); }
};

// A range stays for a peak-to-peak of 20 to 230 and is searched again outside.
TEST_F(RangeAndVolts, HysteresisWindow) {
    struct Case {
        int ptp;
        bool searches;
    };
    const Case cases[] = {{19, true}, {20, false}, {230, false}, {231, true}, {0, true}, {255, true}, {120, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ptp);
        prime(4);
        // At first the given peak-to-peak; a search finds the signal fitting from range 2 on.
        show([&c](int capture, int r) { return capture == 0 ? Tone::with_ptp(c.ptp, 30) : Tone::with_ptp(r < 2 ? 240 : 150, 30); });
        float phase = 0.0f;
        float v = measure_vrms(F, &phase);
        if (c.searches) {
            EXPECT_EQ(range_settings(), (std::vector<uint32_t>{0, 1, 2}));
            EXPECT_EQ(device::captures(), 1 + 3 + 1);
            EXPECT_EQ(device::range_of_capture(device::captures() - 1), 2);
            EXPECT_EQ(v, volts(2, rms_of(Tone::with_ptp(150, 30))));
        } else {
            EXPECT_TRUE(range_settings().empty());
            EXPECT_EQ(device::captures(), 1);
            EXPECT_EQ(v, volts(4, rms_of(Tone::with_ptp(c.ptp, 30))));
        }
        EXPECT_NEAR(phase, 30.0f, 0.5f);
    }
}

// The search tries the ranges from the most sensitive on, waiting 2 ms after each setting, and
// stops at the first whose peak-to-peak is below 200.
TEST_F(RangeAndVolts, SearchStopsAtTheFirstRangeBelow200) {
    struct Case {
        std::array<int, 8> ptp_at_range;
        int chosen;
    };
    const Case cases[] = {
        {{255, 255, 200, 199, 100, 50, 20, 10}, 3},
        {{199, 100, 50, 20, 10, 5, 2, 1}, 0},
        {{5, 2, 1, 0, 0, 0, 0, 0}, 0},  // small even at range 0: one probe
        {{255, 255, 255, 255, 255, 255, 255, 199}, 7},
        {{200, 200, 200, 200, 200, 200, 200, 200}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ptp_at_range));
        prime(4);
        trig::reset();
        show([&c](int, int r) { return Tone::with_ptp(c.ptp_at_range[static_cast<size_t>(r)]); });
        EXPECT_EQ(autodetect_range(F), c.chosen);
        std::vector<uint32_t> tried;
        for (uint32_t r = 0; r <= static_cast<uint32_t>(c.chosen); ++r) tried.push_back(r);
        EXPECT_EQ(range_settings(), tried);
        EXPECT_EQ(fake::last_set(SET_CH_A_RANGE), static_cast<uint32_t>(c.chosen)) << "left at the chosen range";
        EXPECT_EQ(trig::counts().any(), 0) << "the probes only form the peak-to-peak";

        // Each probe: the range, then a 2 ms wait, then its capture.
        const auto& calls = fake::calls();
        const auto& delays = device::delays();
        ASSERT_EQ(delays.size(), tried.size());
        for (size_t i = 0; i < delays.size(); ++i) {
            EXPECT_EQ(delays[i].ms, 2);
            ASSERT_GT(delays[i].calls_before, 0u);
            ASSERT_LT(delays[i].calls_before, calls.size());
            const auto& before = calls[delays[i].calls_before - 1];
            const auto& after = calls[delays[i].calls_before];
            EXPECT_EQ(before.args, (std::vector<uint32_t>{SET_CH_A_RANGE, static_cast<uint32_t>(i)}));
            EXPECT_EQ(after.args, (std::vector<uint32_t>{SET_CAPTURE_MODE, 32}));
        }
        EXPECT_EQ(device::captures(), static_cast<int>(tried.size()));
    }
}

// Overloaded at every range: all eight are tried, the input stays at range 7 and its record
// scales the voltage; the next call, still overloaded at 7, searches again.
TEST_F(RangeAndVolts, OverloadAtEveryRangeEndsAtRange7) {
    prime(3);
    show([](int, int) { return Tone::with_ptp(255); });
    EXPECT_EQ(autodetect_range(F), 7);
    EXPECT_EQ(range_settings(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    prime(3);
    show([](int, int) { return Tone::with_ptp(255, 45); });
    float v = measure_vrms(F, nullptr);
    EXPECT_EQ(range_settings(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(fake::last_set(SET_CH_A_RANGE), 7u);
    EXPECT_EQ(v, volts(7, rms_of(Tone::with_ptp(255, 45))));

    fake::clear_calls();
    show([](int, int) { return Tone::with_ptp(255, 45); });
    measure_vrms(F, nullptr);
    EXPECT_EQ(range_settings(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// After a search the second measurement gives the result, whatever its own peak-to-peak.
TEST_F(RangeAndVolts, SecondMeasurementIsUsedWhateverItsPeakToPeak) {
    for (int second : {240, 3, 100}) {
        SCOPED_TRACE(second);
        prime(4);
        // First capture overloaded at 30°; the probe at range 0 fits; the second measurement
        // shows another amplitude and phase.
        show([second](int capture, int) {
            if (capture == 0) return Tone::with_ptp(255, 30);
            if (capture == 1) return Tone::with_ptp(150, 30);
            return Tone::with_ptp(second, -60);
        });
        float phase = 0.0f;
        float v = measure_vrms(F, &phase);
        EXPECT_EQ(range_settings(), (std::vector<uint32_t>{0}));
        EXPECT_EQ(device::captures(), 3) << "no further search";
        EXPECT_EQ(v, volts(0, rms_of(Tone::with_ptp(second, -60))));
        if (second > 3) {
            EXPECT_NEAR(phase, -60.0f, 0.5f);
        } else {
            EXPECT_TRUE(std::isnan(phase)) << "a tone of 1.5 counts amplitude is too small";
        }
    }
}

// The range's SCALE is in microvolts per count: 50 counts rms at 4000 µV per count is 0.2 V.
TEST_F(RangeAndVolts, ScalesByTheCurrentRangesRecord) {
    prime(5);
    fake::y_attr_table()[5].SCALE = 4000;
    fake::y_attr_table()[4].SCALE = 1;  // a neighbour's record must not be used
    fake::y_attr_table()[6].SCALE = 1;
    show([](int, int) { return Tone{128, 50 * std::sqrt(2.0), 0}; });
    float v = measure_vrms(F, nullptr);
    EXPECT_TRUE(range_settings().empty());
    EXPECT_NEAR(v, 0.2f, 0.0002f);
    auto calls = fake::calls_named("Get");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args, (std::vector<uint32_t>{GET_Y_ATTR}));
}

TEST_F(RangeAndVolts, EveryRangeUsesItsOwnRecord) {
    for (int range = 0; range <= 7; ++range) {
        SCOPED_TRACE(range);
        prime(range);
        show([](int, int) { return Tone{128, 70, 0}; });
        float v = measure_vrms(F, nullptr);
        EXPECT_TRUE(range_settings().empty());
        const float rms = rms_of(Tone{128, 70, 0});
        EXPECT_EQ(v, volts(range, rms));
        EXPECT_NEAR(v, fake::y_attr_table()[range].SCALE * 70 / std::sqrt(2.0) / 1e6,
                    fake::y_attr_table()[range].SCALE * 1e-7);
    }
}

}  // namespace
