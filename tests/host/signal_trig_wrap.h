// Test seam of the signal-path test binaries: they are linked with --wrap for sinf, cosf, sincosf
// and atan2f, so every call the units make lands here, is counted, and is answered by the image's
// own library (the host build of newlib's math, sim/libm) or by a stand-in.
#pragma once

#include <vector>

namespace trig {

struct Counts {
    int sinf = 0;
    int cosf = 0;
    int sincosf = 0;
    int atan2f = 0;
    int any() const { return sinf + cosf + sincosf + atan2f; }
};

// Zeroes the counts, forgets the recorded arguments and goes back to newlib's functions.
void reset();
const Counts& counts();
// The arguments of sinf calls, recorded while enabled (at most `limit` of them).
void record_sinf_args(int limit);
const std::vector<float>& sinf_args();
// While set, sinf returns 0 without computing: for runs that only look at the integer settings.
void stub_sinf(bool on);

}  // namespace trig
