// The sine generator: a table of whole sine periods played by timer 7 and DMA2 channel 4.
#pragma once

#include <cstdint>

// Writes `size` output codes (0..4094 around 2047) holding `repeats` sine periods; none when
// `size` is 0 or less.
void generate_sine(uint16_t* buffer, int size, int repeats);
// Valid for 1..268435 Hz; returns the frequency really produced, rounded to whole hertz.
int set_sine_frequency(int frequency);
// Valid for 1..71999999 Hz; returns the square wave's real frequency, rounded to whole hertz.
int set_square_frequency(int frequency);
