// The measurement of one sweep point in the extended image: both inputs in the same captures, each
// at its own range, and gain and phase of A over B (or over the generator's level), with the
// point's reference and marks.
#pragma once

#include <cstdint>

#include "BIOS.h"
#include "point_marks.h"
#include "tone_measurement.h"

// Which reference the user asks for.
enum reference_mode_t : uint8_t {
    // B/A where channel B's amplitude is above the phase threshold; elsewhere the level, and the
    // point is marked MARK_FALLBACK.
    REFERENCE_MODE_AUTO,
    // B/A at every point; where B's amplitude is at or below the threshold the point has no gain
    // and no phase (NaN) and is marked MARK_WEAK.
    REFERENCE_MODE_B,
    // A against the level at every point; channel B is not set up, captured or searched.
    REFERENCE_MODE_A_ONLY,
};

struct point_settings_t {
    reference_mode_t reference = REFERENCE_MODE_AUTO;
    // The rms volts that count as 0 dB against the level: 0.93 at the generator's full drive,
    // in proportion to a lower drive.
    float level_vrms = 0.93f;
    // Captures averaged per point, 1 to 8 (1, 2, 4 or 8 from the settings): each channel's sums
    // are added as complex values before the ratio. Outside 1..8 the nearer end counts.
    int averages = 1;
};

struct point_t {
    int frequency;  // Hz, as the caller gave it
    float dB;       // 20 log10 of the ratio; NaN when there is none
    float phase;    // degrees, -180..+180; NaN when there is none
    float vrms_a;   // input A's component at the frequency, rms volts
    float vrms_b;   // input B's, 0 where B was not captured
    point_reference_t reference;
    point_marks_t marks;
    uint8_t range_a;  // the input ranges of the captures measured, 0..7
    uint8_t range_b;
};

// Measures the point at `frequency` Hz, the generator playing it (the real frequency of
// set_sine_frequency, 1..544217; the output settled). Each channel in use keeps its range while its
// kept samples span 20..230 counts without a code at 0 or 255; otherwise next_range picks another,
// and the point is captured again, after at most MAX_RANGE_CHANGES changes of A's and B's ranges
// together. Then `averages` captures at those ranges (the last capture of the search the first of
// them) give the result:
//   B/A:   dB = 20 log10((|A| SCALE_A) / (|B| SCALE_B)), phase = arg A - arg B;
//   level: dB = 20 log10(A's rms volts / level_vrms), phase = arg A + 360 f 0.5 us, wrapped once;
// a phase only where A's amplitude (and on B/A, B's) is above PHASE_THRESHOLD counts.
point_t measure_point(int frequency, const point_settings_t& settings);

// Both inputs back at range 4, as at power-up (A's set at once, B's with its coupling at its next
// use): after anything but measure_point has changed an input's range.
void reset_input_ranges();

constexpr int MAX_RANGE_CHANGES = 4;
constexpr int HIGHEST_RANGE = 7;
constexpr float PHASE_THRESHOLD = 2.0f;  // counts of amplitude

// The range search's step for one channel after a capture at `range` whose kept samples span
// s.min..s.max; `blind` when that range was taken from a clipped capture. A channel stays while it
// spans 20..230 counts unclipped (the window), at range 0 when it spans less, and at the highest
// range when it is overloaded there. Otherwise, from an unclipped capture, it moves to the most
// sensitive range in which the same volts would span fewer than 200 counts (SCALE of `table`,
// microvolts a count); from a clipped one, whose span says too little, two ranges up (blind). A
// capture after a blind step is judged by that goal instead of the window, so that a step too far
// comes back.
struct range_step_t {
    int range;
    bool blind;
};
range_step_t next_range(int range, const tone_sums_t& s, bool blind, const Y_attr* table);
