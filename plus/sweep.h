// The extended image's sweep: the settings its points are measured with, what it keeps of each
// point beside analyzer's results table, and the status line of a point.
#pragma once

#include "main.h"
#include "point_measurement.h"

// The settings of every point of the next sweeps (the defaults until a settings page sets them).
extern point_settings_t sweep_settings;

// The reference and marks of results[i], for i below results_count.
struct result_note_t {
    point_reference_t reference;
    point_marks_t marks;
};
extern result_note_t result_notes[RESULTS_CAPACITY];

// Measures the point requested at `freq` Hz with sweep_settings, draws its segments from the
// previous point (no gain segment to or from a point without gain), stores it with its note, shows
// it and moves `trace` on to it. Returns true when a key is held (the sweep aborts).
bool sweep_plus_point(float freq, trace_t& trace);
// The status line of a point: frequency, reference ("B/A" or "A"), gain, whole degrees, marks.
void show_point_status(const point_t& p);
