// The host's SSE arithmetic rounds single precision to nearest-even exactly as the helpers do, so
// for finite and infinite values the results agree to the bit. The helpers' NaNs (their sign and
// payload) and their saturating conversions differ from the host's, so those cases are declined.
#include "soft_float.h"

#include <bit>
#include <cmath>

namespace ds203 {
namespace {

float f(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
bool nan(uint32_t x) { return (x & 0x7FFFFFFFu) > 0x7F800000u; }

std::optional<uint32_t> arithmetic(uint32_t a, uint32_t b, float (*op)(float, float)) {
    if (nan(a) || nan(b)) return std::nullopt;
    const uint32_t r = bits(op(f(a), f(b)));
    if (nan(r)) return std::nullopt;  // inf - inf, 0 * inf, 0 / 0, inf / inf
    return r;
}

std::optional<uint32_t> compare(uint32_t a, uint32_t b, bool (*op)(float, float)) {
    if (nan(a) || nan(b)) return std::nullopt;
    return op(f(a), f(b)) ? 1u : 0u;
}

// The cycle costs are the helpers' average instruction counts on the emulated core (one cycle per
// instruction) over random operands of magnitude 2^-30 to 2^30, as the soft-float test measures them.
const std::vector<NativeHelper> HELPERS = {
    {"__aeabi_fadd", [](uint32_t a, uint32_t b) { return arithmetic(a, b, [](float x, float y) { return x + y; }); }, 39},
    {"__aeabi_fsub", [](uint32_t a, uint32_t b) { return arithmetic(a, b, [](float x, float y) { return x - y; }); }, 39},
    {"__aeabi_frsub", [](uint32_t a, uint32_t b) { return arithmetic(a, b, [](float x, float y) { return y - x; }); }, 40},
    {"__aeabi_fmul", [](uint32_t a, uint32_t b) { return arithmetic(a, b, [](float x, float y) { return x * y; }); }, 32},
    {"__aeabi_fdiv", [](uint32_t a, uint32_t b) { return arithmetic(a, b, [](float x, float y) { return x / y; }); }, 146},
    {"__aeabi_i2f", [](uint32_t a, uint32_t) -> std::optional<uint32_t> { return bits(float(int32_t(a))); }, 24},
    {"__aeabi_ui2f", [](uint32_t a, uint32_t) -> std::optional<uint32_t> { return bits(float(a)); }, 23},
    {"__aeabi_f2iz",
     [](uint32_t a, uint32_t) -> std::optional<uint32_t> {
         const float x = f(a);
         // Inside the range the conversion truncates; outside (and for NaN) the helper saturates.
         if (!(x > -2147483904.0f && x < 2147483648.0f)) return std::nullopt;
         return uint32_t(int32_t(x));
     },
     9},
    {"__aeabi_f2uiz",
     [](uint32_t a, uint32_t) -> std::optional<uint32_t> {
         const float x = f(a);
         if (!(x > -1.0f && x < 4294967296.0f)) return std::nullopt;
         return uint32_t(x);
     },
     6},
    {"__aeabi_fcmpeq", [](uint32_t a, uint32_t b) { return compare(a, b, [](float x, float y) { return x == y; }); }, 33},
    {"__aeabi_fcmplt", [](uint32_t a, uint32_t b) { return compare(a, b, [](float x, float y) { return x < y; }); }, 33},
    {"__aeabi_fcmple", [](uint32_t a, uint32_t b) { return compare(a, b, [](float x, float y) { return x <= y; }); }, 33},
    {"__aeabi_fcmpge", [](uint32_t a, uint32_t b) { return compare(a, b, [](float x, float y) { return x >= y; }); }, 37},
    {"__aeabi_fcmpgt", [](uint32_t a, uint32_t b) { return compare(a, b, [](float x, float y) { return x > y; }); }, 37},
    {"__aeabi_fcmpun",
     [](uint32_t a, uint32_t b) -> std::optional<uint32_t> { return (nan(a) || nan(b)) ? 1u : 0u; }, 8},
};

}  // namespace

const std::vector<NativeHelper>& native_helpers() { return HELPERS; }

}  // namespace ds203
