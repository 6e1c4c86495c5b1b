// The output code of one sine table entry, (uint32_t)(sinf(angle) * 2047.0f + 2047.0f), taken from
// an integer approximation of the sine wherever that approximation proves which code it is.
#pragma once

#include <bit>
#include <cstdint>

// |sin| of an angle in units of 2^-31, and its sign.
struct sine_approximation_t {
    uint32_t magnitude;
    bool negative;
};

namespace sine_code_detail {

// Every float from 2^-22 up to 6.2831855f (0x40C90FDB) is approximated.
constexpr uint32_t SMALLEST_EXPONENT = 105;
constexpr uint32_t LARGEST_BITS = 0x40C90FDBu;
// floor(2^33 / π): the mantissa (times 2^8) becomes turns.
constexpr uint32_t TURNS_PER_RADIAN = 2734261102u;
// sin(π/2 · w) ≈ w · (A1 - z · (A2 - z · (A3 - z · (A4 - z · A5)))), z = w², coefficients in
// units of 2^-31: a minimax fit on 0 <= w <= 1, 3.45e-9 from the sine at most.
constexpr uint32_t A1 = 3373259347u, A2 = 1387195753u, A3 = 171129709u, A4 = 10033533u, A5 = 323885u;
// Each bracket lies between 0 and its coefficient, as z <= 1: no subtraction goes below 0.
static_assert(A5 <= A4 && A4 <= A3 && A3 <= A2 && A2 <= A1);
// 2047 · 2^21: a magnitude times this, taken in its high word, is 2047 · |sin| in units of 2^-20.
constexpr uint32_t SCALE = 2047u << 21;
constexpr int FRACTION_BITS = 20;
constexpr uint32_t MIDDLE = 2047u << FRACTION_BITS;

// The high word of the 64-bit product: one umull.
inline uint32_t high_word(uint32_t a, uint32_t b) {
    return static_cast<uint32_t>((static_cast<uint64_t>(a) * b) >> 32);
}

}  // namespace sine_code_detail

// The sine of an angle of 2^-22 to 6.2831855f (`angle_bits` its float's bits, not checked), within
// 2^-26 of the exact sine. Why, step by step (each step's error in the sine, which moves no
// faster than its argument):
// 1. Turns: with m the 24-bit mantissa and e the biased exponent, angle = m · 2^(e-150) and
//    angle / 2π · 2^32 = m · 2^(e-119) / π. high_word(m · 2^8, floor(2^33 / π)) falls short of
//    m · 2^9 / π by less than 1 (the truncation) + 0.306 (the constant's); shifted by e - 128
//    (left once at e = 129, else right, truncating once more) the turns T fall short by less than
//    2.62 units of 2^-32 turn, 3.84e-9 rad. T is taken modulo 2^32, as the sine is periodic.
// 2. Quarter: T in the second or third quarter becomes 2^31 - T (sin(π - x) = sin x); as a signed
//    number T then lies in -2^30..2^30 and w = |T| / 2^30 in 0..1 gives sin = ±sin(π/2 · w).
//    Exact.
// 3. Polynomial: w in units of 2^-32 is exact but at w = 1 (which becomes 1 - 2^-32), and z = w²
//    is truncated, off by less than 3 · 2^-32 in all. Each Horner step truncates by less than
//    2^-31 and those errors alternate in sign, so the bracket is off by less than 2^-30, and by
//    0.83 · 3 · 2^-32 more through z (0.83 bounds the bracket's change with z); the last product
//    adds its own truncation (below 2^-31) and the bracket (below 1.58) times w's error: below
//    5.05 · 2^-31 in all, 2.35e-9. The polynomial itself, with these integer coefficients, is
//    within 3.45e-9 of the sine (the largest of its errors at 2^20 + 1 evenly spaced w, the
//    ripple of a minimax fit).
// Total below 9.7e-9 < 2^-26 = 1.49e-8. The host tests compare every float angle of the range
// with the sine in double precision.
inline sine_approximation_t approximate_sine(uint32_t angle_bits) {
    using namespace sine_code_detail;
    const uint32_t exponent = angle_bits >> 23;
    const uint32_t mantissa = (angle_bits & 0x7FFFFFu) | 0x800000u;
    uint32_t turns = high_word(mantissa << 8, TURNS_PER_RADIAN);
    turns = exponent > 128 ? turns << 1 : turns >> (128 - exponent);
    if ((turns + 0x40000000u) & 0x80000000u) turns = 0x80000000u - turns;
    const bool negative = static_cast<int32_t>(turns) < 0;
    const uint32_t quarter = negative ? 0u - turns : turns;  // 0..2^30
    const uint32_t w = (quarter << 2) - (quarter >> 30);      // 2^30 becomes 2^32 - 1
    const uint32_t z = high_word(w, w);
    uint32_t bracket = A4 - high_word(A5, z);
    bracket = A3 - high_word(bracket, z);
    bracket = A2 - high_word(bracket, z);
    bracket = A1 - high_word(bracket, z);
    return {high_word(bracket, w), negative};
}

// Returned where the approximation cannot tell the code.
constexpr int SINE_CODE_UNDECIDED = -1;

// The code (uint32_t)(sinf(angle) * 2047.0f + 2047.0f) with the image's sinf and single-precision
// arithmetic, or SINE_CODE_UNDECIDED: for angles outside 2^-22..6.2831855f (negative, NaN, tiny
// or beyond one turn), and where the code cannot be proven, about 0.16 % of a table's entries.
// The proof: with v = sinf(angle) and y = 2047 + 2047 · sin(angle),
// - |v - sin(angle)| < 7.9e-8 for every float angle of the range (newlib's sinf, each of them
//   computed on the host from the image's own library sources), below 2^-23;
// - the product 2047 · v (below 2048) rounds by at most 2^-14 and the sum (0 to 4094) by at most
//   2^-13: the float sum q lies within 3 · 2^-14 + 2047 · 2^-23 of y;
// - Y, the approximation's 2047 ± 2047 · |sin| in units of 2^-20, lies within 2047 · 2^-26 + 2^-20
//   of y (its last product truncates by less than one unit).
// So |q - Y · 2^-20| < 3 · 2^-14 + 2047 · 9 · 2^-26 + 2^-20 < MARGIN · 2^-20, and when Y's fraction
// keeps MARGIN units from both integers around it, q truncates to Y's integer part as well. (Near
// -1, Y may wrap below 0 by less than 32 units: its fraction is then within MARGIN of 1.)
inline int sine_code_from_approximation(float angle) {
    using namespace sine_code_detail;
    constexpr uint32_t MARGIN = 3 * 64 + (2047 * 9 + 63) / 64 + 1;  // 481
    const uint32_t bits = std::bit_cast<uint32_t>(angle);
    if (bits > LARGEST_BITS || (bits >> 23) < SMALLEST_EXPONENT) return SINE_CODE_UNDECIDED;
    const sine_approximation_t sine = approximate_sine(bits);
    const uint32_t offset = high_word(sine.magnitude, SCALE);
    const uint32_t y = sine.negative ? MIDDLE - offset : MIDDLE + offset;
    const uint32_t fraction = y & ((1u << FRACTION_BITS) - 1);
    if (fraction < MARGIN || fraction >= (1u << FRACTION_BITS) - MARGIN) return SINE_CODE_UNDECIDED;
    return static_cast<int>(y >> FRACTION_BITS);
}
