// The divider between the generator and the circuit's input node, and the paths to inputs A and B.
#include "front_end.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace ds203 {
namespace {

// Gives up to six significant digits, with an exponent for very large or small values, so it suits
// messages but not exact values.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Whether v lies in [lo, hi] (false for NaN).
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

// Validates the wiring, then builds the node's response and puts it in front of both inputs: A
// sees the node through the circuit, B sees the node itself with its mismatch. No value means that
// `error` says why.
std::optional<FrontEnd> make_front_end(const Circuit& dut, const Wiring& wiring, std::string& error) {
    const double rs = wiring.source_ohms;
    if (!within(rs, 0.0, 1e9)) {
        error = "the source resistance (--source-ohms) must lie between 0 and 1e9 ohms, not " + number(rs);
        return std::nullopt;
    }
    if (wiring.load_ohms && !within(*wiring.load_ohms, 1e-3, 1e12)) {
        error = "the load's resistance (--load) must lie between 0.001 and 1e12 ohms, not " + number(*wiring.load_ohms);
        return std::nullopt;
    }
    if (!within(wiring.load_farads, 0.0, 1.0)) {
        error = "the load's capacitance (--load) must lie between 0 and 1 F, not " + number(wiring.load_farads);
        return std::nullopt;
    }
    // Without a resistance the branch below would be skipped and the capacitance silently lost.
    if (wiring.load_farads > 0.0 && !wiring.load_ohms) {
        error = "a load capacitance needs the load's resistance (--load OHMS:FARADS)";
        return std::nullopt;
    }
    if (!within(wiring.b_mismatch_db, -200.0, 200.0)) {
        error = "channel B's gain mismatch (--b-mismatch) must lie within 200 dB either way, not " +
                number(wiring.b_mismatch_db);
        return std::nullopt;
    }
    if (!within(wiring.b_mismatch_seconds, 0.0, 1.0)) {
        error = "channel B's delay (--b-mismatch) must lie between 0 and 1 s, not " + number(wiring.b_mismatch_seconds);
        return std::nullopt;
    }

    FrontEnd f;
    f.a = dut;
    StateSpace node;  // generator to node: a gain of 1 until something divides
    const std::optional<double> load = wiring.load_ohms;
    // A divider needs both resistances. With only one, the node follows the generator and f.a
    // remains the plain circuit.
    if (load && rs > 0.0) {
        const double r = *load, c = wiring.load_farads;
        // 1000 ohms into 1000 ohms gives 0.5, or about -6.02 dB.
        const double k = r / (r + rs);
        f.summary = "input node: " + number(rs) + " ohms from the generator into " + number(r) + " ohms";
        if (c > 0.0) {
            // The capacitor sees both resistances in parallel. With 1000 ohms each and 1e-6 F, w
            // is 2000 / (1000 * 1000 * 1e-6) = 2000 rad/s, a corner near 318 Hz. Both resistances
            // are above zero here, so the division holds.
            const double w = (r + rs) / (r * rs * c);
            const double hz = w / (2.0 * std::numbers::pi);
            if (!within(hz, 1e-3, 1e9)) {
                error = "the load (--load) and the source resistance give a corner at " + number(hz) +
                        " Hz, outside 0.001 .. 1e9 Hz";
                return std::nullopt;
            }
            // x' = w (u - x), the node k x: scaled by w as the circuit's first-order stages are.
            node.a = Matrix(1, 1);
            node.a(0, 0) = -w;
            node.b = Matrix(1, 1);
            node.b(0, 0) = w;
            node.c = Matrix(1, 1);
            // The state settles at u, so the steady gain is all in k. d stays 0 because the
            // capacitor lets no step through at once.
            node.c(0, 0) = k;
            node.d = 0.0;
            f.summary += " || " + number(c) + " F: " + number(k) + " (" + number(20.0 * std::log10(k)) +
                         " dB), low-pass " + number(hz) + " Hz";
        } else {
            node.d = k;
            f.summary += ": " + number(k) + " (" + number(20.0 * std::log10(k)) + " dB)";
        }
        // The node comes first and the circuit is driven by its output.
        f.a.linear = series(node, dut.linear);
    } else if (load) {
        f.summary = "input node: the generator itself (a load of " + number(*load) +
                    " ohms without a source resistance divides nothing)";
    } else if (rs > 0.0) {
        f.summary = "input node: the generator itself (" + number(rs) + " ohms of source resistance without a load)";
    }

    // B taps the node ahead of the circuit, so the circuit's response has no part in it.
    f.b.linear = node;
    if (wiring.b_mismatch_db != 0.0) {
        StateSpace gain;
        // Decibels of amplitude: 6 dB is a factor of about 1.995, and a negative value attenuates.
        gain.d = std::pow(10.0, wiring.b_mismatch_db / 20.0);
        f.b.linear = series(node, gain);
    }
    // Any delay above zero makes DeviceModel step a separate response for B, even where the path
    // is otherwise a plain gain.
    f.b.delay_seconds = wiring.b_mismatch_seconds;
    f.b.open = wiring.channel_b_open;
    if (wiring.channel_b_open)
        f.b.summary = "channel B: open, its zero level and noise";
    else if (wiring.b_mismatch_db != 0.0 || wiring.b_mismatch_seconds != 0.0)
        f.b.summary = "channel B: the input node, " + number(wiring.b_mismatch_db) + " dB higher and " +
                      number(wiring.b_mismatch_seconds) + " s later";
    else
        f.b.summary = "channel B: the input node";
    // B's line is added only when its wiring departs from the default. With no load or source
    // resistance either, the summary stays empty and make_device() prints none.
    if (wiring.channel_b_open || wiring.b_mismatch_db != 0.0 || wiring.b_mismatch_seconds != 0.0)
        f.summary += (f.summary.empty() ? "" : "\n") + f.b.summary;
    return f;
}

}  // namespace ds203
