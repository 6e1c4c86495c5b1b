// The whole signal path as the firmware uses it: a sine table played at the generator's rates,
// a capture started at the table's first entry, and a single-bin transform of the words. The
// measured gain and phase match the circuit's response times the hold's sinc and half-sample lag.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "circuit.h"
#include "harness.h"
#include "input_channel.h"

using namespace ds203;
using std::numbers::pi;

namespace {

struct Measured {
    double gain_db;     // against the table's own sine, 0.93 V rms
    double phase_deg;   // of the fundamental at the first kept sample
    double predicted_db, predicted_deg;
};

// Plays `hz` as the generator would (whole periods in up to 8000 entries, at most 1 MS/s), waits
// `settle` cycles, starts a capture at a table start and transforms whole periods of it.
Measured measure(const std::string& dut, int hz, uint32_t range, Cycles settle = 72'000 * 20) {
    simtest::Bench b(dut, 1.0);  // a count of noise dithers the converter's steps
    const uint32_t repeats = (uint32_t(hz) * 8000 - 1) / 1'000'000 + 1;
    const uint32_t target = uint32_t(hz) * 8000 / repeats;
    const uint32_t arr = (72'000'000 - 1) / target;  // div_round_up(72 MHz, target) - 1
    const uint32_t samplef = 72'000'000 / (arr + 1);
    const uint32_t count = std::min<uint32_t>(8000, (repeats * samplef + uint32_t(hz) / 2) / uint32_t(hz));
    const double f = double(repeats) * samplef / count;  // what the table really plays
    std::vector<uint16_t> codes(count);
    for (uint32_t i = 0; i < count; ++i)
        codes[i] = uint16_t(std::sin(2 * pi * repeats * i / count) * 2047.0 + 2047.0);
    b.set(SET_CH_A_RANGE, range);
    b.play(codes, arr);
    b.t += settle;

    // Sample clock near 986.5 samples per period; capture from the first entry of a pass.
    const auto sarr = uint32_t(std::max<int64_t>(0, (72'000'000 - 1) / (int64_t(hz) * 3946 / 4)));
    b.set(SET_SAMPLE_CLOCK_MODE, 0);
    b.set(SET_SAMPLE_CLOCK_DIV, sarr);
    while (*b.dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 4, b.t, b.ram) != 1)
        b.t = b.dev->next_register_change(DMA2_CH4_CNDTR_ADDRESS, b.t, b.ram);
    b.t = b.dev->next_register_change(DMA2_CH4_CNDTR_ADDRESS, b.t, b.ram);
    b.set(SET_CAPTURE_START, 1);
    const double fs_in = 72e6 / (sarr + 1);
    const int periods = int(3946 / (fs_in / f));
    const int n = int(std::lround(periods * fs_in / f));
    for (int k = 0; k < PIPELINE_WORDS; ++k) b.fifo();
    std::complex<double> sum = 0;
    for (int i = 0; i < n; ++i) sum += double(b.fifo()) * std::exp(std::complex<double>(0, -2 * pi * f * i / fs_in));
    // A sine A sin(wt + phi) gives sum = (n/2) A e^(j(phi - pi/2)).
    const std::complex<double> a = sum * (2.0 / n) * std::complex<double>(0, 1);
    const double volts = std::abs(a) * RANGE_SCALE_UV[range] * 1e-6;
    Measured m;
    m.gain_db = 20 * std::log10(volts / (0.93 * std::sqrt(2.0)));
    m.phase_deg = std::arg(a) * 180 / pi;

    std::string error;
    const auto circuit = parse_circuit(dut, error);
    const double x = f / samplef;
    const std::complex<double> h =
        circuit->response(f) * (std::sin(pi * x) / (pi * x)) * std::exp(std::complex<double>(0, -pi * x));
    m.predicted_db = 20 * std::log10(std::abs(h));
    // The converter samples half a cycle after each sample's nominal moment.
    m.predicted_deg = std::arg(h) * 180 / pi + 360.0 * f * 0.5 / 72e6;
    return m;
}

}  // namespace

TEST(Measurement, GainAndPhaseMatchTheCircuitAndTheHold) {
    struct Case {
        const char* dut;
        int hz;
        uint32_t range;
    };
    const Case cases[] = {
        {"through", 1000, 3},          {"through", 200000, 3},        {"lowpass:1000", 100, 3},
        {"lowpass:1000", 1000, 3},     {"lowpass:1000", 10000, 1},    {"highpass:1000", 300, 2},
        {"bandpass:5000:5", 5000, 3},  {"bandpass:5000:5", 8000, 2},  {"delay:0.00001", 20000, 3},
        {"lowpass:50000,delay:1e-6", 125001, 3},
    };
    for (const Case& c : cases) {
        const Measured m = measure(c.dut, c.hz, c.range);
        EXPECT_NEAR(m.gain_db, m.predicted_db, 0.05) << c.dut << " at " << c.hz;
        EXPECT_NEAR(m.phase_deg, m.predicted_deg, 0.3) << c.dut << " at " << c.hz;
    }
}

TEST(Measurement, At200kHzTheHoldCosts0Point58dBAnd36Degrees) {
    const Measured m = measure("through", 200000, 3);
    EXPECT_NEAR(m.gain_db, 20 * std::log10(std::sin(pi * 0.2) / (pi * 0.2)), 0.05);  // -0.58 dB
    EXPECT_NEAR(m.phase_deg, -36.0 + 0.5, 0.3);  // the half-cycle sampling moment is 0.5 degree
}

TEST(Measurement, SettlingAfterTheOutputStartsShows) {
    // A band-pass of Q 50 at 1 kHz builds up with a time constant of 2Q / w, 16 ms: measured
    // 1 ms after the output starts the level is far below its final value, after a second right.
    const Measured early = measure("bandpass:1000:50", 1000, 3, 72'000);
    const Measured late = measure("bandpass:1000:50", 1000, 3, 72'000'000);
    EXPECT_LT(early.gain_db, early.predicted_db - 3.0);
    EXPECT_NEAR(late.gain_db, late.predicted_db, 0.05);
}
