// The extended image's sweep: the logarithmic steps of analyzer's, each whole frequency
// measured once, so that the graph and the results hold distinct frequencies; each point measured
// against channel B or the level, and kept with its reference and marks.
#include "sweep.h"

#include <cmath>
#include <cstring>

#include "BIOS.h"
#include "ds203_io.h"
#include "screen_texts.h"
#include "signal_generator.h"

namespace {

constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t GAIN_COLOR = 0x67EC;
constexpr uint16_t PHASE_COLOR = 0x67FF;

}  // namespace

point_settings_t sweep_settings;
result_note_t result_notes[RESULTS_CAPACITY];

// A NaN phase shows as 0, a gain without digits as its name; the marks take the same room on
// every line.
void show_point_status(const point_t& p) {
    char marks[MARK_KINDS + 1];
    marks_text(p.marks, marks);
    for (int k = static_cast<int>(strlen(marks)); k < MARK_KINDS; k++) marks[k] = ' ';
    marks[MARK_KINDS] = 0;
    const char* reference = p.reference == REFERENCE_B ? "B/A" : "A";
    const int degrees = trunc_to_int(p.phase);
    if (!std::isfinite(p.dB)) {
        lcd_printf(0, 0, WHITE, 0, texts::PLUS_POINT_STATUS_NO_DIGITS, p.frequency, reference, nonfinite_text(p.dB),
                   degrees, marks);
        return;
    }
    const int whole = trunc_to_int(p.dB);
    const char* sign = p.dB < 0.0f && whole == 0 ? "-" : "";
    lcd_printf(0, 0, WHITE, 0, texts::PLUS_POINT_STATUS, p.frequency, reference, sign, whole,
               decimals(p.dB * 100.0f, 100), degrees, marks);
}

bool sweep_plus_point(float freq, trace_t& trace) {
    const int real_freq = set_sine_frequency(trunc_to_int(freq));
    DelayMs(10);  // the output settles
    const point_t p = measure_point(real_freq, sweep_settings);

    const float x = getxf(real_freq);
    const float y = getyf(p.dB);
    const float y_phase = getyf_phase(p.phase);
    if (trace.prev_x != 0.0f) {
        if (!std::isnan(y) && !std::isnan(trace.prev_y)) drawline(trace.prev_x, trace.prev_y, x, y, GAIN_COLOR);
        // A jump of 100 pixels (200 degrees) or more is a wrap across +-180 degrees; a NaN on
        // either side fails the comparison.
        if (std::fabs(trace.prev_y_phase - y_phase) < 100.0f && !std::isnan(p.phase))
            drawline(trace.prev_x, trace.prev_y_phase, x, y_phase, PHASE_COLOR);
    }

    if (results_count < RESULTS_CAPACITY) {
        results[results_count] = result_t{real_freq, p.dB, p.phase};
        result_notes[results_count] = result_note_t{p.reference, p.marks};
        ++results_count;
    }

    show_point_status(p);
    const bool key_held = __Get(GET_KEYS) != KEYS_IDLE;
    trace = trace_t{x, y, y_phase};
    return key_held;
}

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
            if (sweep_plus_point(freq, trace)) {
                show_aborted();
                return;
            }
        }
        freq = freq * freq_mul;
    }
}
