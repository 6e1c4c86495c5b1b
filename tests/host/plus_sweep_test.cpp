// The extended image's sweep against a scripted point measurement: what it asks of each point (the
// reference, the level's 0 dB, the averages of the settings), marked points drawn apart (a
// square in their colour, no segment to or from one that may not be read), and the thru
// calibration stored by a calibration sweep, divided out of later B/A points at the same settings
// and marked where it is asked but not valid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fake_bios.h"
#include "fake_point_measurement.h"
#include "fake_sweep_io.h"
#include "fake_sweep_signal.h"
#include "main.h"
#include "plus/results.h"
#include "plus/settings.h"
#include "plus/sweep.h"

namespace {

class PlusSweep : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_sweep_io();
        fake::reset_signal();
        fake::reset_points();
        std::memset(setting_value, 0, sizeof setting_value);
        calibration.valid = false;
        plus_results_count = 0;
    }
    // A point of `db` and `phase` against B, or with `marks` (and against the level for a fallback).
    static point_t point(int hz, float db, float phase, point_marks_t marks = 0) {
        point_t p{};
        p.frequency = hz;
        p.dB = db;
        p.phase = phase;
        p.marks = marks;
        p.reference = marks & MARK_FALLBACK ? REFERENCE_LEVEL : REFERENCE_B;
        return p;
    }
};

TEST_F(PlusSweep, EachPointIsMeasuredWithTheSettings) {
    struct Case {
        int setting, value;
        reference_mode_t reference;
        float level_vrms;
        int averages;
    };
    for (const Case& c : {Case{SET_REFERENCE, 1, REFERENCE_MODE_B, 0.93f, 1}, Case{SET_REFERENCE, 2, REFERENCE_MODE_A_ONLY, 0.93f, 1},
                          Case{SET_LEVEL, 3, REFERENCE_MODE_AUTO, 0.93f * 205.0f / 2047.0f, 1},
                          Case{SET_AVERAGES, 3, REFERENCE_MODE_AUTO, 0.93f, 8}}) {
        SetUp();
        set_setting(c.setting, c.value);
        EXPECT_TRUE(plus_sweep(SWEEP_MEASURE));
        ASSERT_EQ(fake::point_settings_given().size(), 44u);
        const point_settings_t& s = fake::point_settings_given().back();
        EXPECT_EQ(s.reference, c.reference);
        EXPECT_FLOAT_EQ(s.level_vrms, c.level_vrms);
        EXPECT_EQ(s.averages, c.averages);
    }
    // A calibration sweep measures B/A whatever the reference asked.
    SetUp();
    set_setting(SET_REFERENCE, 2);
    plus_sweep(SWEEP_CALIBRATE);
    EXPECT_EQ(fake::point_settings_given().back().reference, REFERENCE_MODE_B);
}

// Point 10 is weak: no segment joins it, its grey square stands where its gain is, and point 11,
// which no segment reaches from it, still shows.
TEST_F(PlusSweep, AMarkedPointStandsApartAndIsNotJoined) {
    fake::set_point([&](int hz, int index) {
        return index == 10 ? point(hz, -20.0f, NAN, MARK_WEAK) : point(hz, -3.0f, -45.0f);
    });
    ASSERT_TRUE(plus_sweep(SWEEP_MEASURE));
    ASSERT_EQ(plus_results_count, 44);
    const float x10 = getxf(plus_results[10].frequency);
    for (const auto& s : fake::segments()) EXPECT_FALSE(s.x2 == x10 || s.x1 == x10) << s.x1 << " " << s.x2;
    EXPECT_EQ(fake::segments().size(), 2u * (43 - 2));  // gain and phase, less those of point 10
    const int cx = getx(plus_results[10].frequency), cy = gety(-20.0f);
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) EXPECT_EQ(fake::pixel(cx + dx, cy + dy), mark_color(MARK_WEAK));
    EXPECT_NE(fake::pixel(getx(plus_results[11].frequency), gety(-3.0f)), 0) << "point 11 shows";
    EXPECT_EQ(plus_results[10].marks, MARK_WEAK);
}

TEST_F(PlusSweep, ThruCalibrationIsDividedOutAtTheSameSettingsAndClearedByAChange) {
    // The thru: B reads 0.5 dB high and late; the last point has no B.
    fake::set_point([&](int hz, int index) {
        return index == 43 ? point(hz, 0.2f, 0.0f, MARK_FALLBACK) : point(hz, -0.5f, 3.5f);
    });
    ASSERT_TRUE(plus_sweep(SWEEP_CALIBRATE));
    EXPECT_TRUE(calibration.valid);
    EXPECT_EQ(calibration.count, 44);
    EXPECT_TRUE(thru_cal_asked()) << "a calibration sweep turns the correction on";
    EXPECT_TRUE(std::isnan(calibration.dB[43]));

    // The circuit: a low-pass's -3 dB and -45 degrees through the same mismatch.
    fake::set_point([&](int hz, int) { return point(hz, -3.5f, -41.5f); });
    ASSERT_TRUE(plus_sweep(SWEEP_MEASURE));
    for (int i = 0; i < 43; ++i) {
        EXPECT_FLOAT_EQ(plus_results[i].dB, -3.0f);
        EXPECT_FLOAT_EQ(plus_results[i].phase, -45.0f);
        EXPECT_EQ(plus_results[i].marks, 0);
    }
    EXPECT_EQ(plus_results[43].marks, MARK_UNCALIBRATED) << "no calibration at the last point";
    EXPECT_FLOAT_EQ(plus_results[43].dB, -3.5f);

    // A changed level clears it: every point is then uncalibrated, its value as measured.
    EXPECT_TRUE(set_setting(SET_LEVEL, 1));
    ASSERT_TRUE(plus_sweep(SWEEP_MEASURE));
    for (int i = 0; i < 44; ++i) EXPECT_EQ(plus_results[i].marks, MARK_UNCALIBRATED);
    EXPECT_FLOAT_EQ(plus_results[0].dB, -3.5f);
}

TEST_F(PlusSweep, AnAbortedCalibrationStoresNone) {
    fake::script_keys({KEYS_IDLE, KEYS_IDLE, KEYS_IDLE & ~KEY_CHOOSE});
    EXPECT_FALSE(plus_sweep(SWEEP_CALIBRATE));
    EXPECT_EQ(plus_results_count, 3);
    EXPECT_FALSE(calibration.valid);
    EXPECT_FALSE(thru_cal_asked());
}

}  // namespace
