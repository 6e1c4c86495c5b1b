// The wrapped single-precision trigonometric functions of the signal-path test binaries: counted,
// and computed by newlib's code, so that the units get the bits that the image's library gives.
#include "signal_trig_wrap.h"

#include "newlib_math.h"

namespace trig {
namespace {

Counts g_counts;

}  // namespace

void reset() { g_counts = Counts{}; }
const Counts& counts() { return g_counts; }

}  // namespace trig

extern "C" {

float __wrap_sinf(float x) {
    ++trig::g_counts.sinf;
    return newlib_sinf(x);
}

float __wrap_cosf(float x) {
    ++trig::g_counts.cosf;
    return newlib_cosf(x);
}

// The compiler may merge a sinf and a cosf of the same angle into one sincosf; newlib's float
// sincosf is its sinf and cosf.
void __wrap_sincosf(float x, float* s, float* c) {
    ++trig::g_counts.sincosf;
    *s = newlib_sinf(x);
    *c = newlib_cosf(x);
}

float __wrap_atan2f(float y, float x) {
    ++trig::g_counts.atan2f;
    return newlib_atan2f(y, x);
}

}  // extern "C"
