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

}  // namespace texts
