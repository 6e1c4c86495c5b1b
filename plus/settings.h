// The extended image's settings: what each one holds, the sweep they ask for, and what changing
// one does to the stored thru calibration. They last until power-off.
#pragma once

#include <cstdint>

// The settings in the order of the settings page (screen_texts.h has their names and values).
enum setting_id : uint8_t {
    SET_REFERENCE,
    SET_LEVEL,
    SET_DENSITY,
    SET_START,
    SET_STOP,
    SET_AVERAGES,
    SET_THRU_CAL,
    SETTING_COUNT,
};

// The value indexes that the menu's "Fast" and "Slow" set.
constexpr int DENSITY_FAST = 0;  // 10 points per decade
constexpr int DENSITY_SLOW = 2;  // 50

enum reference_mode : uint8_t { REFERENCE_AUTO, REFERENCE_B_OVER_A, REFERENCE_A_ONLY };

// The value index of each setting, 0 (the power-up value) to setting_value_count - 1.
extern uint8_t setting_value[SETTING_COUNT];

const char* setting_name(int setting);
int setting_value_count(int setting);
const char* setting_value_text(int setting, int value);

// Sets the setting to the value of that index; a start at or above the stop moves the stop to the
// next one above it. True when the thru calibration was valid and the change cleared it.
bool set_setting(int setting, int value);
// Steps the setting to its next value (after the last, the first); a start at or above the stop
// moves the stop to the next one above it, and a stop is never set at or below the start. True
// when the thru calibration was valid and the change cleared it.
bool step_setting(int setting);

reference_mode reference_setting();
int level_percent();
// The stimulus' amplitude in output codes: the level of the full 2047.
int level_amplitude();
int points_per_decade_setting();
int start_hz();
int stop_hz();
int averages_setting();
bool thru_cal_asked();

// The whole-hertz requests of a sweep at the settings, each once, rising: the logarithmic steps
// from the start, 10^(1 / points per decade) apart in single precision as analyzer's sweep steps,
// truncated, up to the stop; the step at a whole decade from the start is that decade. At the
// power-up settings they are analyzer's Fast requests.
struct sweep_steps_t {
    float freq;
    float freq_mul;
    float stop;
    int per_decade;
    int step;
    int decade;
    int last;  // the request before
};
void begin_steps(sweep_steps_t& s);
// The next request in Hz, or 0 after the last.
int next_request(sweep_steps_t& s);
constexpr int MAX_SWEEP_POINTS = 431;  // 10 Hz to 200 kHz at 100 a decade, at most

int sweep_point_count();
// The estimated duration of a sweep at the settings, in tenths of a second: the settling wait,
// each capture's wait for the table start and its samples, the transform and the drawing of each
// point. The range searches, which depend on the circuit, are not in it.
int sweep_estimate_tenths();
