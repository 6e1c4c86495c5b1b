// Test seam of the signal-path test binaries: they are linked with --wrap for sinf, cosf, sincosf
// and atan2f, so every call the units make lands here, is counted, and is answered by the image's
// own library (the host build of newlib's math, sim/libm).
#pragma once

namespace trig {

struct Counts {
    int sinf = 0;
    int cosf = 0;
    int sincosf = 0;
    int atan2f = 0;
    int any() const { return sinf + cosf + sincosf + atan2f; }
};

// Zeroes the counts.
void reset();
const Counts& counts();

}  // namespace trig
