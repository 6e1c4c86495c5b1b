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

// Time origin of the phase is the first kept sample; a positive phase means channel A leads a sine
// rising through its mean there. The waits on the DMA counter and on the capture have no time-out:
// the generator must be playing.
void measure_rms(int frequency, int* peak_to_peak, float* rms, float* phase) {
    int arr = (int)div_round_up(TIMER_CLOCK, (uint32_t)((frequency * PLANNED_SAMPLES) / 4)) - 1;
    int samplef = TIMER_CLOCK / (arr + 1);
    int n = (samplef * (PLANNED_SAMPLES / (samplef / frequency))) / frequency;

    start_capture(arr);

    float i_multiplier = ((float)frequency * 6.2831855f) / (float)samplef;
    int min = 255;
    int max = 0;
    float dft_re = 0.0f;
    float dft_im = 0.0f;
    bool transform = phase != nullptr || rms != nullptr;
    for (int i = 0; i < n; i++) {
        int value = (int)(__Read_FIFO() & 0xFF);
        if (max < value) max = value;
        if (min >= value) min = value;
        if (transform) {
            float theta = (float)i * i_multiplier;
            dft_re = dft_re + (float)value * cosf(theta);
            dft_im = dft_im + (float)value * (-sinf(theta));
        }
    }
    *peak_to_peak = max - min;

    dft_re = dft_re / (float)(n / 2);
    dft_im = dft_im / (float)(n / 2);
    float abs = sqrtf(dft_re * dft_re + dft_im * dft_im);
    if (rms != nullptr) *rms = abs / 1.4142135f;
    if (phase != nullptr) {
        if (abs > 2.0f)
            *phase = (float)((double)(atan2f(dft_re, -dft_im) * 180.0f) / 3.141592653589793);
        else
            *phase = __builtin_nanf("");
    }
}

int autodetect_range(int frequency) {
    int peak_to_peak;
    for (int range = 0; range <= 7; range++) {
        __Set(SET_CH_A_RANGE, (u32)range);
        DelayMs(2);  // the input settles
        measure_rms(frequency, &peak_to_peak, nullptr, nullptr);
        if (peak_to_peak < 200) return range;
    }
    return 7;
}

// The window 20..230 in which the range stays is wider than the search's goal of below 200, so a
// signal that grows a little after a search does not start another one at once.
float measure_vrms(int frequency, float* phase) {
    static int range = 4;  // agrees with the range that start-up sets
    int peak_to_peak;
    float rms;

    measure_rms(frequency, &peak_to_peak, &rms, phase);
    if (peak_to_peak < 20 || peak_to_peak > 230) {
        range = autodetect_range(frequency);
        measure_rms(frequency, &peak_to_peak, &rms, phase);
    }

    const Y_attr* YATTR = reinterpret_cast<const Y_attr*>(static_cast<uintptr_t>(__Get(GET_Y_ATTR)));
    int scale = (int)YATTR[range].SCALE;
    float vrms = ((float)scale * rms) / 1000000.0f;
    return vrms;
}
