// The capture of the tone measurement on input channel A: the numbers of its sample clock, and a
// capture started at the generator's table start. Inline, for the measurements that build on it.
#pragma once

#include <cstdint>

#include "BIOS.h"
#include "stm32f10x.h"

constexpr int TIMER_CLOCK = 72000000;  // Hz, divided by a reload + 1 for the sample clock
// The sample clock is planned for 4 periods in this many samples (986.5 per period); a capture
// keeps the whole periods that fit this many samples at the real rate.
constexpr int PLANNED_SAMPLES = 3946;
// Samples read and dropped after the capture start, before the kept ones.
constexpr int DROPPED_SAMPLES = 150;

// Sets the sample clock to TIMER_CLOCK / (arr + 1) for the next capture.
inline void set_sample_clock(int arr) {
    __Set(SET_CAPTURE_MODE, 32);
    __Set(SET_SAMPLE_CLOCK_MODE, 0);
    __Set(SET_SAMPLE_CLOCK_DIV, static_cast<u32>(arr));
    __Set(SET_CH_A_ZERO, 128);
}

// After the capture start: waits until the capture can be read and reads the words taken before
// the start, so that the next word read holds the first kept sample. No time-out.
inline void skip_to_kept_samples() {
    while (__Get(GET_CAPTURE_READY) == 0) {
    }
    for (int i = 0; i < DROPPED_SAMPLES; i++) __Read_FIFO();
}

// Sets the sample clock, starts a capture when the generator begins a new pass of its table and
// skips to the kept samples. The waits on the DMA counter and on the capture have no time-out:
// the generator must be playing.
inline void start_capture(int arr) {
    set_sample_clock(arr);

    // The counter goes from 1 back to the table length when the generator starts a new pass at
    // entry 0, where its sine is at phase 0 and rising.
    while (DMA2_Channel4->CNDTR != 1) {
    }
    while (DMA2_Channel4->CNDTR == 1) {
    }
    __Set(SET_CAPTURE_START, 1);

    skip_to_kept_samples();
}
