// The text that bode-plot prints: the figures of each sweep and the reference verdict.
#pragma once

#include <ostream>

#include "reference_check.h"
#include "response_analysis.h"
#include "sweep_file.h"

namespace bode {

void print_phase_note(std::ostream& out);
// The figures of one sweep; the phase and gain margins at the crossings only with `margins`.
void print_markers(std::ostream& out, const Sweep& sweep, const Markers& markers, bool margins);
void print_comparison(std::ostream& out, const Sweep& sweep, const Sweep& reference, const ReferenceResult& result);

}  // namespace bode
