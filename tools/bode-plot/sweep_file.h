// Reading the sweep tables that the analyser saves as FREQnnn.CSV: the header line, one row per
// measured point, and the spaces that fill the file's last 512-byte sector.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bode {

inline constexpr std::string_view CSV_HEADER = "# Freq   dB    Phase(deg)";

struct Point {
    int frequency = 0;                 // Hz, as the generator really produced it
    double gain_db = 0.0;              // may be -inf (a reading of 0 V), +inf or NaN
    std::optional<double> phase_deg;   // degrees as saved (wrapped), empty when the row has none
};

struct Sweep {
    std::string name;                  // the file name as given on the command line
    std::vector<Point> points;         // in file order, frequencies never falling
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

// Parses the whole text of a sweep file; `name` only labels errors and the result.
// Throws InputError at the first fault. Lines end in CR LF as saved; a bare LF is taken too.
// After the last row only spaces (the sector fill) and blank lines may follow.
Sweep parse_sweep(std::string_view text, const std::string& name);

// Reads and parses a file; an unreadable file is an InputError with line 0.
Sweep read_sweep_file(const std::string& path);

}  // namespace bode
