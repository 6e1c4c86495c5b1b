// The tone measurement of the extended image: the single-bin transform in integers, streamed over
// the capture's FIFO words as they are read, with the same twiddles for every channel of a word.
#pragma once

#include <cstdint>

#include "sine_lookup.h"

// One channel's running sums over a capture: the samples weighed by the test frequency's cosine
// and sine (twiddles of TWIDDLE_ONE), and the smallest and largest sample.
//
// They cannot overflow: a sample is at most 255 and a twiddle at most TWIDDLE_ONE < 2^31 in
// magnitude, so one product is below 2^39, and a capture reads at most 4,101 words (150 dropped
// and up to 3,951 kept), so either sum stays below 4,101 · 255 · 2^31 < 2.25e15 < 2^52, far inside
// the 2^63 of an int64_t. The same bound holds for every channel of a word.
struct tone_sums_t {
    int64_t re;  // Σ sample · cos θ, in counts · TWIDDLE_ONE
    int64_t im;  // Σ sample · sin θ
    int32_t min;
    int32_t max;
};

constexpr tone_sums_t NO_SAMPLES = {0, 0, 255, 0};

// The peak-to-peak of a capture counts the kept samples only, as the transform does.
inline void track_level(tone_sums_t& s, int32_t sample) {
    if (s.max < sample) s.max = sample;
    if (s.min >= sample) s.min = sample;
}

// One sample (0..255) at the twiddle of its moment. Each product is one signed multiply-accumulate
// into 64 bits (smlal); knowing a masked sample to be 0..255, the compiler would multiply it as
// unsigned instead and correct for the twiddle's sign, five instructions a product. The empty asm
// keeps the range from it.
inline void add_sample(tone_sums_t& s, int32_t sample, twiddle_t t) {
    track_level(s, sample);
    __asm__("" : "+r"(sample));
    s.re += static_cast<int64_t>(sample) * t.cos;
    s.im += static_cast<int64_t>(sample) * t.sin;
}

// The phase advance of the twiddles per sample: `frequency` Hz at `samplef` samples per second.
inline uint32_t twiddle_step(int frequency, int samplef) {
    return phase_step(static_cast<uint32_t>(frequency), static_cast<uint32_t>(samplef));
}

// The input range of channel A that the measurement keeps (0 to 7), for whoever sets it meanwhile
// to put it back.
int measurement_range();
