// The sweep application: start-up, the logarithmic sweep with its live Bode plot and status line,
// the menu, the graph background and the CSV export of the results table.
#include "main.h"

#include <cmath>

#include "BIOS.h"
#include "ds203_io.h"
#include "rms_measurement.h"
#include "screen_texts.h"
#include "signal_generator.h"

namespace {

constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t BLACK = 0x0000;
constexpr uint16_t RED = 0x001F;
constexpr uint16_t DARK_RED = 0x0010;
constexpr uint16_t GAIN_COLOR = 0x67EC;
constexpr uint16_t PHASE_COLOR = 0x67FF;

constexpr float VREF = 0.93f;  // rms volts that count as 0 dB
constexpr float FREQ_SCALE = 77.88831f;  // pixels per decade: 335 pixels over log10(200000 / 10)

// Wider than the screen: the text routine keeps the first 54 characters, 432 pixels.
#define STATUS_BLANK "                                                                       "
static_assert(sizeof(STATUS_BLANK) == 72, "71 spaces");

}  // namespace

result_t results[RESULTS_CAPACITY];
int results_count;

float getxf(int freq) {
    float rel_x = log10f(static_cast<float>(freq)) - 1.0f;  // decades above 10 Hz
    float x = rel_x * FREQ_SCALE + 35.0f;
    if (x > 370.0f) return 370.0f;
    if (x < 35.0f) return 35.0f;
    return x;
}

int getx(int freq) { return trunc_to_int(getxf(freq) + 0.5f); }

void draw_graph_background() {
    __Clear_Screen(0);
    lcd_printf(80, 221, WHITE, 0, texts::TITLE);

    for (int freq = 10; freq <= 100000; freq *= 10) {
        for (int mfreq = freq; mfreq <= 9 * freq; mfreq += freq) vertdots(getx(mfreq), 40, 220, DARK_RED);
        // The decade line reaches 2 pixels under the frame: a tick below each decade.
        vertdots(getx(freq), 38, 220, RED);
        uint16_t label_x = static_cast<uint16_t>(getx(freq) - 12);
        if (freq < 1000)
            lcd_printf(label_x, 24, WHITE, 0, "%2d", freq);
        else
            lcd_printf(label_x, 24, WHITE, 0, "%2dk", freq / 1000);
    }

    // -70 and +10 dB are the frame's own rows.
    for (int db = -65; db <= 5; db += 5) {
        int y = gety(static_cast<float>(db));
        if (db % 10 == 0) {
            horizdots(35, 370, y, RED);
            lcd_printf(0, static_cast<uint16_t>(y - 7), GAIN_COLOR, 0, "%3d", db);
        } else {
            horizdots(35, 370, y, DARK_RED);
        }
    }

    for (int phase = -90; phase <= 90; phase += 90)
        lcd_printf(374, static_cast<uint16_t>(gety_phase(static_cast<float>(phase)) - 7), PHASE_COLOR, 0, "%d",
                   phase);

    lcd_printf(0, 213, GAIN_COLOR, 0, texts::GAIN_UNIT);
    lcd_printf(374, 213, PHASE_COLOR, 0, texts::PHASE_UNIT);
    lcd_printf(370, 24, WHITE, 0, texts::FREQUENCY_UNIT);

    drawline(35, 220, 370, 220, WHITE);
    drawline(35, 40, 370, 40, WHITE);
    drawline(35, 220, 35, 40, WHITE);
    drawline(370, 220, 370, 40, WHITE);
}

// Gain: a point and exactly three truncated decimals; a value between -1 and 0 keeps its minus
// sign in front of the 0, and a value without digits (-inf for a reading of 0 V, nan, inf) is
// written as its name, right-aligned in the field's 7 characters. Then the same for the phase
// with two decimals in 6 characters; a missing (NaN) phase leaves the column empty.
void csv_row(const result_t& r) {
    if (!std::isfinite(r.dB)) {
        _fprintf("%10d %7s ", r.frequency, nonfinite_text(r.dB));
    } else {
        int whole = trunc_to_int(r.dB);
        int thousandths = decimals(r.dB * 1000.0f, 1000);
        if (r.dB < 0.0f && whole == 0)
            _fprintf("%10d  -0.%03d ", r.frequency, thousandths);
        else
            _fprintf("%10d %3d.%03d ", r.frequency, whole, thousandths);
    }

    if (std::isnan(r.phase)) {
        _fprintf("\r\n");
    } else if (std::isinf(r.phase)) {
        _fprintf("%6s\r\n", nonfinite_text(r.phase));
    } else {
        int whole = trunc_to_int(r.phase);
        int hundredths = decimals(r.phase * 100.0f, 100);
        if (r.phase < 0.0f && whole == 0)
            _fprintf(" -0.%02d\r\n", hundredths);
        else
            _fprintf("%3d.%02d\r\n", whole, hundredths);
    }
}

// A failed open, sector write or close all end in a false result of the close.
bool save_csv(const char* filename) {
    _fopen_wr(filename);
    _fprintf("# Freq   dB    Phase(deg)\r\n");
    for (int i = 0; i < results_count; ++i) csv_row(results[i]);
    return _fclose();
}

void blank_status_line() { lcd_printf(0, 0, BLACK, 0, STATUS_BLANK); }

// Overwrites the previous status without blanking; the trailing spaces cover its leftovers.
// A NaN phase shows as 0; a gain without digits shows as its name.
void show_status(int real_freq, float vrms, float dB, float phase) {
    int millivolts = trunc_to_int(vrms * 1000.0f);
    int degrees = trunc_to_int(phase);
    if (!std::isfinite(dB)) {
        lcd_printf(0, 0, WHITE, 0, texts::POINT_STATUS_NO_DIGITS, real_freq, millivolts, nonfinite_text(dB),
                   degrees);
        return;
    }
    int whole = trunc_to_int(dB);
    const char* sign = dB < 0.0f && whole == 0 ? "-" : "";
    lcd_printf(0, 0, WHITE, 0, texts::POINT_STATUS, real_freq, millivolts, sign, whole, decimals(dB * 100.0f, 100),
               degrees);
}

bool sweep_point(float freq, trace_t& trace) {
    int real_freq = set_sine_frequency(trunc_to_int(freq));
    DelayMs(10);  // the output settles
    float phase = NAN;
    float vrms = measure_vrms(real_freq, &phase);
    float dB = log10f(vrms / VREF) * 20.0f;

    // The phase of a 0.5 us delay at the real frequency, then one wrap at the top: the measured
    // phase lies within +-180 degrees and the correction only adds.
    phase = (static_cast<float>(real_freq) * 5e-7f) * 360.0f + phase;
    if (phase > 180.0f) phase -= 360.0f;

    float x = getxf(real_freq);
    float y = getyf(dB);
    float y_phase = getyf_phase(phase);

    if (trace.prev_x != 0.0f) {
        drawline(trace.prev_x, trace.prev_y, x, y, GAIN_COLOR);
        // A jump of 100 pixels (200 degrees) or more is a wrap across +-180 degrees; a NaN on
        // either side fails the comparison, so no segment leads to or from a point without phase.
        if (std::fabs(trace.prev_y_phase - y_phase) < 100.0f && !std::isnan(phase))
            drawline(trace.prev_x, trace.prev_y_phase, x, y_phase, PHASE_COLOR);
    }

    if (results_count < RESULTS_CAPACITY) {
        results[results_count] = result_t{real_freq, dB, phase};
        ++results_count;
    }

    show_status(real_freq, vrms, dB, phase);
    bool key_held = __Get(GET_KEYS) != KEYS_IDLE;
    trace = trace_t{x, y, y_phase};
    return key_held;
}

void begin_sweep() {
    blank_status_line();
    lcd_printf(0, 0, WHITE, 0, texts::MEASURING);
    results_count = 0;
}

void show_aborted() {
    blank_status_line();
    lcd_printf(0, 0, WHITE, 0, texts::ABORTED);
    DelayMs(2000);
}

// The key must be held until the current point is finished: it is tested once per point.
void sweep(int points_per_decade) {
    begin_sweep();
    const float freq_mul = powf(10.0f, 1.0f / static_cast<float>(points_per_decade));
    trace_t trace{0.0f, 0.0f, 0.0f};
    float freq = 10.0f;
    for (;;) {
        if (sweep_point(freq, trace)) {
            show_aborted();
            return;
        }
        freq = freq * freq_mul;
        if (!(freq <= 200000.0f)) return;
    }
}

bool menu_action(int choice, int& points_per_decade) {
    switch (choice) {
    case 0:  // Fast
        points_per_decade = 10;
        draw_graph_background();
        return true;
    case 1:  // Slow
        points_per_decade = 50;
        draw_graph_background();
        return true;
    case 2:  // Draw over: same density, the old curves stay
        return true;
    case 3:  // Save BMP
    case 4:  // Save CSV
        break;
    default:
        return false;
    }

    const bool bitmap = choice == 3;
    char* filename = select_filename(bitmap ? "FREQ%03d.BMP" : "FREQ%03d.CSV");
    blank_status_line();
    lcd_printf(0, 0, WHITE, 0, texts::WRITING, filename);
    // With every numbered name taken the search hands back the last one, which exists: writing
    // it would destroy that file, so the save is refused and reported like any failed write.
    bool ok = !_fexists(filename) && (bitmap ? write_bitmap(filename) : save_csv(filename));
    if (ok)
        lcd_printf(0, 0, WHITE, 0, texts::WRITTEN, filename);
    else
        lcd_printf(0, 0, WHITE, 0, texts::WRITE_ERROR);
    DelayMs(1000);
    return false;
}

namespace {

// Inlined into main, whose code stays what it was, and into start_up for other callers.
[[gnu::always_inline]] inline void start_up_here() {
    draw_graph_background();
    __Set(SET_STARTUP_36, 1);
    __Set(SET_STARTUP_5, 0);
    __Set(SET_STARTUP_9, 1);
    __Set(SET_CH_A_RANGE, 4);  // the range the input range search assumes before its first capture
    DelayMs(1000);
}

}  // namespace

void start_up() { start_up_here(); }

// Entered once from the start-up code; never returns.
#ifdef FIRMWARE_HOST_BUILD
int firmware_main() {
#else
int main() {
#endif
    start_up_here();

    int points_per_decade = 10;
    for (;;) {
        sweep(points_per_decade);
        while (!menu_action(show_menu(0, 0, WHITE, texts::MENU_PROMPT, texts::MENU_FAST, texts::MENU_SLOW,
                                      texts::MENU_DRAW_OVER, texts::MENU_SAVE_BMP, texts::MENU_SAVE_CSV,
                                      static_cast<const char*>(nullptr)),
                            points_per_decade)) {
        }
    }
}
