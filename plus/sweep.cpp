// The extended image's sweep at the settings; see sweep.h.
#include "sweep.h"

#include <cmath>

#include "BIOS.h"
#include "ds203_io.h"
#include "main.h"
#include "readouts.h"
#include "results.h"
#include "screen_texts.h"
#include "signal_generator.h"
#include "sine_fill.h"

plus_result_t plus_results[MAX_SWEEP_POINTS];
int plus_results_count;
calibration_t calibration;

namespace {

constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t GAIN_COLOR = 0x67EC;
constexpr uint16_t PHASE_COLOR = 0x67FF;
// Colours of the bitmap's palette, so that a saved screen shows the marks as the screen does.
constexpr uint16_t MARK_OVERLOAD_COLOR = 0x001F;  // red: clipped or range-limited
constexpr uint16_t MARK_WEAK_COLOR = 0x8410;      // grey
constexpr uint16_t MARK_FALLBACK_COLOR = 0xF81F;  // magenta
constexpr uint16_t MARK_UNCAL_COLOR = 0xFFE0;     // cyan
constexpr float VREF = 0.93f;  // rms volts that count as 0 dB at full amplitude

// The reference of each setting's value, in their order.
constexpr reference_mode_t REFERENCE_MODES[] = {REFERENCE_MODE_AUTO, REFERENCE_MODE_B, REFERENCE_MODE_A_ONLY};

// The point at the request with the settings; a calibration sweep measures B/A whatever the
// reference asked.
point_t measure_at(int request, sweep_kind kind) {
    const int frequency = set_sine_frequency(request);
    DelayMs(10);  // the output settles
    point_settings_t s;
    s.reference = kind == SWEEP_CALIBRATE ? REFERENCE_MODE_B : REFERENCE_MODES[reference_setting()];
    s.level_vrms = VREF * static_cast<float>(level_amplitude()) / static_cast<float>(FULL_AMPLITUDE);
    s.averages = averages_setting();
    return measure_point(frequency, s);
}

float wrap_degrees(float degrees) {
    if (degrees > 180.0f) return degrees - 360.0f;
    if (degrees <= -180.0f) return degrees + 360.0f;
    return degrees;
}

// The calibration sweep keeps the B/A of each point that has one; a measured one divides it out
// where it is valid, and is marked where it was asked but is not.
void calibrate(point_t& p, int index, sweep_kind kind) {
    const bool ratio = p.reference == REFERENCE_B && (p.marks & MARKS_UNUSABLE) == 0 && std::isfinite(p.dB);
    if (kind == SWEEP_CALIBRATE) {
        calibration.dB[index] = ratio ? p.dB : NAN;
        calibration.phase[index] = ratio ? p.phase : NAN;
        return;
    }
    if (!thru_cal_asked()) return;
    if (!calibration.valid || index >= calibration.count || !ratio || std::isnan(calibration.dB[index]) ||
        std::isnan(calibration.phase[index]) || std::isnan(p.phase)) {
        p.marks |= MARK_UNCALIBRATED;
        return;
    }
    p.dB -= calibration.dB[index];
    p.phase = wrap_degrees(p.phase - calibration.phase[index]);
}

void draw_dot(float x, float y, uint16_t color) {
    __Point_SCR(static_cast<u16>(trunc_to_int(x + 0.5f)), static_cast<u16>(trunc_to_int(y + 0.5f)));
    __LCD_SetPixl(color);
}

// A 3 x 3 square around the point.
void draw_mark(float x, float y, uint16_t color) {
    if (!(y >= 40.0f)) return;
    const int cx = trunc_to_int(x + 0.5f);
    const int cy = trunc_to_int(y + 0.5f);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            __Point_SCR(static_cast<u16>(cx + dx), static_cast<u16>(cy + dy));
            __LCD_SetPixl(color);
        }
}

void show_estimate() {
    const int tenths = sweep_estimate_tenths();
    show_title_row(texts::SWEEP_ESTIMATE, sweep_point_count(), tenths / 10, tenths % 10);
}

// The curve so far: the screen position of the last point and whether it may be joined.
struct curve_t {
    trace_t trace;
    bool previous_usable;
};

// A segment joins two points that both may be read; a marked point gets its square in the colour
// of its marks, so that it stands out of the curve, and a gap shows where a point may not be read.
void draw_result(curve_t& c, const plus_result_t& r) {
    const float x = getxf(r.frequency);
    const float y = getyf(r.dB);
    const float y_phase = getyf_phase(r.phase);
    const bool now_usable = usable(r);
    if (c.trace.prev_x != 0.0f && c.previous_usable && now_usable) {
        drawline(c.trace.prev_x, c.trace.prev_y, x, y, GAIN_COLOR);
        if (std::fabs(c.trace.prev_y_phase - y_phase) < 100.0f && !std::isnan(r.phase))
            drawline(c.trace.prev_x, c.trace.prev_y_phase, x, y_phase, PHASE_COLOR);
    }
    if (r.marks != 0) {
        draw_mark(x, y, mark_color(r.marks));
    } else if (c.trace.prev_x != 0.0f && !c.previous_usable) {
        // A point after a marked one shows even when no segment will join it.
        draw_dot(x, y, GAIN_COLOR);
        if (!std::isnan(r.phase)) draw_dot(x, y_phase, PHASE_COLOR);
    }
    c.trace = trace_t{x, y, y_phase};
    c.previous_usable = now_usable;
}

}  // namespace

// A NaN phase shows as 0, a gain without digits as its name.
void show_point_status(const point_t& p) {
    char marks[MARK_KINDS + 1];
    marks_text(p.marks, marks);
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

uint16_t mark_color(uint8_t marks) {
    if (marks & (MARK_CLIPPED | MARK_RANGE_LIMITED)) return MARK_OVERLOAD_COLOR;
    if (marks & MARK_WEAK) return MARK_WEAK_COLOR;
    if (marks & MARK_FALLBACK) return MARK_FALLBACK_COLOR;
    return MARK_UNCAL_COLOR;
}

// The key is tested once a measured point.
bool plus_sweep(sweep_kind kind) {
    show_estimate();
    blank_status_line();
    lcd_printf(0, 0, WHITE, 0, texts::MEASURING);
    plus_results_count = 0;
    if (kind == SWEEP_CALIBRATE) calibration.valid = false;

    sweep_steps_t steps;
    begin_steps(steps);
    curve_t curve{{0.0f, 0.0f, 0.0f}, false};
    bool aborted = false;
    for (int request = next_request(steps); request != 0 && plus_results_count < MAX_SWEEP_POINTS;
         request = next_request(steps)) {
        const int index = plus_results_count;
        point_t p = measure_at(request, kind);
        calibrate(p, index, kind);
        plus_results[index] = plus_result_t{p.frequency, p.dB, p.phase, p.marks};
        ++plus_results_count;
        draw_result(curve, plus_results[index]);
        show_point_status(p);
        if (__Get(GET_KEYS) != KEYS_IDLE) {
            aborted = true;
            break;
        }
    }

    if (kind == SWEEP_CALIBRATE && !aborted) {
        calibration.count = plus_results_count;
        calibration.valid = true;
        setting_value[SET_THRU_CAL] = 1;
    }
    // An aborted sweep shows its message and the menu at once, as analyzer's; the row above the
    // graph keeps the sweep's size and estimate.
    if (aborted) {
        show_aborted();
        return false;
    }
    show_readouts();
    return true;
}

void redraw_results() {
    draw_graph_background();
    curve_t curve{{0.0f, 0.0f, 0.0f}, false};
    for (int i = 0; i < plus_results_count; ++i) draw_result(curve, plus_results[i]);
    show_readouts();
}
