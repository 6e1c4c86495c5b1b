// The sine generator: fills a table of whole sine periods and lets timer 7 and DMA2 channel 4 play
// it cyclically; also the square-wave output of the BIOS.
#include "signal_generator.h"

#include <cmath>

#include "BIOS.h"
#include "mathutils.h"
#include "sine_code.h"
#include "stm32f10x.h"

namespace {

constexpr int SINE_TABLE_SIZE = 8000;
constexpr uint32_t MAX_SAMPLE_RATE = 1000000;
constexpr uint32_t TIMER_CLOCK = 72000000;
constexpr int MAX_RELOAD = 65535;

}  // namespace

// Played by the DMA channel while the processor goes on; only the first sine_count entries of the
// current setting are played, the rest keep what an earlier setting left.
static uint16_t sine_table[SINE_TABLE_SIZE];
// The setting whose entries sine_table holds; none (0 entries) before the first fill.
static int table_count = 0;
static int table_repeats = 0;

// The angle is carried from entry to entry and wrapped once past 2π, so it stays small and every
// period of the table comes out alike; entry 0 is always 2047. Each entry is the code of sinf(angle)
// · 2047 + 2047 truncated; an integer approximation gives it wherever it proves the code, sinf the
// rest (the angles near a code boundary, and 0).
void generate_sine(uint16_t* buffer, int size, int repeats) {
    if (size <= 0) return;
    float multiplier = (static_cast<float>(repeats) * 6.2831855f) / static_cast<float>(size);
    float angle = 0.0f;
    for (int i = 0; i < size; i++) {
        int code = sine_code_from_approximation(angle);
        if (code == SINE_CODE_UNDECIDED) {
            float value = sinf(angle);
            code = static_cast<int>(static_cast<uint32_t>(value * 2047.0f + 2047.0f));
        }
        buffer[i] = static_cast<uint16_t>(code);
        angle = angle + multiplier;
        if (angle > 6.2831855f) angle = angle - 6.2831855f;
    }
}

// The table holds the fewest whole periods that keep the sample rate at or below 1 MHz. The fill
// happens while the old setting still plays; the channel is stopped only to hand over count and
// address, and from the restart it plays the new table from entry 0. A setting whose table is
// already there (requests that come out alike, such as 10 Hz and 125 Hz) is not filled again.
int set_sine_frequency(int frequency) {
    uint32_t repeats = div_round_up(static_cast<uint32_t>(frequency * 8000), MAX_SAMPLE_RATE);
    uint32_t samplef = static_cast<uint32_t>(frequency * 8000) / repeats;
    int arr = static_cast<int>(div_round_up(TIMER_CLOCK, samplef)) - 1;
    if (arr >= MAX_RELOAD) arr = MAX_RELOAD;
    samplef = TIMER_CLOCK / static_cast<uint32_t>(arr + 1);
    int sine_count = static_cast<int>(div_round(repeats * samplef, static_cast<uint32_t>(frequency)));
    if (sine_count >= SINE_TABLE_SIZE) sine_count = SINE_TABLE_SIZE;

    TIM7->PSC = 0;
    if (sine_count != table_count || static_cast<int>(repeats) != table_repeats) {
        generate_sine(sine_table, sine_count, static_cast<int>(repeats));
        table_count = sine_count;
        table_repeats = static_cast<int>(repeats);
    }

    DMA2_Channel4->CCR = DMA2_Channel4->CCR & ~DMA_CCR_EN;
    __Set(SET_OUT_COUNT, static_cast<u32>(sine_count));
    __Set(SET_OUT_TABLE, static_cast<u32>(reinterpret_cast<uintptr_t>(sine_table)));
    DMA2_Channel4->CCR = DMA2_Channel4->CCR | DMA_CCR_EN;
    __Set(SET_OUT_TIMER, static_cast<u32>(arr));

    return static_cast<int>(div_round(repeats * samplef, static_cast<uint32_t>(sine_count)));
}

// The period is an even number of 72 MHz cycles so that both halves are equal. Below 1099 Hz the
// period value exceeds 16 bits; what the BIOS makes of it is its own.
int set_square_frequency(int frequency) {
    int divider = static_cast<int>(div_round_up(TIMER_CLOCK, static_cast<uint32_t>(frequency)));
    divider = divider & ~1;
    __Set(SET_SQUARE_MODE, 0);
    __Set(SET_SQUARE_PERIOD, static_cast<u32>(divider - 1));
    __Set(SET_SQUARE_DUTY, static_cast<u32>(divider / 2));
    return static_cast<int>(div_round(TIMER_CLOCK, static_cast<uint32_t>(divider)));
}
