// The extended image's application: start-up, its menu (analyzer's entries and "Setup",
// "Cursor"), the settings page, the cursor and its files: the CSV with its settings and marks and
// the bitmap whose length is what its header says.
#include <cmath>

#include "BIOS.h"
#include "compact_printf.h"
#include "ds203_io.h"
#include "main.h"
#include "pages.h"
#include "readouts.h"
#include "results.h"
#include "screen_texts.h"
#include "settings.h"
#include "sweep.h"
#include "text_format.h"

namespace {

constexpr uint16_t WHITE = 0xFFFF;
constexpr const char* MENU_ITEMS[] = {texts::MENU_FAST,     texts::MENU_SLOW,     texts::MENU_DRAW_OVER,
                                      texts::MENU_SAVE_BMP, texts::MENU_SAVE_CSV, texts::MENU_SETUP,
                                      texts::MENU_CURSOR};
constexpr int MENU_COUNT = sizeof MENU_ITEMS / sizeof MENU_ITEMS[0];
enum menu_choice { CHOICE_FAST, CHOICE_SLOW, CHOICE_DRAW_OVER, CHOICE_SAVE_BMP, CHOICE_SAVE_CSV, CHOICE_SETUP, CHOICE_CURSOR };
constexpr int CELL = 8;
constexpr int ROW_CELLS = SCREEN_WIDTH / CELL;
constexpr int PROMPT_CELLS = sizeof texts::MENU_PROMPT - 1;
constexpr int FIRST_ITEM_CELL = PROMPT_CELLS + 2;

int cells(const char* s) {
    int n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// The last item shown from `first` on: items two cells apart from the prompt's place, each ending
// two cells short of the row's end (the more-arrow's place) unless it is the last item.
int last_shown(int first) {
    int cell = FIRST_ITEM_CELL;
    int last = first - 1;
    for (int i = first; i < MENU_COUNT; ++i) {
        const int end = cell + cells(MENU_ITEMS[i]);
        if (end > (i + 1 < MENU_COUNT ? ROW_CELLS - 2 : ROW_CELLS)) break;
        last = i;
        cell = end + 2;
    }
    return last;
}

// analyzer's menu on the status row, as many of its entries as fit and the highlighted one always
// among them, with "<" or ">" where more lie beyond; the keys act as in analyzer's menu.
int plus_menu() {
    int current = 0;
    int first = 0;
    for (;;) {
        if (current < first) first = current;
        while (last_shown(first) < current) ++first;
        const int last = last_shown(first);
        blank_status_line();
        __Display_Str(0, 0, WHITE, 0, texts::MENU_PROMPT);
        if (first > 0) __Display_Str(CELL * (FIRST_ITEM_CELL - 1), 0, WHITE, 0, texts::MENU_MORE_LEFT);
        int cell = FIRST_ITEM_CELL;
        for (int i = first; i <= last; ++i) {
            __Display_Str(static_cast<u16>(CELL * cell), 0, WHITE, i == current ? 1 : 0, MENU_ITEMS[i]);
            cell += cells(MENU_ITEMS[i]) + 2;
        }
        if (last + 1 < MENU_COUNT) __Display_Str(CELL * (ROW_CELLS - 1), 0, WHITE, 0, texts::MENU_MORE_RIGHT);

        const uint32_t key = menu_key_press();
        if ((key & KEY_LEFT) && current > 0)
            --current;
        else if ((key & KEY_RIGHT) && current < MENU_COUNT - 1)
            ++current;
        else if (key & KEY_CHOOSE)
            return current;
    }
}

// The marks' words joined by spaces, for the CSV; returns the bytes written.
int csv_marks(uint8_t marks) {
    int length = 0;
    for (int k = 0; k < MARK_KINDS; ++k)
        if (marks & (1 << k)) length += _fprintf("%s%s", length == 0 ? "" : " ", texts::MARK_WORDS[k]);
    return length;
}

constexpr int SECTOR = 512;

}  // namespace

// The header row first (a comment line before it would be taken for the names by
// numpy.genfromtxt), then the comment lines with the image, the settings and the calibration, the
// rows, and a last comment line padded with spaces up to the end of its sector: the writer hands
// the disk whole sectors and the file ends on a line end.
bool save_plus_csv(const char* filename) {
    _fopen_wr(filename);
    int length = _fprintf("frequency_hz,gain_db,phase_deg,marks\r\n");
    length += _fprintf("# analyzer-plus 1.0: gain and phase of input A\r\n");
    length += _fprintf("# reference %s, level %s, %d to %d Hz, %d points per decade, %d captures per point\r\n",
                       setting_value_text(SET_REFERENCE, setting_value[SET_REFERENCE]),
                       setting_value_text(SET_LEVEL, setting_value[SET_LEVEL]), start_hz(), stop_hz(),
                       points_per_decade_setting(), averages_setting());
    if (!thru_cal_asked())
        length += _fprintf("# thru calibration: off\r\n");
    else if (calibration.valid)
        length += _fprintf("# thru calibration: on, divided out (%d points)\r\n", calibration.count);
    else
        length += _fprintf("# thru calibration: asked, but none valid at these settings (points marked uncalibrated)\r\n");
    length += _fprintf("# marks: clipped, weak (too small for a phase), range-limited, fallback (A-only reference), uncalibrated\r\n");
    for (int i = 0; i < plus_results_count; ++i) {
        const plus_result_t& r = plus_results[i];
        char gain[NUMBER_TEXT_SIZE];
        char phase[NUMBER_TEXT_SIZE];
        length += _fprintf("%d,%s,%s,", static_cast<int>(r.frequency), fixed_text(gain, r.dB, 3),
                           fixed_text(phase, r.phase, 2));
        length += csv_marks(r.marks);
        length += _fprintf("\r\n");
    }
    // "#", the spaces, CR LF: the line ends where the sector does.
    const int spaces = (SECTOR - (length + 3) % SECTOR) % SECTOR;
    _fprintf("#");
    for (int i = 0; i < spaces; ++i) _fputc(' ');
    _fprintf("\r\n");
    return _fclose();
}

namespace {

// A save as analyzer's menu does it: the first free name, "Writing NAME...", the outcome for a
// second. A taken last name is refused: writing it would destroy that file.
void save_file(bool bitmap) {
    char* filename = select_filename(bitmap ? "FREQ%03d.BMP" : "FREQ%03d.CSV");
    blank_status_line();
    lcd_printf(0, 0, WHITE, 0, texts::WRITING, filename);
    const bool ok = !_fexists(filename) && (bitmap ? write_bitmap_exact(filename) : save_plus_csv(filename));
    if (ok)
        lcd_printf(0, 0, WHITE, 0, texts::WRITTEN, filename);
    else
        lcd_printf(0, 0, WHITE, 0, texts::WRITE_ERROR);
    DelayMs(1000);
}

// "Fast" and "Slow" are sweeps at 10 and 50 points a decade on a new graph: they set the density.
// Returns the sweep that follows, if any.
// (An if chain: a jump table's indirect jump would hide the calls from the stack bound.)
bool act(int choice, sweep_kind& kind) {
    kind = SWEEP_MEASURE;
    if (choice == CHOICE_FAST || choice == CHOICE_SLOW) {
        set_setting(SET_DENSITY, choice == CHOICE_FAST ? DENSITY_FAST : DENSITY_SLOW);
        draw_graph_background();
        return true;
    }
    if (choice == CHOICE_DRAW_OVER) return true;
    if (choice == CHOICE_SAVE_BMP || choice == CHOICE_SAVE_CSV) {
        save_file(choice == CHOICE_SAVE_BMP);
        return false;
    }
    if (choice == CHOICE_CURSOR) {
        run_cursor();
        return false;
    }
    const page_exit exit = run_settings_page();
    if (exit == PAGE_EXIT_MENU) {
        redraw_results();
        return false;
    }
    if (exit == PAGE_EXIT_CALIBRATE) kind = SWEEP_CALIBRATE;
    draw_graph_background();
    return true;
}

}  // namespace

// Entered once from the start-up code; never returns.
#ifdef FIRMWARE_HOST_BUILD
int firmware_main() {
#else
int main() {
#endif
    start_up();

    sweep_kind kind = SWEEP_MEASURE;
    for (;;) {
        plus_sweep(kind);
        while (!act(plus_menu(), kind)) {
        }
    }
}
