// The points of a sweep as a plain comma-separated file, which spreadsheets, numpy and pandas
// open as it is (bode-plot --csv).
#pragma once

#include <string>
#include <string_view>

#include "sweep_file.h"

namespace bode {

inline constexpr std::string_view POINTS_CSV_HEADER = "frequency_hz,gain_db,phase_deg";

// The header, then one line a row, each ended by LF: the frequency in hertz, the gain in dB with
// three decimals ("-inf" and "inf" as saved, an empty field for "nan"), the phase in degrees
// with two decimals as saved, in (-180, 180], or an empty field where the row has none.
std::string points_csv(const Sweep& sweep);

// Writes points_csv(sweep) to `path`, which appears only when complete; throws
// std::runtime_error on failure.
void write_points_csv(const Sweep& sweep, const std::string& path);

}  // namespace bode
