// The extended image's sweep at the settings: each whole frequency measured once, every point
// with its marks drawn so that it stands out, the thru calibration stored or divided out.
#pragma once

#include <cstdint>

#include "point_measurement.h"

enum sweep_kind : uint8_t {
    SWEEP_MEASURE,    // the points at the settings, the calibration divided out when it is asked
    SWEEP_CALIBRATE,  // a thru sweep (A and B on the generator): its B/A becomes the calibration
};

// One sweep from the start to the stop at the settings, drawn over what the graph shows, with its
// size and estimated duration on the row above the graph before it and its readouts after it.
// The results table holds its points. False when a held key aborted it; an aborted calibration
// stores none.
bool plus_sweep(sweep_kind kind);

// The empty graph with the results table's curves, marks and readouts: the screen of the last
// sweep, less the curves of the sweeps it was drawn over.
void redraw_results();

// The status line of a point: frequency, reference ("B/A" or "A"), gain, whole degrees, marks.
void show_point_status(const point_t& p);

// The colour that shows a point's marks on the graph, the most severe first.
uint16_t mark_color(uint8_t marks);
