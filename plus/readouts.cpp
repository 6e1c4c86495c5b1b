// The readouts of a sweep and the cursor; see readouts.h.
#include "readouts.h"

#include <cmath>
#include <cstring>

#include "BIOS.h"
#include "compact_printf.h"
#include "ds203_io.h"
#include "main.h"
#include "screen_texts.h"
#include "text_format.h"

namespace {

constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t BLACK = 0x0000;
constexpr float GAIN_HYSTERESIS_DB = 0.1f;
constexpr float PHASE_HYSTERESIS_DEG = 1.0f;
constexpr float LN_10 = 2.30258509f;  // 10^x is e^(x ln 10): expf is a fifth of powf's flash
// Between the graph's unit labels " dB" and "Deg", whose upper rows the row overlaps.
constexpr uint16_t ROW_X = 28;
constexpr int ROW_CHARACTERS = 43;
constexpr char ROW_BLANK[] = "                                           ";
static_assert(sizeof ROW_BLANK == ROW_CHARACTERS + 1 && ROW_X + 8 * ROW_CHARACTERS <= 374);

struct crossing_t {
    int segment;  // between this point and the next; -1 for none
    float t;      // the fraction of the way, in log10(frequency)
};

float log_interpolated_hz(const plus_result_t* p, const crossing_t& c) {
    const float a = log10f(static_cast<float>(p[c.segment].frequency));
    const float b = log10f(static_cast<float>(p[c.segment + 1].frequency));
    return expf((a + c.t * (b - a)) * LN_10);
}

float value_at(const float* v, const crossing_t& c) { return v[c.segment] + c.t * (v[c.segment + 1] - v[c.segment]); }

// An angle within -180..+180 degrees: the phases of neighbouring points differ by less than a turn
// or two, a margin lies within a turn of the range.
float wrapped(float degrees) {
    while (degrees > 180.0f) degrees -= 360.0f;
    while (degrees <= -180.0f) degrees += 360.0f;
    return degrees;
}

int side(float v, float level, float hysteresis) {
    const float d = v - level;
    return d > hysteresis ? 1 : d < -hysteresis ? -1 : 0;
}

// The first real fall of `v` (NaN where a point has no value) through `level`: see readouts.h.
// It is put at the last pass through the level between the last point above the band and the
// first of the two below it.
crossing_t first_fall(const float* v, int n, float level, float hysteresis) {
    int held = 0;       // the side held for two points in a row, 0 while none is
    int last_held = 0;  // the last point beyond the band on the held side
    for (int i = 0; i < n; ++i) {
        if (std::isnan(v[i])) {
            held = 0;
            continue;
        }
        const int s = side(v[i], level, hysteresis);
        if (s != 0 && s != held && i > 0 && !std::isnan(v[i - 1]) && side(v[i - 1], level, hysteresis) == s) {
            if (held > 0) {
                crossing_t c{-1, 0.0f};
                for (int k = last_held; k + 1 <= i - 1; ++k) {
                    const float a = v[k] - level;
                    const float b = v[k + 1] - level;
                    if (a > 0.0f && b <= 0.0f) c = crossing_t{k, a / (a - b)};
                }
                if (c.segment >= 0) return c;
            }
            held = s;
        }
        if (s != 0 && s == held) last_held = i;
    }
    return crossing_t{-1, 0.0f};
}

// The -3 dB point from the peak outward in direction `dir` (+1 up, -1 down), through readable
// neighbours only.
float bandwidth_edge(const plus_result_t* p, int n, int peak, float level, int dir) {
    for (int i = peak; i + dir >= 0 && i + dir < n && usable(p[i + dir]); i += dir) {
        const int j = i + dir;
        if (p[i].dB > level && p[j].dB <= level) {
            const int low = dir > 0 ? i : j;
            const float a = p[low].dB - level;
            const float b = p[low + 1].dB - level;
            return log_interpolated_hz(p, crossing_t{low, a / (a - b)});
        }
    }
    return NAN;
}

}  // namespace

void compute_readouts(const plus_result_t* p, int n, readouts_t& r) {
    r = readouts_t{false, 0, 0.0f, NAN, NAN, NAN, NAN, NAN, NAN};
    // The gains and unwrapped phases that may be read, NaN where not.
    float gain[MAX_SWEEP_POINTS];
    float phase[MAX_SWEEP_POINTS];
    if (n > MAX_SWEEP_POINTS) n = MAX_SWEEP_POINTS;
    float previous = NAN;
    for (int i = 0; i < n; ++i) {
        const bool readable = usable(p[i]) && std::isfinite(p[i].dB);
        gain[i] = readable ? p[i].dB : NAN;
        phase[i] = NAN;
        if (!readable) continue;
        if (!r.has_peak || p[i].dB > r.peak_db) {
            r.has_peak = true;
            r.peak_index = i;
            r.peak_db = p[i].dB;
        }
        if (std::isnan(p[i].phase)) continue;
        float unwrapped = p[i].phase;
        if (!std::isnan(previous)) unwrapped = previous + wrapped(unwrapped - previous);
        phase[i] = previous = unwrapped;
    }
    if (!r.has_peak) return;

    r.lower_3db_hz = bandwidth_edge(p, n, r.peak_index, r.peak_db - 3.0f, -1);
    r.upper_3db_hz = bandwidth_edge(p, n, r.peak_index, r.peak_db - 3.0f, 1);

    const crossing_t unity = first_fall(gain, n, 0.0f, GAIN_HYSTERESIS_DB);
    if (unity.segment >= 0) {
        r.crossover_hz = log_interpolated_hz(p, unity);
        if (!std::isnan(phase[unity.segment]) && !std::isnan(phase[unity.segment + 1])) {
            r.phase_margin = wrapped(180.0f + value_at(phase, unity));
        }
    }
    const crossing_t half_turn = first_fall(phase, n, -180.0f, PHASE_HYSTERESIS_DEG);
    if (half_turn.segment >= 0) {
        r.phase_crossover_hz = log_interpolated_hz(p, half_turn);
        r.gain_margin = -value_at(gain, half_turn);
    }
}

void blank_title_row() { lcd_printf(ROW_X, TITLE_ROW_Y, BLACK, 0, ROW_BLANK); }

void show_title_row(const char* fmt, int a, int b, int c) {
    blank_title_row();
    lcd_printf(ROW_X, TITLE_ROW_Y, WHITE, 0, fmt, a, b, c);
}

namespace {

// The readouts that are there, in the long forms joined by two spaces, or the short ones by one
// when the long ones do not fit the row.
void compose_readouts(const readouts_t& r, char* line, int size) {
    char a[4][NUMBER_TEXT_SIZE * 2 + 1];
    char b[4][NUMBER_TEXT_SIZE];
    bool present[4] = {true, false, false, false};
    fixed_text(a[0], r.peak_db, 1, true);
    hz_text(b[0], static_cast<float>(plus_results[r.peak_index].frequency));
    char low[NUMBER_TEXT_SIZE];
    char high[NUMBER_TEXT_SIZE];
    hz_text(low, r.lower_3db_hz);
    hz_text(high, r.upper_3db_hz);
    if (!std::isnan(r.lower_3db_hz) || !std::isnan(r.upper_3db_hz)) {
        present[1] = true;
        if (std::isnan(r.lower_3db_hz))
            snprintf(a[1], sizeof a[1], "%s", high);
        else if (std::isnan(r.upper_3db_hz))
            snprintf(a[1], sizeof a[1], "%s", low);
        else
            snprintf(a[1], sizeof a[1], "%s/%s", low, high);
    }
    if (!std::isnan(r.crossover_hz)) {
        present[2] = true;
        hz_text(a[2], r.crossover_hz);
        fixed_text(b[2], r.phase_margin, 1);
    }
    if (!std::isnan(r.phase_crossover_hz)) {
        present[3] = true;
        fixed_text(a[3], r.gain_margin, 1);
    }
    // The long forms, the short ones, the short ones without the -3 dB frequencies.
    for (int form = 0; form < 3; ++form) {
        const char* const* forms = form == 0 ? texts::READOUTS_LONG : texts::READOUTS_SHORT;
        if (form == 2) present[1] = false;
        int length = 0;
        line[0] = '\0';
        for (int k = 0; k < 4; ++k) {
            if (!present[k]) continue;
            if (length > 0) length += snprintf(line + length, static_cast<uint32_t>(size - length), form == 0 ? "  " : " ");
            if (length < size) length += snprintf(line + length, static_cast<uint32_t>(size - length), forms[k], a[k], b[k]);
        }
        if (length <= ROW_CHARACTERS) return;
    }
}

}  // namespace

void show_readouts() {
    readouts_t r;
    compute_readouts(plus_results, plus_results_count, r);
    blank_title_row();
    if (!r.has_peak) {
        lcd_printf(ROW_X, TITLE_ROW_Y, WHITE, 0, texts::READOUTS_NONE);
        return;
    }
    char line[64];
    compose_readouts(r, line, sizeof line);
    lcd_printf(ROW_X, TITLE_ROW_Y, WHITE, 0, "%s", line);
}

namespace {

constexpr int COLUMN_BOTTOM = 41;  // inside the frame
constexpr int COLUMN_TOP = 219;
// The pixels under the cursor's column, put back when it moves on.
u16 under_cursor[COLUMN_TOP - COLUMN_BOTTOM + 1];

constexpr u16 MENU_KEYS = KEY_LEFT | KEY_RIGHT | KEY_CHOOSE;
u32 held_keys() { return (__Get(GET_KEYS) ^ KEYS_IDLE) & MENU_KEYS; }

void column(int x, bool draw) {
    for (int y = COLUMN_BOTTOM; y <= COLUMN_TOP; ++y) {
        __Point_SCR(static_cast<u16>(x), static_cast<u16>(y));
        if (draw) {
            under_cursor[y - COLUMN_BOTTOM] = __LCD_GetPixl();
            __Point_SCR(static_cast<u16>(x), static_cast<u16>(y));
            if (y % 2 == 1) __LCD_SetPixl(WHITE);
        } else {
            __LCD_SetPixl(under_cursor[y - COLUMN_BOTTOM]);
        }
    }
}

// The point's values and marks on the status row.
void show_cursor_status(const plus_result_t& r) {
    char gain[NUMBER_TEXT_SIZE];
    char phase[NUMBER_TEXT_SIZE];
    char marks[MARK_KINDS + 1];
    marks_text(r.marks, marks);
    blank_status_line();
    lcd_printf(0, 0, WHITE, 0, texts::CURSOR_STATUS, static_cast<int>(r.frequency), fixed_text(gain, r.dB, 2),
               fixed_text(phase, r.phase, 1), marks);
}

}  // namespace

// Each press moves at once; a key held 400 ms repeats every 80 ms. A movement bit wins over
// choose, as in the menu. The release counts after 100 ms, which outlasts a bounce.
void run_cursor() {
    if (plus_results_count == 0) return;
    int index = 0;
    column(getx(plus_results[index].frequency), true);
    show_cursor_status(plus_results[index]);
    for (;;) {
        u32 key;
        while ((key = held_keys()) == 0) {
        }
        const bool move = (key & (KEY_LEFT | KEY_RIGHT)) != 0;
        if (move) {
            const int step = key & KEY_LEFT ? -1 : 1;
            int wait = 400;
            for (;;) {
                const int next = index + step;
                if (next >= 0 && next < plus_results_count) {
                    column(getx(plus_results[index].frequency), false);
                    index = next;
                    column(getx(plus_results[index].frequency), true);
                }
                show_cursor_status(plus_results[index]);
                int held = 0;
                while (held < wait && (held_keys() & key) != 0) {
                    DelayMs(20);
                    held += 20;
                }
                if (held < wait) break;
                wait = 80;
            }
        }
        while (held_keys() != 0) {
        }
        DelayMs(100);
        if (!move) {
            column(getx(plus_results[index].frequency), false);
            return;
        }
    }
}
