// The extended image's results table: each point of the latest sweep with its marks, and the thru
// calibration that later B/A sweeps at the same settings divide out.
#pragma once

#include <cstdint>

#include "settings.h"

// A point's marks, a bit each (texts::MARK_LETTERS and MARK_WORDS in this order).
enum point_mark : uint8_t {
    MARK_CLIPPED = 1,        // a sample at 0 or 255 on a channel in use
    MARK_WEAK = 2,           // amplitude at or below the phase threshold
    MARK_RANGE_LIMITED = 4,  // overloaded at the highest range
    MARK_FALLBACK = 8,       // the A-only reference where B/A was asked
    MARK_UNCALIBRATED = 16,  // a thru calibration asked but not valid for the point
};
constexpr int MARK_KINDS = 5;
// Marks of a point whose values must not be joined to or read across.
constexpr uint8_t MARKS_UNUSABLE = MARK_CLIPPED | MARK_WEAK | MARK_RANGE_LIMITED;

struct plus_result_t {
    int32_t frequency;  // Hz, as the generator really produced it
    float dB;           // NaN when missing (a reading of 0 V)
    float phase;        // degrees within -180..+180; NaN when missing
    uint8_t marks;
};

extern plus_result_t plus_results[MAX_SWEEP_POINTS];
extern int plus_results_count;

// Whether the point's values may be drawn as a curve and read off.
inline bool usable(const plus_result_t& r) { return (r.marks & MARKS_UNUSABLE) == 0 && r.dB == r.dB; }

// The thru calibration: the B/A of a sweep with A and B both on the generator, per point of the
// settings it was measured at (NaN where that point had no B/A). Valid until a setting that
// changes the points or the stimulus changes.
struct calibration_t {
    bool valid;
    int count;
    float dB[MAX_SWEEP_POINTS];
    float phase[MAX_SWEEP_POINTS];
};
extern calibration_t calibration;
