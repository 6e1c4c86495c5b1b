// The extended image's settings and the sweep they ask for; see settings.h.
#include "settings.h"

#include <array>
#include <bit>
#include <cmath>

#include "main.h"
#include "results.h"
#include "screen_texts.h"
#include "sine_fill.h"

namespace {

struct setting_t {
    const char* name;
    const char* const* values;
    uint8_t count;
    bool clears_calibration;  // it changes the points or the stimulus that a calibration measured
};

template <std::size_t N>
constexpr setting_t setting(const char* name, const char* const (&values)[N], bool clears) {
    return {name, values, static_cast<uint8_t>(N), clears};
}

constexpr std::array<setting_t, SETTING_COUNT> SETTINGS = {{
    setting(texts::SETTING_REFERENCE, texts::REFERENCE_VALUES, false),
    setting(texts::SETTING_LEVEL, texts::LEVEL_VALUES, true),
    setting(texts::SETTING_DENSITY, texts::DENSITY_VALUES, true),
    setting(texts::SETTING_START, texts::START_VALUES, true),
    setting(texts::SETTING_STOP, texts::STOP_VALUES, true),
    setting(texts::SETTING_AVERAGES, texts::AVERAGES_VALUES, false),
    setting(texts::SETTING_THRU_CAL, texts::THRU_CAL_VALUES, false),
}};

// The numbers behind the value texts, in their order.
constexpr std::array<uint8_t, 4> LEVEL_PERCENT = {100, 50, 20, 10};
constexpr std::array<uint8_t, 4> DENSITY = {10, 20, 50, 100};
constexpr std::array<int32_t, 4> START_HZ = {10, 100, 1000, 10000};
constexpr std::array<int32_t, 4> STOP_HZ = {200000, 100000, 10000, 1000};
constexpr std::array<uint8_t, 4> AVERAGES = {1, 2, 4, 8};
// powf(10, 1 / points per decade) in single precision, the bits of the image's powf (newlib's),
// so that the steps are analyzer's and the image needs no powf of its own.
constexpr std::array<float, 4> STEP_RATIO = {std::bit_cast<float>(0x3fa12478u), std::bit_cast<float>(0x3f8f9e4du),
                                             std::bit_cast<float>(0x3f86084fu), std::bit_cast<float>(0x3f82fb44u)};
static_assert(sizeof(texts::LEVEL_VALUES) / sizeof(char*) == LEVEL_PERCENT.size());
static_assert(sizeof(texts::DENSITY_VALUES) / sizeof(char*) == DENSITY.size());
static_assert(sizeof(texts::START_VALUES) / sizeof(char*) == START_HZ.size());
static_assert(sizeof(texts::STOP_VALUES) / sizeof(char*) == STOP_HZ.size());
static_assert(sizeof(texts::AVERAGES_VALUES) / sizeof(char*) == AVERAGES.size());
static_assert(START_HZ[0] == 10 && STOP_HZ[0] == 200000, "the power-up sweep is analyzer's range");

}  // namespace

uint8_t setting_value[SETTING_COUNT];

const char* setting_name(int setting) { return SETTINGS[static_cast<std::size_t>(setting)].name; }
int setting_value_count(int setting) { return SETTINGS[static_cast<std::size_t>(setting)].count; }
const char* setting_value_text(int setting, int value) {
    return SETTINGS[static_cast<std::size_t>(setting)].values[value];
}

reference_mode reference_setting() { return static_cast<reference_mode>(setting_value[SET_REFERENCE]); }
int level_percent() { return LEVEL_PERCENT[setting_value[SET_LEVEL]]; }
int level_amplitude() { return (FULL_AMPLITUDE * level_percent() + 50) / 100; }
int points_per_decade_setting() { return DENSITY[setting_value[SET_DENSITY]]; }
int start_hz() { return START_HZ[setting_value[SET_START]]; }
int stop_hz() { return STOP_HZ[setting_value[SET_STOP]]; }
int averages_setting() { return AVERAGES[setting_value[SET_AVERAGES]]; }
bool thru_cal_asked() { return setting_value[SET_THRU_CAL] != 0; }

bool set_setting(int setting, int value) {
    const setting_t& s = SETTINGS[static_cast<std::size_t>(setting)];
    if (setting_value[setting] == value) return false;
    setting_value[setting] = static_cast<uint8_t>(value);
    // The stops run downwards, so the next stop above the start is the one before.
    if (setting == SET_START)
        while (stop_hz() <= start_hz()) --setting_value[SET_STOP];
    if (setting == SET_LEVEL) set_sine_amplitude(level_amplitude());
    const bool cleared = s.clears_calibration && calibration.valid;
    if (s.clears_calibration) calibration.valid = false;
    return cleared;
}

bool step_setting(int setting) {
    const int count = SETTINGS[static_cast<std::size_t>(setting)].count;
    int v = setting_value[setting];
    do {
        v = (v + 1) % count;
    } while (setting == SET_STOP && STOP_HZ[static_cast<std::size_t>(v)] <= start_hz());
    return set_setting(setting, v);
}

void begin_steps(sweep_steps_t& s) {
    s.per_decade = points_per_decade_setting();
    s.freq_mul = STEP_RATIO[setting_value[SET_DENSITY]];
    s.stop = static_cast<float>(stop_hz()) * 1.0001f;  // a stop at a decade of the start is in
    s.freq = static_cast<float>(start_hz());
    s.decade = start_hz();
    s.step = 0;
    s.last = 0;
}

int next_request(sweep_steps_t& s) {
    for (; s.freq <= s.stop; ++s.step) {
        int request = trunc_to_int(s.freq);
        // A decade's step may come out a hair below it (99.99999 at 20 a decade).
        if (s.step % s.per_decade == 0) {
            if (s.step > 0) s.decade *= 10;
            request = s.decade;
        }
        s.freq = s.freq * s.freq_mul;
        if (request != s.last) {
            s.last = request;
            ++s.step;
            return request;
        }
    }
    return 0;
}

int sweep_point_count() {
    sweep_steps_t s;
    begin_steps(s);
    int count = 0;
    while (next_request(s) != 0) ++count;
    return count;
}

namespace {

// The model of a point's time, in microseconds: the sweep's fixed wait and the drawing, then for
// each capture the wait for the generator's table start (half a pass on average), the samples at
// the capture's clock (986.5 a period, at most 72 MHz) and the reading and transform of each word.
constexpr float SETTLE_AND_DRAW_US = 10000.0f + 1500.0f;
constexpr float CAPTURE_WORDS = 4096.0f;
constexpr float WORD_US = 1.15f;
constexpr float SAMPLES_PER_PERIOD = 986.5f;
constexpr float MAX_SAMPLE_HZ = 72.0e6f;

float point_us(int frequency, int captures) {
    const float f = static_cast<float>(frequency);
    // The table holds the fewest whole periods that keep its rate at or below 1 MHz.
    const float periods = static_cast<float>((frequency * 8 + 999) / 1000);
    const float planned_hz = f * SAMPLES_PER_PERIOD;
    const float sample_hz = planned_hz < MAX_SAMPLE_HZ ? planned_hz : MAX_SAMPLE_HZ;
    const float capture = 0.5e6f * periods / f + CAPTURE_WORDS * 1.0e6f / sample_hz + CAPTURE_WORDS * WORD_US;
    return SETTLE_AND_DRAW_US + static_cast<float>(captures) * capture;
}

}  // namespace

int sweep_estimate_tenths() {
    sweep_steps_t s;
    begin_steps(s);
    float us = 0.0f;
    for (int f = next_request(s); f != 0; f = next_request(s)) us += point_us(f, averages_setting());
    return trunc_to_int(us / 1.0e5f + 0.5f);
}
