// Go/no-go comparison of a sweep's gain with a saved reference sweep, row by row.
#pragma once

#include <cstddef>
#include <vector>

#include "sweep_file.h"

namespace bode {

struct GainDifference {
    std::size_t row = 0;      // index into the points
    int frequency = 0;
    double gain_db = 0.0;
    double reference_db = 0.0;
    double difference = 0.0;  // |gain - reference| in dB; infinite when only one side is finite
};

struct ReferenceResult {
    double tolerance_db = 0.0;
    std::vector<GainDifference> worst;  // every row, largest difference first
    std::size_t beyond_tolerance = 0;
    bool passed() const { return beyond_tolerance == 0; }
};

// Both sweeps must list the same frequencies in the same order, at least one; otherwise an
// InputError names the sweep and the first row that differs. Two equal non-finite gains (both
// -inf, say) match.
ReferenceResult compare_with_reference(const Sweep& sweep, const Sweep& reference, double tolerance_db);

}  // namespace bode
