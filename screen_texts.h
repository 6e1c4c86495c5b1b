// The sweep application's screen texts: the title, the status line's texts and messages, and the
// menu. The firmware draws them from here; the simulator's scenario and the tests read the screen
// by them. Formats are lcd_printf formats; trailing spaces cover the rest of a longer earlier text.
#pragma once

namespace texts {

inline constexpr char TITLE[] = "Frequency response for DSO Quad";
// The units beside the gain scale, the phase scale and the frequency axis.
inline constexpr char GAIN_UNIT[] = " dB";
inline constexpr char PHASE_UNIT[] = "Deg";
inline constexpr char FREQUENCY_UNIT[] = "Hz";

// The status line, on the bottom row from x 0.
inline constexpr char MEASURING[] = "Measuring... hold key to abort...   ";
// One measured point: real frequency, millivolts, gain as sign ("-" only between -1 and 0),
// whole dB and hundredths, then whole degrees.
inline constexpr char POINT_STATUS[] = "%d Hz: Vrms %d mV  dB %s%d.%02d  phase %d    ";
// The same for a gain without digits: its name ("-inf", "inf", "nan").
inline constexpr char POINT_STATUS_NO_DIGITS[] = "%d Hz: Vrms %d mV  dB %s  phase %d    ";
// The extended image's point: real frequency, the reference of its gain and phase ("B/A", or "A"
// against the generator's level), gain as above, whole degrees, then one letter for each of its
// marks ("CWRFU": clipped, weak, range-limited, fallback to the level, uncalibrated), padded with
// spaces to five. At most 53 characters, under the text routine's 54; the 8 trailing spaces cover
// what a point's line may be shorter than the one before in a sweep (reference, gain, phase).
inline constexpr char PLUS_POINT_STATUS[] = "%d Hz: %s  dB %s%d.%02d  phase %d  %s        ";
inline constexpr char PLUS_POINT_STATUS_NO_DIGITS[] = "%d Hz: %s  dB %s  phase %d  %s        ";
inline constexpr char ABORTED[] = "Aborted!";
// A save: the file's name while it is written, then the outcome.
inline constexpr char WRITING[] = "Writing %s...";
inline constexpr char WRITTEN[] = "%s written!    ";
inline constexpr char WRITE_ERROR[] = "Error writing file.  ";

// The menu after a sweep, on the bottom row: the prompt, then the entries in the order of their
// choice numbers (0 for "Fast").
inline constexpr char MENU_PROMPT[] = "Menu:";
inline constexpr char MENU_FAST[] = "Fast";
inline constexpr char MENU_SLOW[] = "Slow";
inline constexpr char MENU_DRAW_OVER[] = "Draw over";
inline constexpr char MENU_SAVE_BMP[] = "Save BMP";
inline constexpr char MENU_SAVE_CSV[] = "Save CSV";

// analyzer-plus: its menu has two entries more, after "Save CSV", and shows the entries that fit
// the row; an arrow at either end says that more lie beyond it.
inline constexpr char MENU_SETUP[] = "Setup";
inline constexpr char MENU_CURSOR[] = "Cursor";
inline constexpr char MENU_MORE_LEFT[] = "<";
inline constexpr char MENU_MORE_RIGHT[] = ">";

// analyzer-plus: the row above the graph. Before a sweep its size and estimated duration
// (points, seconds and tenths); after it the readouts of the sweep, each present one in its turn:
// the peak gain and its frequency, the -3 dB frequencies around it, the 0 dB crossing (falling)
// with the phase margin, the gain margin at the -180 degree crossing. Numbers come preformatted;
// the short forms stand in when the long ones do not fit the row.
inline constexpr char SWEEP_ESTIMATE[] = "%d points, about %d.%d s";
inline constexpr const char* READOUTS_LONG[] = {"Peak %s dB at %s", "-3 dB at %s", "0 dB at %s, PM %s", "GM %s dB"};
inline constexpr const char* READOUTS_SHORT[] = {"Pk %s@%s", "-3dB %s", "0dB %s PM%s", "GM%s"};
inline constexpr char READOUTS_NONE[] = "No readouts: every point is marked";
// A point's marks, one word each in the CSV, in the order of their bits (plus/point_marks.h, whose
// letters the screen shows): clipped (a sample at 0 or 255), weak (too small for a phase),
// range-limited (overloaded at the highest range), fallback (the A-only reference where B/A was
// asked), uncalibrated (a thru calibration asked but not valid for the point).
inline constexpr const char* MARK_WORDS[] = {"clipped", "weak", "range-limited", "fallback", "uncalibrated"};
// The cursor on the status row: frequency, gain, phase and the point's marks (their letters); an
// empty field for a value the point lacks.
inline constexpr char CURSOR_STATUS[] = "Cursor %d Hz: %s dB %s deg %s      ";

// analyzer-plus: the settings page. Its title, then one line per setting (its name, then its
// value to the right) and one per entry of the page (a name alone), the line under the cursor
// highlighted; the last row says how the keys work, or what a change did.
inline constexpr char SETUP_TITLE[] = "Settings";
inline constexpr char SETUP_HELP[] = "Left/right: move   Choose: change or go      ";
inline constexpr char SETUP_CALIBRATION_CLEARED[] = "Thru calibration cleared: a setting changed";
// The settings in the order of the page, each with its values in the order that choose steps
// through them (the first is the one at power-up).
inline constexpr char SETTING_REFERENCE[] = "Reference";
inline constexpr const char* REFERENCE_VALUES[] = {"Auto", "B/A", "A only"};
inline constexpr char SETTING_LEVEL[] = "Level";
inline constexpr const char* LEVEL_VALUES[] = {"100 %", "50 %", "20 %", "10 %"};
inline constexpr char SETTING_DENSITY[] = "Points/decade";
inline constexpr const char* DENSITY_VALUES[] = {"10", "20", "50", "100"};
inline constexpr char SETTING_START[] = "Start";
inline constexpr const char* START_VALUES[] = {"10 Hz", "100 Hz", "1 kHz", "10 kHz"};
inline constexpr char SETTING_STOP[] = "Stop";
inline constexpr const char* STOP_VALUES[] = {"200 kHz", "100 kHz", "10 kHz", "1 kHz"};
inline constexpr char SETTING_AVERAGES[] = "Averages";
inline constexpr const char* AVERAGES_VALUES[] = {"1", "2", "4", "8"};
inline constexpr char SETTING_THRU_CAL[] = "Thru cal";
inline constexpr const char* THRU_CAL_VALUES[] = {"Off", "On"};
// The page's entries after the settings: a thru calibration sweep, the check page, a new sweep at
// the settings, back to the menu.
inline constexpr char PAGE_CALIBRATE[] = "Calibrate";
inline constexpr char PAGE_CHECK[] = "Check";
inline constexpr char PAGE_SWEEP[] = "Sweep";
inline constexpr char PAGE_BACK[] = "Back";
// The state of the stored calibration, beside the "Thru cal" value.
inline constexpr char CALIBRATION_NONE[] = "none stored    ";
inline constexpr char CALIBRATION_STORED[] = "%d points      ";
// The estimate of a sweep at the settings shown, under the lines.
inline constexpr char SETUP_ESTIMATE[] = "Sweep: %d points, about %d.%d s      ";

// analyzer-plus: the check page (from the settings page's "Check"), drawn afresh all the time.
inline constexpr char CHECK_TITLE[] = "Check: the BIOS as this image takes it";
inline constexpr char CHECK_KEYS[] = "Key-state word 0x%04X";
// A channel's row: its name, range, peak-to-peak in counts and in millivolts.
inline constexpr char CHECK_CHANNEL[] = "%s range %d: %d counts, %d mV p-p   ";
inline constexpr char CHECK_HELP[] = "Left: A's range  Right: B's range  Choose: back";
inline constexpr char CHECK_VERSION[] = "analyzer-plus 1.0, 1 kHz at the level set";

}  // namespace texts
