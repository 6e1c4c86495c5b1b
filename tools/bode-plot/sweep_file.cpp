// Reading the analyser's sweep tables; see sweep_file.h for the layout accepted.
#include "sweep_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace bode {

// Turns the text of a saved sweep into a Sweep, or throws InputError at the first fault.
// read_sweep_file loads the bytes and hands them to parse_sweep, which compares the first line
// with the two headers and either runs its own loop with RowParser or passes the text to
// parse_plus_sweep and PlusRowParser. Both loops cut the text into string_views, check the bytes
// and give each data row to the row parser. That parser remembers the previous frequency, so it
// serves one file and must get the rows in file order.
InputError::InputError(std::string file, std::int64_t line, const std::string& message)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message),
      file_(std::move(file)),
      line_(line),
      message_(message) {}

namespace {

// The text of a field for an error message: quoted, control bytes escaped, long texts cut.
std::string quoted(std::string_view s) {
    constexpr std::size_t MAX_SHOWN = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size() && i < MAX_SHOWN; ++i) {
        // Without the cast a byte such as 0xFF could be negative where char is signed, and %02X
        // would print it as FFFFFFFF. A quote inside the text becomes \x22, so the closing quote
        // stays unambiguous.
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    if (s.size() > MAX_SHOWN) out += "...";
    return out + "\"";
}

// Also true for an empty view, so blank lines and the sector fill both pass this one test.
bool all_spaces(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "-?digits.dd..." with exactly `decimals` digits after the point.
bool is_fixed_point(std::string_view s, std::size_t decimals) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    std::size_t dot = s.find('.');
    if (dot == std::string_view::npos) return false;
    // For "-3.010" the minus is gone, dot is 1 and the size is 5, so 5 - 1 - 1 = 3 decimals.
    // Digits are required on both sides, and a second minus or point fails is_digits.
    return is_digits(s.substr(0, dot)) && s.size() - dot - 1 == decimals && is_digits(s.substr(dot + 1));
}

// Matches just these exact spellings; anything else, "-nan" included, gives nullopt and is left to
// the caller's number check.
std::optional<double> nonfinite_value(std::string_view s) {
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

// The integer part of a saved value is a 32-bit int; anything wider was not written by the
// instrument. Empty when out of range.
std::optional<double> fixed_point_value(std::string_view s) {
    double v = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The bound is on the magnitude, so -2147483648.999, whose integer part is the lowest 32-bit
    // int, still passes while 2147483649.0 does not. The end test refuses text that from_chars
    // read only in part.
    if (ec != std::errc() || end != s.data() + s.size() || std::fabs(v) >= 2147483649.0) return std::nullopt;
    return v;
}

// Runs of spaces give no empty fields, so column padding does not matter. The views point into the
// caller's text and are valid only as long as it is.
std::vector<std::string_view> split_on_spaces(std::string_view s) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) fields.push_back(s.substr(start, i - start));
    }
    return fields;
}

class RowParser {
public:
    explicit RowParser(const std::string& name) : name_(name) {}

    // Does not return. The callers rely on that: right after a failed check they index fields or
    // dereference an optional that would otherwise be invalid.
    void fail(std::int64_t line, const std::string& message) const { throw InputError(name_, line, message); }

    // Runs after the CR of the line end is removed, so a CR elsewhere in the row is reported as
    // \x0D. Tabs and bytes of non-ASCII characters are refused too.
    void check_bytes(std::string_view row, std::int64_t line) const {
        for (std::size_t i = 0; i < row.size(); ++i) {
            auto c = static_cast<unsigned char>(row[i]);
            if (c < 0x20 || c >= 0x7F)
                fail(line, "unexpected byte " + quoted(row.substr(i, 1)) + " at column " + std::to_string(i + 1) +
                               "; expected a row of plain text (frequency, gain, phase) or spaces");
        }
    }

    Point parse(std::string_view row, std::int64_t line) {
        auto fields = split_on_spaces(row);
        if (fields.size() < 2)
            fail(line, "expected a row \"frequency gain [phase]\", found " + quoted(row));
        if (fields.size() > 3)
            fail(line, "unexpected text " + quoted(fields[3]) + " after the phase; expected the line end");

        Point p;
        p.frequency = parse_frequency(fields[0], line);
        p.gain_db = parse_gain(fields[1], line);
        // A row of two fields leaves phase_deg empty, which is different from a saved phase of
        // 0.00.
        if (fields.size() == 3) p.phase_deg = parse_phase(fields[2], line);
        previous_frequency_ = p.frequency;
        return p;
    }

private:
    int parse_frequency(std::string_view field, std::int64_t line) const {
        if (!is_digits(field))
            fail(line, "expected the frequency in whole hertz (a positive integer), found " + quoted(field));
        // Wider than int so that 3000000000 is read and then refused by the INT_MAX test; a number
        // too long even for long long is caught through ec.
        long long value = 0;
        auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (ec != std::errc() || end != field.data() + field.size() || value > INT_MAX)
            fail(line, "frequency " + quoted(field) + " is out of range; expected at most " +
                           std::to_string(INT_MAX) + " Hz");
        if (value < 1) fail(line, "frequency " + quoted(field) + " is below 1 Hz; expected a positive frequency");
        // Equal frequencies in neighbouring rows are accepted. The first row passes because
        // previous_frequency_ starts at 0 and value is at least 1 here.
        if (value < previous_frequency_)
            fail(line, "frequency " + std::to_string(value) + " Hz is below the previous row's " +
                           std::to_string(previous_frequency_) + " Hz; expected rows in rising frequency");
        return static_cast<int>(value);
    }

    double parse_gain(std::string_view field, std::int64_t line) const {
        // Has to come before the fixed-point test, which would refuse these words. The infinity or
        // NaN goes into gain_db as it is, so later arithmetic must expect it.
        if (auto v = nonfinite_value(field)) return *v;
        if (!is_fixed_point(field, 3))
            fail(line, "expected the gain in dB with three decimals (like -3.010) or -inf, inf, nan; found " +
                           quoted(field));
        auto v = fixed_point_value(field);
        if (!v) fail(line, "gain " + quoted(field) + " is out of range; expected a 32-bit integer part");
        return *v;
    }

    // A non-finite phase carries no angle, so it counts as a missing one.
    std::optional<double> parse_phase(std::string_view field, std::int64_t line) const {
        if (nonfinite_value(field)) return std::nullopt;
        if (!is_fixed_point(field, 2))
            fail(line, "expected the phase in degrees with two decimals (like -45.25) or nothing; found " +
                           quoted(field));
        auto v = fixed_point_value(field);
        if (!v) fail(line, "phase " + quoted(field) + " is out of range; expected a 32-bit integer part");
        return *v;
    }

    // A reference, not a copy: the string given to the constructor must outlive the parser.
    const std::string& name_;
    int previous_frequency_ = 0;
};

// A decimal number as analyzer-plus writes it: an optional minus, digits, a point and digits.
bool is_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    const std::size_t dot = s.find('.');
    // Unlike is_fixed_point this takes a whole number such as "12" and any number of decimals, but
    // "5.", ".5" and "1e3" fail.
    if (dot == std::string_view::npos) return is_digits(s);
    return is_digits(s.substr(0, dot)) && is_digits(s.substr(dot + 1));
}

// analyzer-plus's rows and comment lines.
class PlusRowParser {
public:
    explicit PlusRowParser(const std::string& name) : name_(name) {}

    void fail(std::int64_t line, const std::string& message) const { throw InputError(name_, line, message); }

    Point parse(std::string_view row, std::int64_t line) {
        std::vector<std::string_view> field;
        for (std::size_t from = 0;;) {
            const std::size_t comma = row.find(',', from);
            // Empty fields are kept here, so "1000,-3.01,,weak" gives four fields with an empty
            // third. After a comma at the row's end, from equals row.size(), and substr then
            // yields the empty last field.
            field.push_back(row.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        if (field.size() != 4)
            fail(line, "expected a row \"frequency,gain,phase,marks\" of 4 fields, found " +
                           std::to_string(field.size()) + " in " + quoted(row));
        Point p;
        if (!is_digits(field[0]))
            fail(line, "expected the frequency in whole hertz (a positive integer), found " + quoted(field[0]));
        long long hz = 0;
        auto [end, ec] = std::from_chars(field[0].data(), field[0].data() + field[0].size(), hz);
        if (ec != std::errc() || end != field[0].data() + field[0].size() || hz > INT_MAX || hz < 1)
            fail(line, "frequency " + quoted(field[0]) + " is out of range; expected 1 to " + std::to_string(INT_MAX) +
                           " Hz");
        if (hz < previous_frequency_)
            fail(line, "frequency " + std::to_string(hz) + " Hz is below the previous row's " +
                           std::to_string(previous_frequency_) + " Hz; expected rows in rising frequency");
        p.frequency = previous_frequency_ = static_cast<int>(hz);
        // gain_db is not optional, so NaN stands for a missing gain, while a missing phase stays
        // an empty optional.
        p.gain_db = field[1].empty() ? std::numeric_limits<double>::quiet_NaN() : number(field[1], "gain", line);
        if (!field[2].empty()) p.phase_deg = number(field[2], "phase", line);
        for (std::string_view word : split_on_spaces(field[3])) {
            std::size_t k = 0;
            while (k < std::size(MARK_WORDS) && MARK_WORDS[k] != word) ++k;
            if (k == std::size(MARK_WORDS))
                fail(line, "unknown mark " + quoted(word) +
                               "; expected clipped, weak, range-limited, fallback or uncalibrated");
            // The word's index is its bit number, so MARK_WORDS must keep the order of the Mark
            // values: "clipped range-limited" gives 1 | 4 = 5. A repeated word changes nothing,
            // and an empty field leaves marks at 0.
            p.marks |= 1u << k;
        }
        return p;
    }

private:
    double number(std::string_view field, const char* what, std::int64_t line) const {
        // The words inf, -inf and nan are refused here; in this layout a missing value is an empty
        // field.
        if (!is_decimal(field)) fail(line, std::string("expected the ") + what + " as a decimal number or nothing, found " + quoted(field));
        auto v = fixed_point_value(field);
        if (!v) fail(line, std::string(what) + " " + quoted(field) + " is out of range; expected a 32-bit integer part");
        return *v;
    }

    const std::string& name_;
    int previous_frequency_ = 0;
};

Sweep parse_plus_sweep(std::string_view text, const std::string& name) {
    Sweep sweep;
    sweep.name = name;
    sweep.extended = true;
    PlusRowParser rows(name);
    // Used for check_bytes alone; the rows themselves go through PlusRowParser.
    RowParser bytes(name);
    constexpr std::string_view CALIBRATION = "# thru calibration: ";
    std::int64_t line = 1;
    for (std::size_t pos = 0; pos < text.size(); ++line) {
        const std::size_t nl = text.find('\n', pos);
        const bool ended = nl != std::string_view::npos;
        std::string_view content = text.substr(pos, ended ? nl - pos : std::string_view::npos);
        pos = ended ? nl + 1 : text.size();
        if (!content.empty() && content.back() == '\r' && ended) content.remove_suffix(1);
        // parse_sweep has already matched the header. The loop header still advances line, so
        // errors name the right one.
        if (line == 1) continue;
        bytes.check_bytes(content, line);
        if (content.empty() || content.front() == '#') {
            // When several comment lines have this prefix, the last one wins.
            if (content.substr(0, CALIBRATION.size()) == CALIBRATION) sweep.calibration = content.substr(CALIBRATION.size());
            continue;
        }
        // Reached by data rows only, so a final comment may lack its line end. A line of nothing
        // but spaces counts as a row here and is refused, as this layout has no sector fill.
        if (!ended) rows.fail(line, "the row has no line end (CR LF); the file looks cut short");
        sweep.points.push_back(rows.parse(content, line));
    }
    return sweep;
}

}  // namespace

Sweep parse_sweep(std::string_view text, const std::string& name) {
    // Cutting at either CR or LF lets the header match with both kinds of line end.
    const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    if (first == PLUS_CSV_HEADER) return parse_plus_sweep(text, name);
    Sweep sweep;
    sweep.name = name;
    RowParser rows(name);
    // The loop below would not run for an empty text and would return a sweep without points as if
    // it were valid.
    if (text.empty()) rows.fail(1, "the file is empty; expected the header " + quoted(CSV_HEADER));

    std::int64_t line = 1;
    std::int64_t first_blank_line = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        bool ended = nl != std::string_view::npos;
        std::string_view content = text.substr(pos, ended ? nl - pos : std::string_view::npos);
        pos = ended ? nl + 1 : text.size();

        // The sector fill: spaces after the last line end.
        if (!ended && line > 1 && all_spaces(content)) break;

        if (!content.empty() && content.back() == '\r' && ended) content.remove_suffix(1);
        // The header is left out so that a file of another kind gets the message about the
        // expected header, not one about a stray byte.
        if (line > 1) rows.check_bytes(content, line);

        // A last row without its line end may have lost characters, a phase say: never read it.
        if (!ended && line > 1) rows.fail(line, "the row has no line end (CR LF); the file looks cut short");

        if (line == 1) {
            if (content != CSV_HEADER)
                rows.fail(1, "expected the header " + quoted(CSV_HEADER) + " (analyzer) or " + quoted(PLUS_CSV_HEADER) +
                                 " (analyzer-plus), found " + quoted(content));
        } else if (all_spaces(content)) {
            // The first blank line is remembered, not refused, because it is a fault only if a row
            // follows; its number then goes into that message.
            if (first_blank_line == 0) first_blank_line = line;
        } else if (first_blank_line != 0) {
            rows.fail(line, "a row after the blank line " + std::to_string(first_blank_line) +
                                "; expected only spaces or blank lines after the last row");
        } else {
            sweep.points.push_back(rows.parse(content, line));
        }
        if (!ended) rows.fail(line, "the header has no line end (CR LF); the file looks cut short");
        ++line;
    }
    return sweep;
}

Sweep read_sweep_file(const std::string& path) {
    std::error_code ec;
    // Opening a folder for reading can succeed on Linux, so it is tested beforehand. With ec the
    // test does not throw, and a missing path goes on to the open error below.
    if (std::filesystem::is_directory(path, ec)) throw InputError(path, 0, "is a directory; expected a sweep file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path, 0, std::string("cannot open the file: ") + std::strerror(errno));
    std::ostringstream buffer;
    // An empty file inserts nothing and sets only buffer's failbit; str() is then empty and
    // parse_sweep reports it.
    buffer << in.rdbuf();
    if (in.bad()) throw InputError(path, 0, "cannot read the file");
    return parse_sweep(buffer.str(), path);
}

}  // namespace bode
