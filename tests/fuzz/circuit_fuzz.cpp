// Fuzz target of the simulated instrument's circuit description (--dut): any text. The parser must
// either refuse it with a message or give a circuit whose summary is set and whose response, over
// the analyser's band and as a waveform after a step, is a finite number: the simulated input
// must never be fed an infinity or a NaN from a description it accepted.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "circuit.h"
#include "circuit_response.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "circuit fuzz: %s for \"%s\"\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto circuit = ds203::parse_circuit(text, error);
    if (!circuit) {
        if (error.empty()) fail("refused without a message", text);
        return 0;
    }
    if (circuit->summary.empty()) fail("accepted without a summary", text);
    for (double hz : {10.0, 1000.0, 200000.0}) {
        const auto h = circuit->response(hz);
        if (!std::isfinite(h.real()) || !std::isfinite(h.imag())) fail("response not finite", text);
    }
    // The top code (1.3 V) from cycle 0, read over the first millisecond.
    ds203::CircuitResponse response(*circuit, 0.5);
    response.record(0, 4094);
    const std::vector<ds203::Cycles> times{1, 720, 72'000};
    std::vector<double> out;
    response.evaluate(times, [](ds203::Cycles, std::vector<ds203::CodeChange>&) {}, out);
    if (out.size() != times.size()) fail("wrong number of output samples", text);
    for (double v : out)
        if (!std::isfinite(v)) fail("waveform not finite", text);
    return 0;
}
