// The emulated Cortex-M3 of the simulated instrument: the image's flash and RAM, the BIOS jump table,
// the peripheral and System Control Block registers, the 1 ms tick and the fault entry, and virtual
// time. It runs the image against a Device, which models everything behind the BIOS and registers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "elf_image.h"

namespace ds203 {

// Memory of the instrument as the image sees it.
constexpr uint32_t FLASH_BASE = 0x08000000, FLASH_SIZE = 0x80000;
constexpr uint32_t RAM_BASE = 0x20000000, RAM_SIZE = 0x10000;
constexpr uint32_t APP_VECTORS = 0x08024000;
constexpr uint32_t BIOS_TABLE = 0x08004200, BIOS_SLOTS = 64;
// RAM below the image's own (0x20003000) that the image never touches: scratch for calls.
constexpr uint32_t SCRATCH_BASE = 0x20000000, SCRATCH_SIZE = 0x3000;
constexpr Cycles TICK_CYCLES = CORE_HZ / 1000;

// Exception slots of the vector table that the machine raises.
constexpr int SLOT_HARD_FAULT = 3;
constexpr int SLOT_TIM3 = 45;

struct MachineOptions {
    bool fast_forward = true;   // skip the passes of loops that only poll, to the next event
    bool native_float = false;  // run the soft-float helpers natively (see soft_float.h): not cycle-exact
    bool interpret = true;      // run code in the machine's own interpreter where it can (same results, faster)
    Cycles time_limit = 0;      // 0: none
    std::FILE* trace = nullptr; // the machine's own lines (faults, the end of the run)
    bool profile = false;       // count instructions per function of the image
};

enum class StopReason {
    Finished,    // the device's scripted user is done
    Halted,      // the hard-fault handler reached its endless loop
    Lockup,      // a fault the core cannot take (in the fault handler, or its frame unwritable)
    TimeLimit,
    Error,       // the run cannot go on: an unknown BIOS slot, a device error, a machine error
    Breakpoint,  // run_to's address, or a call's return
};

// The fault that the hard-fault handler was entered for.
struct FaultRecord {
    std::string what;  // what the core did wrong, for a person
    uint32_t pc = 0;   // stacked return address
    uint32_t cfsr = 0, hfsr = 0;
    Cycles time = 0;
};

class Machine {
public:
    Machine(Device& device, MachineOptions options = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Loads the image's segments (flash 0x08000000.., RAM 0x20000000..) and resets the core:
    // SP from word 0 and PC from word 1 of the vector table at 0x08024000.
    bool load(const ElfImage& image, std::string& error);

    // Runs until the device is finished, the image halts after a fault, an error, or the limit.
    StopReason run();
    // Runs until a block starts at `address` (Thumb bit ignored); it has not yet run then.
    StopReason run_to(uint32_t address);
    // Runs to the start of the function of that name; false with `error` when it cannot.
    bool run_to_symbol(const std::string& name, std::string& error);

    // Calls a function of the image (by symbol or address) with AAPCS arguments (r0..r3, then the
    // stack) and returns its r0; nothing, with `error`, when the call does not return normally.
    // The tick keeps running during the call; the core's registers are as before afterwards.
    std::optional<uint32_t> call(const std::string& name, const std::vector<uint32_t>& args,
                                 std::string& error);
    std::optional<uint32_t> call(uint32_t address, const std::vector<uint32_t>& args,
                                 std::string& error);

    // Scratch RAM below the image's data, handed out upward; the data are copied there.
    uint32_t place(const void* data, size_t size);
    void reset_scratch();

    GuestMemory& memory();
    uint32_t read_word(uint32_t address);
    uint32_t register_value(int unicorn_register);
    const ElfImage* image() const;
    std::optional<uint32_t> symbol_address(const std::string& name) const;

    Cycles now() const;
    uint64_t instructions() const;
    // Of those, the instructions that the machine's interpreter ran (the helper models' included),
    // the calls that a helper model stood in for, and the times the engine took over again.
    uint64_t interpreted_instructions() const;
    uint64_t modelled_calls() const;
    uint64_t engine_resumes() const;
    uint64_t ticks() const;
    const std::string& error() const;
    const std::optional<FaultRecord>& fault() const;

    // Instructions per function, largest first: count, share, name.
    void write_profile(std::FILE* out) const;

    static float bits_to_float(uint32_t bits);
    static uint32_t float_to_bits(float value);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

const char* describe(StopReason reason);

}  // namespace ds203
