// The extended image's readouts against responses worked out here: the -3 dB frequencies of a
// low-pass and a band-pass, the crossover and margins of a loop gain, no interpolation across a
// clipped or weak point, and no crossing where a flat response only ripples around 0 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "plus/readouts.h"
#include "plus/results.h"
#include "plus/settings.h"

namespace {

using Response = std::function<std::complex<double>(double hz)>;

// A sweep of `response` at the requests of 10 Hz to 200 kHz at `density` points per decade.
std::vector<plus_result_t> sweep_of(const Response& response, int density) {
    const float mul = std::pow(10.0f, 1.0f / static_cast<float>(density));
    std::vector<plus_result_t> out;
    for (float f = 10.0f; f <= 200000.0f; f *= mul) {
        const int hz = static_cast<int>(f);
        if (!out.empty() && out.back().frequency == hz) continue;
        const std::complex<double> h = response(hz);
        out.push_back({hz, static_cast<float>(20.0 * std::log10(std::abs(h))),
                       static_cast<float>(std::arg(h) * 180.0 / M_PI), 0});
    }
    return out;
}

readouts_t read(const std::vector<plus_result_t>& p) {
    readouts_t r;
    compute_readouts(p.data(), static_cast<int>(p.size()), r);
    return r;
}

std::complex<double> s_of(double hz) { return {0.0, 2.0 * M_PI * hz}; }

TEST(PlusReadouts, LowpassMinus3dBWithinOnePercentAtTenPointsADecade) {
    for (double fc : {1000.0, 1234.0, 47000.0}) {
        SCOPED_TRACE(fc);
        const auto r = read(sweep_of([fc](double hz) { return 1.0 / (1.0 + s_of(hz) / (2.0 * M_PI * fc)); }, 10));
        ASSERT_TRUE(r.has_peak);
        EXPECT_NEAR(r.peak_db, 0.0, 0.01);
        EXPECT_EQ(r.peak_index, 0);
        EXPECT_TRUE(std::isnan(r.lower_3db_hz));
        EXPECT_NEAR(static_cast<double>(r.upper_3db_hz) / fc, 1.0, 0.01);
        EXPECT_TRUE(std::isnan(r.crossover_hz)) << "it starts at 0 dB, it does not fall through it";
    }
}

TEST(PlusReadouts, BandpassHasBothEdges) {
    const double f0 = 10000.0, q = 2.0;
    const auto r = read(sweep_of(
        [&](double hz) {
            const auto x = s_of(hz) / (2.0 * M_PI * f0);
            return (x / q) / (1.0 + x / q + x * x);
        },
        50));
    const double half = 1.0 / (2.0 * q), root = std::sqrt(1.0 + half * half);
    EXPECT_NEAR(static_cast<double>(r.lower_3db_hz) / (f0 * (root - half)), 1.0, 0.01);
    EXPECT_NEAR(static_cast<double>(r.upper_3db_hz) / (f0 * (root + half)), 1.0, 0.01);
    EXPECT_NEAR(r.peak_db, 0.0, 0.05);
}

// K / (s (1 + s/p1) (1 + s/p2)): the crossover, phase margin and gain margin found numerically.
TEST(PlusReadouts, LoopGainCrossoverAndMarginsAgreeWithTheModel) {
    const double p1 = 2.0 * M_PI * 3000.0, p2 = 2.0 * M_PI * 30000.0, k = 2.0 * M_PI * 1500.0;
    const Response loop = [&](double hz) {
        const auto s = s_of(hz);
        return k / (s * (1.0 + s / p1) * (1.0 + s / p2));
    };
    double fc = 0, f180 = 0;
    for (double f = 10.0; f < 200000.0; f *= 1.00001) {
        if (fc == 0 && std::abs(loop(f)) < 1.0) fc = f;
        if (f180 == 0 && std::arg(loop(f)) > 0) f180 = f;  // the phase passes -180 and wraps
    }
    const double pm = 180.0 + std::arg(loop(fc)) * 180.0 / M_PI;
    const double gm = -20.0 * std::log10(std::abs(loop(f180)));
    const auto r = read(sweep_of(loop, 20));
    EXPECT_NEAR(static_cast<double>(r.crossover_hz) / fc, 1.0, 0.01);
    EXPECT_NEAR(r.phase_margin, pm, 1.0);
    EXPECT_NEAR(static_cast<double>(r.phase_crossover_hz) / f180, 1.0, 0.02);
    EXPECT_NEAR(r.gain_margin, gm, 0.5);
    std::printf("model: crossover %.0f Hz, PM %.1f, -180 at %.0f Hz, GM %.1f dB; read: %.0f Hz, %.1f, %.0f Hz, %.1f dB\n",
                fc, pm, f180, gm, static_cast<double>(r.crossover_hz), static_cast<double>(r.phase_margin), static_cast<double>(r.phase_crossover_hz),
                static_cast<double>(r.gain_margin));
}

TEST(PlusReadouts, NoInterpolationAcrossAClippedOrWeakPoint) {
    for (uint8_t mark : {MARK_CLIPPED, MARK_WEAK, MARK_RANGE_LIMITED}) {
        SCOPED_TRACE(int(mark));
        auto p = sweep_of([](double hz) { return 1.0 / (1.0 + s_of(hz) / (2.0 * M_PI * 1000.0)); }, 10);
        // The points either side of 1 kHz's -3 dB: 794 Hz and 1000 Hz.
        size_t at = 0;
        while (p[at].frequency < 1000) ++at;
        p[at].marks = mark;
        p[at].dB += 6.0f;  // what an overload might read: it must be neither the peak nor an edge
        const auto r = read(p);
        EXPECT_EQ(r.peak_index, 0);
        EXPECT_TRUE(std::isnan(r.upper_3db_hz)) << "read across the marked point: " << r.upper_3db_hz;
        // A fallback point may be read.
        p[at].dB -= 6.0f;
        p[at].marks = MARK_FALLBACK;
        EXPECT_NEAR(read(p).upper_3db_hz, 1000.0, 10.0);
    }
}

TEST(PlusReadouts, RippleAroundZeroDbIsNoCrossing) {
    auto p = sweep_of([](double) { return std::complex<double>(1.0, 0.0); }, 10);
    for (size_t i = 0; i < p.size(); ++i) p[i].dB = (i % 2 ? 0.05f : -0.05f);
    const auto r = read(p);
    EXPECT_TRUE(std::isnan(r.crossover_hz));
    EXPECT_TRUE(std::isnan(r.phase_crossover_hz));
    EXPECT_TRUE(std::isnan(r.lower_3db_hz) && std::isnan(r.upper_3db_hz));
}

TEST(PlusReadouts, NoReadablePointNoPeak) {
    auto p = sweep_of([](double) { return std::complex<double>(1.0, 0.0); }, 10);
    for (auto& x : p) x.marks = MARK_WEAK;
    EXPECT_FALSE(read(p).has_peak);
    EXPECT_FALSE(read({}).has_peak);
}

}  // namespace
