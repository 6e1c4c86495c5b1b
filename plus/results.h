// The extended image's results table: each point of the latest sweep with its marks, and the thru
// calibration that later B/A sweeps at the same settings divide out.
#pragma once

#include <cstdint>

#include "point_marks.h"
#include "settings.h"

// Marks of a point whose values must not be joined to or read across.
constexpr point_marks_t MARKS_UNUSABLE = MARK_CLIPPED | MARK_WEAK | MARK_RANGE_LIMITED;

struct plus_result_t {
    int32_t frequency;  // Hz, as the generator really produced it
    float dB;           // NaN when missing (a reading of 0 V)
    float phase;        // degrees within -180..+180; NaN when missing
    point_marks_t marks;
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
