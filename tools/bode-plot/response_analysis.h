// The figures read off one sweep: peak gain, -3 dB frequencies, the 0 dB and -180 degree
// crossings with the phase and gain margins there (which mean something for a loop gain only).
// Between two rows a quantity is taken as linear in log10(frequency).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "sweep_file.h"

namespace bode {

// The saved phase is wrapped into (-180, 180]. Unwrapping keeps the first row's phase and moves
// every later one by the multiple of 360 degrees that brings it within 180 degrees of the
// previous row that has a phase. Rows without a phase stay empty, and so do analyzer-plus's rows
// marked clipped, weak or range-limited: their values are neither drawn as a curve nor read.
std::vector<std::optional<double>> unwrap_phase(const std::vector<Point>& points);

// Where a curve passes a level between rows `segment` and `segment` + 1, at the fraction `t`
// (0..1) of the way in log10(frequency).
struct Crossing {
    double frequency = 0.0;  // Hz
    std::size_t segment = 0;
    double t = 0.0;
    bool falling = false;    // the curve goes down through the level with rising frequency
};

// Every pass of `values` through `level` between two neighbouring rows that both have a value.
// A row that lands exactly on the level counts once, as the end of the segment that reaches it.
std::vector<Crossing> find_crossings(const std::vector<Point>& points,
                                     const std::vector<std::optional<double>>& values, double level);

// The places where `values` really goes through `level`: from beyond level +- `hysteresis` on
// one side, held for two rows in a row, to beyond it on the other side, held for two rows in a
// row, with no row without a value in between. Each is put at the last pass through the level on
// the way (in the segment where find_crossings would find it); wandering inside the band is none.
std::vector<Crossing> find_level_changes(const std::vector<Point>& points,
                                         const std::vector<std::optional<double>>& values, double level,
                                         double hysteresis);

// The band around 0 dB and -180 degrees that a crossing must leave on both sides: well above the
// ripple of a few thousandths of a dB and the tenths of a degree of noise that a flat stretch
// shows, well below what a curve moves from row to row where it really crosses.
inline constexpr double GAIN_HYSTERESIS_DB = 0.1;
inline constexpr double PHASE_HYSTERESIS_DEG = 1.0;

// An angle reduced to (-180, 180] degrees.
double wrap_degrees(double degrees);

struct Peak {
    std::size_t index = 0;
    double gain_db = 0.0;
    int frequency = 0;
};

// -3 dB points around a reference gain, searched outward from the reference row only as far as
// the gain stays finite.
struct Bandwidth {
    double reference_db = 0.0;
    int reference_frequency = 0;
    std::optional<double> lower_hz;
    std::optional<double> upper_hz;
};

struct MarginCrossing {
    Crossing crossing;
    std::optional<double> margin;  // phase margin in degrees, or gain margin in dB
};

struct Markers {
    std::size_t finite_gain_points = 0;
    std::vector<std::size_t> nonfinite_gain_rows;  // indexes into the points
    std::vector<std::size_t> unusable_rows;        // marked clipped, weak or range-limited
    std::size_t rows_without_phase = 0;
    std::optional<Peak> peak;
    std::optional<Bandwidth> below_peak;           // -3 dB relative to the peak gain
    std::optional<Bandwidth> below_low_frequency;  // relative to the lowest finite-gain row
    // 0 dB crossings; phase margin = 180 + the unwrapped phase there, reduced to (-180, 180].
    std::vector<MarginCrossing> unity_gain;
    std::vector<MarginCrossing> phase_180;         // -180 degree crossings, gain margin = -gain
    std::vector<std::optional<double>> unwrapped_phase;
};

Markers analyse(const Sweep& sweep);

// How many crossings of each kind are printed and marked; a flat response near a level can
// cross it at many rows.
inline constexpr std::size_t CROSSINGS_SHOWN = 5;

}  // namespace bode
