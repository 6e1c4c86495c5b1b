// The tone measurement of the extended image: the single-bin transform in integers, streamed over
// the capture's FIFO words as they are read, with the same twiddles for every channel of a word.
#pragma once

#include <cstdint>

#include "sine_lookup.h"

// One channel's running sums over a capture: the samples weighed by the test frequency's cosine
// and sine (twiddles of TWIDDLE_ONE), and the smallest and largest sample (codes 0..255). The
// transform weighs each sample as code - 128, about the zero level.
//
// They cannot overflow: a weighed sample is at most 255 in magnitude and a twiddle at most
// TWIDDLE_ONE < 2^31, so one product is below 2^39, and a capture reads at most 4,101 words (150
// dropped and up to 3,951 kept), so either sum stays below 4,101 · 255 · 2^31 < 2.25e15 < 2^52, far
// inside the 2^63 of an int64_t. The same bound holds for every channel of a word, and the sums of
// 8 captures added stay below 2^55.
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

// One sample (-255..255) at the twiddle of its moment, into the sums; the level is not tracked.
// Each product is one signed multiply-accumulate into 64 bits (smlal); knowing a masked sample to
// be 0..255, the compiler would multiply it as unsigned instead and correct for the twiddle's
// sign, five instructions a product. The empty asm keeps the range from it.
inline void accumulate(tone_sums_t& s, int32_t sample, twiddle_t t) {
    __asm__("" : "+r"(sample));
    s.re += static_cast<int64_t>(sample) * t.cos;
    s.im += static_cast<int64_t>(sample) * t.sin;
}

// The same with the level tracked.
inline void add_sample(tone_sums_t& s, int32_t sample, twiddle_t t) {
    track_level(s, sample);
    accumulate(s, sample, t);
}

// The phase advance of the twiddles per sample: `frequency` Hz at `samplef` samples per second.
inline uint32_t twiddle_step(int frequency, int samplef) {
    return phase_step(static_cast<uint32_t>(frequency), static_cast<uint32_t>(samplef));
}

// The channels of the capture's words that a capture transforms: A (bits 0-7) alone, or A and
// B (bits 8-15) of the same words with the same twiddles.
enum tone_channels_t : uint8_t { TONE_A, TONE_A_AND_B };

// What one capture gives: the sums of each channel over the kept samples (b is NO_SAMPLES when
// only A was transformed), how many samples were kept and at what rate.
struct tone_capture_t {
    tone_sums_t a;
    tone_sums_t b;
    int n;        // kept samples: whole periods of the test frequency
    int samplef;  // samples per second
};

// Sets the sample clock for `frequency` (1..544217 Hz, the generator playing it; channel B's zero
// level too when B is transformed), starts a capture at the generator's table start, clear of the
// tick, and streams the transform over the kept words as they are read. No sample is kept.
tone_capture_t capture_tones(int frequency, tone_channels_t channels);

// A channel's component at the test frequency, in counts: re about A · sin φ and im about
// A · cos φ for a signal 128 + d + A · sin(2π f t + φ), t from the first kept sample, and the
// amplitude A itself. From sums over `captures` captures (1..8) of `n` kept samples each, their mean.
struct tone_t {
    float re;
    float im;
    float abs;
};
tone_t tone_in_counts(const tone_sums_t& s, int n, int captures);

// atan2f(y, x) in degrees, -180..180, in single precision: the phase of every tone measurement.
float degrees_of(float y, float x);
