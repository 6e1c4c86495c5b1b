// The figures of a sweep, checked on sweeps synthesised from responses whose figures are known.
#include "response_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

#include "firmware_csv.h"

namespace {

using bode_test::low_pass;
using bode_test::response_rows;
using bode_test::sweep_frequencies;
using cd = std::complex<double>;

bode::Sweep saved_sweep(const std::vector<bode_test::Row>& rows) {
    return bode::parse_sweep(bode_test::firmware_csv(rows), "synthetic.csv");
}

// |log10(a / b)| within a tenth of the spacing between rows of a sweep of `per_decade` points.
void expect_within_tenth_of_spacing(double found, double expected, int per_decade) {
    EXPECT_LT(std::fabs(std::log10(found / expected)), 0.1 / per_decade) << found << " Hz, expected " << expected;
}

struct LowPassCase {
    double corner;
    int per_decade;
};

class FirstOrderLowPass : public testing::TestWithParam<LowPassCase> {};

TEST_P(FirstOrderLowPass, MinusThreeDbAtTheCorner) {
    auto [corner, per_decade] = GetParam();
    auto sweep = saved_sweep(response_rows(sweep_frequencies(per_decade), [&](double f) { return low_pass(f, corner); }));
    auto m = bode::analyse(sweep);

    ASSERT_TRUE(m.peak);
    EXPECT_EQ(m.peak->frequency, 10);
    ASSERT_TRUE(m.below_peak);
    EXPECT_FALSE(m.below_peak->lower_hz);
    ASSERT_TRUE(m.below_peak->upper_hz);
    expect_within_tenth_of_spacing(*m.below_peak->upper_hz, corner, per_decade);
    EXPECT_FALSE(m.below_low_frequency) << "the peak is the lowest row";
    EXPECT_TRUE(m.unity_gain.empty());
    EXPECT_TRUE(m.phase_180.empty());
}

INSTANTIATE_TEST_SUITE_P(Corners, FirstOrderLowPass,
                         testing::Values(LowPassCase{1234.0, 10}, LowPassCase{77.7, 10}, LowPassCase{15800.0, 10},
                                         LowPassCase{1234.0, 50}, LowPassCase{316.0, 50}));

double gain_db(const std::function<cd(double)>& h, double f) { return 20.0 * std::log10(std::abs(h(f))); }

// The frequency between lo and hi where the gain of h passes `level`, by bisection in log f.
double solve_gain(const std::function<cd(double)>& h, double level, double lo, double hi) {
    bool rising = gain_db(h, lo) < level;
    for (int i = 0; i < 100; ++i) {
        double mid = std::sqrt(lo * hi);
        if ((gain_db(h, mid) < level) == rising)
            lo = mid;
        else
            hi = mid;
    }
    return std::sqrt(lo * hi);
}

TEST(ResponseAnalysis, BandPassHasLowerAndUpperPointsAroundThePeak) {
    const int per_decade = 10;
    std::function<cd(double)> h = [](double f) {
        return low_pass(f, 5000.0) * (cd(0, f / 100.0) / cd(1.0, f / 100.0));
    };
    auto m = bode::analyse(saved_sweep(response_rows(sweep_frequencies(per_decade), h)));
    ASSERT_TRUE(m.peak);
    EXPECT_NEAR(m.peak->frequency, 707.0, 200.0);
    double level = m.peak->gain_db - 3.0;
    ASSERT_TRUE(m.below_peak && m.below_peak->lower_hz && m.below_peak->upper_hz);
    expect_within_tenth_of_spacing(*m.below_peak->lower_hz, solve_gain(h, level, 10.0, 707.0), per_decade);
    expect_within_tenth_of_spacing(*m.below_peak->upper_hz, solve_gain(h, level, 707.0, 200000.0), per_decade);

    // From the -20 dB at 10 Hz, the gain first falls 3 dB below that far above the upper corner.
    ASSERT_TRUE(m.below_low_frequency && m.below_low_frequency->upper_hz);
    EXPECT_EQ(m.below_low_frequency->reference_frequency, 10);
    EXPECT_FALSE(m.below_low_frequency->lower_hz);
    double lf_level = m.below_low_frequency->reference_db - 3.0;
    expect_within_tenth_of_spacing(*m.below_low_frequency->upper_hz, solve_gain(h, lf_level, 707.0, 200000.0),
                                   per_decade);
}

// Loop gain 4 / (1 + j f / 1 kHz)^3: the phase passes -180 degrees at sqrt(3) kHz, where the gain
// is 4/8, a gain margin of 20 log10(2) dB; the gain passes 0 dB where (1 + x^2)^1.5 = 4.
TEST(ResponseAnalysis, ThirdOrderLoopMarginsAfterUnwrapping) {
    const int per_decade = 50;
    auto h = [](double f) { return 4.0 / std::pow(cd(1.0, f / 1000.0), 3); };
    auto rows = response_rows(sweep_frequencies(per_decade), h);
    auto m = bode::analyse(saved_sweep(rows));

    double x0 = std::sqrt(std::pow(4.0, 2.0 / 3.0) - 1.0);
    ASSERT_EQ(m.unity_gain.size(), 1u);
    EXPECT_TRUE(m.unity_gain[0].crossing.falling);
    expect_within_tenth_of_spacing(m.unity_gain[0].crossing.frequency, 1000.0 * x0, per_decade);
    ASSERT_TRUE(m.unity_gain[0].margin);
    EXPECT_NEAR(*m.unity_gain[0].margin, 180.0 - 3.0 * std::atan(x0) * 180.0 / M_PI, 0.2);

    ASSERT_EQ(m.phase_180.size(), 1u);
    EXPECT_TRUE(m.phase_180[0].crossing.falling);
    expect_within_tenth_of_spacing(m.phase_180[0].crossing.frequency, 1000.0 * std::sqrt(3.0), per_decade);
    ASSERT_TRUE(m.phase_180[0].margin);
    EXPECT_NEAR(*m.phase_180[0].margin, 20.0 * std::log10(2.0), 0.05);

    // The saved phase wraps to positive values past -180; the unwrapped one goes on towards -270.
    EXPECT_GT(rows.back().phase_deg, 0.0f);
    EXPECT_LT(*m.unwrapped_phase.back(), -250.0);
}

TEST(ResponseAnalysis, UnwrapKeepsTheFirstRowAndStepsOverMissingPhases) {
    auto point = [](int f, std::optional<double> ph) { return bode::Point{f, 0.0, ph, 0}; };
    std::vector<bode::Point> pts = {point(10, -170.0), point(20, 175.0), point(30, std::nullopt), point(40, 120.0),
                                    point(50, 60.0),   point(60, -100.0), point(70, 179.0)};
    auto u = bode::unwrap_phase(pts);
    ASSERT_EQ(u.size(), pts.size());
    EXPECT_DOUBLE_EQ(*u[0], -170.0);
    EXPECT_DOUBLE_EQ(*u[1], -185.0);
    EXPECT_FALSE(u[2]);
    EXPECT_DOUBLE_EQ(*u[3], -240.0);
    EXPECT_DOUBLE_EQ(*u[4], -300.0);
    EXPECT_DOUBLE_EQ(*u[5], -460.0);
    EXPECT_DOUBLE_EQ(*u[6], -541.0);
}

TEST(ResponseAnalysis, CrossingsInterpolateInLogFrequencyAndCountARowOnTheLevelOnce) {
    std::vector<bode::Point> pts = {{100, 0, {}}, {1000, 0, {}}, {10000, 0, {}}, {100000, 0, {}}};
    std::vector<std::optional<double>> v = {2.0, 0.0, -1.0, 1.0};
    auto c = bode::find_crossings(pts, v, 0.0);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(c[0].falling);
    EXPECT_NEAR(c[0].frequency, 1000.0, 1e-9);
    EXPECT_FALSE(c[1].falling);
    EXPECT_NEAR(c[1].frequency, std::sqrt(1e4 * 1e5), 1e-6);  // halfway in log frequency

    v = {2.0, std::nullopt, -1.0, -2.0};  // no crossing is made up across a missing value
    EXPECT_TRUE(bode::find_crossings(pts, v, 0.0).empty());
}

TEST(ResponseAnalysis, NonFiniteGainsAreLeftOutAndBreakTheCurve) {
    float nan = std::nanf("");
    auto sweep = saved_sweep({{10, -INFINITY, nan}, {50, 2.0f, -10.0f}, {100, 2.0f, -10.0f}, {1000, -2.0f, -20.0f},
                              {1500, -2.5f, -22.0f}, {2000, -INFINITY, nan}, {3000, 4.0f, -50.0f},
                              {4000, -10.0f, -60.0f}, {6000, -9.0f, -65.0f}, {8000, 5.0f, -70.0f},
                              {9000, 6.0f, -72.0f}});
    auto m = bode::analyse(sweep);
    EXPECT_EQ(m.finite_gain_points, 9u);
    EXPECT_EQ(m.nonfinite_gain_rows, (std::vector<std::size_t>{0, 5}));
    EXPECT_EQ(m.rows_without_phase, 2u);
    ASSERT_TRUE(m.peak);
    EXPECT_EQ(m.peak->frequency, 9000);
    // 0 dB between 100 and 1000 Hz, and between 6000 and 8000 Hz; none bridges the -inf row, and
    // the 3000 Hz row alone above 0 dB is no crossing.
    ASSERT_EQ(m.unity_gain.size(), 2u);
    EXPECT_NEAR(m.unity_gain[0].crossing.frequency, std::sqrt(100.0 * 1000.0), 1e-6);
    EXPECT_NEAR(*m.unity_gain[0].margin, 180.0 - 15.0, 1e-9);
    EXPECT_GT(m.unity_gain[1].crossing.frequency, 6000.0);
    // The -3 dB search from the peak stops at the -inf row.
    ASSERT_TRUE(m.below_peak);
    ASSERT_TRUE(m.below_peak->lower_hz);
    EXPECT_GT(*m.below_peak->lower_hz, 6000.0);
    EXPECT_FALSE(m.below_peak->upper_hz);
}

TEST(ResponseAnalysis, NoFiniteGainGivesNoFigures) {
    auto m = bode::analyse(saved_sweep({{10, -INFINITY, std::nanf("")}, {20, -INFINITY, 5.0f}}));
    EXPECT_FALSE(m.peak);
    EXPECT_FALSE(m.below_peak);
    EXPECT_TRUE(m.unity_gain.empty());
}

struct LevelCase {
    const char* name;
    std::vector<std::optional<double>> values;  // at 100, 200, 300, ... Hz
    std::vector<std::pair<std::size_t, bool>> found;  // segment and falling of each crossing
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class LevelChanges : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelChanges, OnlyWhereTheCurveGoesThroughTheBandAndStays) {
    std::vector<bode::Point> pts;
    for (std::size_t i = 0; i < GetParam().values.size(); ++i) pts.push_back({100 * int(i + 1), 0.0, {}});
    std::vector<std::pair<std::size_t, bool>> found;
    for (const auto& c : bode::find_level_changes(pts, GetParam().values, 0.0, 0.1))
        found.emplace_back(c.segment, c.falling);
    EXPECT_EQ(found, GetParam().found);
}

const std::optional<double> gap;  // a row without a value

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelChanges,
    testing::Values(
        // The pass band of a low-pass as saved: a few thousandths of a dB either side of 0 dB.
        LevelCase{"RippleAroundTheLevel", {0.002, 0.007, 0.0, 0.003, -0.0, -0.006, -0.014, -0.017, 0.004}, {}},
        LevelCase{"AClearFall", {3.0, 2.0, 1.0, -1.0, -2.0, -3.0}, {{2, true}}},
        LevelCase{"OneRowBeyondIsNotEnough", {1.0, 1.0, -0.5, 1.0, 1.0, 0.05, -0.2, 0.3}, {}},
        LevelCase{"StartingInsideTheBand", {0.05, -0.05, -1.0, -2.0, -3.0}, {}},
        LevelCase{"NoCrossingOverAGap", {1.0, 1.0, gap, -1.0, -1.0}, {}},
        // Wandering inside the band on the way: the last pass through the level counts.
        LevelCase{"WanderingInTheBand", {1.0, 1.0, 0.05, -0.05, 0.05, -1.0, -1.0}, {{4, true}}},
        LevelCase{"UpAndDown", {-1.0, -1.0, 1.0, 1.0, 1.0, -1.0, -1.0}, {{1, false}, {4, true}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct MarginCase {
    const char* name;
    std::function<cd(double)> h;
    double phase_offset;  // added to every saved phase: a file that holds unwrapped phases
    bool falling;
};

void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }

class PhaseMargin : public testing::TestWithParam<MarginCase> {};

// 180 degrees plus the phase at the crossover, reduced to (-180, 180], whatever multiple of 360
// degrees the file's phases carry and whichever way the gain crosses.
TEST_P(PhaseMargin, IsReducedToAHalfTurnEitherSide) {
    const MarginCase& c = GetParam();
    auto rows = response_rows(sweep_frequencies(50), c.h);
    for (auto& r : rows) r.phase_deg += static_cast<float>(c.phase_offset);
    auto m = bode::analyse(saved_sweep(rows));
    ASSERT_EQ(m.unity_gain.size(), 1u);
    EXPECT_EQ(m.unity_gain[0].crossing.falling, c.falling);
    const double f0 = m.unity_gain[0].crossing.frequency;
    ASSERT_TRUE(m.unity_gain[0].margin);
    EXPECT_GT(*m.unity_gain[0].margin, -180.0);
    EXPECT_LE(*m.unity_gain[0].margin, 180.0);
    EXPECT_NEAR(*m.unity_gain[0].margin, bode::wrap_degrees(180.0 + std::arg(c.h(f0)) * 180.0 / M_PI), 0.2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseMargin,
    testing::Values(
        MarginCase{"ThirdOrderLoop", [](double f) { return 4.0 / std::pow(cd(1.0, f / 1000.0), 3); }, 0.0, true},
        MarginCase{"UnwrappedPhasesInTheFile", [](double f) { return 4.0 / std::pow(cd(1.0, f / 1000.0), 3); },
                   360.0, true},
        // A high-pass rising through 0 dB with +60 degrees: 240 before the reduction.
        MarginCase{"RisingCrossing", [](double f) { return 2.0 * cd(0, f / 1000.0) / cd(1.0, f / 1000.0); }, 0.0,
                   false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ResponseAnalysis, WrapDegreesKeepsAHalfTurnEitherSide) {
    for (auto [in, out] : {std::pair{180.0, 180.0}, {-180.0, 180.0}, {239.0, -121.0}, {387.0, 27.0}, {-200.0, 160.0},
                           {-540.0, 180.0}, {27.5, 27.5}, {0.0, 0.0}})
        EXPECT_DOUBLE_EQ(bode::wrap_degrees(in), out) << in;
}

}  // namespace
