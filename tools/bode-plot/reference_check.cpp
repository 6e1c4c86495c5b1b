// Row-by-row gain comparison with a reference sweep; see reference_check.h.
#include "reference_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace bode {

namespace {

// The files hold thousandths of a dB; a difference equal to the tolerance in decimals must not
// fail for the binary rounding of the subtraction.
constexpr double ROUNDING_DB = 1e-9;

// Non-finite gains need cases of their own because subtracting equal infinities or a NaN gives
// NaN, which compares false with the tolerance and would count the row as matching.
double gain_difference(double a, double b) {
    if (std::isfinite(a) && std::isfinite(b)) return std::fabs(a - b);
    if (!std::isnan(a) && !std::isnan(b) && a == b) return 0.0;  // the same infinity
    if (std::isnan(a) && std::isnan(b)) return 0.0;
    return std::numeric_limits<double>::infinity();
}

}  // namespace

ReferenceResult compare_with_reference(const Sweep& sweep, const Sweep& reference, double tolerance_db) {
    const auto& rows = sweep.points;
    const auto& ref = reference.points;
    // The shared rows are compared before the lengths, so a sweep with a row missing in the middle
    // is reported at the first row that differs and not just by its count.
    std::size_t common = std::min(rows.size(), ref.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (rows[i].frequency != ref[i].frequency)
            throw InputError(sweep.name, static_cast<std::int64_t>(i) + 2,
                             "frequency " + std::to_string(rows[i].frequency) + " Hz differs from " +
                                 std::to_string(ref[i].frequency) + " Hz in the same row of the reference " +
                                 reference.name + "; expected the same frequencies");
    }
    // Two empty sweeps would have no row beyond the tolerance and pass; print_comparison also
    // takes worst.front() on a pass, which needs at least one row.
    if (rows.empty() && ref.empty())
        throw InputError(sweep.name, 0,
                         "has no rows, nor has the reference " + reference.name + "; expected rows to compare");
    if (rows.size() != ref.size())
        throw InputError(sweep.name, 0,
                         "has " + std::to_string(rows.size()) + " rows but the reference " + reference.name +
                             " has " + std::to_string(ref.size()) + "; expected the same frequencies");

    ReferenceResult result;
    result.tolerance_db = tolerance_db;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        GainDifference d{i, rows[i].frequency, rows[i].gain_db, ref[i].gain_db,
                         gain_difference(rows[i].gain_db, ref[i].gain_db)};
        // 1.3 - 1.2 comes out as 0.10000000000000009 in binary, so with a tolerance of 0.1 the
        // extra 1e-9 is what lets the row pass.
        if (d.difference > tolerance_db + ROUNDING_DB) ++result.beyond_tolerance;
        result.worst.push_back(d);
    }
    // Rows beyond the tolerance end up as the first beyond_tolerance entries, which
    // print_comparison relies on; rows with equal differences keep their order in the sweep.
    std::stable_sort(result.worst.begin(), result.worst.end(),
                     [](const GainDifference& a, const GainDifference& b) { return a.difference > b.difference; });
    return result;
}

}  // namespace bode
