// A backtracking match of a text against a printf format of %d and %s conversions.
#include "text_match.h"

#include <cstddef>
#include <cstdio>

namespace ds203 {
namespace {

struct Conversion {
    bool left = false;  // '-': padded on the right
    bool zero = false;  // '0': padded with zeros
    size_t width = 0;
    char type = 0;      // 'd', 's', or 0 for one the matcher does not read
    size_t length = 0;  // characters of the conversion in the format, from the '%'
};

// The conversion at format[at], which is a '%' followed by more than '%'.
Conversion read_conversion(std::string_view format, size_t at) {
    Conversion c;
    size_t i = at + 1;
    for (; i < format.size() && (format[i] == '-' || format[i] == '0'); ++i) (format[i] == '-' ? c.left : c.zero) = true;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) c.width = c.width * 10 + size_t(format[i] - '0');
    if (i < format.size() && (format[i] == 'd' || format[i] == 's')) c.type = format[i++];
    c.length = i - at;
    return c;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Whether `field` is what %d with the conversion's flags and width prints for some int: at least
// the width, padded to exactly the width, no leading zero but as padding, no minus zero.
bool is_int_field(std::string_view field, const Conversion& c) {
    if (field.size() < c.width) return false;
    std::string_view number = field;
    if (!c.zero) {
        const size_t first = number.find_first_not_of(' ');
        const size_t last = number.find_last_not_of(' ');
        if (first == std::string_view::npos) return false;
        number = number.substr(first, last - first + 1);
        if (number.size() != field.size() && (field.size() != c.width || (c.left ? first != 0 : last != field.size() - 1)))
            return false;
    }
    const bool negative = !number.empty() && number[0] == '-';
    if (negative) number.remove_prefix(1);
    if (number.empty()) return false;
    for (char ch : number)
        if (!is_digit(ch)) return false;
    if (number[0] != '0') return true;
    if (c.zero && field.size() == c.width && number.size() > 1) return true;  // zeros as padding
    return number.size() == 1 && !negative;
}

bool is_string_field(std::string_view field, const Conversion& c) {
    // Shorter than the width, %s pads with spaces to exactly the width.
    if (field.size() > c.width || c.width == 0) return true;
    return field.size() == c.width;
}

bool match_from(std::string_view format, size_t fi, std::string_view text, size_t ti, std::vector<std::string>& fields) {
    while (fi < format.size()) {
        if (format[fi] != '%' || (fi + 1 < format.size() && format[fi + 1] == '%')) {
            if (ti >= text.size() || text[ti] != format[fi]) return false;
            fi += format[fi] == '%' ? 2u : 1u;
            ++ti;
            continue;
        }
        const Conversion c = read_conversion(format, fi);
        if (c.type == 0) return false;
        for (size_t end = ti + (c.type == 'd' ? 1 : 0); end <= text.size(); ++end) {
            const std::string_view field = text.substr(ti, end - ti);
            // A %d field holds only digits, a minus and padding: no longer one fits past another character.
            if (c.type == 'd' && !is_digit(field.back()) && field.back() != '-' && field.back() != ' ') break;
            if (!(c.type == 'd' ? is_int_field(field, c) : is_string_field(field, c))) continue;
            fields.emplace_back(field);
            if (match_from(format, fi + c.length, text, end, fields)) return true;
            fields.pop_back();
        }
        return false;
    }
    return ti == text.size();
}

}  // namespace

std::optional<std::vector<std::string>> match_format(std::string_view format, std::string_view text) {
    std::vector<std::string> fields;
    if (!match_from(format, 0, text, 0, fields)) return std::nullopt;
    return fields;
}

std::string format_text(const char* format, const std::string& value) {
    const int n = std::snprintf(nullptr, 0, format, value.c_str());
    if (n < 0) return {};
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, value.c_str());
    out.pop_back();
    return out;
}

}  // namespace ds203
