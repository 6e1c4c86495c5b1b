// The extended image's settings against what each one says: the values they step through, the
// start kept below the stop, the calibration cleared by the settings that change what it measured,
// the sweep's requests for each start, stop and density, and the decimal texts of its readouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plus/results.h"
#include "plus/settings.h"
#include "plus/text_format.h"

namespace {

class PlusSettings : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(setting_value, 0, sizeof setting_value);
        calibration.valid = false;
    }
    static std::vector<int> requests() {
        std::vector<int> out;
        sweep_steps_t s;
        begin_steps(s);
        for (int f = next_request(s); f != 0; f = next_request(s)) out.push_back(f);
        return out;
    }
    // Steps the setting until its value text is `text`; false when it never is.
    static bool set_to(int setting, const std::string& text) {
        for (int i = 0; i <= setting_value_count(setting); ++i) {
            if (text == setting_value_text(setting, setting_value[setting])) return true;
            step_setting(setting);
        }
        return false;
    }
};

TEST_F(PlusSettings, PowerUpValuesAreAnalyzersFastSweepAtFullLevel) {
    EXPECT_EQ(reference_setting(), REFERENCE_AUTO);
    EXPECT_EQ(level_percent(), 100);
    EXPECT_EQ(level_amplitude(), 2047);
    EXPECT_EQ(points_per_decade_setting(), 10);
    EXPECT_EQ(start_hz(), 10);
    EXPECT_EQ(stop_hz(), 200000);
    EXPECT_EQ(averages_setting(), 1);
    EXPECT_FALSE(thru_cal_asked());
    // analyzer's Fast requests: 10 Hz times powers of 10^(1/10) in single precision, truncated.
    std::vector<int> analyzer;
    const float mul = std::pow(10.0f, 0.1f);
    for (float f = 10.0f; f <= 200000.0f; f *= mul) analyzer.push_back(static_cast<int>(f));
    EXPECT_EQ(requests(), analyzer);
}

// The steps' ratio is powf(10, 1 / density) to the bit, so that 50 a decade from 10 Hz gives
// analyzer's Slow requests, each whole frequency once.
TEST_F(PlusSettings, StepsAreAnalyzersAtEachDensity) {
    for (int density : {10, 20, 50, 100}) {
        SCOPED_TRACE(density);
        ASSERT_TRUE(set_to(SET_DENSITY, std::to_string(density)));
        std::vector<int> analyzer;
        const float mul = std::pow(10.0f, 1.0f / static_cast<float>(density));
        int step = 0, decade = 10;
        for (float f = 10.0f; f <= 200000.0f * 1.0001f; f *= mul, ++step) {
            int r = static_cast<int>(f);
            if (step % density == 0) r = step == 0 ? 10 : (decade *= 10);
            if (analyzer.empty() || analyzer.back() != r) analyzer.push_back(r);
        }
        EXPECT_EQ(requests(), analyzer);
        EXPECT_EQ(sweep_point_count(), static_cast<int>(analyzer.size()));
        EXPECT_LE(analyzer.size(), static_cast<size_t>(MAX_SWEEP_POINTS));
    }
}

TEST_F(PlusSettings, StartStopAndDensityGiveTheirFrequenciesAndCounts) {
    struct Case {
        const char* start;
        const char* stop;
        const char* density;
        size_t count;
        int first, second, last;
    };
    const Case cases[] = {
        {"10 Hz", "200 kHz", "10", 44, 10, 12, 199526},
        {"100 Hz", "10 kHz", "10", 21, 100, 125, 10000},
        {"1 kHz", "100 kHz", "20", 41, 1000, 1122, 100000},
        {"10 Hz", "1 kHz", "50", 95, 10, 11, 1000},
        {"10 kHz", "200 kHz", "100", 131, 10000, 10232, 199526},
        {"100 Hz", "1 kHz", "100", 101, 100, 102, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.stop + " at " + c.density);
        SetUp();
        ASSERT_TRUE(set_to(SET_START, c.start));
        ASSERT_TRUE(set_to(SET_STOP, c.stop));
        ASSERT_TRUE(set_to(SET_DENSITY, c.density));
        const auto r = requests();
        ASSERT_EQ(r.size(), c.count);
        EXPECT_EQ(r[0], c.first);
        EXPECT_EQ(r[1], c.second);
        EXPECT_EQ(r.back(), c.last);
        EXPECT_TRUE(std::adjacent_find(r.begin(), r.end(), std::greater_equal<int>()) == r.end()) << "rising";
        // Every decade of the start on the way is a request of its own, exactly.
        for (int d = start_hz(); d <= stop_hz(); d *= 10)
            EXPECT_NE(std::find(r.begin(), r.end(), d), r.end()) << d;
    }
}

TEST_F(PlusSettings, StartStaysBelowTheStop) {
    ASSERT_TRUE(set_to(SET_STOP, "1 kHz"));
    ASSERT_TRUE(set_to(SET_START, "1 kHz"));
    EXPECT_EQ(stop_hz(), 10000) << "the stop moved to the next one above the start";
    ASSERT_TRUE(set_to(SET_START, "10 kHz"));
    EXPECT_EQ(stop_hz(), 100000);
    // From 10 kHz the stop steps through 100 kHz and 200 kHz only.
    std::vector<int> stops;
    for (int i = 0; i < 4; ++i) {
        step_setting(SET_STOP);
        stops.push_back(stop_hz());
    }
    EXPECT_EQ(stops, (std::vector<int>{200000, 100000, 200000, 100000}));
}

TEST_F(PlusSettings, ChangesOfThePointsOrTheStimulusClearTheCalibration) {
    struct Case {
        int setting;
        bool clears;
    };
    for (const Case& c : {Case{SET_REFERENCE, false}, Case{SET_LEVEL, true}, Case{SET_DENSITY, true},
                          Case{SET_START, true}, Case{SET_STOP, true}, Case{SET_AVERAGES, false},
                          Case{SET_THRU_CAL, false}}) {
        SCOPED_TRACE(setting_name(c.setting));
        SetUp();
        calibration.valid = true;
        EXPECT_EQ(step_setting(c.setting), c.clears);
        EXPECT_EQ(calibration.valid, !c.clears);
        EXPECT_FALSE(step_setting(SET_REFERENCE)) << "nothing left to clear";
    }
    // Setting a value it has already is no change.
    calibration.valid = true;
    EXPECT_FALSE(set_setting(SET_DENSITY, setting_value[SET_DENSITY]));
    EXPECT_TRUE(calibration.valid);
}

TEST_F(PlusSettings, LevelScalesTheAmplitude) {
    std::vector<int> amplitudes;
    for (int i = 0; i < 4; ++i) {
        amplitudes.push_back(level_amplitude());
        step_setting(SET_LEVEL);
    }
    EXPECT_EQ(amplitudes, (std::vector<int>{2047, 1024, 409, 205}));
}

// More captures a point and more points take longer, each in proportion to its part.
TEST_F(PlusSettings, EstimateGrowsWithPointsAndCaptures) {
    const int fast = sweep_estimate_tenths();
    EXPECT_GT(fast, 20);
    EXPECT_LT(fast, 60);
    ASSERT_TRUE(set_to(SET_AVERAGES, "8"));
    const int averaged = sweep_estimate_tenths();
    EXPECT_GT(averaged, 6 * fast);
    ASSERT_TRUE(set_to(SET_AVERAGES, "1"));
    ASSERT_TRUE(set_to(SET_START, "1 kHz"));
    EXPECT_LT(sweep_estimate_tenths(), fast / 4) << "the low decades take the time";
}

TEST(PlusText, FixedDecimalsAreTruncatedAndKeepTheirSign) {
    struct Case {
        float value;
        int places;
        bool plus;
        const char* text;
    };
    const Case cases[] = {
        {-3.0103f, 3, false, "-3.010"}, {-0.2104f, 3, false, "-0.210"}, {1.9996f, 3, false, "1.999"},
        {12.999f, 2, false, "12.99"},   {-0.75f, 2, false, "-0.75"},    {0.0f, 1, true, "+0.0"},
        {20.06f, 1, true, "+20.0"},     {-123.4f, 1, true, "-123.4"},   {NAN, 2, false, ""},
        {-INFINITY, 3, false, ""},
    };
    char out[NUMBER_TEXT_SIZE];
    for (const Case& c : cases) EXPECT_EQ(std::string(fixed_text(out, c.value, c.places, c.plus)), c.text) << c.value;
}

TEST(PlusText, FrequenciesHaveThreeDigits) {
    struct Case {
        float hz;
        const char* text;
    };
    const Case cases[] = {{10.0f, "10"},       {905.7f, "905"},    {1000.0f, "1.00k"}, {1258.9f, "1.25k"},
                          {9999.0f, "9.99k"},  {12345.0f, "12.3k"}, {100000.0f, "100k"}, {199526.0f, "199k"}};
    char out[NUMBER_TEXT_SIZE];
    for (const Case& c : cases) EXPECT_EQ(std::string(hz_text(out, c.hz)), c.text) << c.hz;
}

}  // namespace
