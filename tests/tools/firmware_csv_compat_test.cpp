// The tool against the firmware itself: a sweep run by the sweep driver, saved through the real
// file writer onto the fake disk, must read back row for row and show the circuit's corner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "fake_bios.h"
#include "fake_tick.h"
#include "main.h"
#include "response_analysis.h"
#include "rms_measurement.h"
#include "signal_generator.h"
#include "sweep_file.h"

namespace {

// The circuit between the output and input A: a first-order low-pass at 1234 Hz, driven at the
// 0.93 V rms that counts as 0 dB.
constexpr double CORNER_HZ = 1234.0;

}  // namespace

// Stand-ins for the signal path: the generator makes what is asked, the measurement sees the
// circuit's response.
int set_sine_frequency(int frequency) { return frequency; }

float measure_vrms(int frequency, float* phase) {
    double x = frequency / CORNER_HZ;
    *phase = static_cast<float>(-std::atan(x) * 180.0 / M_PI);
    return static_cast<float>(0.93 / std::sqrt(1.0 + x * x));
}

namespace {

class FirmwareCsv : public testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_tick();
        std::memset(results, 0, sizeof results);
        results_count = 0;
    }

    bode::Sweep saved_and_read_back() {
        EXPECT_TRUE(save_csv("FREQ000.CSV"));
        const auto& data = fake::files()["FREQ000 CSV"].data;
        std::string text(data.begin(), data.end());
        EXPECT_EQ(text.size() % 512, 0u);
        return bode::parse_sweep(text, "FREQ000.CSV");
    }
};

TEST_F(FirmwareCsv, ASweepReadsBackRowForRowWithItsCorner) {
    sweep(10);
    ASSERT_GT(results_count, 40);
    bode::Sweep s = saved_and_read_back();
    ASSERT_EQ(s.points.size(), static_cast<std::size_t>(results_count));
    for (size_t i = 0; i < static_cast<size_t>(results_count); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 2));
        EXPECT_EQ(s.points[i].frequency, results[i].frequency);
        EXPECT_NEAR(s.points[i].gain_db, results[i].dB, 0.001);
        ASSERT_TRUE(s.points[i].phase_deg);
        EXPECT_NEAR(*s.points[i].phase_deg, results[i].phase, 0.01);
    }
    auto m = bode::analyse(s);
    ASSERT_TRUE(m.below_peak && m.below_peak->upper_hz);
    EXPECT_LT(std::fabs(std::log10(*m.below_peak->upper_hz / CORNER_HZ)), 0.1 / 10);
}

TEST_F(FirmwareCsv, RowsWithoutPhaseOrFiniteGainReadBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const result_t rows[] = {{10, -inf, nan}, {20, -0.5f, -0.75f}, {30, nan, 12.5f}, {40, -123.4f, nan}, {50, inf, 180.0f}};
    for (const result_t& r : rows) results[results_count++] = r;
    bode::Sweep s = saved_and_read_back();
    ASSERT_EQ(s.points.size(), std::size(rows));
    EXPECT_TRUE(std::isinf(s.points[0].gain_db) && s.points[0].gain_db < 0);
    EXPECT_FALSE(s.points[0].phase_deg);
    EXPECT_DOUBLE_EQ(s.points[1].gain_db, -0.5);
    EXPECT_DOUBLE_EQ(*s.points[1].phase_deg, -0.75);
    EXPECT_TRUE(std::isnan(s.points[2].gain_db));
    EXPECT_DOUBLE_EQ(*s.points[2].phase_deg, 12.5);
    EXPECT_DOUBLE_EQ(s.points[3].gain_db, -123.4);
    EXPECT_FALSE(s.points[3].phase_deg);
    EXPECT_TRUE(std::isinf(s.points[4].gain_db) && s.points[4].gain_db > 0);
    EXPECT_DOUBLE_EQ(*s.points[4].phase_deg, 180.0);
}

}  // namespace
