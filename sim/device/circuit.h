// The circuit under test between the signal output and input A: parsed from the --dut text into
// one linear state-space system (all linear stages in series) and one pure delay.
#pragma once

#include <complex>
#include <optional>
#include <string>

#include "matrix.h"

namespace ds203 {

// x' = A x + B u, y = C x + D u, time in seconds, u and y in volts. Order 0 is a plain gain.
struct StateSpace {
    Matrix a;  // n x n
    Matrix b;  // n x 1
    Matrix c;  // 1 x n
    double d = 1.0;

    size_t order() const { return a.rows(); }
};

struct Circuit {
    StateSpace linear;
    double delay_seconds = 0.0;  // total of the delay stages; LTI stages commute, so one delay
    bool open = false;           // nothing connected: the input sees no signal at all
    std::string summary;         // one line for the report, e.g. "low-pass 1000 Hz, delay 1e-06 s"

    // The steady-state response at `hz`: output over input as a complex ratio.
    std::complex<double> response(double hz) const;
};

// The two systems in series, `first` driving `second`.
StateSpace series(const StateSpace& first, const StateSpace& second);

// Parses stages joined by commas: through, gain:DB, lowpass:HZ, highpass:HZ, bandpass:HZ:Q,
// notch:HZ:Q, delay:SECONDS, tf:B0 B1 ...;A0 A1 ... (powers of s from the highest down), open.
// Frequencies lie in 1e-3 .. 1e9 Hz, Q in 1e-3 .. 1e6, gains in -200 .. 200 dB, delays in
// 0 .. 1 s, also all delays together; every number is finite and normal or zero. Every pole of every stage has a negative
// real part and a magnitude of 1e-3 .. 1e9 Hz times 2 pi (1 % forgiven for a tf); the gain of the
// chain up to each stage nowhere exceeds 200 dB, and its exact discretisation over a 72 MHz cycle,
// a millisecond and a second is finite: an accepted circuit's response and waveform stay finite.
// On a bad description returns nothing and says in `error` which stage is wrong and why.
std::optional<Circuit> parse_circuit(const std::string& description, std::string& error);

}  // namespace ds203
