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

// Plays `hz` as the generator would, waits `settle` cycles, captures from a table start and
// compares input A with the circuit's response times the output's hold.
Measured measure(const std::string& dut, int hz, uint32_t range, Cycles settle = 72'000 * 20) {
    simtest::Bench b(dut, 1.0);  // a count of noise dithers the converter's steps
    const simtest::SineCapture c = simtest::capture_sine(b, hz, range, range, settle);
    Measured m;
    m.gain_db = 20 * std::log10(std::abs(c.a) / (0.93 * std::sqrt(2.0)));
    m.phase_deg = std::arg(c.a) * 180 / pi;

    std::string error;
    const auto circuit = parse_circuit(dut, error);
    const double x = c.hz / c.output_rate;
    const std::complex<double> h =
        circuit->response(c.hz) * (std::sin(pi * x) / (pi * x)) * std::exp(std::complex<double>(0, -pi * x));
    m.predicted_db = 20 * std::log10(std::abs(h));
    // The converter samples half a cycle after each sample's nominal moment.
    m.predicted_deg = std::arg(h) * 180 / pi + 360.0 * c.hz * 0.5 / 72e6;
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
