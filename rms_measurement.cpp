// Tone measurement on input channel A: a capture started at the generator's table start, a
// single-bin DFT over whole periods, the input range search and the conversion to volts.
#include "rms_measurement.h"

#include <cmath>
#include <cstdint>

#include "BIOS.h"
#include "ds203_io.h"
#include "mathutils.h"
#include "stm32f10x.h"
#include "tone_capture.h"

namespace {

// The highest test frequency: frequency * 3946 fits an int.
constexpr int MAX_FREQUENCY = 544217;
// The kept samples n = samplef * P / frequency with P = 3946 / s periods of s = samplef / frequency
// whole samples: as samplef / frequency < s + 1, n < s * P + P <= 3946 + P. s is at least 132
// (72,000,000 / 544,217, where the clock runs at 72 MHz; 492 or more below 72,986 Hz, where it is
// planned for 986.5 samples a period), so P is at most 29. The most of all frequencies is 3972,
// at 525,548 Hz.
constexpr int MAX_KEPT_SAMPLES = PLANNED_SAMPLES + PLANNED_SAMPLES / (TIMER_CLOCK / MAX_FREQUENCY);

struct capture_t {
    int samplef;       // samples per second
    int n;             // samples kept
    int peak_to_peak;  // of the kept samples
};

// Sets the sample clock for `frequency`, starts a capture at the generator's table start, drops the
// first 150 words and reads the kept ones; their samples go to `samples` (MAX_KEPT_SAMPLES bytes)
// unless it is null. The waits on the DMA counter and on the capture have no time-out: the
// generator must be playing.
capture_t capture(int frequency, uint8_t* samples) {
    int arr = static_cast<int>(div_round_up(TIMER_CLOCK, static_cast<uint32_t>((frequency * PLANNED_SAMPLES) / 4))) - 1;
    int samplef = TIMER_CLOCK / (arr + 1);
    int n = (samplef * (PLANNED_SAMPLES / (samplef / frequency))) / frequency;

    start_capture(arr);

    int min = 255;
    int max = 0;
    for (int i = 0; i < n; i++) {
        int value = static_cast<int>(__Read_FIFO() & 0xFF);
        if (max < value) max = value;
        if (min >= value) min = value;
        if (samples != nullptr) samples[i] = static_cast<uint8_t>(value);
    }
    return {samplef, n, max - min};
}

// The single-bin transform of a capture's kept samples, at `frequency`. Time origin of the phase is
// the first kept sample; a positive phase means channel A leads a sine rising through its mean
// there.
void transform(int frequency, const capture_t& c, const uint8_t* samples, float* rms, float* phase) {
    float i_multiplier = (static_cast<float>(frequency) * 6.2831855f) / static_cast<float>(c.samplef);
    float dft_re = 0.0f;
    float dft_im = 0.0f;
    for (int i = 0; i < c.n; i++) {
        int value = samples[i];
        float theta = static_cast<float>(i) * i_multiplier;
        dft_re = dft_re + static_cast<float>(value) * cosf(theta);
        dft_im = dft_im + static_cast<float>(value) * (-sinf(theta));
    }

    dft_re = dft_re / static_cast<float>(c.n / 2);
    dft_im = dft_im / static_cast<float>(c.n / 2);
    float abs = sqrtf(dft_re * dft_re + dft_im * dft_im);
    if (rms != nullptr) *rms = abs / 1.4142135f;
    if (phase != nullptr) {
        if (abs > 2.0f)
            *phase = static_cast<float>(static_cast<double>(atan2f(dft_re, -dft_im) * 180.0f) / 3.141592653589793);
        else
            *phase = __builtin_nanf("");
    }
}

// Captures at `frequency` into a buffer of its own and writes the peak-to-peak; then transforms the
// samples into rms and phase (each when not null). With `in_window`, a capture whose peak-to-peak
// lies outside 20..230 is thrown away untransformed, and false returned. Not inlined: the buffer
// is on the stack only while this runs, never under the range search that may follow.
[[gnu::noinline]] bool measure_buffered(int frequency, bool in_window, int* peak_to_peak, float* rms, float* phase) {
    uint8_t samples[MAX_KEPT_SAMPLES];
    capture_t c = capture(frequency, samples);
    *peak_to_peak = c.peak_to_peak;
    if (in_window && (c.peak_to_peak < 20 || c.peak_to_peak > 230)) return false;
    transform(frequency, c, samples, rms, phase);
    return true;
}

}  // namespace

// The words are read into a buffer first and transformed after; with both rms and phase null
// only the peak-to-peak is taken, with no buffer and no transform. A function of its own in the
// image (the range search's probe), not inlined there, so that it can be called alone as well.
[[gnu::noinline]] void measure_rms(int frequency, int* peak_to_peak, float* rms, float* phase) {
    if (rms == nullptr && phase == nullptr) {
        *peak_to_peak = capture(frequency, nullptr).peak_to_peak;
        return;
    }
    measure_buffered(frequency, false, peak_to_peak, rms, phase);
}

int autodetect_range(int frequency) {
    int peak_to_peak;
    for (int range = 0; range <= 7; range++) {
        __Set(SET_CH_A_RANGE, static_cast<u32>(range));
        DelayMs(2);  // the input settles
        measure_rms(frequency, &peak_to_peak, nullptr, nullptr);
        if (peak_to_peak < 200) return range;
    }
    return 7;
}

// The window 20..230 in which the range stays is wider than the search's goal of below 200, so a
// signal that grows a little after a search does not start another one at once. A capture outside
// the window is thrown away before its transform: only the one kept is transformed.
float measure_vrms(int frequency, float* phase) {
    static int range = 4;  // agrees with the range that start-up sets
    int peak_to_peak;
    float rms;

    if (!measure_buffered(frequency, true, &peak_to_peak, &rms, phase)) {
        range = autodetect_range(frequency);
        measure_rms(frequency, &peak_to_peak, &rms, phase);
    }

    const Y_attr* YATTR = reinterpret_cast<const Y_attr*>(static_cast<uintptr_t>(__Get(GET_Y_ATTR)));
    int scale = static_cast<int>(YATTR[range].SCALE);
    float vrms = (static_cast<float>(scale) * rms) / 1000000.0f;
    return vrms;
}
