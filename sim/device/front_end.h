// The analog front end around the circuit under test: the generator's output resistance, the load
// on the circuit's input node, and what inputs A and B see of that node.
#pragma once

#include <optional>
#include <string>

#include "circuit.h"
#include "device.h"

namespace ds203 {

// The paths from the generator's open-circuit voltage (the held output) to the two inputs.
struct FrontEnd {
    Circuit a;            // the node, then the circuit under test
    Circuit b;            // the node, then B's mismatch; open when B probes nothing
    std::string summary;  // the wiring in a line or two for the report; empty for the default
};

// The node carries the generator's voltage times Z / (Z + Rs), Z the load's resistance R in
// parallel with its capacitance C: a gain of R / (R + Rs) and, with a capacitance, a first-order
// low-pass at 1 / (2 pi (R || Rs) C). Without a load or without a source resistance the node is
// the generator itself, and `a` is the circuit under test as it stands. The bounds: Rs 0 .. 1e9
// ohms, R 1e-3 .. 1e12 ohms, C 0 .. 1 F with the corner in 1e-3 .. 1e9 Hz, B's mismatch within
// 200 dB either way and 0 .. 1 s. Outside them returns nothing and says in `error` what is wrong.
std::optional<FrontEnd> make_front_end(const Circuit& dut, const Wiring& wiring, std::string& error);

}  // namespace ds203
