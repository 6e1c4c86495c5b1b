// Input B and the front end against theory: the divider of source resistance and load (with a
// capacitance) at the circuit's input node, B's samples against A's through a wire, B's ranges
// and zero level, the two converters' independent noises, B left open, and B's gain and delay
// mismatch; and the wiring values the model refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>

#include "harness.h"
#include "input_channel.h"

using namespace ds203;
using simtest::Bench;
using std::numbers::pi;

namespace {

using cplx = std::complex<double>;
constexpr cplx J{0.0, 1.0};
constexpr double FULL_SCALE_PEAK = 0.93 * 1.4142135623730951;

Wiring wiring(double source_ohms, std::optional<double> load_ohms, double load_farads = 0.0, double db = 0.0,
              double seconds = 0.0) {
    Wiring w;
    w.source_ohms = source_ohms;
    w.load_ohms = load_ohms;
    w.load_farads = load_farads;
    w.b_mismatch_db = db;
    w.b_mismatch_seconds = seconds;
    return w;
}

// The node over the generator's open-circuit voltage: R || C against the source resistance.
cplx divider(const Wiring& w, double hz) {
    if (!w.load_ohms) return 1.0;
    const double r = *w.load_ohms;
    return r / (r + w.source_ohms + J * (2 * pi * hz) * w.source_ohms * r * w.load_farads);
}

// The most sensitive range at which a full-scale sine times `gain` stays within 100 counts of zero.
uint32_t range_for(double gain) {
    uint32_t range = 0;
    while (range + 1 < INPUT_RANGES && FULL_SCALE_PEAK * gain / (RANGE_SCALE_UV[range] * 1e-6) > 100.0) ++range;
    return range;
}

double db(cplx v) { return 20 * std::log10(std::abs(v)); }
double deg(cplx v) { return std::arg(v) * 180 / pi; }

// The sine of a table playing at 1 MS/s, 10 entries a period, from `b.t` on.
void play_100khz(Bench& b) {
    std::vector<uint16_t> codes;
    for (int i = 0; i < 10; ++i) codes.push_back(uint16_t(2047 + 2047 * std::sin(2 * pi * i / 10)));
    b.play(codes, 71);
}

}  // namespace

TEST(ChannelB, BothInputsMatchTheDividerAndTheCircuitAtTheNode) {
    struct Case {
        const char* dut;
        std::function<cplx(double)> h;  // the circuit under test
        Wiring w;
        int hz;
    };
    const auto through = [](double) { return cplx(1.0); };
    const auto lowpass = [](double f) { return 1.0 / (1.0 + J * (f / 1000.0)); };
    const Wiring capacitive = wiring(600, 10000, 1e-7);  // 0.943, corner 2.81 kHz
    const Wiring resistive = wiring(600, 1000);          // 0.625, -4.08 dB
    const Case cases[] = {
        {"through", through, capacitive, 100},        {"through", through, capacitive, 2812},
        {"through", through, capacitive, 10000},      {"through", through, capacitive, 50000},
        {"lowpass:1000", lowpass, resistive, 100},    {"lowpass:1000", lowpass, resistive, 1000},
        {"lowpass:1000", lowpass, resistive, 5000},   {"lowpass:1000", lowpass, capacitive, 3000},
        {"through", through, wiring(0, 1000, 1e-6), 5000},  // no source resistance: nothing divides
        {"through", through, wiring(600, std::nullopt), 5000},  // no load: nothing divides
    };
    // The output's hold is the sinc of a continuous staircase. A staircase that reaches a converter
    // unfiltered and is sampled a whole number of times an entry also aliases its steps onto the
    // fundamental (0.17 degrees at 10 kHz, 9 samples an entry), so such inputs are measured here
    // where the sample clock is not a whole multiple of the output's; the ratio divides it out.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dut) + " at " + std::to_string(c.hz) + " Hz, Rs " + std::to_string(c.w.source_ohms) +
                     ", load " + (c.w.load_ohms ? std::to_string(*c.w.load_ohms) : "none") + " || " +
                     std::to_string(c.w.load_farads));
        const cplx node = divider(c.w, c.hz), at_a = node * c.h(c.hz);
        Bench b(c.dut, c.w, 1.0);  // a count of noise dithers the converters' steps
        const simtest::SineCapture s = simtest::capture_sine(b, c.hz, range_for(std::abs(at_a)), range_for(std::abs(node)),
                                                             72'000 * 20);
        // The output's hold and the converters' sampling half a cycle late, common to both inputs.
        const double x = s.hz / s.output_rate;
        const cplx common = FULL_SCALE_PEAK * (std::sin(pi * x) / (pi * x)) * std::exp(J * pi * (s.hz / 72e6 - x));
        EXPECT_NEAR(db(s.b), db(common * node), 0.05);
        EXPECT_NEAR(deg(s.b / (common * node)), 0.0, 0.3);
        EXPECT_NEAR(db(s.a), db(common * at_a), 0.05);
        EXPECT_NEAR(deg(s.a / (common * at_a)), 0.0, 0.3);
        // In the ratio the hold and the sampling moment divide out.
        EXPECT_NEAR(db(s.a / s.b), db(c.h(c.hz)), 0.02);
        EXPECT_NEAR(deg(s.a / s.b), deg(c.h(c.hz)), 0.1);
    }
}

TEST(ChannelB, MismatchReadsTheGivenGainAndDelayAgainstA) {
    struct Case {
        Wiring w;
        int hz;
        double seen_seconds;  // the delay as the converters see it
    };
    // The held output's steps fall on whole cycles and the converters sample half a cycle into
    // theirs: a staircase delayed by 7.2 cycles and sampled every cycle steps 7 samples after A.
    // Through the load's low-pass the steps are smoothed, and the whole delay shows.
    const Case cases[] = {
        {wiring(0, std::nullopt, 0, 0.5, 1e-7), 100000, 7.0 / 72e6},  // A/B: -0.5 dB, +3.5 degrees
        {wiring(0, std::nullopt, 0, -6, 0), 20000, 0},
        {wiring(0, std::nullopt, 0, 0, 2e-6), 20000, 2e-6},  // 144 cycles, 36 samples
        {wiring(600, 10000, 1e-7, 0.5, 1e-7), 20000, 1e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w.b_mismatch_db) + " dB, " + std::to_string(c.w.b_mismatch_seconds) + " s at " +
                     std::to_string(c.hz) + " Hz");
        const double node = std::abs(divider(c.w, c.hz));
        Bench b("through", c.w, 1.0);
        const simtest::SineCapture s = simtest::capture_sine(b, c.hz, range_for(node),
                                                             range_for(node * std::pow(10, c.w.b_mismatch_db / 20)),
                                                             72'000 * 20);
        const cplx expected = std::pow(10, c.w.b_mismatch_db / 20) * std::exp(-J * (2 * pi * s.hz * c.seen_seconds));
        EXPECT_NEAR(db(s.b / s.a), db(expected), 0.02);
        EXPECT_NEAR(deg(s.b / s.a), deg(expected), 0.05);
    }
}

TEST(ChannelB, ThroughAWireBReadsAsAReadsWithItsOwnRangeAndZero) {
    Bench b("through");
    b.set(SET_CH_A_RANGE, 3);
    b.set(SET_CH_B_RANGE, 3);
    play_100khz(b);
    b.t += 72'000;
    b.set(SET_SAMPLE_CLOCK_DIV, 6);  // 7 cycles: no two samples of a period alike
    auto capture = [&b] {
        b.set(SET_CAPTURE_START, 1);
        std::vector<uint16_t> words;
        for (int k = 0; k < PIPELINE_WORDS + CAPTURE_SAMPLES; ++k) words.push_back(b.fifo_word());
        b.t += 72'000;
        return words;
    };
    int lowest = 255, highest = 0;
    for (uint16_t w : capture()) {
        ASSERT_EQ(w >> 8, w & 0xFF) << "the pipeline words too";
        lowest = std::min(lowest, w & 0xFF), highest = std::max(highest, w & 0xFF);
    }
    EXPECT_LT(lowest, 70);  // the sine's 66 counts either way of 128 at 20 mV a count
    EXPECT_GT(highest, 186);

    b.set(SET_CH_B_ZERO, 100);
    for (uint16_t w : capture()) ASSERT_EQ(w >> 8, (w & 0xFF) - 28);
    b.set(SET_CH_B_ZERO, 128);
    b.set(SET_CH_B_RANGE, 4);  // half the counts, each channel rounding on its own
    for (uint16_t w : capture()) ASSERT_LE(std::abs(2 * (w >> 8) - 128 - (w & 0xFF)), 1);
    b.set(SET_CH_B_RANGE, 0);  // ten times A's sensitivity: B clips, A does not
    int clipped = 0;
    for (uint16_t w : capture()) {
        clipped += (w >> 8) == 0 || (w >> 8) == 255;
        ASSERT_GT(w & 0xFF, 0);
        ASSERT_LT(w & 0xFF, 255);
    }
    EXPECT_GT(clipped, 2000);
    b.set(SET_CH_B_RANGE, 8);  // no such range: B stays at range 0
    EXPECT_EQ(b.call(SLOT_SET, {SET_CH_B_RANGE, 8}).error, "");
    int still = 0;
    for (uint16_t w : capture()) still += (w >> 8) == 0 || (w >> 8) == 255;
    EXPECT_GT(still, 2000);
}

TEST(ChannelB, TheTwoNoisesAreIndependentAndAKeepsItsOwn) {
    auto words = [](uint64_t seed, bool b_open) {
        Wiring w;
        w.channel_b_open = b_open;
        Bench b("open", w, 5.0, seed);  // nothing plays: both inputs at 0 V
        b.set(SET_CAPTURE_START, 1);
        std::vector<uint16_t> out;
        for (int k = 0; k < 8000; ++k) out.push_back(b.fifo_word());
        return out;
    };
    const auto both = words(7, false);
    std::vector<double> a, b;
    for (uint16_t w : both) a.push_back((w & 0xFF) - 128.0), b.push_back((w >> 8) - 128.0);
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return s / double(v.size());
    };
    const double ma = mean(a), mb = mean(b);
    double vb = 0;
    for (double v : b) vb += (v - mb) * (v - mb);
    EXPECT_NEAR(mb, 0.0, 0.2);
    EXPECT_NEAR(std::sqrt(vb / double(b.size())), std::sqrt(25.0 + 1.0 / 12.0), 0.25);  // and the rounding's
    // Correlation at small lags: 8000 independent pairs give |r| above 0.05 once in 10^5.
    for (int lag = -3; lag <= 3; ++lag) {
        double sab = 0, saa = 0, sbb = 0;
        for (size_t i = 3; i + 3 < a.size(); ++i) {
            const double da = a[i] - ma, dbv = b[size_t(int64_t(i) + lag)] - mb;
            sab += da * dbv, saa += da * da, sbb += dbv * dbv;
        }
        EXPECT_LT(std::abs(sab / std::sqrt(saa * sbb)), 0.05) << "lag " << lag;
    }

    EXPECT_EQ(words(7, false), both) << "the same seed, the same noises";
    const auto other = words(8, false);
    size_t same_b = 0;
    for (size_t k = 0; k < both.size(); ++k) same_b += (other[k] >> 8) == (both[k] >> 8);
    EXPECT_LT(same_b, both.size() / 2) << "another seed, another noise on B";
    // A's noise is the seed's own sequence, whatever B does.
    NoiseSource seed_7(7);
    const auto b_open = words(7, true);
    for (size_t k = 0; k < both.size(); ++k) {
        const double counts = std::floor(128.0 + 5.0 * seed_7.gaussian() + 0.5);
        ASSERT_EQ(both[k] & 0xFF, int(std::clamp(counts, 0.0, 255.0))) << "word " << k;
        ASSERT_EQ(b_open[k] & 0xFF, both[k] & 0xFF) << "word " << k;
    }
}

TEST(ChannelB, OpenItReadsItsZeroLevelAndNoise) {
    Wiring w;
    w.channel_b_open = true;
    for (const double noise : {0.0, 2.0}) {
        SCOPED_TRACE("noise " + std::to_string(noise));
        Bench b("through", w, noise);
        b.set(SET_CH_A_RANGE, 3);
        b.set(SET_CH_B_RANGE, 0);  // the most sensitive range: any signal would show
        b.set(SET_CH_B_ZERO, 90);
        play_100khz(b);
        b.t += 72'000;
        b.set(SET_SAMPLE_CLOCK_DIV, 6);
        b.set(SET_CAPTURE_START, 1);
        double sum = 0, sum2 = 0;
        int lowest = 255, highest = 0;
        const int n = PIPELINE_WORDS + CAPTURE_SAMPLES;
        for (int k = 0; k < n; ++k) {
            const uint16_t word = b.fifo_word();
            const double v = (word >> 8) - 90.0;
            sum += v, sum2 += v * v;
            lowest = std::min(lowest, word & 0xFF), highest = std::max(highest, word & 0xFF);
        }
        EXPECT_GT(highest - lowest, 120) << "A still sees the sine";
        EXPECT_NEAR(sum / n, 0.0, 0.15);
        EXPECT_NEAR(std::sqrt(sum2 / n), noise == 0 ? 0.0 : std::sqrt(4.0 + 1.0 / 12.0), 0.15);
    }
}

TEST(ChannelB, ADelayOfWholeSamplesShiftsBByThem) {
    // A delay of exactly one sample period (10 cycles) reads B's word k as A's word k - 1.
    Bench b("through", wiring(0, std::nullopt, 0, 0, 10.0 / 72e6));
    b.set(SET_CH_A_RANGE, 3);
    b.set(SET_CH_B_RANGE, 3);
    play_100khz(b);
    b.t += 72'000;
    b.set(SET_SAMPLE_CLOCK_DIV, 9);
    b.set(SET_CAPTURE_START, 1);
    uint16_t last = b.fifo_word();
    for (int k = 1; k < PIPELINE_WORDS + CAPTURE_SAMPLES; ++k) {
        const uint16_t word = b.fifo_word();
        ASSERT_EQ(word >> 8, last & 0xFF) << "word " << k;
        last = word;
    }
}

TEST(FrontEnd, ValuesOutOfRangeAreRefusedWithAReason) {
    struct Case {
        Wiring w;
        const char* says;
    };
    const Case cases[] = {
        {wiring(-1, std::nullopt), "the source resistance (--source-ohms) must lie between 0 and 1e9 ohms, not -1"},
        {wiring(std::nan(""), std::nullopt), "the source resistance (--source-ohms) must lie between 0 and 1e9"},
        {wiring(2e9, 1000), "the source resistance (--source-ohms) must lie between 0 and 1e9"},
        {wiring(600, 0), "the load's resistance (--load) must lie between 0.001 and 1e12 ohms, not 0"},
        {wiring(600, -50), "the load's resistance (--load) must lie between"},
        {wiring(600, 1e13), "the load's resistance (--load) must lie between"},
        {wiring(600, 1000, -1e-9), "the load's capacitance (--load) must lie between 0 and 1 F, not -1e-09"},
        {wiring(600, 1000, 2), "the load's capacitance (--load) must lie between 0 and 1 F"},
        {wiring(600, std::nullopt, 1e-9), "a load capacitance needs the load's resistance"},
        {wiring(600, 1000, 1e-30), "the load (--load) and the source resistance give a corner at"},
        {wiring(1e9, 1e12, 1), "corner at"},
        {wiring(0, std::nullopt, 0, 201), "channel B's gain mismatch (--b-mismatch) must lie within 200 dB"},
        {wiring(0, std::nullopt, 0, 0, -1e-9), "channel B's delay (--b-mismatch) must lie between 0 and 1 s"},
        {wiring(0, std::nullopt, 0, 0, 2), "channel B's delay (--b-mismatch) must lie between 0 and 1 s"},
    };
    for (const Case& c : cases) {
        DeviceOptions options;
        options.dut = "through";
        options.wiring = c.w;
        options.disk_dir = testing::TempDir() + "/front-end-disk";
        std::string error;
        EXPECT_FALSE(make_device(options, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}
