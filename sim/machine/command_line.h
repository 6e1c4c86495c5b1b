// The options of ds203-sim, parsed from the command line; every mistake gives a message that says
// what is wrong, and the program then exits with 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device.h"

namespace ds203 {

struct CommandLine {
    std::string image;                 // IMAGE.elf
    std::string dut = "lowpass:1000";
    Wiring wiring;                     // --source-ohms, --load, --channel-b, --b-mismatch
    std::string actions = "save-csv,save-bmp";
    std::string disk = "./ds203-disk";
    std::string screen;                // empty: DISK/screen.png
    double noise = 0.3;
    uint64_t seed = 1;
    std::string fail;
    double time_limit = 600;           // seconds of virtual time
    std::string trace;
    std::string profile;
    std::string measure_costs;         // --measure-costs FILE: implies emulate_all
    bool fast_forward = true;
    bool interpret = true;
    bool emulate_all = false;
    bool quiet = false;
    bool help = false;
    // --window [--scale N]: the screen live in a desktop window, the keyboard as the instrument's
    // keys, virtual time paced to real time. Without --actions there are none (the keyboard is
    // the user from power-up) and without --time-limit there is no limit.
    bool window = false;
    int scale = 2;
    // --call NAME(ARG,...): call one function after the reset path has reached main.
    std::string call_name;
    std::vector<uint32_t> call_args;
};

// Parses argv[1..]; nothing, with `error`, on a bad option.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args, std::string& error);

// Parses "NAME(ARG,...)": integers (decimal, also with leading zeros, 0x hex, negative) and floats (with a point or an
// exponent, or an f suffix), which are passed as their IEEE single-precision bits.
bool parse_call(const std::string& text, std::string& name, std::vector<uint32_t>& args, std::string& error);

const char* usage();
// The line that follows the message of a bad command line.
const char* usage_hint();

}  // namespace ds203
