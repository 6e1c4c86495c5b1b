// The output table of the extended image, filled in integers: a phase accumulator read through
// the interpolated sine table, at any amplitude.
#pragma once

#include <cstdint>

constexpr int SINE_MIDDLE = 2047;     // the output code of 0 V
constexpr int FULL_AMPLITUDE = 2047;  // the largest amplitude: codes 0 to 4094

// Writes `size` output codes holding `repeats` periods: entry i lies below the exact value
// SINE_MIDDLE + amplitude · sin(2π · i · repeats / size) by less than a code and above it by at
// most 0.12 of one, entry 0 is SINE_MIDDLE; nothing when `size` is 0 or less. `amplitude` 0 to
// FULL_AMPLITUDE codes, `repeats` from 1.
void fill_sine(uint16_t* buffer, int size, int repeats, int amplitude);

// The amplitude of the generator's fills from now on (FULL_AMPLITUDE at power-up). The table that
// the last fill wrote is filled again at once at the new amplitude, so that it always holds the
// setting the generator knows it by (its entries, periods and now amplitude) and the generator
// rightly skips the fill of a setting whose table is there.
void set_sine_amplitude(int amplitude);
