// Printing the figures and the reference verdict; see report.h.
#include "report.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bode {

namespace {

// printf into a std::string, for fixed decimals without iostream state.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text longer than 255 characters is cut by vsnprintf, which still ends it with a zero; the format
// attribute lets the compiler check the arguments against a literal format.
std::string fmt(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string hz(double f) { return fmt("%.1f Hz", f); }

std::string db(double g) {
    if (std::isnan(g)) return "nan";
    if (std::isinf(g)) return g < 0 ? "-inf" : "inf";
    return fmt("%.3f dB", g);
}

// The tolerance as given: with the gains' three decimals, or with as many more as it has.
std::string tolerance(double value) {
    // Three decimals are kept when they read back as the same number: 0.5 prints as 0.500. 0.0625
    // cut to three decimals would read back different, so to_chars writes the shortest text that
    // gives the same double, 0.0625.
    const std::string three = fmt("%.3f", value);
    if (std::strtod(three.c_str(), nullptr) == value) return three + " dB";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end) + " dB";
}

constexpr std::size_t MAX_ROWS_SHOWN = 10;

void print_bandwidth(std::ostream& out, const char* what, const Bandwidth& bw) {
    // The level is worked out as in bandwidth_around, reference less 3 dB, so the two must change
    // together: a peak of 20.000 dB gives a level of 17.000 dB.
    out << "  -3 dB below " << what << " (" << db(bw.reference_db) << " at " << bw.reference_frequency
        << " Hz, level " << db(bw.reference_db - 3.0) << "): ";
    if (!bw.lower_hz && !bw.upper_hz) {
        out << "not reached in the data\n";
        return;
    }
    if (bw.lower_hz) out << "lower " << hz(*bw.lower_hz) << (bw.upper_hz ? ", " : "");
    if (bw.upper_hz) out << "upper " << hz(*bw.upper_hz);
    out << "\n";
}

// `margin_name` null: the crossings without their margins.
void print_crossings(std::ostream& out, const char* what, const std::vector<MarginCrossing>& crossings,
                     const char* margin_name, const char* margin_format, const char* missing) {
    if (crossings.empty()) {
        out << "  " << what << ": none in the data\n";
        return;
    }
    for (std::size_t i = 0; i < crossings.size() && i < CROSSINGS_SHOWN; ++i) {
        const MarginCrossing& c = crossings[i];
        out << "  " << what << " (" << (c.crossing.falling ? "falling" : "rising") << "): "
            << hz(c.crossing.frequency);
        // A null margin_name leaves the line bare. With a name, an empty margin means that a row
        // beside the crossing lacks the other curve's value, and missing gives that reason.
        // margin_format must take exactly one double.
        if (!margin_name)
            out << "\n";
        else if (c.margin)
            out << ", " << margin_name << " " << fmt(margin_format, *c.margin) << "\n";
        else
            out << ", " << margin_name << " unknown (" << missing << ")\n";
    }
    if (crossings.size() > CROSSINGS_SHOWN)
        out << "  ... and " << crossings.size() - CROSSINGS_SHOWN << " more " << what << "s\n";
}

}  // namespace

void print_phase_note(std::ostream& out) {
    out << "Phase is unwrapped: each row's phase is moved by the multiple of 360 deg that brings it within\n"
           "180 deg of the previous row with a phase; the first row keeps its saved value. Figures between\n"
           "rows are interpolated linearly in log10(frequency).\n";
}

void print_markers(std::ostream& out, const Sweep& sweep, const Markers& m, bool margins) {
    const auto& points = sweep.points;
    out << sweep.name << ": " << points.size() << " rows";
    if (!points.empty()) out << ", " << points.front().frequency << " Hz to " << points.back().frequency << " Hz";
    out << "\n";

    if (!m.nonfinite_gain_rows.empty()) {
        out << "  note: " << m.nonfinite_gain_rows.size()
            << " row(s) without a finite gain, left out of the gain curve and the figures:";
        for (std::size_t k = 0; k < m.nonfinite_gain_rows.size() && k < MAX_ROWS_SHOWN; ++k) {
            // The stored numbers are indexes into points, so m must come from analyse on this same
            // sweep.
            const Point& p = points[m.nonfinite_gain_rows[k]];
            out << " " << p.frequency << " Hz (" << db(p.gain_db) << ")";
        }
        if (m.nonfinite_gain_rows.size() > MAX_ROWS_SHOWN) out << " ...";
        out << "\n";
    }
    if (m.rows_without_phase > 0) out << "  note: " << m.rows_without_phase << " row(s) without a phase\n";
    if (sweep.extended) {
        if (!sweep.calibration.empty()) out << "  thru calibration: " << sweep.calibration << "\n";
        for (std::size_t k = 0; k < std::size(MARK_WORDS); ++k) {
            std::size_t n = 0;
            // Bit k of marks stands for MARK_WORDS[k]: a row with marks 5 (binary 101) counts
            // under words 0 and 2, so a row with several marks is counted on several lines.
            for (const Point& p : points) n += (p.marks >> k) & 1u;
            if (n > 0) out << "  marked " << MARK_WORDS[k] << ": " << n << " row(s)\n";
        }
        if (!m.unusable_rows.empty())
            out << "  note: " << m.unusable_rows.size()
                << " clipped, weak or range-limited row(s) left out of the curves and the figures\n";
    }
    // Without a peak, analyse returns before it looks for bandwidths and crossings, so there is
    // nothing further to print.
    if (!m.peak) {
        out << "  no row with a finite gain: no figures\n";
        return;
    }

    out << "  peak gain: " << db(m.peak->gain_db) << " at " << m.peak->frequency << " Hz\n";
    if (m.below_peak) print_bandwidth(out, "the peak", *m.below_peak);
    if (m.below_low_frequency) print_bandwidth(out, "the low-frequency gain", *m.below_low_frequency);
    print_crossings(out, "0 dB crossing", m.unity_gain, margins ? "phase margin" : nullptr, "%.2f deg",
                    "no phase at the rows around it");
    print_crossings(out, "-180 deg crossing", m.phase_180, margins ? "gain margin" : nullptr, "%.3f dB",
                    "no finite gain at the rows around it");
}

void print_comparison(std::ostream& out, const Sweep& sweep, const Sweep& reference, const ReferenceResult& r) {
    out << sweep.name << " against " << reference.name << ": ";
    if (r.passed()) {
        // compare_with_reference throws rather than return an empty list, and sorts it, so the
        // front is the largest difference. On a pass it is finite, as an infinite one would exceed
        // the tolerance.
        const GainDifference& w = r.worst.front();
        out << "PASS, all " << r.worst.size() << " rows within " << tolerance(r.tolerance_db)
            << " (largest difference " << fmt("%.3f dB", w.difference) << " at " << w.frequency << " Hz)\n";
        return;
    }
    out << "FAIL, " << r.beyond_tolerance << " of " << r.worst.size() << " rows differ by more than "
        << tolerance(r.tolerance_db) << "; worst:\n";
    // Only failing rows are shown: they come first in worst, and the bound on beyond_tolerance
    // stops before the rows that passed.
    for (std::size_t i = 0; i < r.beyond_tolerance && i < MAX_ROWS_SHOWN; ++i) {
        const GainDifference& d = r.worst[i];
        // The temporary strings behind c_str() live until the end of the full statement, after fmt
        // has copied them.
        out << fmt("  %10d Hz  gain %-12s reference %-12s difference ", d.frequency, db(d.gain_db).c_str(),
                   db(d.reference_db).c_str())
            << (std::isinf(d.difference) ? std::string("inf") : fmt("%.3f dB", d.difference)) << "\n";
    }
    if (r.beyond_tolerance > MAX_ROWS_SHOWN) out << "  ... and " << r.beyond_tolerance - MAX_ROWS_SHOWN << " more\n";
}

}  // namespace bode
