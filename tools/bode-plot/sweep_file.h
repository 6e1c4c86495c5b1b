// Reading the sweep tables that the analyser saves as FREQnnn.CSV: analyzer's (the header line,
// one row per measured point, and the spaces that fill the file's last 512-byte sector) and
// analyzer-plus's (comma-separated with a header row, comment lines, and each point's marks).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bode {

inline constexpr std::string_view CSV_HEADER = "# Freq   dB    Phase(deg)";
inline constexpr std::string_view PLUS_CSV_HEADER = "frequency_hz,gain_db,phase_deg,marks";

// A point's marks in analyzer-plus's file, a bit each.
enum Mark : unsigned {
    MARK_CLIPPED = 1,        // "clipped": a sample at the converter's end
    MARK_WEAK = 2,           // "weak": too small for a phase
    MARK_RANGE_LIMITED = 4,  // "range-limited": overloaded at the highest range
    MARK_FALLBACK = 8,       // "fallback": the A-only reference where B/A was asked
    MARK_UNCALIBRATED = 16,  // "uncalibrated": a thru calibration asked but not valid there
};
// The words of the marks in bit order, as the file has them.
inline constexpr std::string_view MARK_WORDS[] = {"clipped", "weak", "range-limited", "fallback", "uncalibrated"};
// Marks whose point's values are not to be joined or read across.
inline constexpr unsigned MARKS_UNUSABLE = MARK_CLIPPED | MARK_WEAK | MARK_RANGE_LIMITED;

struct Point {
    int frequency = 0;                 // Hz, as the generator really produced it
    double gain_db = 0.0;              // may be -inf (a reading of 0 V), +inf or NaN (none in the file)
    std::optional<double> phase_deg;   // degrees as saved (wrapped), empty when the row has none
    unsigned marks = 0;                // analyzer-plus's marks; none in analyzer's file
};

struct Sweep {
    std::string name;                  // the file name as given on the command line
    std::vector<Point> points;         // in file order, frequencies never falling
    bool extended = false;             // analyzer-plus's file
    std::string calibration;           // its thru calibration's state as the file says it, e.g. "off"
};

// A file that is not a sweep table: names the file, the 1-based line and what was expected.
class InputError : public std::runtime_error {
public:
    InputError(std::string file, std::int64_t line, const std::string& message);
    const std::string& file() const { return file_; }
    std::int64_t line() const { return line_; }  // 0 when the fault is not on one line
    const std::string& message() const { return message_; }

private:
    std::string file_;
    std::int64_t line_;  // a file may have more lines than an int counts
    std::string message_;
};

// Parses the whole text of a sweep file of either image (by its first line); `name` only labels
// errors and the result. Throws InputError at the first fault. Lines end in CR LF as saved; a bare
// LF is taken too. In analyzer's file only spaces (the sector fill) and blank lines may follow
// the last row; in analyzer-plus's, comment lines (starting with '#') may stand anywhere after the
// header, and a row is FREQUENCY,GAIN,PHASE,MARKS with an empty field for a missing value.
Sweep parse_sweep(std::string_view text, const std::string& name);

// Reads and parses a file; an unreadable file is an InputError with line 0.
Sweep read_sweep_file(const std::string& path);

}  // namespace bode
