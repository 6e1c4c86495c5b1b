// Reading the sweep application's status line from the drawn texts of a run: the per-point
// lines, split into sweeps, and the first text after a given one. The texts are the firmware's
// own (screen_texts.h), read back as the scenario reads them (text_match.h).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "screen_texts.h"
#include "sim_run.h"
#include "text_match.h"

namespace e2e {

// One point's status line: analyzer's (texts::POINT_STATUS) or the extended image's
// (texts::PLUS_POINT_STATUS), a gain without digits in either's other form.
struct PointStatus {
    double t = 0;
    int hz = 0;
    std::optional<int> mv;  // analyzer's millivolts; the extended image shows its reference instead
    std::string db;         // as shown, e.g. "-0.25", "-12.50", "0.00", "-inf"
    int phase = 0;
    std::string reference;  // the extended image's "B/A" or "A"; empty on analyzer's line
    std::string marks;      // the extended image's mark letters ("CWRFU"), empty for none
};

// The extended image's marks field without the spaces that pad it.
inline std::string mark_letters(std::string field) {
    const size_t end = field.find_last_not_of(' ');
    return end == std::string::npos ? "" : field.substr(0, end + 1);
}

// The text of a point's status line drawn at `t` virtual seconds, whoever drew it where.
inline std::optional<PointStatus> parse_point_line(double t, const std::string& text) {
    if (const auto f = ds203::match_format(texts::POINT_STATUS, text)) {
        const std::vector<std::string>& v = *f;
        return PointStatus{t, std::stoi(v[0]), std::stoi(v[1]), v[2] + v[3] + "." + v[4], std::stoi(v[5]), "", ""};
    }
    if (const auto f = ds203::match_format(texts::POINT_STATUS_NO_DIGITS, text)) {
        const std::vector<std::string>& v = *f;
        return PointStatus{t, std::stoi(v[0]), std::stoi(v[1]), v[2], std::stoi(v[3]), "", ""};
    }
    if (const auto f = ds203::match_format(texts::PLUS_POINT_STATUS, text)) {
        const std::vector<std::string>& v = *f;
        return PointStatus{t,    std::stoi(v[0]), std::nullopt,        v[2] + v[3] + "." + v[4], std::stoi(v[5]),
                           v[1], mark_letters(v[6])};
    }
    if (const auto f = ds203::match_format(texts::PLUS_POINT_STATUS_NO_DIGITS, text)) {
        const std::vector<std::string>& v = *f;
        return PointStatus{t, std::stoi(v[0]), std::nullopt, v[2], std::stoi(v[3]), v[1], mark_letters(v[4])};
    }
    return std::nullopt;
}

// The same for a text drawn as the status line is: at (0, 0), white, mode 0.
inline std::optional<PointStatus> parse_point_status(const Text& t) {
    if (t.x != 0 || t.y != 0 || t.color != 0xFFFF || t.mode != 0) return std::nullopt;
    return parse_point_line(t.t, t.text);
}

inline const char* const MEASURING = texts::MEASURING;

// The text that a format of screen_texts.h with one %s gives for `name`, e.g.
// message(texts::WRITTEN, "FREQ000.CSV") is "FREQ000.CSV written!    ".
inline std::string message(const char* format, const std::string& name) { return ds203::format_text(format, name); }

// The point lines of each sweep, a sweep starting at each "Measuring..." text.
inline std::vector<std::vector<PointStatus>> sweeps(const std::vector<Text>& texts) {
    std::vector<std::vector<PointStatus>> out;
    for (const auto& t : texts) {
        if (t.x == 0 && t.y == 0 && t.text == MEASURING) out.emplace_back();
        else if (auto p = parse_point_status(t); p && !out.empty()) out.back().push_back(*p);
    }
    return out;
}

// Index of the first text at or after `from` whose text is `text` (any position); -1 if none.
inline int find_text(const std::vector<Text>& texts, const std::string& text, int from = 0) {
    for (int i = from; i < int(texts.size()); ++i)
        if (texts[size_t(i)].text == text) return i;
    return -1;
}

// The texts of the status row that are not blanking, in order (the row's history as a user sees it).
inline std::vector<Text> status_row(const std::vector<Text>& texts) {
    std::vector<Text> out;
    for (const auto& t : texts)
        if (t.y == 0 && t.x == 0 && t.color != 0) out.push_back(t);
    return out;
}

}  // namespace e2e
