// The extended image's sweep: the logarithmic steps of analyzer's, each whole frequency
// measured once, so that the graph and the results hold distinct frequencies.
#include <cmath>

#include "main.h"

// A request that truncates to the same whole hertz as the point before is skipped: at 50 points
// a decade the steps from 10 Hz truncate to 10, 10, 10, 11, 12, 12, ... The key is tested once a
// measured point, as in analyzer's sweep.
void sweep(int points_per_decade) {
    begin_sweep();
    const float freq_mul = powf(10.0f, 1.0f / static_cast<float>(points_per_decade));
    trace_t trace{0.0f, 0.0f, 0.0f};
    float freq = 10.0f;
    int measured_hz = 0;
    while (freq <= 200000.0f) {
        const int request = trunc_to_int(freq);
        if (request != measured_hz) {
            measured_hz = request;
            if (sweep_point(freq, trace)) {
                show_aborted();
                return;
            }
        }
        freq = freq * freq_mul;
    }
}
