// Parsing of ds203-sim's command line, kept apart from main so that tests can check its messages.
#include "command_line.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ds203 {
namespace {

// Numbers are decimal: "010" is ten (never eight), and hexadecimal, "inf", "nan" and spaces are
// no numbers here.
bool parse_double(const std::string& text, double& out) {
    // The character check comes first because strtod would also take leading blanks, hexadecimal,
    // "inf" and "nan". It lets "1-2" through, which the test that the number ends at the
    // terminator then refuses; "1e999" fails on errno.
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    // Written even when the result is then refused, so a caller may use `out` only after true.
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == 0 && std::isfinite(out);
}

bool parse_u64(const std::string& text, uint64_t& out) {
    // strtoull would accept a minus sign and wrap -1 to the largest value, so only digits pass. A
    // number past 64 bits, such as 18446744073709551616, sets errno and is refused instead of
    // being clamped.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end && *end == 0;
}

// A --call integer: decimal, or hexadecimal after 0x, either with a minus sign.
bool parse_call_integer(const std::string& text, long long& out) {
    // The sign and the 0x are cut off by hand so that the body must be digits alone: "-0x10"
    // leaves "10", read in base 16 and negated to -16. A lone "-" or "0x" leaves an empty body and
    // is refused.
    const size_t sign = text.rfind('-', 0) == 0 ? 1 : 0;
    const bool hex = text.compare(sign, 2, "0x") == 0;
    const std::string body = text.substr(sign + (hex ? 2 : 0));
    if (body.empty() || body.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(body.c_str(), &end, hex ? 16 : 10);
    // This cannot overflow: strtoll saw no sign, so `out` lies between 0 and LLONG_MAX. Whether it
    // fits 32 bits is left to the caller.
    if (sign) out = -out;
    return errno == 0 && *end == 0;
}

// A string of nothing but blanks and tabs gives an empty one, which parse_call relies on to spot a
// missing name or an empty argument list. Once the first search has found a character the second
// must find one too, so `b` needs no check.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

// Has no newline at its end, unlike usage().
const char* usage_hint() { return "usage: ds203-sim [OPTIONS] IMAGE.elf (--help lists the options)"; }

// The limits and defaults in this text are written by hand. A change in parse_command_line, such
// as to the range of --scale or to what --window drops, has to be made here too.
const char* usage() {
    return "usage: ds203-sim [OPTIONS] IMAGE.elf\n"
           "Runs the firmware image on a simulated DS203 with a circuit between its output and input A;\n"
           "input B probes the circuit's input.\n"
           "  --dut STAGES         the circuit, stages joined by commas (default lowpass:1000): through,\n"
           "                       gain:DB, lowpass:HZ, highpass:HZ, bandpass:HZ:Q, notch:HZ:Q,\n"
           "                       delay:SECONDS, 'tf:B0 B1 ...;A0 A1 ...' (highest power of s first), open\n"
           "  --source-ohms R      the generator's output resistance (default 0)\n"
           "  --load OHMS[:FARADS] the circuit's input impedance, a resistance with an optional capacitance\n"
           "                       in parallel, driven through --source-ohms (default none); the circuit\n"
           "                       and channel B then see the divided voltage of its input node\n"
           "  --channel-b input|open  channel B probes the circuit's input node (default), or nothing\n"
           "  --b-mismatch DB:SECONDS  channel B reads DB higher than the node and SECONDS later (default none)\n"
           "  --actions ACTIONS    what the user does after power-up, comma-joined (default save-csv,save-bmp):\n"
           "                       fast, slow, draw-over, save-bmp, save-csv choose the menu entries \"Fast\",\n"
           "                       \"Slow\", \"Draw over\", \"Save BMP\", \"Save CSV\"; menu:TEXT chooses the\n"
           "                       entry whose text is TEXT (any image, or analyzer-plus's settings page; no\n"
           "                       commas in TEXT); abort:N holds a key from point N of a sweep until\n"
           "                       \"Aborted!\" shows; analyzer-plus: set:NAME=VALUE steps the setting NAME\n"
           "                       on its settings page until it shows VALUE (set:Level=10 %), cursor:N\n"
           "                       moves the cursor N points (left when negative); the screens they need\n"
           "                       are opened and left on the way. A name or value that is not on the\n"
           "                       screen stops the run (exit 2) saying what the screen offered\n"
           "  --disk DIR           the instrument's disk (default ./ds203-disk, created if missing)\n"
           "  --screen FILE.png    the screen at the end (default DIR/screen.png)\n"
           "  --noise COUNTS       rms of the converter noise (default 0.3)\n"
           "  --seed N             seed of the noise (default 1)\n"
           "  --fail FAULTS        disk faults, joined by commas: open, close, sector:K, full:N, each\n"
           "                       optionally @M for the M-th file opened for writing\n"
           "  --time-limit SECONDS virtual time before the run is stopped (default 600, none with --window)\n"
           "  --trace FILE         every BIOS call and register access, one a line\n"
           "  --profile FILE       instructions per function of the image\n"
           "  --call 'NAME(ARG,...)' run the reset path to main, call NAME, print r0\n"
           "  --no-fast-forward    run every pass of the polling loops\n"
           "  --no-interpret       run all code on the emulated core (Unicorn), none in the machine's\n"
           "                       own interpreter, with the same native calls (slower; the same run)\n"
           "  --emulate-all        run every instruction of the image emulated: no library function\n"
           "                       runs natively at its cost from the table (slower; for checking it)\n"
           "  --measure-costs FILE with every instruction emulated, write each natively run function's\n"
           "                       calls and instructions a call (scripts/measure-costs makes the table)\n"
           "  --quiet              print only errors\n"
           "  --window             show the screen live in a window, the keyboard as the instrument's keys\n"
           "                       (Left/Right move, Enter/Space choose, hold Esc or A to abort a sweep,\n"
           "                       F/Tab toggles real speed and as fast as possible); --actions, if given,\n"
           "                       run first; no time limit unless given; closing the window ends the run\n"
           "  --scale N            window pixels per screen pixel, 1 to 8 (default 2)\n"
           "Exit status: 0 done, 2 bad argument, circuit or image, an output not written, or an action\n"
           "that cannot be carried out (an entry missing, a text that does not come, an abort past the\n"
           "sweep's end), 3 the firmware faulted, 4 time limit reached.\n";
}

// Cuts the text at its first '(' and at the ')' that must end it, then splits what is between at
// the commas. `args` gets one 32-bit word per argument, in order: "f(1, 2.0)" gives the name f and
// the words 1 and 0x40000000. On false `error` holds the message, and `name` and `args` may be
// partly filled.
bool parse_call(const std::string& text, std::string& name, std::vector<uint32_t>& args, std::string& error) {
    const size_t open = text.find('(');
    if (open == std::string::npos || text.empty() || text.back() != ')') {
        error = "--call wants NAME(ARG,...), got '" + text + "'";
        return false;
    }
    name = trim(text.substr(0, open));
    if (name.empty()) {
        error = "--call: no function name in '" + text + "'";
        return false;
    }
    args.clear();
    // The checks above put the '(' before the final ')', so the length cannot fall below zero:
    // "f()" has 3 characters and open is 1, which gives 3 - 1 - 2 = 0.
    const std::string inner = text.substr(open + 1, text.size() - open - 2);
    // Handled apart because the loop below would see one empty argument here and refuse it.
    if (trim(inner).empty()) return true;
    size_t start = 0;
    // The <= gives a trailing comma its own pass: for "1," start becomes 2, the size of `inner`,
    // and the empty last argument is refused. Without such a comma start ends at size + 1 and the
    // loop stops.
    while (start <= inner.size()) {
        size_t comma = inner.find(',', start);
        if (comma == std::string::npos) comma = inner.size();
        std::string a = trim(inner.substr(start, comma - start));
        // A point, an exponent or an f makes the argument a float, so 1 and 1.0 give different
        // words. Hexadecimal is excepted because e and f are digits there: 0x1e is the integer 30.
        const bool is_float = a.find_first_of(".eEf") != std::string::npos && a.rfind("0x", 0) != 0 &&
                              a.rfind("-0x", 0) != 0;
        if (is_float) {
            // parse_double knows no suffix, so a C-style f is taken off first: 2f is read as 2.
            if (!a.empty() && a.back() == 'f') a.pop_back();
            double v;
            if (!parse_double(a, v)) {
                error = "--call: '" + a + "' is not a number";
                return false;
            }
            // The word is the bit pattern of the value rounded to single precision, not the value
            // turned into an integer: 1.0 becomes 0x3F800000.
            args.push_back(std::bit_cast<uint32_t>(float(v)));
        } else {
            long long v = 0;
            // The range covers signed and unsigned 32-bit values together, so -1 and 4294967295
            // are both accepted and both end as 0xFFFFFFFF.
            if (!parse_call_integer(a, v) || v < INT32_MIN || v > UINT32_MAX) {
                error = "--call: '" + a + "' is not a 32-bit integer";
                return false;
            }
            args.push_back(uint32_t(v));
        }
        start = comma + 1;
    }
    return true;
}

// Walks the arguments once to fill `c`, and checks options against each other only after the loop,
// so their order does not matter. The first error ends the parse with nothing returned and the
// message in `error`. An option given twice keeps its later value, but a second image is an error.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args, std::string& error) {
    CommandLine c;
    // A value in `c` does not tell a default from the same value typed by the user; the checks
    // after the loop need that difference.
    bool actions_given = false, time_limit_given = false, scale_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::string value;
        bool has_value = false;
        // The split is at the first '=', so later ones stay in the value: --actions=set:Level=5
        // gives --actions and set:Level=5. An image path that contains '=' is left whole.
        if (a.rfind("--", 0) == 0) {
            const size_t eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
                has_value = true;
            }
        }
        // `v` is what the option stores, false for the --no- ones. A value can only have come with
        // '=', and --quiet=1 is refused rather than its value being ignored.
        auto flag = [&](bool& target, bool v) {
            if (has_value) {
                error = a + " takes no value";
                return false;
            }
            target = v;
            return true;
        };
        // Must succeed before `value` is read. A value after '=' counts even when empty; otherwise
        // the next argument is taken whatever it looks like, so --noise -1 reaches the range check
        // with -1. Advancing `i` keeps the loop from reading that argument again as an option or
        // the image.
        auto need = [&]() {
            if (has_value) return true;
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            // Help does not end the parse: a bad option after it still gives an error.
            if (!flag(c.help, true)) return std::nullopt;
        } else if (a == "--no-fast-forward") {
            if (!flag(c.fast_forward, false)) return std::nullopt;
        } else if (a == "--no-interpret") {
            if (!flag(c.interpret, false)) return std::nullopt;
        } else if (a == "--emulate-all") {
            if (!flag(c.emulate_all, true)) return std::nullopt;
        } else if (a == "--quiet") {
            if (!flag(c.quiet, true)) return std::nullopt;
        } else if (a == "--window") {
            if (!flag(c.window, true)) return std::nullopt;
        } else if (a == "--scale") {
            if (!need()) return std::nullopt;
            uint64_t n = 0;
            // The range is checked in 64 bits, before the cast to int, so a huge number cannot
            // wrap into it.
            if (!parse_u64(value, n) || n < 1 || n > 8) {
                error = "--scale wants a whole number from 1 to 8, got '" + value + "'";
                return std::nullopt;
            }
            c.scale = int(n);
            scale_given = true;
        } else if (a == "--dut" || a == "--actions" || a == "--disk" || a == "--screen" || a == "--fail" ||
                   a == "--trace" || a == "--profile" || a == "--measure-costs") {
            if (!need()) return std::nullopt;
            // An empty list of faults or actions is a meaningful choice; an empty circuit or file
            // name is not.
            if (value.empty() && a != "--fail" && a != "--actions") {
                error = a + " needs a non-empty value";
                return std::nullopt;
            }
            // The last arm has no test of its own. An option added to the condition above needs an
            // arm here too, or its value lands in measure_costs.
            std::string& target = a == "--dut"       ? c.dut
                                  : a == "--actions" ? c.actions
                                  : a == "--disk"    ? c.disk
                                  : a == "--screen"  ? c.screen
                                  : a == "--fail"    ? c.fail
                                  : a == "--trace"   ? c.trace
                                  : a == "--profile" ? c.profile
                                                     : c.measure_costs;
            target = value;
            if (a == "--actions") actions_given = true;
        } else if (a == "--source-ohms") {
            if (!need()) return std::nullopt;
            if (!parse_double(value, c.wiring.source_ohms)) {
                error = "--source-ohms wants a resistance in ohms, got '" + value + "'";
                return std::nullopt;
            }
        } else if (a == "--load") {
            if (!need()) return std::nullopt;
            const size_t colon = value.find(':');
            double ohms = 0, farads = 0;
            // Without a colon substr(0, npos) is the whole value, so 10000 alone is the resistance
            // and the capacitance stays 0. With a colon both sides must be numbers, so "10000:" is
            // refused.
            if (!parse_double(value.substr(0, colon), ohms) ||
                (colon != std::string::npos && !parse_double(value.substr(colon + 1), farads))) {
                error = "--load wants OHMS or OHMS:FARADS (numbers, e.g. 10000:1e-7), got '" + value + "'";
                return std::nullopt;
            }
            c.wiring.load_ohms = ohms;
            c.wiring.load_farads = farads;
        } else if (a == "--channel-b") {
            if (!need()) return std::nullopt;
            if (value != "input" && value != "open") {
                error = "--channel-b wants input or open, got '" + value + "'";
                return std::nullopt;
            }
            c.wiring.channel_b_open = value == "open";
        } else if (a == "--b-mismatch") {
            if (!need()) return std::nullopt;
            const size_t colon = value.find(':');
            // Both numbers are required, unlike for --load. The colon is tested first because npos
            // + 1 wraps to 0, and a value without a colon would then be read whole as both
            // numbers.
            if (colon == std::string::npos || !parse_double(value.substr(0, colon), c.wiring.b_mismatch_db) ||
                !parse_double(value.substr(colon + 1), c.wiring.b_mismatch_seconds)) {
                error = "--b-mismatch wants DB:SECONDS (numbers, e.g. 0.5:1e-7), got '" + value + "'";
                return std::nullopt;
            }
        } else if (a == "--noise") {
            if (!need()) return std::nullopt;
            if (!parse_double(value, c.noise) || c.noise < 0) {
                error = "--noise wants a number of counts of 0 or more, got '" + value + "'";
                return std::nullopt;
            }
        } else if (a == "--seed") {
            if (!need()) return std::nullopt;
            if (!parse_u64(value, c.seed)) {
                error = "--seed wants a whole number of 0 or more, got '" + value + "'";
                return std::nullopt;
            }
        } else if (a == "--time-limit") {
            if (!need()) return std::nullopt;
            // Zero is refused here because a time limit of 0 is what --window sets below for no
            // limit.
            if (!parse_double(value, c.time_limit) || c.time_limit <= 0 || c.time_limit > 1e6) {
                error = "--time-limit wants seconds above 0 (at most 1000000), got '" + value + "'";
                return std::nullopt;
            }
            time_limit_given = true;
        } else if (a == "--call") {
            if (!need()) return std::nullopt;
            // parse_call has already put its own message in `error`.
            if (!parse_call(value, c.call_name, c.call_args, error)) return std::nullopt;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here but is taken as the image. A negative number comes
            // here only when no option before it took it as its value.
            error = "unknown option " + a;
            return std::nullopt;
        } else {
            if (!c.image.empty()) {
                error = "one image only: got " + c.image + " and " + a;
                return std::nullopt;
            }
            c.image = a;
        }
    }
    // Asked after the loop so that --scale may stand before --window.
    if (scale_given && !c.window) {
        error = "--scale is for --window";
        return std::nullopt;
    }
    // parse_call refuses an empty name, so a name that is set tells that --call was given.
    if (c.window && !c.call_name.empty()) {
        error = "--window and --call do not go together";
        return std::nullopt;
    }
    // The costs are measured with every instruction emulated, so this option switches that on by
    // itself.
    if (!c.measure_costs.empty()) c.emulate_all = true;
    if (c.window) {
        // A window drops the actions and the time limit of a plain run only where the user gave
        // none: --window --time-limit 600 keeps its 600, though that is also the default.
        if (!actions_given) c.actions.clear();
        if (!time_limit_given) c.time_limit = 0;
    }
    // Help needs no image. An empty argument leaves the image empty and so ends here as well.
    if (c.image.empty() && !c.help) {
        error = "no image given (ds203-sim [OPTIONS] IMAGE.elf)";
        return std::nullopt;
    }
    return c;
}

}  // namespace ds203
