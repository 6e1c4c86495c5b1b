// What a measured point of the extended image says of itself: the reference it was measured
// against and the marks that tell a user how far to trust it.
#pragma once

#include <cstdint>

// The reference of a point's gain and phase.
enum point_reference_t : uint8_t {
    REFERENCE_B,      // B/A: input A over input B, the circuit's input, in the same capture
    REFERENCE_LEVEL,  // A alone over the generator's nominal level, with the 0.5 us correction
};

// The marks of a point, a bit set.
using point_marks_t = uint8_t;
// A sample at 0 or 255 on a channel that the point's result uses.
constexpr point_marks_t MARK_CLIPPED = 1u << 0;
// A channel that the result uses has an amplitude at or below the phase threshold.
constexpr point_marks_t MARK_WEAK = 1u << 1;
// A channel overloaded at its highest range, or the range changes of the point used up before
// every channel was in range.
constexpr point_marks_t MARK_RANGE_LIMITED = 1u << 2;
// Measured against the level, where B/A was asked for: channel B had no signal.
constexpr point_marks_t MARK_FALLBACK = 1u << 3;
// A calibration was asked for, but none is valid for the point.
constexpr point_marks_t MARK_UNCALIBRATED = 1u << 4;
constexpr int MARK_KINDS = 5;

// The marks as the status line shows them: one letter each, in this order.
inline constexpr char MARK_LETTERS[MARK_KINDS + 1] = "CWRFU";

// The letters of the marks set, in MARK_LETTERS' order, into `text` (MARK_KINDS + 1 bytes).
inline void marks_text(point_marks_t marks, char* text) {
    int k = 0;
    for (int bit = 0; bit < MARK_KINDS; bit++)
        if (marks & (1u << bit)) text[k++] = MARK_LETTERS[bit];
    text[k] = 0;
}
