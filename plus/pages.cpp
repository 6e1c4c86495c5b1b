// The settings page and the check page; see pages.h.
#include "pages.h"

#include "BIOS.h"
#include "ds203_io.h"
#include "main.h"
#include "results.h"
#include "screen_texts.h"
#include "settings.h"
#include "signal_generator.h"
#include "tone_capture.h"
#include "point_measurement.h"

namespace {

constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t GAIN_COLOR = 0x67EC;   // the names, as the graph's gain labels
constexpr uint16_t PHASE_COLOR = 0x67FF;  // the values, as its phase labels

// The page's lines: the settings, then its entries.
constexpr const char* ENTRIES[] = {texts::PAGE_CALIBRATE, texts::PAGE_CHECK, texts::PAGE_SWEEP, texts::PAGE_BACK};
constexpr int ENTRY_COUNT = sizeof ENTRIES / sizeof ENTRIES[0];
// Line indices below SETTING_COUNT are settings; the rest index ENTRIES after SETTING_COUNT is
// subtracted. Drawing and key handling both rely on this split.
constexpr int LINE_COUNT = SETTING_COUNT + ENTRY_COUNT;
constexpr int FIRST_LINE_Y = 200;
// y grows upward, so lines step down from 200: 200, 185, 170. An eleventh line lands at 50; a
// twelfth would land at 35, below the frame's bottom edge at 40.
constexpr int LINE_PITCH = 15;
constexpr int NAME_X = 48;
constexpr int VALUE_X = 176;
constexpr int STATE_X = 248;
constexpr int ESTIMATE_Y = 24;

// The frame of the graph, with the title above it.
void draw_frame(const char* title) {
    __Clear_Screen(0);
    lcd_printf(80, 221, WHITE, 0, "%s", title);
    drawline(35, 220, 370, 220, WHITE);
    drawline(35, 40, 370, 40, WHITE);
    drawline(35, 220, 35, 40, WHITE);
    drawline(370, 220, 370, 40, WHITE);
}

// Every line, the highlighted one in the highlighted mode; values are padded so that a shorter
// one covers a longer one before it.
void draw_lines(int selected) {
    for (int i = 0; i < LINE_COUNT; ++i) {
        const uint16_t y = static_cast<uint16_t>(FIRST_LINE_Y - LINE_PITCH * i);
        const uint8_t mode = i == selected ? 1 : 0;
        if (i >= SETTING_COUNT) {
            lcd_printf(NAME_X, y, WHITE, mode, "%s", ENTRIES[i - SETTING_COUNT]);
            continue;
        }
        // Only the name takes the highlight mode; the value beside it is always drawn in mode 0.
        lcd_printf(NAME_X, y, GAIN_COLOR, mode, "%s", setting_name(i));
        lcd_printf(VALUE_X, y, PHASE_COLOR, 0, "%s    ", setting_value_text(i, setting_value[i]));
        if (i == SET_THRU_CAL) {
            if (calibration.valid)
                lcd_printf(STATE_X, y, WHITE, 0, texts::CALIBRATION_STORED, calibration.count);
            else
                lcd_printf(STATE_X, y, WHITE, 0, texts::CALIBRATION_NONE);
        }
    }
    // The estimate is in tenths and is printed as whole and remainder without floating point: 125
    // gives 12 and 5.
    const int tenths = sweep_estimate_tenths();
    lcd_printf(0, ESTIMATE_Y, WHITE, 0, texts::SETUP_ESTIMATE, sweep_point_count(), tenths / 10, tenths % 10);
}

}  // namespace

// Each pass redraws all the lines before waiting for a key, so a stepped value, the calibration
// state and the sweep estimate are up to date without separate redraw calls.
page_exit run_settings_page() {
    draw_frame(texts::SETUP_TITLE);
    blank_status_line();
    lcd_printf(0, 0, WHITE, 0, texts::SETUP_HELP);
    int selected = 0;
    for (;;) {
        draw_lines(selected);
        const uint32_t key = menu_key_press();
        if (key & KEY_LEFT) {
            selected = (selected + LINE_COUNT - 1) % LINE_COUNT;
        } else if (key & KEY_RIGHT) {
            selected = (selected + 1) % LINE_COUNT;
        } else if (selected < SETTING_COUNT) {
            const bool cleared = step_setting(selected);
            blank_status_line();
            lcd_printf(0, 0, WHITE, 0, cleared ? texts::SETUP_CALIBRATION_CLEARED : texts::SETUP_HELP);
        } else {
            // The comparisons below are of pointers, not of characters. They work because ENTRIES
            // was filled from these same texts constants.
            const char* entry = ENTRIES[selected - SETTING_COUNT];
            if (entry == texts::PAGE_CALIBRATE) return PAGE_EXIT_CALIBRATE;
            if (entry == texts::PAGE_SWEEP) return PAGE_EXIT_SWEEP;
            if (entry == texts::PAGE_BACK) return PAGE_EXIT_MENU;
            // What remains is PAGE_CHECK, so a further entry needs its own test above or it would
            // open the check page. That page clears the screen, hence the frame and help are drawn
            // again afterwards.
            run_check_page();
            draw_frame(texts::SETUP_TITLE);
            blank_status_line();
            lcd_printf(0, 0, WHITE, 0, texts::SETUP_HELP);
        }
    }
}

namespace {

constexpr int TRACE_SAMPLES = 300;  // 3 periods of 1 kHz at 100 samples each
constexpr int TRACE_X = 50;
constexpr int TRACE_HEIGHT = 64;    // pixels for the 256 counts
constexpr int CHECK_HZ = 1000;
// The timer counts reload + 1 ticks per sample, hence the - 1. The rate is 1000 * 100 = 100000
// samples a second.
constexpr int CHECK_SAMPLE_RELOAD = TIMER_CLOCK / (CHECK_HZ * 100) - 1;

struct check_channel_t {
    const char* name;
    // The __Set selector of this channel's range, which lets one piece of code step either input.
    uint8_t range_kind;
    int range;
    int bottom;  // the trace's lowest row
    uint16_t color;
    uint8_t shown[TRACE_SAMPLES];  // the rows drawn last, to blank
    int peak_to_peak;
};

// Blanks the old trace pixel by pixel from `shown`, then draws the new one and records its rows.
// `shown` must therefore match the screen, or stray pixels stay behind.
void draw_trace(check_channel_t& c, const uint8_t* samples, bool erase) {
    for (int i = 0; i < TRACE_SAMPLES; ++i) {
        __Point_SCR(static_cast<u16>(TRACE_X + i), static_cast<u16>(c.bottom + c.shown[i]));
        __LCD_SetPixl(0);
    }
    if (erase) return;
    for (int i = 0; i < TRACE_SAMPLES; ++i) {
        // Scales 0..255 to rows 0..63: 128 gives 32 and 255 gives 63, so a trace stays within
        // TRACE_HEIGHT rows.
        c.shown[i] = static_cast<uint8_t>(samples[i] * TRACE_HEIGHT / 256);
        __Point_SCR(static_cast<u16>(TRACE_X + i), static_cast<u16>(c.bottom + c.shown[i]));
        __LCD_SetPixl(c.color);
    }
}

// One capture of both channels: A in bits 0-7 of each word, B in bits 8-15.
void capture_both(uint8_t* a, uint8_t* b) {
    __Set(SET_CH_B_ZERO, 128);
    start_capture(CHECK_SAMPLE_RELOAD);
    for (int i = 0; i < TRACE_SAMPLES; ++i) {
        // One FIFO word carries both channels, so it is read once per index and then split; a
        // second read would take the next sample.
        const uint32_t word = __Read_FIFO();
        a[i] = static_cast<uint8_t>(word & 0xFF);
        b[i] = static_cast<uint8_t>((word >> 8) & 0xFF);
    }
}

check_channel_t channels[2];

int peak_to_peak(const uint8_t* s) {
    // The starting values are inverted so that the first sample replaces them; a flat trace gives
    // 0.
    int min = 255, max = 0;
    for (int i = 0; i < TRACE_SAMPLES; ++i) {
        if (s[i] < min) min = s[i];
        if (s[i] > max) max = s[i];
    }
    return max - min;
}

void show_channel(const check_channel_t& c, uint16_t y) {
    const Y_attr* yattr = reinterpret_cast<const Y_attr*>(static_cast<uintptr_t>(__Get(GET_Y_ATTR)));
    // SCALE is microvolts a count, so dividing by 1000 gives millivolts: 100 counts at a SCALE of
    // 2000 are 200 mV.
    const int millivolts = static_cast<int>(static_cast<uint32_t>(c.peak_to_peak) * yattr[c.range].SCALE / 1000u);
    lcd_printf(TRACE_X, y, c.color, 0, texts::CHECK_CHANNEL, c.name, c.range, c.peak_to_peak, millivolts);
}

}  // namespace

// The key word is shown as read; a key acts once every key is released.
void run_check_page() {
    draw_frame(texts::CHECK_TITLE);
    lcd_printf(TRACE_X, 24, WHITE, 0, texts::CHECK_VERSION);
    blank_status_line();
    lcd_printf(0, 0, WHITE, 0, texts::CHECK_HELP);
    set_sine_frequency(CHECK_HZ);
    constexpr int FIRST_RANGE = 4;
    __Set(SET_CH_B_COUPLING, 1);
    for (int k = 0; k < 2; ++k) {
        check_channel_t& c = channels[k];
        c.name = k == 0 ? "A" : "B";
        c.range_kind = k == 0 ? SET_CH_A_RANGE : SET_CH_B_RANGE;
        // A's trace takes rows 130..193 and B's 46..109, so blanking one never touches the other.
        c.bottom = k == 0 ? 130 : 46;
        c.color = k == 0 ? GAIN_COLOR : PHASE_COLOR;
        c.range = FIRST_RANGE;
        // `channels` outlives the page, but the screen has just been cleared, so rows from an
        // earlier visit no longer apply.
        for (uint8_t& row : c.shown) row = 0;
        __Set(c.range_kind, static_cast<u32>(c.range));
    }
    uint32_t pressed = 0;
    for (;;) {
        uint8_t a[TRACE_SAMPLES];
        uint8_t b[TRACE_SAMPLES];
        capture_both(a, b);
        const uint8_t* samples[2] = {a, b};
        for (int k = 0; k < 2; ++k) {
            channels[k].peak_to_peak = peak_to_peak(samples[k]);
            draw_trace(channels[k], samples[k], false);
            show_channel(channels[k], static_cast<uint16_t>(channels[k].bottom + TRACE_HEIGHT + 4));
        }
        const uint32_t word = __Get(GET_KEYS);
        lcd_printf(TRACE_X, 200, WHITE, 0, texts::CHECK_KEYS, static_cast<unsigned>(word));
        // The XOR turns the keys that differ from their idle level into set bits; the mask drops
        // the other bits of the word.
        const uint32_t key = (word ^ KEYS_IDLE) & (KEY_LEFT | KEY_RIGHT | KEY_CHOOSE);
        if (key != 0) {
            // Keys are gathered while any is held, and captures go on meanwhile. After the release
            // left wins over right, and either wins over choose.
            pressed |= key;
            continue;
        }
        if (pressed & (KEY_LEFT | KEY_RIGHT)) {
            check_channel_t& c = channels[pressed & KEY_LEFT ? 0 : 1];
            // Range 7 goes round to 0.
            c.range = (c.range + 1) % 8;
            __Set(c.range_kind, static_cast<u32>(c.range));
            DelayMs(2);  // the input settles
        } else if (pressed & KEY_CHOOSE) {
            // The reset after the loop is needed because this page sets ranges directly, past the
            // ones measure_point remembers.
            break;
        }
        // Cleared so that one press acts once.
        pressed = 0;
    }
    // The measurement finds its ranges again from the power-up ones.
    reset_input_ranges();
}
