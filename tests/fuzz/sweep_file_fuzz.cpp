// Fuzz target of bode-plot's reader of the analyser's tables: any bytes through parse_sweep, then
// the figures and the reference check of what it accepts. A refusal names the file and a line of
// the text (or none); an accepted table has frequencies of at least 1 Hz that never fall and
// finite phases, its figures lie within its frequencies, and checked against itself it passes
// with no difference at all (or, without rows, is refused).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reference_check.h"
#include "response_analysis.h"
#include "sweep_file.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "sweep_file fuzz: %s for %zu bytes \"%.200s\"\n", what, text.size(),
                 std::string(text.substr(0, 200)).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bode::Sweep sweep;
    try {
        sweep = bode::parse_sweep(text, "FUZZ.CSV");
    } catch (const bode::InputError& e) {
        std::int64_t lines = 1;
        for (char c : text) lines += c == '\n';
        if (e.file() != "FUZZ.CSV" || e.message().empty()) fail("refused without the file or a message", text);
        if (e.line() < 0 || e.line() > lines) fail("refused naming a line outside the text", text);
        return 0;
    }
    const auto& points = sweep.points;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].frequency < 1 || (i > 0 && points[i].frequency < points[i - 1].frequency))
            fail("accepted a frequency below 1 Hz or below the row before", text);
        if (points[i].phase_deg && !std::isfinite(*points[i].phase_deg)) fail("accepted a phase that is not finite", text);
    }

    const bode::Markers m = bode::analyse(sweep);
    if (m.unwrapped_phase.size() != points.size()) fail("unwrapped phases do not match the rows", text);
    if (m.peak && (m.peak->index >= points.size() || !std::isfinite(m.peak->gain_db))) fail("a peak off the table", text);
    const double low = points.empty() ? 0 : points.front().frequency, high = points.empty() ? 0 : points.back().frequency;
    auto inside = [&](double f) { return f >= low * (1 - 1e-12) && f <= high * (1 + 1e-12); };
    for (const auto* crossings : {&m.unity_gain, &m.phase_180})
        for (const bode::MarginCrossing& c : *crossings)
            if (!inside(c.crossing.frequency)) fail("a crossing outside the table's frequencies", text);
    for (const auto& bw : {m.below_peak, m.below_low_frequency})
        if (bw && ((bw->lower_hz && !inside(*bw->lower_hz)) || (bw->upper_hz && !inside(*bw->upper_hz))))
            fail("a -3 dB point outside the table's frequencies", text);

    try {
        const bode::ReferenceResult r = bode::compare_with_reference(sweep, sweep, 0.0);
        if (points.empty()) fail("a table without rows passed against itself", text);
        if (!r.passed() || r.worst.size() != points.size()) fail("the table differs from itself", text);
        for (const bode::GainDifference& d : r.worst)
            if (d.difference != 0.0) fail("a row differs from itself", text);
    } catch (const bode::InputError&) {
        if (!points.empty()) fail("the table is refused against itself", text);
    }
    return 0;
}
