// The table fill of the extended image: the float fill's entries to within its own rounding, from
// a 32-bit phase accumulator and the interpolated sine table, in about 16 instructions an entry.
#include "sine_fill.h"

#include "signal_generator.h"
#include "sine_lookup.h"

namespace {

// What the computed value may be off its exact one, in 2^-16 of a code (0.053 of a code at full
// amplitude; see fill_sine), added before the truncation so that no entry falls a whole code short.
constexpr int32_t ERROR_BOUND = 4096;

}  // namespace

// Entry i lies at phase i · repeats / size of a period. The accumulator adds the step rounded to
// 2^-32 of a period, so entry i is off by at most i / 2 · 2^-32 of a period: 0.012 of a code at
// the 8000th entry at full amplitude. The interpolated sine adds 2e-5 of the amplitude (0.041 of
// a code), the scaling of the product in 64 bits far less: the value before the truncation is
// within 0.053 of a code of the exact one.
//
// Like the float fill the entries are truncated, not rounded, so that the table's mean, and with
// it the DC level that the circuit passes to input A, is the same half code below 2047: an 8-bit
// input sample of a small tone falls on its codes as it does with analyzer's table.
void fill_sine(uint16_t* buffer, int size, int repeats, int amplitude) {
    if (size <= 0) return;
    const uint32_t step = phase_step(static_cast<uint32_t>(repeats), static_cast<uint32_t>(size));
    // amplitude / TWIDDLE_ONE in 2^-48: a twiddle times this is amplitude · sine in 2^-16 of a code.
    const int64_t scale = ((static_cast<int64_t>(amplitude) << 32) + SINE_ONE / 2) / SINE_ONE;
    const int32_t middle = (SINE_MIDDLE << 16) + ERROR_BOUND;
    uint32_t phase = 0;
    for (int i = 0; i < size; i++) {
        const int32_t value = static_cast<int32_t>((static_cast<int64_t>(sine_at(phase)) * scale) >> 32);
        buffer[i] = static_cast<uint16_t>((value + middle) >> 16);
        phase += step;
    }
}

namespace {

// The generator's last fill, and the amplitude of every fill.
uint16_t* filled_table = nullptr;
int filled_size = 0;
int filled_repeats = 0;
int sine_amplitude = FULL_AMPLITUDE;

}  // namespace

void generate_sine(uint16_t* buffer, int size, int repeats) {
    filled_table = buffer;
    filled_size = size;
    filled_repeats = repeats;
    fill_sine(buffer, size, repeats, sine_amplitude);
}

// The table may be playing: its entries change from the old amplitude to the new one as the fill
// passes, within one fill's time (at most 8000 entries, about 2 ms).
void set_sine_amplitude(int amplitude) {
    if (amplitude == sine_amplitude) return;
    sine_amplitude = amplitude;
    if (filled_table != nullptr) fill_sine(filled_table, filled_size, filled_repeats, amplitude);
}
