// Fuzz target of the simulated instrument's command line: any list of arguments (the input split
// at NULs), parsed as ds203-sim parses its argv, then the option values that get parsers of their
// own (--dut, --fail, --actions) as the program passes them on, and the wiring (--source-ohms,
// --load, --channel-b, --b-mismatch) with a plain wire. Every refusal has a message; an accepted
// command line has an image (or asks for help), a noise of 0 or more, a time limit above 0 and at
// most 1000000 s (or 0, no limit, with --window), all finite; accepted wiring gives finite
// responses to both inputs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "circuit.h"
#include "command_line.h"
#include "disk.h"
#include "front_end.h"
#include "actions.h"

namespace {

constexpr size_t MAX_ARGS = 16;

[[noreturn]] void fail(const char* what, const std::vector<std::string>& args) {
    std::fprintf(stderr, "options fuzz: %s for:", what);
    for (const auto& a : args) std::fprintf(stderr, " '%s'", a.c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (args.size() == MAX_ARGS) break;
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::string error;
    const auto line = ds203::parse_command_line(args, error);
    if (!line) {
        if (error.empty()) fail("command line refused without a message", args);
        return 0;
    }
    if (line->image.empty() && !line->help) fail("accepted without an image", args);
    if (!std::isfinite(line->noise) || line->noise < 0) fail("noise out of range", args);
    // 0 is no limit, which only --window without --time-limit gives.
    if (!std::isfinite(line->time_limit) || line->time_limit < 0 || line->time_limit > 1e6 ||
        (line->time_limit == 0 && !line->window))
        fail("time limit out of range", args);

    error.clear();
    if (!ds203::parse_circuit(line->dut, error) && error.empty()) fail("--dut refused without a message", args);
    error.clear();
    if (!ds203::parse_faults(line->fail, error) && error.empty()) fail("--fail refused without a message", args);
    error.clear();
    if (!ds203::parse_actions(line->actions, error) && error.empty())
        fail("--actions refused without a message", args);
    error.clear();
    const auto front = ds203::make_front_end(*ds203::parse_circuit("through", error), line->wiring, error);
    if (!front && error.empty()) fail("the wiring refused without a message", args);
    if (front)
        for (double hz : {10.0, 200000.0})
            for (const auto& h : {front->a.response(hz), front->b.response(hz)})
                if (!std::isfinite(h.real()) || !std::isfinite(h.imag())) fail("the wiring's response not finite", args);
    return 0;
}
