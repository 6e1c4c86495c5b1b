// What the extended image reads off a sweep: the peak, the -3 dB frequencies, the 0 dB and
// -180 degree crossings with the margins there, on the row above the graph; and the cursor that
// steps through the points.
#pragma once

#include <cstdint>

#include "results.h"

constexpr uint16_t TITLE_ROW_Y = 221;  // the row above the graph, where analyzer's title stands

struct readouts_t {
    bool has_peak;
    int peak_index;
    float peak_db;
    float lower_3db_hz;   // NaN when the gain does not fall 3 dB below the peak on that side
    float upper_3db_hz;
    float crossover_hz;   // the first fall through 0 dB; NaN when there is none
    float phase_margin;   // 180 + the phase there, within -180..+180; NaN without a phase there
    float phase_crossover_hz;  // the first fall through -180 degrees; NaN when there is none
    float gain_margin;    // minus the gain there
};

// Reads only points without the marks of MARKS_UNUSABLE and with a gain: a crossing is taken
// between two neighbouring readable points, linear in log10(frequency), never across a point that
// is not. The crossings of 0 dB and -180 degrees are the places where the curve really goes
// through the level: from beyond it by the hysteresis on one side for two points in a row to
// beyond it on the other for two in a row (0.1 dB and 1 degree, above the ripple of a flat
// response, far below a point-to-point step where it really crosses). The phase is unwrapped
// along the sweep first, from the first point's.
void compute_readouts(const plus_result_t* points, int count, readouts_t& r);

void blank_title_row();
// A text of up to three integers on the row above the graph, in place of what it showed.
void show_title_row(const char* fmt, int a, int b, int c);
// The readouts of the results table on the row above the graph.
void show_readouts();

// The cursor: left and right step through the points (held, they repeat), each shown on the
// graph as a dotted column and on the status row with its values and marks; choose leaves and
// the graph is as it was. Nothing without points.
void run_cursor();
