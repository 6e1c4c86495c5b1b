// One sweep point of the extended image: the range search of both inputs over captures that
// transform both, the averaging, and the gain and phase against channel B or the level.
#include "point_measurement.h"

#include <cmath>
#include <cstdint>

#include "BIOS.h"
#include "ds203_io.h"

namespace {

// A channel keeps its range while its kept samples span KEEP_LOW..KEEP_HIGH counts; a new range
// is chosen for a span below GOAL, so that a signal that grows a little does not move at once.
constexpr int32_t KEEP_LOW = 20;
constexpr int32_t KEEP_HIGH = 230;
constexpr int32_t GOAL = 200;
// Ranges up from a clipped capture: at least a factor of 4 in the volts that fit.
constexpr int BLIND_STEP = 2;
constexpr int MAX_AVERAGES = 8;
constexpr float SQRT2 = 1.4142135f;

// The input ranges as last set; A's agrees with the range that start-up sets. B's is set when
// channel B is first used.
constexpr int POWER_UP_RANGE = 4;
int range_a = POWER_UP_RANGE;
int range_b = POWER_UP_RANGE;
bool b_set_up = false;

bool clipped(const tone_sums_t& s) { return s.min == 0 || s.max == 255; }

// The most sensitive range in which `span` counts at `range` would span fewer than GOAL counts;
// the highest when none would.
int goal_range(int range, int32_t span, const Y_attr* table) {
    const uint64_t microvolts = static_cast<uint64_t>(static_cast<uint32_t>(span)) * table[range].SCALE;
    for (int r = 0; r < HIGHEST_RANGE; r++)
        if (microvolts < static_cast<uint64_t>(GOAL) * table[r].SCALE) return r;
    return HIGHEST_RANGE;
}

// The captures of a point at fixed ranges, added.
struct sums_t {
    tone_sums_t a;
    tone_sums_t b;
};

const Y_attr* range_table() { return reinterpret_cast<const Y_attr*>(static_cast<uintptr_t>(__Get(GET_Y_ATTR))); }

// One more capture at the same ranges into a channel's sums: the complex values added, the
// level widened.
void add_capture(tone_sums_t& to, const tone_sums_t& from) {
    to.re += from.re;
    to.im += from.im;
    if (from.min < to.min) to.min = from.min;
    if (from.max > to.max) to.max = from.max;
}

// A channel's rms volts at its range, from its tone in counts.
float rms_volts(const tone_t& tone, int range, const Y_attr* table) {
    return (static_cast<float>(static_cast<int>(table[range].SCALE)) * (tone.abs / SQRT2)) / 1000000.0f;
}

}  // namespace

void reset_input_ranges() {
    range_a = POWER_UP_RANGE;
    range_b = POWER_UP_RANGE;
    b_set_up = false;
    __Set(SET_CH_A_RANGE, static_cast<u32>(range_a));
}

range_step_t next_range(int range, const tone_sums_t& s, bool blind, const Y_attr* table) {
    const int32_t span = s.max - s.min;
    if (clipped(s)) {
        if (range >= HIGHEST_RANGE) return {range, false};
        const int up = range + BLIND_STEP;
        return {up > HIGHEST_RANGE ? HIGHEST_RANGE : up, true};
    }
    if (blind || span > KEEP_HIGH || (span < KEEP_LOW && range > 0)) return {goal_range(range, span, table), false};
    return {range, false};
}

point_t measure_point(int frequency, const point_settings_t& settings) {
    const bool with_b = settings.reference != REFERENCE_MODE_A_ONLY;
    const tone_channels_t channels = with_b ? TONE_A_AND_B : TONE_A;
    const int averages =
        settings.averages < 1 ? 1 : (settings.averages > MAX_AVERAGES ? MAX_AVERAGES : settings.averages);
    if (with_b && !b_set_up) {
        // Channel B as A at start-up: its coupling, and the range its search begins from.
        __Set(SET_CH_B_COUPLING, 1);
        __Set(SET_CH_B_RANGE, static_cast<u32>(range_b));
        DelayMs(2);  // the input settles
        b_set_up = true;
    }

    // The range search: every capture is transformed, so the one that ends it is measured.
    tone_capture_t c = capture_tones(frequency, channels);
    const Y_attr* table = range_table();
    int changes = 0;
    bool blind_a = false;
    bool blind_b = false;
    bool used_up = false;
    for (;;) {
        const range_step_t step_a = next_range(range_a, c.a, blind_a, table);
        const range_step_t step_b = with_b ? next_range(range_b, c.b, blind_b, table) : range_step_t{range_b, false};
        const bool move_a = step_a.range != range_a;
        const bool move_b = step_b.range != range_b;
        if (!move_a && !move_b) break;
        if (changes == MAX_RANGE_CHANGES) {
            used_up = true;
            break;
        }
        if (move_a) {
            range_a = step_a.range;
            blind_a = step_a.blind;
            __Set(SET_CH_A_RANGE, static_cast<u32>(range_a));
            changes++;
        }
        if (move_b && changes < MAX_RANGE_CHANGES) {
            range_b = step_b.range;
            blind_b = step_b.blind;
            __Set(SET_CH_B_RANGE, static_cast<u32>(range_b));
            changes++;
        }
        DelayMs(2);  // the inputs settle
        c = capture_tones(frequency, channels);
    }

    sums_t sums{c.a, c.b};
    for (int k = 1; k < averages; k++) {
        const tone_capture_t more = capture_tones(frequency, channels);
        add_capture(sums.a, more.a);
        add_capture(sums.b, more.b);
    }

    const tone_t a = tone_in_counts(sums.a, c.n, averages);
    point_t p{};
    p.frequency = frequency;
    p.vrms_a = rms_volts(a, range_a, table);
    p.range_a = static_cast<uint8_t>(range_a);
    p.range_b = static_cast<uint8_t>(range_b);
    p.marks = used_up ? MARK_RANGE_LIMITED : 0;
    // A channel that the result uses: clipped, or overloaded where nothing less sensitive is left.
    auto mark_channel = [&p](const tone_sums_t& s, int range) {
        if (clipped(s)) p.marks |= MARK_CLIPPED;
        if (range == HIGHEST_RANGE && (clipped(s) || s.max - s.min > KEEP_HIGH)) p.marks |= MARK_RANGE_LIMITED;
    };
    mark_channel(sums.a, range_a);
    const bool a_weak = !(a.abs > PHASE_THRESHOLD);
    if (a_weak) p.marks |= MARK_WEAK;

    if (with_b) {
        const tone_t b = tone_in_counts(sums.b, c.n, averages);
        p.vrms_b = rms_volts(b, range_b, table);
        const bool b_weak = !(b.abs > PHASE_THRESHOLD);
        if (!b_weak || settings.reference == REFERENCE_MODE_B) {
            p.reference = REFERENCE_B;
            mark_channel(sums.b, range_b);
            if (b_weak) {
                p.marks |= MARK_WEAK;
                p.dB = __builtin_nanf("");
                p.phase = __builtin_nanf("");
                return p;
            }
            p.dB = log10f(p.vrms_a / p.vrms_b) * 20.0f;
            // arg A - arg B as the argument of (im_A + j re_A) times the conjugate of B's.
            p.phase = a_weak ? __builtin_nanf("")
                             : degrees_of(a.re * b.im - a.im * b.re, a.im * b.im + a.re * b.re);
            return p;
        }
        p.marks |= MARK_FALLBACK;
    }

    // Against the level: analyzer's gain and its phase corrected by a 0.5 us delay, wrapped once at
    // the top, as the correction only adds.
    p.reference = REFERENCE_LEVEL;
    p.dB = log10f(p.vrms_a / settings.level_vrms) * 20.0f;
    float phase = a_weak ? __builtin_nanf("") : degrees_of(a.re, a.im);
    phase = (static_cast<float>(frequency) * 5e-7f) * 360.0f + phase;
    if (phase > 180.0f) phase -= 360.0f;
    p.phase = phase;
    return p;
}
