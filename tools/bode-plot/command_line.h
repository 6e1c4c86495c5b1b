// The command line of bode-plot: input files, -o, --csv, --margins, --reference with --tolerance.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bode_chart.h"

namespace bode {

struct Options {
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    ImageFormat format = ImageFormat::svg;
    std::optional<std::string> reference;
    double tolerance_db = 0.0;
    std::optional<std::string> csv;  // the points of the one input as a plain comma-separated file
    bool margins = false;            // the phase and gain margins at the crossings
    bool help = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

extern const char* const USAGE;

// Throws UsageError with the reason; with -h or --help the rest is not checked.
Options parse_command_line(const std::vector<std::string>& args);

}  // namespace bode
