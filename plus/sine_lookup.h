// The sine of the integer signal path: one period in 1024 steps of 16-bit codes (32767 is 1.0),
// read at a 32-bit phase (2^32 is one period) with linear interpolation between the steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int SINE_STEPS = 1024;  // steps of the table in one period
constexpr int SINE_QUARTER = SINE_STEPS / 4;
constexpr int32_t SINE_ONE = 32767;  // the table's 1.0
constexpr int SINE_PHASE_BITS = 32;  // a phase is a fraction of a period in 32 bits
constexpr int SINE_STEP_BITS = 10;   // its top 10 bits choose the step, the next 16 interpolate
static_assert(1 << SINE_STEP_BITS == SINE_STEPS);

namespace sine_detail {

// sin x for 0 <= x <= π/2 from its Taylor series: below 1e-16 off after 14 terms.
constexpr double taylor_sin(double x) {
    double term = x;
    double sum = x;
    for (int k = 1; k <= 14; ++k) {
        term = -term * x * x / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

// round(SINE_ONE · sin(2π · k / SINE_STEPS)) for any k >= 0, through the quarter it falls in.
constexpr int16_t table_entry(int k) {
    constexpr double HALF_PI = 1.57079632679489661923;
    const int quarter = (k / SINE_QUARTER) % 4;
    const int within = k % SINE_QUARTER;
    const int from_peak = SINE_QUARTER - within;  // the cosine's steps: sin of the rest of the quarter
    const double s = (quarter % 2 == 0 ? taylor_sin(HALF_PI * within / SINE_QUARTER)
                                       : taylor_sin(HALF_PI * from_peak / SINE_QUARTER)) *
                     SINE_ONE;
    const int magnitude = static_cast<int>(s + 0.5);
    return static_cast<int16_t>(quarter < 2 ? magnitude : -magnitude);
}

constexpr auto make_table() {
    std::array<int16_t, SINE_STEPS + SINE_QUARTER + 1> t{};
    for (std::size_t k = 0; k < t.size(); ++k) t[k] = table_entry(static_cast<int>(k));
    return t;
}

}  // namespace sine_detail

// round(32767 · sin(2π k / 1024)) for k from 0 to a quarter period and one step past a whole one:
// the cosine is the sine a quarter on, and the step after the last needs no wrap.
inline constexpr auto SINE_TABLE = sine_detail::make_table();
static_assert(SINE_TABLE[0] == 0 && SINE_TABLE[SINE_QUARTER] == SINE_ONE && SINE_TABLE[3 * SINE_QUARTER] == -SINE_ONE);
static_assert(SINE_TABLE[SINE_STEPS] == 0 && SINE_TABLE[SINE_STEPS + SINE_QUARTER] == SINE_ONE);

// sin and cos of a phase in units of 1 / TWIDDLE_ONE (SINE_ONE · 2^16, just below 2^31), each
// interpolated between two steps of the table. Off the true values by at most 2e-5 of 1.0: half a
// code of the table's rounding (1.5e-5) and the straight line between steps ((2π / 1024)^2 / 8,
// 4.7e-6, always towards the axis).
constexpr int64_t TWIDDLE_ONE = int64_t(SINE_ONE) << 16;
struct twiddle_t {
    int32_t cos;
    int32_t sin;
};

namespace sine_detail {

inline const int16_t* step_of(uint32_t phase) { return &SINE_TABLE[phase >> (SINE_PHASE_BITS - SINE_STEP_BITS)]; }
inline int32_t fraction_of(uint32_t phase) {
    return static_cast<int32_t>((phase >> (SINE_PHASE_BITS - SINE_STEP_BITS - 16)) & 0xFFFF);
}
// From a step towards the next by frac / 65536 of the way, in 1 / TWIDDLE_ONE.
inline int32_t between(const int16_t* step, int32_t frac) { return step[0] * 65536 + (step[1] - step[0]) * frac; }

}  // namespace sine_detail

inline int32_t sine_at(uint32_t phase) {
    return sine_detail::between(sine_detail::step_of(phase), sine_detail::fraction_of(phase));
}

inline twiddle_t twiddle_at(uint32_t phase) {
    const int16_t* step = sine_detail::step_of(phase);
    const int32_t frac = sine_detail::fraction_of(phase);
    return twiddle_t{sine_detail::between(step + SINE_QUARTER, frac), sine_detail::between(step, frac)};
}

// The phase step of `periods` periods in `steps` steps, rounded to 2^-32 of a period; a step of a
// whole period or more wraps, as a phase does. Both arguments from 1 up.
inline uint32_t phase_step(uint32_t periods, uint32_t steps) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(periods) << SINE_PHASE_BITS) + steps / 2) / steps);
}
