// Parsing bode-plot's arguments; see command_line.h.
#include "command_line.h"

#include <cmath>
#include <cstdlib>

namespace bode {

const char* const USAGE =
    "usage: bode-plot FILE.CSV [FILE.CSV ...] [-o PLOT.svg|PLOT.png] [--csv OUT.csv] [--margins]\n"
    "                 [--reference REF.CSV --tolerance DB]\n"
    "  Reads sweep tables saved by the analyser, prints for each the peak gain, the -3 dB\n"
    "  frequencies and the 0 dB and -180 degree crossings, and draws gain and phase against\n"
    "  frequency into the -o file (SVG or PNG by its extension).\n"
    "  --csv OUT.csv   writes the points of the one FILE.CSV as frequency_hz,gain_db,phase_deg\n"
    "                  (an empty phase where the row has none) for spreadsheets, numpy, pandas.\n"
    "  --margins       adds the phase margin at each 0 dB crossing and the gain margin at each\n"
    "                  -180 degree crossing: for a sweep of a loop gain.\n"
    "  --reference REF.CSV --tolerance DB  compares each file's gain with REF.CSV row by row.\n"
    "  Exit status: 0 ok, 1 a gain differs from the reference by more than DB, 2 bad input or\n"
    "  arguments, or an I/O error such as a plot that could not be written (nothing is written then).\n";

namespace {

// strtod stops at the first character it cannot use, so the whole text is a number only when end
// reaches the terminator: "3dB" stops at the d and is refused.
double parse_tolerance(const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The empty text needs its own test, since strtod then leaves end on the terminator and
    // returns 0. isfinite turns away "inf" and "nan", which strtod accepts.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 0.0)
        throw UsageError("--tolerance expects a number of dB, 0 or more; found \"" + text + "\"");
    return v;
}

}  // namespace

Options parse_command_line(const std::vector<std::string>& args) {
    Options opt;
    // Kept as text until the loop is over, so a repeated option and a missing --reference are
    // found the same way whatever the order of the arguments.
    std::optional<std::string> tolerance;
    bool only_files = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument and a lone "-" count as file names, and after "--" so does everything,
        // a second "--" included.
        if (only_files || a.empty() || a[0] != '-' || a == "-") {
            opt.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            only_files = true;
            continue;
        }
        // Returning here skips the checks after the loop, so help works without a sweep file; an
        // error in an earlier argument has already been thrown.
        if (a == "-h" || a == "--help") {
            opt.help = true;
            return opt;
        }
        // Options with a value: "-o FILE", "--output FILE" or "--output=FILE".
        std::string name = a;
        std::optional<std::string> value;
        // Only names with two dashes are split, at the first "=": "--csv=a=b.csv" gives the value
        // "a=b.csv", while "-o=x.svg" stays whole and ends as an unknown option.
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (name == "--margins") {
            if (value) throw UsageError("--margins takes no value");
            opt.margins = true;
            continue;
        }
        std::optional<std::string>* target = nullptr;
        if (name == "-o" || name == "--output")
            target = &opt.output;
        else if (name == "--reference")
            target = &opt.reference;
        else if (name == "--csv")
            target = &opt.csv;
        else if (name == "--tolerance")
            target = &tolerance;
        else
            throw UsageError("unknown option " + a);
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError(name + " expects a value");
            // The next argument is taken even when it starts with a dash, so "--tolerance -1"
            // reaches parse_tolerance and is refused there as negative. Moving i on keeps it from
            // being read again as an option.
            value = args[++i];
        }
        if (*target) throw UsageError(name + " is given twice");
        *target = *value;
    }

    if (opt.inputs.empty()) throw UsageError("no sweep file given");
    if (opt.output) {
        auto format = image_format_for(*opt.output);
        if (!format)
            throw UsageError("-o expects a file name ending in .svg or .png; found \"" + *opt.output + "\"");
        opt.format = *format;
        // The reference is drawn as a series of its own: three inputs and a reference make 4.
        const std::size_t series = opt.inputs.size() + (opt.reference ? 1 : 0);
        if (opt.format == ImageFormat::png && series > max_png_series())
            throw UsageError("a PNG chart holds at most " + std::to_string(max_png_series()) +
                             " sweeps, the reference included (its legend has a row for each); got " +
                             std::to_string(series) + ": draw an SVG, or fewer sweeps");
    }
    if (opt.csv && opt.inputs.size() != 1)
        throw UsageError("--csv writes the points of one sweep file; " + std::to_string(opt.inputs.size()) +
                         " are given");
    if (opt.reference && !tolerance) throw UsageError("--reference needs --tolerance DB");
    if (tolerance && !opt.reference) throw UsageError("--tolerance needs --reference FILE");
    if (tolerance) opt.tolerance_db = parse_tolerance(*tolerance);
    return opt;
}

}  // namespace bode
