// The extended image's tone measurement: the capture of analyzer's measurement, with a single-bin
// transform in integers over the FIFO words as they are read, of channel A or of A and B; no
// sample is kept.
#include <array>
#include <cmath>
#include <cstdint>

#include "BIOS.h"
#include "Interrupt.h"
#include "mathutils.h"
#include "tone_capture.h"
#include "tone_measurement.h"

namespace {

// Starts of a capture at most: see start_capture_clear_of_tick.
constexpr int CAPTURE_STARTS = 3;

// The capture of analyzer's measurement, started at the generator's table start, and started
// again at the next table start when the tick came between the poll that saw the table's last
// entry and the return from the start: the tick's handler (with its __Set, 2 µs on the
// instrument) may hold the poll a few microseconds past the table's restart, which at 8 kHz is 5
// degrees of phase. The tick count is read before each poll of the counter, so a tick just after
// the poll that sees the last entry counts, and checked after the start, so that the start follows
// the poll as closely as in analyzer's capture. A table pass of a whole number of milliseconds
// (its entries and the tick come from one clock) meets the tick at the same place every time:
// after CAPTURE_STARTS starts the last one stands.
void start_capture_clear_of_tick() {
    for (int start = 1;; start++) {
        uint32_t ticks;
        do {
            ticks = vu32Tick;
        } while (DMA2_Channel4->CNDTR != 1);
        while (DMA2_Channel4->CNDTR == 1) {
        }
        __Set(SET_CAPTURE_START, 1);
        if (vu32Tick == ticks || start == CAPTURE_STARTS) break;
    }
    skip_to_kept_samples();
}

// Sample clock, zero levels and capture start: analyzer's set-up, after channel B's zero level
// when B is transformed.
void start_tone_capture(int arr, tone_channels_t channels) {
    if (channels == TONE_A_AND_B) __Set(SET_CH_B_ZERO, 128);
    set_sample_clock(arr);
    start_capture_clear_of_tick();
}

// Which codes of each channel a capture saw: the level of a channel costs one byte store a sample
// instead of two compares and moves, and its smallest and largest code are read off at the end.
using codes_seen_t = std::array<uint8_t, 256>;

void read_level(const codes_seen_t& seen, tone_sums_t& s) {
    int lo = 0;
    while (lo < 255 && seen[static_cast<size_t>(lo)] == 0) lo++;
    int hi = 255;
    while (hi > lo && seen[static_cast<size_t>(hi)] == 0) hi--;
    s.min = lo;
    s.max = hi;
}

// The zero level that the capture set-up gives both channels, 0 V reading 128, in each byte of
// a word (bits 16-31 are neither channel's: one flip of an immediate for both).
constexpr uint32_t ZERO_CODES = 0x80808080u;

// The kept words of a started capture, each sample weighed as it is read. The samples are taken
// about the zero level (code - 128, the byte's top bit flipped and read as signed), so that the
// zero level adds nothing to the sums: over kept samples that span whole periods only to within a
// sample it would leave up to 128 · 1 / (n / 2) counts (0.06 at 3951 samples) of a constant in
// the tone, 1 % of a tone of 6 counts. The loop is the whole per-sample cost: the FIFO call, the
// flip, one twiddle for both channels, and per channel a byte store and two multiply-accumulates.
template <bool WITH_B>
void stream_kept_words(int n, uint32_t step, tone_capture_t& c) {
    codes_seen_t seen_a{};
    codes_seen_t seen_b{};
    // Indexed by code - 128: the byte of the code itself.
    uint8_t* const seen_a_at_zero = seen_a.data() + 128;
    uint8_t* const seen_b_at_zero = seen_b.data() + 128;
    tone_sums_t a = NO_SAMPLES;
    tone_sums_t b = NO_SAMPLES;
    uint32_t theta = 0;
    for (int i = n; i > 0; i--) {
        const uint32_t word = __Read_FIFO() ^ ZERO_CODES;
        const twiddle_t t = twiddle_at(theta);
        const int32_t sample_a = static_cast<int32_t>(word << 24) >> 24;  // bits 0-7, signed
        seen_a_at_zero[sample_a] = 1;
        accumulate(a, sample_a, t);
        if (WITH_B) {
            const int32_t sample_b = static_cast<int32_t>(word << 16) >> 24;  // bits 8-15
            seen_b_at_zero[sample_b] = 1;
            accumulate(b, sample_b, t);
        }
        theta += step;
    }
    read_level(seen_a, a);
    if (WITH_B) read_level(seen_b, b);
    c.a = a;
    c.b = b;
}

// The sample clock of analyzer's measurement: about 986.5 samples a period, and the whole periods
// that fit 3946 samples at the real rate.
struct sample_clock_t {
    int arr;
    int samplef;
    int n;
};

sample_clock_t sample_clock(int frequency) {
    int arr = static_cast<int>(div_round_up(TIMER_CLOCK, static_cast<uint32_t>((frequency * PLANNED_SAMPLES) / 4))) - 1;
    int samplef = TIMER_CLOCK / (arr + 1);
    int n = (samplef * (PLANNED_SAMPLES / (samplef / frequency))) / frequency;
    return {arr, samplef, n};
}

}  // namespace

tone_capture_t capture_tones(int frequency, tone_channels_t channels) {
    const sample_clock_t clock = sample_clock(frequency);
    start_tone_capture(clock.arr, channels);
    tone_capture_t c{NO_SAMPLES, NO_SAMPLES, clock.n, clock.samplef};
    const uint32_t step = twiddle_step(frequency, clock.samplef);
    if (channels == TONE_A_AND_B)
        stream_kept_words<true>(clock.n, step, c);
    else
        stream_kept_words<false>(clock.n, step, c);
    return c;
}

// The sums in counts: the twiddles' one and n / 2 (halved in integers) taken out in one factor,
// and the number of captures with them.
tone_t tone_in_counts(const tone_sums_t& s, int n, int captures) {
    const float scale = 1.0f / (static_cast<float>(TWIDDLE_ONE) * static_cast<float>(n / 2 * captures));
    const float re = static_cast<float>(s.re) * scale;
    const float im = static_cast<float>(s.im) * scale;
    return {re, im, sqrtf(re * re + im * im)};
}

// In single precision: analyzer's double division by pi gives the same degrees to within a few
// units of a float's last place (0.00002 degrees at 180), and its double arithmetic would take
// 2 KiB of the slot.
float degrees_of(float y, float x) { return atan2f(y, x) * 57.2957795f; }
