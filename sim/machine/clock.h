// The virtual clock and poll skipping. Time is counted in cycles of the 72 MHz core: one cycle per
// instruction, charged per block at its start (so every BIOS call and register access sees the
// time at the end of its block), plus each BIOS call's modelled duration, each native call's cost
// and the exceptions' entries and returns. A loop that only polls (a register, or a BIOS reading)
// is skipped up to the next moment that can change what it reads, as if every pass had run.
#pragma once

#include <algorithm>
#include <cstdint>

#include "device.h"
#include "interpreter.h"
#include "thumb.h"

namespace ds203 {

constexpr Cycles TICK_CYCLES = CORE_HZ / 1000;

struct VirtualClock {
    Cycles now = 0;
    uint64_t instructions = 0;          // run by the core, the skipped passes of poll loops included
    uint64_t handler_instructions = 0;  // of them, inside exception handlers (kept where the cost meter runs: no chains)
    Cycles next_tick = TICK_CYCLES;
    Cycles limit = ~Cycles(0);  // the time limit

    // The first moment at which a block start must look at the tick or the limit.
    Cycles horizon() const { return std::min(next_tick, limit); }
};

class PollSkipper {
public:
    PollSkipper(Device& device, VirtualClock& clock, GuestMemory& memory, bool enabled)
        : device_(device), clock_(clock), memory_(memory), enabled_(enabled) {}

    // A loop block on the engine (thumb::is_poll_loop): the registers each pass reads, from the
    // block's start on; a write anywhere spoils the pass.
    void block_started() { polled_count_ = 0; }
    void register_read(uint32_t address);
    void write_seen() { polled_count_ = -1; }
    // The passes of the loop of `instructions` a pass to skip at its start, when the pass before
    // was one of the same loop (`repeated`) and read only registers: those before the next tick
    // (when `tick_bounds`), the limit and the first change of a register read. With the loop's
    // `test` (thumb::poll_test) and one register read a pass, the passes skipped are all those
    // before the first that leaves the loop, when the device can tell when that is: the same
    // passes as change by change, since every pass between reads a value that keeps the loop
    // going. Charged to the clock.
    uint64_t skip_loop(bool repeated, Cycles instructions, bool tick_bounds, const thumb::PollTest* test = nullptr);

    // A BIOS call in an interpreter chain, at the slot's address `pc` at time `at`, that took
    // `cost`, from `before` to `after`: when it repeats the call before it in the chain exactly
    // (same state, no store in between as `stores` counts them, same result and cost), the code
    // between is a loop that only polls, and its passes up to the next tick, the limit or the
    // reading's next change are skipped. Returns their instructions.
    uint64_t skip_bios_repeats(uint32_t pc, int slot, const CoreState& before, Cycles at, Cycles cost,
                               const CoreState& after, uint64_t stores, bool stop_address_set);
    // Forgets the BIOS call before (a chain begins).
    void forget_bios_call() { bios_.valid = false; }

    uint64_t skipped_passes() const { return skipped_passes_; }
    uint64_t skipped_bios_instructions() const { return skipped_bios_instructions_; }

private:
    uint64_t charge_skip(Cycles passes, Cycles instructions);

    Device& device_;
    VirtualClock& clock_;
    GuestMemory& memory_;
    bool enabled_;
    uint32_t polled_[4] = {};
    int polled_count_ = 0;  // -1: too many, or a write happened
    struct BiosCall {
        bool valid = false;
        uint32_t pc = 0;
        CoreState before;
        Cycles time = 0, cost = 0;
        uint32_t result = 0;
        uint64_t stores = 0;
    };
    BiosCall bios_;
    uint64_t skipped_passes_ = 0, skipped_bios_instructions_ = 0;
};

}  // namespace ds203
