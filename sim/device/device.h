// The model of the DS203 as the firmware sees it through the BIOS and the two peripheral blocks:
// screen, keys, signal output, circuit under test, input channels A and B and disk. It knows
// nothing of the emulated CPU, nor of the application or who works its keys; the machine
// (sim/machine) calls it with the virtual time of every access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ds203 {

// Virtual time in cycles of the 72 MHz core clock since power-up.
using Cycles = uint64_t;
constexpr Cycles CORE_HZ = 72'000'000;

// The emulated memory as the device reads and writes it (the output table, text, file buffers).
class GuestMemory {
public:
    virtual ~GuestMemory() = default;
    // False when any byte of the range is not mapped.
    virtual bool read(uint32_t address, void* out, size_t size) = 0;
    virtual bool write(uint32_t address, const void* data, size_t size) = 0;
};

// A key outside the menu's three, used to abort a sweep: its bit clears while it is held.
constexpr uint16_t KEY_ABORT_BIT = 0x0100;

// One text as __Display_Str drew it: the lower-left corner of its first cell, colour, mode (0 the
// colour on black, 1 black on the colour) and the moment it was drawn.
struct DrawnText {
    Cycles time = 0;
    uint16_t x = 0, y = 0, color = 0;
    uint8_t mode = 0;
    std::string text;
};

// Whoever works the instrument from outside the model (a scripted scenario, a person at a
// window): it sees every text as it is drawn and says which keys are held when the firmware reads
// the key-state word.
class PanelUser {
public:
    virtual ~PanelUser() = default;
    virtual void on_text(const DrawnText& text) = 0;
    // The key bits held at `now` (KEY_LEFT, KEY_RIGHT, KEY_CHOOSE, KEY_ABORT_BIT; 0 for none): the
    // firmware reads the idle word with these bits flipped.
    virtual uint16_t held_keys(Cycles now) = 0;
    // For fast-forwarding a loop that only polls the keys: the first time after `now` (a call of
    // held_keys at `now` made) at which held_keys, or anything else the user does at a BIOS call,
    // may differ from what it did at `now`; `now` itself when the user cannot tell.
    virtual Cycles next_key_change(Cycles now) const { return now; }
};

// Arguments of one BIOS call in AAPCS order: r0..r3, then the words on the caller's stack.
class CallArgs {
public:
    virtual ~CallArgs() = default;
    virtual uint32_t arg(int index) = 0;
};

// What a BIOS entry returned, what it cost, and whether the run must stop.
struct CallResult {
    uint32_t r0 = 0;
    Cycles cost = 0;          // modelled duration of the call, added to virtual time: the next
                              // access comes at least that much later (the device counts on it)
    std::string error;        // non-empty: stop the run with this message (exit 2-class error)
};

class Device {
public:
    virtual ~Device() = default;

    // A call of BIOS slot `slot` at time `now`; unknown slots return an error naming the slot.
    virtual CallResult bios_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now) = 0;

    // Peripheral registers other than the core's (TIM7 PSC, DMA2 channel 4 CCR and CNDTR).
    // Empty optional: no such register, the access is a bus fault.
    virtual std::optional<uint32_t> read_register(uint32_t address, unsigned size, Cycles now,
                                                  GuestMemory& memory) = 0;
    virtual bool write_register(uint32_t address, uint32_t value, unsigned size, Cycles now,
                                GuestMemory& memory) = 0;

    // For fast-forwarding a loop that only polls a register: the first time after `now` at which
    // a read of `address` may return something else than at `now` (never before now + 1).
    virtual Cycles next_register_change(uint32_t address, Cycles now, GuestMemory& memory) = 0;

    // For fast-forwarding a loop that polls a register until it reads a value that `leaves`
    // takes: the first time in (now, until] at which a read of `size` bytes at `address` returns
    // such a value, as the device goes on without other accesses; NEVER when none does by
    // `until`. Nothing when the device cannot tell ahead: the loop then goes from one change to
    // the next (next_register_change).
    virtual std::optional<Cycles> next_register_value(uint32_t address, unsigned size, Cycles now, Cycles until,
                                                      const std::function<bool(uint32_t)>& leaves,
                                                      GuestMemory& memory) {
        (void)address;
        (void)size;
        (void)now;
        (void)until;
        (void)leaves;
        (void)memory;
        return std::nullopt;
    }

    // For fast-forwarding a loop that only polls a BIOS reading: the first time after `now` at
    // which the call of `slot` with first argument `argument` may return something else than at
    // `now`; `now` itself when the device cannot tell (the loop then runs every pass).
    virtual Cycles next_reading_change(int slot, uint32_t argument, Cycles now) {
        (void)slot;
        (void)argument;
        return now;
    }
    // The machine skipped `times` more calls just like the last one, which would have returned the
    // same, the last of them at `last`: for the trace.
    virtual void repeat_last_call(uint64_t times, Cycles last) {
        (void)times;
        (void)last;
    }

    // The run's end: true once whoever drives the run (a scenario, a window) is done. The model of
    // the instrument itself never ends a run.
    virtual bool finished(Cycles now) const = 0;

    // The screen, 400 x 240 colour words, row 0 at the bottom.
    virtual const std::vector<uint16_t>& screen() const = 0;
};

// What joins the generator, the circuit under test and the inputs (ds203-sim's options of the
// same names). The generator drives the circuit's input node through `source_ohms`; the load, if
// any, is `load_ohms` with `load_farads` in parallel between that node and ground. The circuit
// under test is driven from the node, and channel B probes it (unless open), reading
// `b_mismatch_db` higher and `b_mismatch_seconds` later than the node is.
struct Wiring {
    double source_ohms = 0.0;             // --source-ohms
    std::optional<double> load_ohms;      // --load OHMS[:FARADS]; none: no load
    double load_farads = 0.0;
    bool channel_b_open = false;          // --channel-b open
    double b_mismatch_db = 0.0;           // --b-mismatch DB:SECONDS
    double b_mismatch_seconds = 0.0;
};

// What the command line hands to the device model (ds203-sim's options of the same names).
struct DeviceOptions {
    std::string dut = "lowpass:1000";            // --dut
    Wiring wiring;                               // --source-ohms, --load, --channel-b, --b-mismatch
    std::string disk_dir = "./ds203-disk";       // --disk
    double noise_counts = 0.3;                   // --noise, rms of the converter noise
    uint64_t seed = 1;                           // --seed
    std::string fail;                            // --fail, the disk faults
    std::FILE* trace = nullptr;                  // --trace: one line per BIOS call and register access
    std::FILE* report = nullptr;                 // what a user reads: the circuit, the files written
    PanelUser* user = nullptr;                   // sees the texts and holds the keys; none: no key is held
};

// Builds the device; on a bad circuit, wiring or fault description returns null and says in
// `error` what is wrong (the command line then exits with 2).
std::unique_ptr<Device> make_device(const DeviceOptions& options, std::string& error);

// Writes a screen of 400 x 240 colour words (row 0 at the bottom) as an RGB PNG, top row first,
// to a new file at `path` or to an open stream (which stays open; every write is checked).
bool write_png(const std::vector<uint16_t>& screen, const std::string& path, std::string& error);
bool write_png(const std::vector<uint16_t>& screen, std::FILE* out, std::string& error);

}  // namespace ds203
