// The real image on the simulated instrument, run in the test's own process through the Machine
// API: for what ds203-sim's command line cannot do — a disk folder filled before the run, the
// stack painted before reset and read back after, converter samples and key words changed on
// their way to the image (a reading of exactly 0 V, bouncing keys).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "elf_image.h"
#include "machine.h"

namespace reliability {

// How the device's answers are changed before the image sees them.
struct Tamper {
    // Every sample of input A reads this code (none: as converted): 0 makes the sums of a
    // transform of the codes exactly 0, 128 those of a transform about the zero level.
    std::optional<uint8_t> a_code;
    // Contact bounce: after every change of the key word, it flips back and forth this many
    // times, each state lasting one millisecond, before it settles. The change is placed at the
    // image's read before the one that sees it; a change the image did not look for within the
    // bounce's length is seen settled.
    int bounce_flips = 0;
    // After the first key poll of every menu that follows something other than a menu (a sweep,
    // a file action), a 1 ms press of these bits 100 ms later (0: none). The scripted user's own
    // press, planned for 150 ms after that poll, then falls into the menu's pauses unseen, and
    // the user plans afresh from the menu redrawn after the glitch.
    uint16_t menu_glitch_bits = 0;
    // Key bits held from power-up until `hold_until` (virtual time).
    uint16_t hold_bits = 0;
    ds203::Cycles hold_until = 0;
};

struct DrawnText {
    ds203::Cycles t;
    int x, y, mode;
    std::string text;
};

struct RunOptions {
    std::string image;  // empty: e2e::firmware_path()
    std::string dut = "lowpass:1000";
    std::string actions = "save-csv,save-bmp";
    std::string fail;
    double noise = 0.3;
    uint64_t seed = 1;
    std::string disk;          // empty: a new temporary folder, removed afterwards
    std::map<std::string, std::vector<uint8_t>> prefill;  // files put on the disk before the run
    bool paint_stack = false;  // fill _ebss.._estack with STACK_PAINT before reset
    bool emulate_all = false;  // true: every instruction of the image emulated, no native calls
    double time_limit = 600;   // virtual seconds
    Tamper tamper;
};

constexpr uint32_t STACK_PAINT = 0xC5ACCE55;

class Run {
public:
    explicit Run(const RunOptions& options);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Empty when the run could be set up; otherwise why not (the test then fails or skips).
    const std::string& setup_error() const { return setup_error_; }
    // Runs to the end of the script, a fault, an error or the time limit.
    ds203::StopReason run();

    const std::string& disk() const { return disk_; }
    std::string report() const;  // the scripted user's and the disk's lines, as ds203-sim prints them
    const std::vector<DrawnText>& texts() const;
    const std::vector<uint32_t>& range_settings() const;  // every __Set kind 10 value, in order
    const std::vector<ds203::Cycles>& glitches() const;   // when each 1 ms press began
    size_t bounced_reads() const;  // key reads that saw the word of before a change
    ds203::Machine& machine() { return *machine_; }
    std::string stop_message() const;  // the machine's error or fault, for failure messages

    // Stack: the RAM from _ebss to _estack, and the bytes below _estack that the run touched
    // (the lowest word that no longer holds STACK_PAINT, scanning up from _ebss).
    uint32_t stack_region() const { return estack_ - ebss_; }
    std::optional<uint32_t> stack_used();

    class Filter;

private:
    std::string setup_error_;
    std::string disk_;
    bool own_disk_ = false;
    char* report_buffer_ = nullptr;
    size_t report_size_ = 0;
    std::FILE* report_ = nullptr;
    std::optional<ds203::ElfImage> image_;
    std::unique_ptr<Filter> filter_;
    std::unique_ptr<ds203::Machine> machine_;
    uint32_t ebss_ = 0, estack_ = 0;
};

// The files of a folder by name.
std::map<std::string, std::vector<uint8_t>> read_folder(const std::string& folder);

// Lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);

}  // namespace reliability
