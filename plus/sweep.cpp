// The extended image's sweep: the logarithmic steps of the specified one, each whole frequency
// measured once, so that the graph and the results hold distinct frequencies.
#include <cmath>

#include "ds203_io.h"
#include "main.h"

namespace {

constexpr uint16_t WHITE = 0xFFFF;

}  // namespace

// A request that truncates to the same whole hertz as the point before is skipped: at 50 points
// a decade the steps from 10 Hz truncate to 10, 10, 10, 11, 12, 12, ... The key is tested once a
// measured point, as in the specified sweep.
void sweep(int points_per_decade) {
    blank_status_line();
    lcd_printf(0, 0, WHITE, 0, "Measuring... hold key to abort...   ");
    results_count = 0;
    const float freq_mul = powf(10.0f, 1.0f / static_cast<float>(points_per_decade));
    trace_t trace{0.0f, 0.0f, 0.0f};
    int measured_hz = 0;
    for (float freq = 10.0f; freq <= 200000.0f; freq = freq * freq_mul) {
        const int request = trunc_to_int(freq);
        if (request == measured_hz) continue;
        measured_hz = request;
        if (sweep_point(freq, trace)) {
            blank_status_line();
            lcd_printf(0, 0, WHITE, 0, "Aborted!");
            DelayMs(2000);
            return;
        }
    }
}
