// Tone measurement on input channel A, synchronised to the generator, and the input range search.
#pragma once

// Captures at `frequency` (1..544217 Hz, the generator playing it) and writes the peak-to-peak in
// counts; rms (counts) and phase (degrees, NaN when the tone is too small) when not null. With
// both null no transform is done.
void measure_rms(int frequency, int* peak_to_peak, float* rms, float* phase);
// Picks the most sensitive range in which the signal spans fewer than 200 counts, or range 7 when
// none does; leaves channel A at that range and returns it (0..7).
int autodetect_range(int frequency);
// The rms voltage of channel A at `frequency`, in volts; writes the phase into *phase when not null.
// Keeps the input range while the peak-to-peak stays within 20..230 counts, searches otherwise.
float measure_vrms(int frequency, float* phase);
