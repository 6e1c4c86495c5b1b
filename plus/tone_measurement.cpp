// The extended image's measure_rms: the capture of analyzer's measurement, with a single-bin
// transform in integers over the FIFO words as they are read; no sample is kept.
#include <cmath>
#include <cstdint>

#include "BIOS.h"
#include "Interrupt.h"
#include "mathutils.h"
#include "rms_measurement.h"
#include "tone_capture.h"
#include "tone_measurement.h"

namespace {

// In single precision: the double division by pi of analyzer's conversion gives the same degrees
// to within a few units of the last place of a float, and its double arithmetic takes 2 KiB of
// the slot.
constexpr float DEGREES_PER_RADIAN = 57.2957795f;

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
void start_capture_clear_of_tick(int arr) {
    set_sample_clock(arr);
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

}  // namespace

// The same sample clock, capture and results as the float transform's: re and im over the kept
// samples, halved n for their scale, amplitude and phase (time origin at the first kept sample),
// a NaN phase at 2 counts of amplitude or less. The float arithmetic is a handful of operations
// a capture: the sums converted, scaled, and turned into amplitude and phase.
void measure_rms(int frequency, int* peak_to_peak, float* rms, float* phase) {
    int arr = (int)div_round_up(TIMER_CLOCK, (uint32_t)((frequency * PLANNED_SAMPLES) / 4)) - 1;
    int samplef = TIMER_CLOCK / (arr + 1);
    int n = (samplef * (PLANNED_SAMPLES / (samplef / frequency))) / frequency;

    start_capture_clear_of_tick(arr);

    tone_sums_t a = NO_SAMPLES;
    if (phase == nullptr && rms == nullptr) {
        // The range search asks for the level only.
        for (int i = 0; i < n; i++) track_level(a, (int32_t)(__Read_FIFO() & 0xFF));
        *peak_to_peak = a.max - a.min;
        return;
    }
    const uint32_t step = twiddle_step(frequency, samplef);
    uint32_t theta = 0;
    for (int i = 0; i < n; i++) {
        const uint32_t word = __Read_FIFO();
        add_sample(a, (int32_t)(word & 0xFF), twiddle_at(theta));
        theta += step;
    }
    *peak_to_peak = a.max - a.min;

    // The sums in counts: the twiddles' one and n / 2 (halved in integers) taken out in one factor.
    const float scale = 1.0f / ((float)TWIDDLE_ONE * (float)(n / 2));
    const float re = (float)a.re * scale;
    const float im = (float)a.im * scale;
    const float abs = sqrtf(re * re + im * im);
    if (rms != nullptr) *rms = abs / 1.4142135f;
    if (phase != nullptr) {
        if (abs > 2.0f)
            *phase = atan2f(re, im) * DEGREES_PER_RADIAN;
        else
            *phase = __builtin_nanf("");
    }
}

// The range window of analyzer's measurement over this one: a capture outside 20..230 counts starts
// the range search and is measured again at the range found. The streamed transform costs little,
// so the first capture's is not put off as analyzer's is.
namespace {

int range = 4;  // agrees with the range that start-up sets

}  // namespace

int measurement_range() { return range; }

float measure_vrms(int frequency, float* phase) {
    int peak_to_peak;
    float rms;

    measure_rms(frequency, &peak_to_peak, &rms, phase);
    if (peak_to_peak < 20 || peak_to_peak > 230) {
        range = autodetect_range(frequency);
        measure_rms(frequency, &peak_to_peak, &rms, phase);
    }

    const Y_attr* YATTR = reinterpret_cast<const Y_attr*>(static_cast<uintptr_t>(__Get(GET_Y_ATTR)));
    int scale = (int)YATTR[range].SCALE;
    return ((float)scale * rms) / 1000000.0f;
}
