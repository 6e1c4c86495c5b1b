// What the firmware's sweep must produce, worked out independently for end-to-end checks: the
// requested frequencies of a sweep, the generator's setting for each, and the response that the
// output's zero-order hold adds to the circuit's own.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace e2e {

// The sine generator's choice for a requested frequency (integer arithmetic as on the target).
struct GeneratorSetting {
    uint32_t repeats = 0;   // sine periods in the table
    int arr = 0;            // timer reload: 72 MHz / (arr + 1) is the output sample rate
    uint32_t samplef = 0;   // output samples per second
    int count = 0;          // table entries played per pass
    int real_hz = 0;        // the frequency returned (rounded)
    double exact_hz = 0;    // repeats * samplef / count, the frequency really played
};

inline uint32_t div_round_up(uint32_t x, uint32_t y) { return (x - 1) / y + 1; }
inline uint32_t div_round(uint32_t x, uint32_t y) { return (x + y / 2) / y; }

inline GeneratorSetting generator_setting(int frequency) {
    GeneratorSetting g;
    g.repeats = div_round_up(uint32_t(frequency) * 8000u, 1000000u);
    uint32_t target = uint32_t(frequency) * 8000u / g.repeats;
    g.arr = int(div_round_up(72000000u, target)) - 1;
    if (g.arr >= 65535) g.arr = 65535;
    g.samplef = 72000000u / uint32_t(g.arr + 1);
    uint32_t count = div_round(g.repeats * g.samplef, uint32_t(frequency));
    g.count = int(count >= 8000 ? 8000 : count);
    g.real_hz = int(div_round(g.repeats * g.samplef, uint32_t(g.count)));
    g.exact_hz = double(g.repeats) * g.samplef / g.count;
    return g;
}

// The whole-hertz requests of one sweep: 10 Hz times powers of 10^(1/points_per_decade) in
// single precision, truncated, while the float frequency stays at or below 200 kHz.
inline std::vector<int> sweep_requests(int points_per_decade) {
    std::vector<int> out;
    const float mul = std::pow(10.0f, 1.0f / float(points_per_decade));
    for (float f = 10.0f; f <= 200000.0f; f *= mul) out.push_back(int(f));
    return out;
}

// The real frequencies (as the CSV's first column shows them) of one sweep.
inline std::vector<int> sweep_frequencies(int points_per_decade) {
    std::vector<int> out;
    for (int r : sweep_requests(points_per_decade)) out.push_back(generator_setting(r).real_hz);
    return out;
}

// The zero-order hold of the output at the setting's sample rate, at the frequency played:
// sinc(f / fs) in magnitude and a delay of half a sample.
inline std::complex<double> hold_response(const GeneratorSetting& g) {
    const double x = g.exact_hz / g.samplef;
    const double mag = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    return std::polar(mag, -std::numbers::pi * x);
}

// The firmware adds the phase of a 0.5 us delay at the returned frequency.
inline double firmware_phase_correction_deg(int real_hz) { return real_hz * 5e-7 * 360.0; }

// a - b folded into (-180, 180].
inline double phase_difference_deg(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

}  // namespace e2e
