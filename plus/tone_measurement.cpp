// The extended image's measure_rms: the capture of the specified measurement, with a single-bin
// transform in integers over the FIFO words as they are read; no sample is kept.
#include <cmath>
#include <cstdint>

#include "BIOS.h"
#include "mathutils.h"
#include "rms_measurement.h"
#include "tone_capture.h"
#include "tone_measurement.h"

// The same sample clock, capture and results as the float transform's: re and im over the kept
// samples, halved n for their scale, amplitude and phase (time origin at the first kept sample),
// a NaN phase at 2 counts of amplitude or less. The float arithmetic is a handful of operations
// a capture: the sums converted, scaled, and turned into amplitude and phase.
void measure_rms(int frequency, int* peak_to_peak, float* rms, float* phase) {
    int arr = (int)div_round_up(TIMER_CLOCK, (uint32_t)((frequency * PLANNED_SAMPLES) / 4)) - 1;
    int samplef = TIMER_CLOCK / (arr + 1);
    int n = (samplef * (PLANNED_SAMPLES / (samplef / frequency))) / frequency;

    start_capture(arr);

    tone_sums_t a = NO_SAMPLES;
    if (phase == nullptr && rms == nullptr) {
        // The range search asks for the level only.
        for (int i = 0; i < n; i++) track_level(a, __Read_FIFO() & 0xFF);
        *peak_to_peak = static_cast<int>(a.max - a.min);
        return;
    }
    const uint32_t step = twiddle_step(frequency, samplef);
    uint32_t theta = 0;
    for (int i = 0; i < n; i++) {
        const uint32_t word = __Read_FIFO();
        add_sample(a, word & 0xFF, twiddle_at(theta));
        theta += step;
    }
    *peak_to_peak = static_cast<int>(a.max - a.min);

    // The sums in counts: the twiddles' one and n / 2 (halved in integers) taken out in one factor.
    const float scale = 1.0f / ((float)TWIDDLE_ONE * (float)(n / 2));
    const float re = (float)a.re * scale;
    const float im = (float)a.im * scale;
    const float abs = sqrtf(re * re + im * im);
    if (rms != nullptr) *rms = abs / 1.4142135f;
    if (phase != nullptr) {
        if (abs > 2.0f)
            *phase = (float)((double)(atan2f(re, im) * 180.0f) / 3.141592653589793);
        else
            *phase = __builtin_nanf("");
    }
}
