// The real image's tone measurement, range search and voltage on the simulated instrument, with
// the generator playing and a known circuit between the output and input A.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>

#include "BIOS.h"
#include "input_channel.h"
#include "signal_bench.h"
#include "sim_run.h"

namespace {

using std::numbers::pi;
constexpr double CYCLE = 1.0 / double(ds203::CORE_HZ);

// The output's fundamental at `hz` relative to the table's sine: the hold of each entry for
// `entry_s` seconds weighs it by sin(x)/x and delays it by half an entry.
double hold_gain(double hz, double entry_s) {
    const double x = pi * hz * entry_s;
    return std::sin(x) / x;
}

// Seconds of one generator entry at `hz`, as the generator chooses its rate (whole periods in up
// to 8000 entries, at most 1 MHz, 72 MHz over a whole divider).
double entry_seconds(int hz) {
    const uint32_t repeats = (uint32_t(hz) * 8000 - 1) / 1'000'000 + 1;
    const uint32_t target = uint32_t(hz) * 8000 / repeats;
    const uint32_t divider = (72'000'000 - 1) / target + 1;
    return divider * CYCLE;
}

// The circuit text of a gain in dB and a delay in seconds.
std::string gain_and_delay(double db, double delay_s) {
    char text[96];
    std::snprintf(text, sizeof text, "gain:%.9f,delay:%.12f", db, delay_s);
    return text;
}

// The gain in dB that puts `counts` of amplitude at input A in range 4 (40 mV per count).
double gain_for_counts(double counts, int hz) {
    const double volts = counts * ds203::RANGE_SCALE_UV[4] * 1e-6;
    return 20 * std::log10(volts / (sigbench::FULL_SCALE_RMS * std::sqrt(2.0) * hold_gain(hz, entry_seconds(hz))));
}

// Words for measure_rms to write into, between guard words that it must leave alone.
struct Outputs {
    static constexpr uint32_t GUARD = 0xA5A55A5A;
    uint32_t base = 0;
    explicit Outputs(sigbench::Bench& b) : base(b.place_words(std::vector<uint32_t>(7, GUARD))) {}
    uint32_t pp() const { return base + 4; }
    uint32_t rms() const { return base + 12; }
    uint32_t phase() const { return base + 20; }
};

// Plays `hz` and waits the sweep's 10 ms; the generator must run before any measurement.
void play(sigbench::Bench& b, int hz) {
    const auto real = b.call("set_sine_frequency", {uint32_t(hz)});
    ASSERT_TRUE(real) << b.error();
    ASSERT_EQ(int32_t(*real), hz) << "the cases use frequencies that the generator plays exactly";
    ASSERT_TRUE(b.wait_ms(10)) << b.error();
}

// Seconds from the start of the table's pass to the capture start of the last measurement.
double capture_latency_s(sigbench::Bench& b) {
    const auto& c = b.probe().captures.back();
    return double(c.t - c.pass_start) * CYCLE;
}

// The output's fundamental as it plays: each entry of the table held for its period, the pass
// repeating (the prescaler at 0, as the generator sets it). `phase` is the sine phase at the start
// of entry 0, `volts` the amplitude.
struct Tone {
    double hz = 0;
    double volts = 0;
    double phase = 0;
};
Tone played_tone(sigbench::Bench& b) {
    uint32_t count = 0, table = 0, timer = 0;
    for (const auto& s : b.probe().sets) {
        if (s.kind == SET_OUT_COUNT) count = s.value;
        if (s.kind == SET_OUT_TABLE) table = s.value;
        if (s.kind == SET_OUT_TIMER) timer = s.value;
    }
    std::vector<uint16_t> codes(count);
    if (count == 0 || !b.read(table, codes.data(), 2 * codes.size())) return {};
    const double te = (timer + 1) * CYCLE, pass = count * te;
    // Whole periods in a pass: the rising crossings of the zero code.
    int periods = 0;
    for (uint32_t j = 0; j < count; ++j)
        if (codes[(j + count - 1) % count] < ds203::OUTPUT_ZERO_CODE && codes[j] >= ds203::OUTPUT_ZERO_CODE) ++periods;
    const double w = 2 * pi * periods / pass;
    // X = (1/pass) * integral of x(t) e^(-jwt); x holds code j from j te to (j + 1) te.
    std::complex<double> x = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const double volts = ds203::output_volts(codes[j] & 0x0FFF);
        x += volts * (std::exp(std::complex<double>(0, -w * j * te)) - std::exp(std::complex<double>(0, -w * (j + 1) * te))) /
             std::complex<double>(0, w);
    }
    x /= pass;
    // x(t) ~ 2 |X| cos(wt + arg X) = 2 |X| sin(wt + arg X + 90 deg).
    return {periods / pass, 2 * std::abs(x), std::arg(x) * 180 / pi + 90};
}

// The kind-10 values set since the `from`-th __Set.
std::vector<uint32_t> ranges_set(sigbench::Bench& b, size_t from) {
    std::vector<uint32_t> r;
    for (size_t i = from; i < b.probe().sets.size(); ++i)
        if (b.probe().sets[i].kind == SET_CH_A_RANGE) r.push_back(b.probe().sets[i].value);
    return r;
}

// The wrapped difference of two angles in degrees.
double angle_off(double a, double b) { return std::remainder(a - b, 360.0); }

TEST(SimulatedToneMeasurement, SyntheticSineGivesPeakToPeakRmsAndPhase) {
    E2E_REQUIRE_IMAGE();
    struct Case {
        int hz;
        double phase;      // degrees at the first kept sample
        double tolerance;  // degrees from the phase that the played output and the timing give
    } cases[] = {
        // The transform's own error: the sample rate it assumes is truncated to whole hertz and
        // the kept samples fall short of whole periods by up to a sample (0.05 deg at 10 Hz).
        {1000, 30, 0.1},
        {1000, -90, 0.1},
        {10, 30, 0.1},
        // Entries of 72 cycles sampled every 2 cycles: every step of the held output is seen at the
        // same place in the sample grid, up to a cycle (0.25 deg) early or late.
        {50000, 30, 0.3},
        {50000, -90, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, " + std::to_string(int(c.phase)) + " degrees");
        // Where the capture starts relative to the table, and the table's own tone: observed on a
        // plain connection.
        double latency = 0;
        Tone tone;
        {
            sigbench::Bench first("through", 0.0);
            ASSERT_EQ(first.error(), "");
            ASSERT_NO_FATAL_FAILURE(play(first, c.hz));
            tone = played_tone(first);
            Outputs o(first);
            ASSERT_TRUE(first.call("measure_rms", {uint32_t(c.hz), o.pp(), o.rms(), o.phase()}));
            latency = capture_latency_s(first);
        }
        ASSERT_NEAR(tone.hz, c.hz, 1e-6);
        // A delay moves the tone to the wanted phase at the first kept sample (taken half a cycle
        // into its cycle), a gain sets about 100 counts of amplitude.
        double delay = (tone.phase - c.phase) / (360.0 * c.hz) + latency + 0.5 * CYCLE;
        while (delay < 0) delay += 1.0 / c.hz;
        const double db = gain_for_counts(100, c.hz);
        sigbench::Bench b(gain_and_delay(db, delay), 0.0);
        ASSERT_EQ(b.error(), "");
        ASSERT_NO_FATAL_FAILURE(play(b, c.hz));
        Outputs o(b);
        const uint64_t before = b.machine().instructions();
        ASSERT_TRUE(b.call("measure_rms", {uint32_t(c.hz), o.pp(), o.rms(), o.phase()})) << b.error();
        const uint64_t instructions = b.machine().instructions() - before;
        const double observed = capture_latency_s(b);
        const double expected_phase = std::remainder(tone.phase + 360.0 * c.hz * (observed + 0.5 * CYCLE - delay), 360.0);
        const double expected_rms = tone.volts * std::pow(10.0, db / 20) / (ds203::RANGE_SCALE_UV[4] * 1e-6) / std::sqrt(2.0);

        EXPECT_EQ(int32_t(b.word(o.pp())), 200);
        EXPECT_NEAR(b.float_at(o.rms()), expected_rms, 0.003 * expected_rms);
        EXPECT_NEAR(b.float_at(o.rms()), 100 / std::sqrt(2.0), 0.5);
        EXPECT_LE(std::fabs(angle_off(b.float_at(o.phase()), expected_phase)), c.tolerance)
            << "measured " << b.float_at(o.phase()) << ", expected " << expected_phase;
        EXPECT_LE(std::fabs(angle_off(b.float_at(o.phase()), c.phase)), 1.0);
        for (uint32_t guard : {o.base, o.base + 8, o.base + 16, o.base + 24}) EXPECT_EQ(b.word(guard), Outputs::GUARD);
        EXPECT_EQ(b.probe().cndtr_mismatches, 0u) << "the copy of the output ran apart from the model's";
        std::printf("%6d Hz %4d deg: rms %.4f (expected %.4f) phase %.4f (expected %.4f), capture %.0f cycles "
                    "after the table start, %llu instructions\n",
                    c.hz, int(c.phase), double(b.float_at(o.rms())), expected_rms, double(b.float_at(o.phase())),
                    expected_phase, observed / CYCLE, (unsigned long long)instructions);
    }
}

TEST(SimulatedToneMeasurement, PhaseIsNaNAtTwoCountsOfAmplitudeOrLess) {
    E2E_REQUIRE_IMAGE();
    struct Case {
        const char* what;
        std::string dut;
        double noise;
        bool nan;
        double rms;  // counts, when a phase is expected
    } cases[] = {
        {"nothing connected, no noise: a constant input", "open", 0.0, true, 0},
        {"nothing connected", "open", 0.3, true, 0},
        {"one count", "gain:" + std::to_string(gain_for_counts(1.0, 1000)), 0.3, true, 0},
        {"three counts", "gain:" + std::to_string(gain_for_counts(3.0, 1000)), 0.3, false, 3 / std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sigbench::Bench b(c.dut, c.noise);
        ASSERT_EQ(b.error(), "");
        ASSERT_NO_FATAL_FAILURE(play(b, 1000));
        Outputs o(b);
        ASSERT_TRUE(b.call("measure_rms", {1000, o.pp(), o.rms(), o.phase()})) << b.error();
        const float rms = b.float_at(o.rms()), phase = b.float_at(o.phase());
        if (c.nan) {
            EXPECT_TRUE(std::isnan(phase)) << phase;
            EXPECT_LE(rms, 1.4142f);
        } else {
            EXPECT_FALSE(std::isnan(phase));
            EXPECT_NEAR(rms, c.rms, 0.05 * c.rms);
        }
        if (c.noise == 0.0) {
            // The level 128 leaks into the bin only as far as the kept samples miss whole periods
            // (0.2 of a sample at 1 kHz): about 0.01 counts.
            EXPECT_EQ(int32_t(b.word(o.pp())), 0);
            EXPECT_LT(rms, 0.02f);
        }
    }
}

TEST(SimulatedToneMeasurement, PeakToPeakOnlyWritesNothingElseAndSkipsTheTransform) {
    E2E_REQUIRE_IMAGE();
    sigbench::Bench b(gain_and_delay(gain_for_counts(100, 1000), 0), 0.0, "", true);
    ASSERT_EQ(b.error(), "");
    ASSERT_NO_FATAL_FAILURE(play(b, 1000));
    Outputs full(b);
    ASSERT_TRUE(b.call("measure_rms", {1000, full.pp(), full.rms(), full.phase()})) << b.error();

    auto trig_counts = [&] {
        std::vector<std::pair<std::string, uint64_t>> r;
        for (const auto& [name, count] : b.profile())
            if (name.find("sinf") != std::string::npos || name.find("cosf") != std::string::npos ||
                name.find("atan") != std::string::npos || name.find("rem_pio2") != std::string::npos)
                r.emplace_back(name, count);
        return r;
    };
    const auto trig_before = trig_counts();
    ASSERT_FALSE(trig_before.empty()) << "the full measurement ran no trigonometric function in the profile";
    Outputs only(b);
    const uint64_t before = b.machine().instructions();
    ASSERT_TRUE(b.call("measure_rms", {1000, only.pp(), 0, 0})) << b.error();
    const uint64_t instructions = b.machine().instructions() - before;

    EXPECT_EQ(b.word(only.pp()), b.word(full.pp()));
    EXPECT_EQ(int32_t(b.word(only.pp())), 200);
    for (uint32_t untouched : {only.base, only.rms(), only.phase(), only.base + 8, only.base + 16, only.base + 24})
        EXPECT_EQ(b.word(untouched), Outputs::GUARD) << "word at " << std::hex << untouched;
    EXPECT_EQ(trig_counts(), trig_before) << "the peak-to-peak probe ran a trigonometric function";
    std::printf("peak-to-peak only at 1 kHz: %llu instructions\n", (unsigned long long)instructions);
}

TEST(SimulatedInputVoltage, OneKilohertzThroughAndAttenuatedWithinOnePercent) {
    E2E_REQUIRE_IMAGE();
    struct Case {
        const char* dut;
        double db;
        double phase_tolerance;  // degrees
    } cases[] = {
        {"through", 0, 0.1},    // 33 counts of amplitude at range 4
        {"gain:-20", -20, 0.1}, // 66 counts at range 0
        // 6.6 counts at range 0: the converter's rounding, hardly dithered by 0.3 counts of noise,
        // leaves a few hundredths of a count in the bin.
        {"gain:-40", -40, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dut);
        sigbench::Bench b(c.dut);
        ASSERT_EQ(b.error(), "");
        ASSERT_NO_FATAL_FAILURE(play(b, 1000));
        const uint32_t phase = b.place_words({0});
        const uint64_t before = b.machine().instructions();
        const auto vrms = b.call_float("measure_vrms", {1000, phase});
        ASSERT_TRUE(vrms) << b.error();
        const uint64_t instructions = b.machine().instructions() - before;
        const double expected = sigbench::FULL_SCALE_RMS * std::pow(10.0, c.db / 20) * hold_gain(1000, entry_seconds(1000));
        EXPECT_NEAR(*vrms, expected, 0.01 * expected);
        // The phase of the last capture: the held output's half-entry lag, 0.18 degrees here, which
        // the sweep's 0.5 us correction takes out.
        const double expected_phase = played_tone(b).phase + 360.0 * 1000 * (capture_latency_s(b) + 0.5 * CYCLE);
        EXPECT_NEAR(b.float_at(phase), expected_phase, c.phase_tolerance);
        const auto r = ranges_set(b, 0);
        std::printf("%-9s %.6f V (expected %.6f, %+.3f %%), phase %.4f (expected %.4f), range %u, %llu instructions\n",
                    c.dut, double(*vrms), expected, 100 * (double(*vrms) / expected - 1), double(b.float_at(phase)),
                    expected_phase, r.empty() ? 4u : r.back(), (unsigned long long)instructions);
    }
}

TEST(SimulatedInputVoltage, OverloadAtEveryRangeEndsAtRangeSevenAndReturns) {
    E2E_REQUIRE_IMAGE();
    sigbench::Bench b("gain:60");
    ASSERT_EQ(b.error(), "");
    ASSERT_NO_FATAL_FAILURE(play(b, 1000));
    const uint32_t phase = b.place_words({0});
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const size_t from = b.probe().sets.size();
        const auto vrms = b.call_float("measure_vrms", {1000, phase});
        ASSERT_TRUE(vrms) << b.error();
        // Still overloaded at range 7, so every call searches again, through every range.
        EXPECT_EQ(ranges_set(b, from), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        // The input stays at range 7: a capture now measures the same clipped wave, and the volts
        // are its rms in counts times range 7's scale.
        Outputs o(b);
        ASSERT_TRUE(b.call("measure_rms", {1000, o.pp(), o.rms(), o.phase()}));
        EXPECT_EQ(int32_t(b.word(o.pp())), 255);
        const double scale7 = ds203::RANGE_SCALE_UV[7] * 1e-6;
        EXPECT_NEAR(double(*vrms), scale7 * double(b.float_at(o.rms())), 0.01 * double(*vrms));
    }
}

}  // namespace
