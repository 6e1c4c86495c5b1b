// The native functions. Built with -ffp-contract=off (sim/CMakeLists.txt): every operation is one
// IEEE single- or double-precision operation of the host (SSE, round to nearest even, subnormals
// kept), as libgcc's helpers compute it, and nothing is fused.
#include "native_functions.h"

#include <bit>
#include <cmath>

#include "newlib_math.h"

namespace ds203 {
namespace {

// Gives host versions of the image's floating-point helpers and math functions, working on raw
// register words: r0..r3 come in as bit patterns and the result goes out as one or two words. Each
// table row points at a small adapter, which decodes its arguments, hands the operation to a
// shared template for its kind, and ends in one of the put functions. The returned bool travels
// back unchanged: true means the result words are written, false means the call is declined and
// the image's own code has to produce the answer. Apart from the errno cell used by the math
// functions, no state here changes between calls.
float f(uint32_t bits) { return std::bit_cast<float>(bits); }
double d(uint32_t low, uint32_t high) { return std::bit_cast<double>(uint64_t(high) << 32 | low); }
// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t pair(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }

// Writes one word and leaves out[1] as it was, so a caller may read only out[0] for a 32-bit
// result. On a NaN nothing is written at all.
bool put(float v, uint32_t out[2]) {
    if (std::isnan(v)) return false;
    out[0] = std::bit_cast<uint32_t>(v);
    return true;
}
// The low word goes first, matching the order in which d() reads a register pair: 1.0 gives out[0]
// = 0 and out[1] = 0x3FF00000.
bool put(double v, uint32_t out[2]) {
    if (std::isnan(v)) return false;
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    out[0] = uint32_t(bits);
    out[1] = uint32_t(bits >> 32);
    return true;
}
// Integer results have no pattern to refuse, so this and put32 return true for any value; a
// conversion must do its range test before it gets here.
bool put64(uint64_t v, uint32_t out[2]) {
    out[0] = uint32_t(v);
    out[1] = uint32_t(v >> 32);
    return true;
}
bool put32(uint32_t v, uint32_t out[2]) {
    out[0] = v;
    return true;
}

// Arithmetic declines NaN operands: the helpers' NaNs (sign, payload, which operand wins) are not
// the host's. put() declines a NaN result (infinity minus infinity, zero times infinity).
template <typename Op>
bool single(const uint32_t r[4], uint32_t out[2], Op op) {
    const float a = f(r[0]), b = f(r[1]);
    if (std::isnan(a) || std::isnan(b)) return false;
    return put(op(a, b), out);
}
template <typename Op>
bool twice(const uint32_t r[4], uint32_t out[2], Op op) {
    // A double takes two registers, so the first operand is r0 with r1 and the second r2 with r3,
    // low word first in each.
    const double a = d(r[0], r[1]), b = d(r[2], r[3]);
    if (std::isnan(a) || std::isnan(b)) return false;
    return put(op(a, b), out);
}
// Comparisons are false with a NaN, as IEEE has it; the unordered ones true.
template <typename Op>
bool compare_single(const uint32_t r[4], uint32_t out[2], Op op) {
    // Comparisons never decline, since put32 accepts both answers. The operands are compared as
    // floats and not as bits, so +0 and -0 count as equal although their words differ.
    return put32(op(f(r[0]), f(r[1])) ? 1u : 0u, out);
}
template <typename Op>
bool compare_double(const uint32_t r[4], uint32_t out[2], Op op) {
    return put32(op(d(r[0], r[1]), d(r[2], r[3])) ? 1u : 0u, out);
}

// A conversion to an integer truncates inside the range; outside it (and for NaN) the helpers
// saturate, which C leaves undefined: declined.
template <typename Int, typename Real>
bool to_integer(Real x, Real low, Real high, uint32_t out[2]) {
    // Both bounds are exclusive. The test is written as a negated "inside" so that a NaN, which
    // fails both comparisons, is declined too.
    if (!(x > low && x < high)) return false;
    if constexpr (sizeof(Int) == 8)
        return put64(uint64_t(Int(x)), out);
    else
        return put32(uint32_t(Int(x)), out);
}

// A math function of the host build; declined for a NaN argument or result and whenever it sets
// errno, which the image's own code must set in the image.
template <typename Call>
bool math(bool nan_argument, uint32_t out[2], Call call) {
    if (nan_argument) return false;
    // This is the errno of the host build of the library, not the one in the image's memory. It is
    // cleared first because an error left by an earlier call would otherwise make this one
    // decline.
    int* error = newlib___errno();
    *error = 0;
    const float v = call();
    if (*error != 0) return false;
    return put(v, out);
}

// The functions, each reading its arguments from r0..r3 and writing its result to out.
using Regs = const uint32_t*;
using Out = uint32_t*;

bool fadd(Regs r, Out o) { return single(r, o, [](float a, float b) { return a + b; }); }
bool fsub(Regs r, Out o) { return single(r, o, [](float a, float b) { return a - b; }); }
// Reverse subtraction: with 1.0 in r0 and 3.0 in r1 the result is 2.0.
bool frsub(Regs r, Out o) { return single(r, o, [](float a, float b) { return b - a; }); }
bool fmul(Regs r, Out o) { return single(r, o, [](float a, float b) { return a * b; }); }
// Dividing a nonzero number by zero gives an infinity, which is returned natively; zero by zero
// gives a NaN, which put() declines.
bool fdiv(Regs r, Out o) { return single(r, o, [](float a, float b) { return a / b; }); }
// The cast to int32_t decides the sign: 0xFFFFFFFF becomes -1.0 here but 4294967296.0 in ui2f,
// where 4294967295 rounds up to the nearest float.
bool i2f(Regs r, Out o) { return put(float(int32_t(r[0])), o); }
bool ui2f(Regs r, Out o) { return put(float(r[0]), o); }
// Converts straight from 64 bits to single precision, so it rounds once; going through double
// could round twice and change the last bit.
bool l2f(Regs r, Out o) { return put(float(int64_t(pair(r[0], r[1]))), o); }
bool ul2f(Regs r, Out o) { return put(float(pair(r[0], r[1])), o); }
bool f2iz(Regs r, Out o) { return to_integer<int32_t>(f(r[0]), -2147483904.0f, 2147483648.0f, o); }
// The bound of -1 lets fractions such as -0.5 through, which truncate to 0.
bool f2uiz(Regs r, Out o) { return to_integer<uint32_t>(f(r[0]), -1.0f, 4294967296.0f, o); }
// As in f2iz, the lower bound is the next float below the smallest integer: -2^63 less 2^40, the
// spacing at that size.
bool f2lz(Regs r, Out o) { return to_integer<int64_t>(f(r[0]), -9223373136366403584.0f, 9223372036854775808.0f, o); }
bool f2ulz(Regs r, Out o) { return to_integer<uint64_t>(f(r[0]), -1.0f, 18446744073709551616.0f, o); }
bool fcmpeq(Regs r, Out o) { return compare_single(r, o, [](float a, float b) { return a == b; }); }
bool fcmplt(Regs r, Out o) { return compare_single(r, o, [](float a, float b) { return a < b; }); }
bool fcmple(Regs r, Out o) { return compare_single(r, o, [](float a, float b) { return a <= b; }); }
bool fcmpge(Regs r, Out o) { return compare_single(r, o, [](float a, float b) { return a >= b; }); }
bool fcmpgt(Regs r, Out o) { return compare_single(r, o, [](float a, float b) { return a > b; }); }
bool fcmpun(Regs r, Out o) {
    return compare_single(r, o, [](float a, float b) { return std::isnan(a) || std::isnan(b); });
}

bool dadd(Regs r, Out o) { return twice(r, o, [](double a, double b) { return a + b; }); }
bool dsub(Regs r, Out o) { return twice(r, o, [](double a, double b) { return a - b; }); }
bool drsub(Regs r, Out o) { return twice(r, o, [](double a, double b) { return b - a; }); }
bool dmul(Regs r, Out o) { return twice(r, o, [](double a, double b) { return a * b; }); }
bool ddiv(Regs r, Out o) { return twice(r, o, [](double a, double b) { return a / b; }); }
bool i2d(Regs r, Out o) { return put(double(int32_t(r[0])), o); }
bool ui2d(Regs r, Out o) { return put(double(r[0]), o); }
bool l2d(Regs r, Out o) { return put(double(int64_t(pair(r[0], r[1]))), o); }
bool ul2d(Regs r, Out o) { return put(double(pair(r[0], r[1])), o); }
bool f2d(Regs r, Out o) { return put(double(f(r[0])), o); }
// Rounds to single precision, and a double too large for it becomes an infinity, which is
// accepted. A NaN stays a NaN through the conversion, so the check in put() covers the argument as
// well; the same holds for f2d.
bool d2f(Regs r, Out o) { return put(float(d(r[0], r[1])), o); }
bool d2iz(Regs r, Out o) { return to_integer<int32_t>(d(r[0], r[1]), -2147483649.0, 2147483648.0, o); }
bool d2uiz(Regs r, Out o) { return to_integer<uint32_t>(d(r[0], r[1]), -1.0, 4294967296.0, o); }
bool dcmpeq(Regs r, Out o) { return compare_double(r, o, [](double a, double b) { return a == b; }); }
bool dcmplt(Regs r, Out o) { return compare_double(r, o, [](double a, double b) { return a < b; }); }
bool dcmple(Regs r, Out o) { return compare_double(r, o, [](double a, double b) { return a <= b; }); }
bool dcmpge(Regs r, Out o) { return compare_double(r, o, [](double a, double b) { return a >= b; }); }
bool dcmpgt(Regs r, Out o) { return compare_double(r, o, [](double a, double b) { return a > b; }); }
bool dcmpun(Regs r, Out o) {
    return compare_double(r, o, [](double a, double b) { return std::isnan(a) || std::isnan(b); });
}

// The library function is a template argument, so each instantiation is a plain function with the
// same signature as the other adapters and can stand in the table.
template <float (*FUNCTION)(float)>
bool unary_math(Regs r, Out o) {
    return math(std::isnan(f(r[0])), o, [&] { return FUNCTION(f(r[0])); });
}
template <float (*FUNCTION)(float, float)>
bool binary_math(Regs r, Out o) {
    return math(std::isnan(f(r[0])) || std::isnan(f(r[1])), o, [&] { return FUNCTION(f(r[0]), f(r[1])); });
}
// The second argument is an integer exponent, so only the first is tested for NaN; 0xFFFFFFFF in
// r1 means -1 and halves the value.
bool scalbnf(Regs r, Out o) {
    return math(std::isnan(f(r[0])), o, [&] { return newlib_scalbnf(f(r[0]), int32_t(r[1])); });
}

constexpr Value F = Value::Float, D = Value::Double, I = Value::Int, U = Value::Unsigned, L = Value::Long,
                UL = Value::UnsignedLong;

// Each row holds the symbol name, the kind of the result, the kinds of the arguments, their number
// and the adapter. The kinds must agree with how the adapter reads and writes registers, and the
// number with the list before it.
const std::vector<NativeFunction> FUNCTIONS = {
    // Single precision.
    {"__aeabi_fadd", F, {F, F}, 2, fadd},
    {"__aeabi_fsub", F, {F, F}, 2, fsub},
    {"__aeabi_frsub", F, {F, F}, 2, frsub},
    {"__aeabi_fmul", F, {F, F}, 2, fmul},
    {"__aeabi_fdiv", F, {F, F}, 2, fdiv},
    {"__aeabi_i2f", F, {I}, 1, i2f},
    {"__aeabi_ui2f", F, {U}, 1, ui2f},
    {"__aeabi_l2f", F, {L}, 1, l2f},
    {"__aeabi_ul2f", F, {UL}, 1, ul2f},
    {"__aeabi_f2iz", I, {F}, 1, f2iz},
    {"__aeabi_f2uiz", U, {F}, 1, f2uiz},
    {"__aeabi_f2lz", L, {F}, 1, f2lz},
    {"__aeabi_f2ulz", UL, {F}, 1, f2ulz},
    {"__aeabi_fcmpeq", I, {F, F}, 2, fcmpeq},
    {"__aeabi_fcmplt", I, {F, F}, 2, fcmplt},
    {"__aeabi_fcmple", I, {F, F}, 2, fcmple},
    {"__aeabi_fcmpge", I, {F, F}, 2, fcmpge},
    {"__aeabi_fcmpgt", I, {F, F}, 2, fcmpgt},
    {"__aeabi_fcmpun", I, {F, F}, 2, fcmpun},
    // Double precision, and the conversions between the two.
    {"__aeabi_dadd", D, {D, D}, 2, dadd},
    {"__aeabi_dsub", D, {D, D}, 2, dsub},
    {"__aeabi_drsub", D, {D, D}, 2, drsub},
    {"__aeabi_dmul", D, {D, D}, 2, dmul},
    {"__aeabi_ddiv", D, {D, D}, 2, ddiv},
    {"__aeabi_i2d", D, {I}, 1, i2d},
    {"__aeabi_ui2d", D, {U}, 1, ui2d},
    {"__aeabi_l2d", D, {L}, 1, l2d},
    {"__aeabi_ul2d", D, {UL}, 1, ul2d},
    {"__aeabi_f2d", D, {F}, 1, f2d},
    {"__aeabi_d2f", F, {D}, 1, d2f},
    {"__aeabi_d2iz", I, {D}, 1, d2iz},
    {"__aeabi_d2uiz", U, {D}, 1, d2uiz},
    {"__aeabi_dcmpeq", I, {D, D}, 2, dcmpeq},
    {"__aeabi_dcmplt", I, {D, D}, 2, dcmplt},
    {"__aeabi_dcmple", I, {D, D}, 2, dcmple},
    {"__aeabi_dcmpge", I, {D, D}, 2, dcmpge},
    {"__aeabi_dcmpgt", I, {D, D}, 2, dcmpgt},
    {"__aeabi_dcmpun", I, {D, D}, 2, dcmpun},
    // The math library.
    {"sinf", F, {F}, 1, unary_math<newlib_sinf>},
    {"cosf", F, {F}, 1, unary_math<newlib_cosf>},
    {"atan2f", F, {F, F}, 2, binary_math<newlib_atan2f>},
    {"atanf", F, {F}, 1, unary_math<newlib_atanf>},
    {"sqrtf", F, {F}, 1, unary_math<newlib_sqrtf>},
    {"log10f", F, {F}, 1, unary_math<newlib_log10f>},
    {"powf", F, {F, F}, 2, binary_math<newlib_powf>},
    {"floorf", F, {F}, 1, unary_math<newlib_floorf>},
    {"fabsf", F, {F}, 1, unary_math<newlib_fabsf>},
    {"scalbnf", F, {F, I}, 2, scalbnf},
};

}  // namespace

// Returns a reference to the one table, which is built during static initialization and does not
// change afterwards.
const std::vector<NativeFunction>& native_functions() { return FUNCTIONS; }

}  // namespace ds203
