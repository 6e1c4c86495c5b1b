// Reading the sweep application's status line from the drawn texts of a run: the per-point
// lines, split into sweeps, and the first text after a given one.
#pragma once

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sim_run.h"

namespace e2e {

// One point's status line: "%d Hz: Vrms %d mV  dB %d.%02d  phase %d    ".
struct PointStatus {
    double t = 0;
    int hz = 0;
    int mv = 0;
    std::string db;  // as shown, e.g. "-0.25", "-12.50", "0.00"
    int phase = 0;
};

inline std::optional<PointStatus> parse_point_status(const Text& t) {
    static const std::regex re(R"(^(\d+) Hz: Vrms (\d+) mV  dB (-?\d+\.\d\d)  phase (-?\d+)    $)");
    std::smatch m;
    if (t.x != 0 || t.y != 0 || t.color != 0xFFFF || t.mode != 0 || !std::regex_match(t.text, m, re))
        return std::nullopt;
    return PointStatus{t.t, std::stoi(m[1]), std::stoi(m[2]), m[3], std::stoi(m[4])};
}

inline const char* const MEASURING = "Measuring... hold key to abort...   ";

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
