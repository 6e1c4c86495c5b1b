// The sweep application: graph geometry, the results table, the CSV export and the pieces of the
// sweep driver (one point, the status line, the menu actions) that main() strings together.
#pragma once

#include <cmath>
#include <cstdint>

// One measured point: the frequency the generator really produced, the unclamped gain and the
// phase after the delay correction and wrap (NaN when the point has no usable phase).
struct result_t {
    int frequency;  // Hz
    float dB;
    float phase;  // degrees
};
static_assert(sizeof(result_t) == 12, "three 32-bit fields");

constexpr int RESULTS_CAPACITY = 400;
// The points of the latest sweep in the order measured; only the sweep driver writes them.
extern result_t results[RESULTS_CAPACITY];
extern int results_count;

// Float to int by truncation toward zero, defined for every input: NaN gives 0 and values beyond
// the int range give INT_MAX or INT_MIN. In range it is exactly the plain (int) conversion.
inline int trunc_to_int(float v) {
    if (v != v) return 0;
    if (!(v < 2147483648.0f)) return 2147483647;
    if (!(v >= -2147483648.0f)) return -2147483647 - 1;
    return static_cast<int>(v);
}

// The text of a value that has no digits to show: "nan", "-inf" or "inf".
inline const char* nonfinite_text(float v) {
    if (std::isnan(v)) return "nan";
    return v < 0.0f ? "-inf" : "inf";
}

// |(int)scaled| mod modulus, the truncated decimals of a value already scaled by 1000 or 100.
// The magnitude is taken unsigned, so a saturated INT_MIN has one too.
inline int decimals(float scaled, int modulus) {
    int whole = trunc_to_int(scaled);
    uint32_t magnitude = whole < 0 ? 0u - static_cast<uint32_t>(whole) : static_cast<uint32_t>(whole);
    return static_cast<int>(magnitude % static_cast<uint32_t>(modulus));
}

// The plot area: x 35 (10 Hz) to 370 (200 kHz) logarithmic, y 40 to 220 for -70..+10 dB and
// -180..+180 degrees. Every mapping clamps to the frame; a NaN phase stays NaN.
float getxf(int freq);
int getx(int freq);

inline float getyf(float db) {
    float y = (db + 70.0f) * 2.25f + 40.0f;
    if (y > 220.0f) return 220.0f;
    if (y < 40.0f) return 40.0f;
    return y;
}

inline int gety(float db) { return trunc_to_int(getyf(db) + 0.5f); }

inline float getyf_phase(float phase) {
    float y = (phase + 180.0f) * 0.5f + 40.0f;
    if (y > 220.0f) return 220.0f;
    if (y < 40.0f) return 40.0f;
    return y;
}

inline int gety_phase(float phase) { return trunc_to_int(getyf_phase(phase) + 0.5f); }

// Clears the screen and draws the empty graph: title, grid, labels and frame.
void draw_graph_background();

// Writes the results table as a text table; true when the whole file was written and closed.
bool save_csv(const char* filename);
// One row of the table into the open file, with its CR LF.
void csv_row(const result_t& r);

// The status line: blanking it, and the text of one measured point.
void blank_status_line();
void show_status(int real_freq, float vrms, float dB, float phase);

// Screen position of the previous point of a sweep; prev_x 0.0 means there is none.
struct trace_t {
    float prev_x;
    float prev_y;
    float prev_y_phase;
};

// A sweep's start: the status line says it runs and the results table is emptied.
void begin_sweep();
// A sweep ended by a held key: "Aborted!" shows for two seconds.
void show_aborted();
// Measures the point requested at `freq` Hz, draws its segments from the previous point, stores
// it, shows it and moves `trace` on to it. Returns true when a key is held (the sweep aborts).
bool sweep_point(float freq, trace_t& trace);
// One whole sweep at the density; returns when it passed 200 kHz or after the abort message.
void sweep(int points_per_decade);
// Acts on a menu choice. Returns true when a sweep follows (after redrawing the graph for "Fast"
// and "Slow"); a file action is carried out here and returns false, so the menu comes back.
bool menu_action(int choice, int& points_per_decade);

// Start-up: the empty graph, the front end's working state, one second's wait.
void start_up();

#ifdef FIRMWARE_HOST_BUILD
// Host tests link GoogleTest's main(); they enter the firmware's through this name.
int firmware_main();
#endif
