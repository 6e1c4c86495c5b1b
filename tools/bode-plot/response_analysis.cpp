// The figures of one sweep; see response_analysis.h.
#include "response_analysis.h"

#include <algorithm>
#include <cmath>

namespace bode {

namespace {

// Keeps one entry for each point, so an index means the same row in gains and in points; a row
// that is unusable or not finite becomes an empty entry, which breaks the curve there.
std::vector<std::optional<double>> finite_gains(const std::vector<Point>& points) {
    std::vector<std::optional<double>> gains;
    gains.reserve(points.size());
    for (const Point& p : points)
        gains.push_back(std::isfinite(p.gain_db) && !(p.marks & MARKS_UNUSABLE) ? std::optional<double>(p.gain_db)
                                                                                 : std::nullopt);
    return gains;
}

// Both ends must hold a value, so callers make sure of the segment first. With -170 and -190 at
// the ends and t = 0.5 the result is -180.
double value_at(const std::vector<std::optional<double>>& values, const Crossing& c) {
    double a = *values[c.segment];
    double b = *values[c.segment + 1];
    return a + c.t * (b - a);
}

bool has_segment(const std::vector<std::optional<double>>& values, std::size_t segment) {
    return values[segment] && values[segment + 1];
}

// The -3 dB points around row `ref`: the nearest crossings of ref - 3 dB on either side, as long
// as no row between has lost its gain.
Bandwidth bandwidth_around(const std::vector<Point>& points, const std::vector<std::optional<double>>& gains,
                           std::size_t ref) {
    Bandwidth bw;
    bw.reference_db = *gains[ref];
    bw.reference_frequency = points[ref].frequency;
    // find_crossings returns the segments in rising order, which the loop below depends on: later
    // crossings under ref overwrite earlier ones, and the first at or above ref ends the search.
    auto crossings = find_crossings(points, gains, bw.reference_db - 3.0);

    // The run of rows with a finite gain that holds the reference row.
    std::size_t first = ref;
    while (first > 0 && gains[first - 1]) --first;
    std::size_t last = ref;
    while (last + 1 < gains.size() && gains[last + 1]) ++last;

    for (const Crossing& c : crossings) {
        // A crossing past a gap in the gains is skipped, since the curve could have crossed the
        // level unseen inside the gap.
        if (c.segment < first || c.segment + 1 > last) continue;
        if (c.segment < ref) bw.lower_hz = c.frequency;  // the last one below wins
        if (c.segment >= ref) {
            bw.upper_hz = c.frequency;
            break;
        }
    }
    return bw;
}

}  // namespace

std::vector<std::optional<double>> unwrap_phase(const std::vector<Point>& points) {
    std::vector<std::optional<double>> out;
    out.reserve(points.size());
    std::optional<double> previous;
    for (const Point& p : points) {
        if (!p.phase_deg || (p.marks & MARKS_UNUSABLE)) {
            // A row without a usable phase leaves previous alone, so the next row with one is
            // unwrapped against the last known phase.
            out.emplace_back();
            continue;
        }
        double phase = *p.phase_deg;
        // Saved phases of 170 and then -170 give round(340 / 360) = 1 turn, so the second becomes
        // 190; previous holds the moved value, which carries the turns on to later rows.
        if (previous) phase += 360.0 * std::round((*previous - phase) / 360.0);
        out.emplace_back(phase);
        previous = phase;
    }
    return out;
}

std::vector<Crossing> find_crossings(const std::vector<Point>& points,
                                     const std::vector<std::optional<double>>& values, double level) {
    std::vector<Crossing> found;
    for (std::size_t i = 0; i + 1 < points.size() && i + 1 < values.size(); ++i) {
        if (!has_segment(values, i)) continue;
        double a = *values[i] - level;
        double b = *values[i + 1] - level;
        // Leaving the level is strict and reaching it is not, so a row exactly on the level counts
        // once: 1, 0, -1 is one falling crossing, in the first segment.
        bool falling = a > 0.0 && b <= 0.0;
        bool rising = a < 0.0 && b >= 0.0;
        if (!falling && !rising) continue;
        Crossing c;
        c.segment = i;
        c.t = a / (a - b);
        c.falling = falling;
        double log_f1 = std::log10(static_cast<double>(points[i].frequency));
        double log_f2 = std::log10(static_cast<double>(points[i + 1].frequency));
        // Interpolates in log frequency: halfway between 100 Hz and 1000 Hz is about 316 Hz.
        c.frequency = std::pow(10.0, log_f1 + c.t * (log_f2 - log_f1));
        found.push_back(c);
    }
    return found;
}

std::vector<Crossing> find_level_changes(const std::vector<Point>& points,
                                         const std::vector<std::optional<double>>& values, double level,
                                         double hysteresis) {
    auto side = [&](std::size_t i) {
        const double v = *values[i] - level;
        return v > hysteresis ? 1 : v < -hysteresis ? -1 : 0;
    };
    std::vector<Crossing> found;
    int held = 0;              // the side held for two rows in a row, 0 while none is
    std::size_t last_held = 0;  // the last row beyond the band on the held side
    const std::size_t n = std::min(points.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!values[i]) {
            // A gap forgets the side, so no change is reported across rows without a value.
            held = 0;
            continue;
        }
        const int s = side(i);
        // A side is taken over only after two neighbouring rows beyond the band, so one noisy row
        // changes nothing. With level 0, hysteresis 1 and values 3, 2, 0.2, -2, -3 the change is
        // found at the last row, and the crossing reported lies between 0.2 and -2.
        if (s != 0 && s != held && i > 0 && values[i - 1] && side(i - 1) == s) {
            if (held != 0) {
                // From the last row on the old side to the first on the new one (i - 1), the
                // last segment that leaves the old side of the level.
                const std::vector<std::optional<double>> stretch(values.begin() + std::ptrdiff_t(last_held),
                                                                 values.begin() + std::ptrdiff_t(i));
                const std::vector<Point> rows(points.begin() + std::ptrdiff_t(last_held),
                                              points.begin() + std::ptrdiff_t(i));
                std::vector<Crossing> passes = find_crossings(rows, stretch, level);
                // Noise near the level can cross it several times; passes back toward the old side
                // are dropped, and the last of the rest is reported.
                std::erase_if(passes, [&](const Crossing& c) { return c.falling != (held > 0); });
                if (!passes.empty()) {
                    Crossing c = passes.back();
                    c.segment += last_held;
                    found.push_back(c);
                }
            }
            held = s;
        }
        if (s != 0 && s == held) last_held = i;
    }
    return found;
}

// fmod keeps the sign of its first argument, so a result of 0 or less is lifted by a turn, giving
// the range (-180, 180]: 190 becomes -170, and -180 becomes 180.
double wrap_degrees(double degrees) {
    double r = std::fmod(degrees + 180.0, 360.0);
    if (r <= 0.0) r += 360.0;
    return r - 180.0;
}

Markers analyse(const Sweep& sweep) {
    const auto& points = sweep.points;
    Markers m;
    auto gains = finite_gains(points);
    m.unwrapped_phase = unwrap_phase(points);

    for (std::size_t i = 0; i < points.size(); ++i) {
        // Counted ahead of the mark check, so an unusable row without a phase appears in this
        // count too.
        if (!points[i].phase_deg) ++m.rows_without_phase;
        if (points[i].marks & MARKS_UNUSABLE) {
            m.unusable_rows.push_back(i);
            continue;
        }
        if (!gains[i]) {
            m.nonfinite_gain_rows.push_back(i);
            continue;
        }
        ++m.finite_gain_points;
        if (!m.peak || *gains[i] > m.peak->gain_db) m.peak = Peak{i, *gains[i], points[i].frequency};
    }
    if (!m.peak) return m;

    m.below_peak = bandwidth_around(points, gains, m.peak->index);
    std::size_t lowest = 0;
    while (!gains[lowest]) ++lowest;
    if (lowest != m.peak->index) m.below_low_frequency = bandwidth_around(points, gains, lowest);

    for (const Crossing& c : find_level_changes(points, gains, 0.0, GAIN_HYSTERESIS_DB)) {
        MarginCrossing mc{c, std::nullopt};
        // A phase of -135 degrees where the gain is 0 dB gives a margin of 45. Wrapping takes out
        // whole turns added by unwrap_phase; a missing phase at either end leaves the margin
        // empty.
        if (has_segment(m.unwrapped_phase, c.segment))
            mc.margin = wrap_degrees(180.0 + value_at(m.unwrapped_phase, c));
        m.unity_gain.push_back(mc);
    }
    for (const Crossing& c : find_level_changes(points, m.unwrapped_phase, -180.0, PHASE_HYSTERESIS_DEG)) {
        MarginCrossing mc{c, std::nullopt};
        // The margin is the gain with its sign turned: -6 dB at the crossing is 6 dB of margin.
        if (has_segment(gains, c.segment)) mc.margin = -value_at(gains, c);
        m.phase_180.push_back(mc);
    }
    return m;
}

}  // namespace bode
