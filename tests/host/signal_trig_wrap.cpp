// The wrapped single-precision trigonometric functions of the signal-path test binaries: counted,
// and computed by newlib's code, so that the units get the bits that the image's library gives.
#include "signal_trig_wrap.h"

#include <cstddef>

#include "newlib_math.h"

namespace trig {
namespace {

Counts g_counts;
std::vector<float> g_sinf_args;
size_t g_sinf_arg_limit = 0;
bool g_stub_sinf = false;

}  // namespace

void reset() {
    g_counts = Counts{};
    g_sinf_args.clear();
    g_sinf_arg_limit = 0;
    g_stub_sinf = false;
}
const Counts& counts() { return g_counts; }
void record_sinf_args(int limit) {
    g_sinf_args.clear();
    g_sinf_arg_limit = static_cast<size_t>(limit);
}
const std::vector<float>& sinf_args() { return g_sinf_args; }
void stub_sinf(bool on) { g_stub_sinf = on; }

}  // namespace trig

extern "C" {

float __wrap_sinf(float x) {
    ++trig::g_counts.sinf;
    if (trig::g_sinf_args.size() < trig::g_sinf_arg_limit) trig::g_sinf_args.push_back(x);
    return trig::g_stub_sinf ? 0.0f : newlib_sinf(x);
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
