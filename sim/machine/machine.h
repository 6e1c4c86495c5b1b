// The emulated Cortex-M3 of the simulated instrument: the image's flash and RAM, the BIOS jump
// table, the peripheral and System Control Block registers, the 1 ms tick and the fault entry, and
// virtual time. It runs the image against a Device, which models everything behind the BIOS and
// registers. A small facade over the machine's parts: memory.h (memory and MMIO), engine.h (the
// Unicorn binding), exceptions.h (exceptions and the tick), clock.h (the virtual clock and poll
// skipping), interpreter.h (the machine's own interpreter), native_calls.h (library functions run
// natively at a cost from a table), executor.h (which of them runs each block).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "elf_image.h"
#include "exceptions.h"
#include "memory.h"

namespace ds203 {

struct MachineOptions {
    bool fast_forward = true;   // skip the passes of loops that only poll, to the next event
    bool interpret = true;      // run code in the machine's own interpreter where it can (the same run, faster)
    // Run every instruction of the image emulated: no native calls (for checking the cost model).
    bool emulate_all = false;
    // Measure the native functions' costs on their emulated code (with emulate_all); write_costs().
    bool measure_costs = false;
    Cycles time_limit = 0;      // 0: none
    std::FILE* trace = nullptr; // the machine's own lines (faults, notes, the end of the run)
    bool profile = false;       // cycles per function of the image
};

enum class StopReason {
    Finished,    // the device's scripted user is done
    Halted,      // the hard-fault handler reached its endless loop
    Lockup,      // a fault the core cannot take (in the fault handler, or its frame unwritable)
    TimeLimit,
    Error,       // the run cannot go on: an unknown BIOS slot, a device error, a machine error
    Breakpoint,  // run_to's address, or a call's return
};

class Machine {
public:
    Machine(Device& device, MachineOptions options = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Loads the image's segments (flash 0x08000000.., RAM 0x20000000..) and resets the core:
    // SP from word 0 and PC from word 1 of the vector table at 0x08024000. Finds the library
    // functions that run natively and checks them (notes() tells of any that does not).
    bool load(const ElfImage& image, std::string& error);

    // Runs until the device is finished, the image halts after a fault, an error, or the limit.
    StopReason run();
    // Runs until a block starts at `address` (Thumb bit ignored); it has not yet run then. The
    // entry of a library function that runs natively is reached, its inside is not (emulate_all).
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
    // Instructions run by the core (the skipped passes of poll loops included); native calls run none.
    uint64_t instructions() const;
    // Of those, the instructions that the machine's interpreter ran; the calls made natively; the
    // times the engine took over again from the interpreter.
    uint64_t interpreted_instructions() const;
    uint64_t native_calls() const;
    uint64_t engine_resumes() const;
    uint64_t ticks() const;
    const std::string& error() const;
    const std::optional<FaultRecord>& fault() const;
    // What the load found worth telling: a library function that runs as the image's own code
    // because its native call differs from it.
    const std::vector<std::string>& notes() const;

    // Cycles per function, largest first: count, share, name.
    void write_profile(std::FILE* out) const;
    // With measure_costs: each native function's calls and instructions a call, measured.
    void write_costs(std::FILE* out, const std::string& command) const;

    static float bits_to_float(uint32_t bits);
    static uint32_t float_to_bits(float value);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

const char* describe(StopReason reason);

}  // namespace ds203
