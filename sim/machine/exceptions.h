// Exceptions and the tick: the one exception entry and the one return of the machine, on the core's
// state as the engine's registers or the interpreter hold it, the exceptions being handled, the
// hard fault and its status registers, and the 1 ms tick (TIM3's interrupt).
//
// As on the r1p1 core of the STM32F10x, where the stack-alignment bit resets to 0, a frame of r0-r3,
// r12, LR, the return address and xPSR is stacked 4-byte aligned; the handler is entered with LR
// 0xFFFFFFF9 (0xFFFFFFF1 when nested), and a branch there is the return. Entry costs 12 cycles,
// the return 10.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "interpreter.h"
#include "memory.h"

namespace ds203 {

// Exception slots of the vector table that the machine raises.
constexpr int SLOT_HARD_FAULT = 3;
constexpr int SLOT_TIM3 = 45;
// Branch targets at and above this are exception returns.
constexpr uint32_t EXC_RETURN_MIN = 0xFFFFFFF0;

constexpr uint32_t XPSR_T = 1u << 24;

// Fault status bits.
constexpr uint32_t CFSR_IBUSERR = 1u << 8, CFSR_PRECISERR = 1u << 9, CFSR_IMPRECISERR = 1u << 10;
constexpr uint32_t CFSR_BFARVALID = 1u << 15, CFSR_UNDEFINSTR = 1u << 16, CFSR_INVSTATE = 1u << 17;
constexpr uint32_t CFSR_NOCP = 1u << 19, CFSR_UNALIGNED = 1u << 24;
constexpr uint32_t HFSR_FORCED = 1u << 30;

// The fault that the hard-fault handler was entered for.
struct FaultRecord {
    std::string what;  // what the core did wrong, for a person
    uint32_t pc = 0;   // stacked return address
    uint32_t cfsr = 0, hfsr = 0;
    Cycles time = 0;
};

class Exceptions {
public:
    Exceptions(VirtualClock& clock, Memory& memory) : clock_(clock), memory_(memory) {}

    void reset();
    bool active() const { return !active_.empty(); }
    size_t depth() const { return active_.size(); }
    bool in_hard_fault() const;

    // Enters the handler of `slot`: the frame of `s` with `return_pc` and `stacked_xpsr` below
    // its SP, then SP on the frame, LR the exception return, PC the handler's address, its Thumb
    // bit in `thumb` (an even address faults in ARM state). False with nothing changed when the
    // frame cannot be written.
    bool enter(CoreState& s, int slot, uint32_t return_pc, uint32_t stacked_xpsr, bool& thumb);

    // The return that s.r[15] branches to: the frame unstacked into `s`, the Thumb bit of its
    // xPSR in `thumb`. False, with `error` and nothing changed, when it is not the return the
    // handler was given or the frame lies outside RAM.
    bool leave(CoreState& s, bool& thumb, std::string& error);

    // True when the tick is due at a block start: its time has come and no handler runs (a tick
    // during a handler waits for its return). Until the image installs its vector table the
    // BIOS's own handler takes the ticks, which pass unseen.
    bool tick_due();
    // Takes the tick at the block start s.r[15]: enter() for TIM3.
    bool take_tick(CoreState& s, bool& thumb);
    uint64_t ticks() const { return ticks_; }

    // Enters the hard-fault handler for a fault at `pc` on `s` (stacked xPSR with the Thumb bit of
    // `thumb_state`). False, with `error`, when the core locks up instead: a fault in the handler
    // or before the vector table, or a frame that cannot be written.
    bool take_fault(CoreState& s, const std::string& what, uint32_t pc, uint32_t cfsr, std::optional<uint32_t> address,
                    bool thumb_state, bool& thumb, std::string& error);
    const std::optional<FaultRecord>& fault() const { return fault_; }

    SystemControl& scb() { return scb_; }

private:
    VirtualClock& clock_;
    Memory& memory_;
    SystemControl scb_;
    std::vector<int> active_;  // innermost last
    uint64_t ticks_ = 0;
    std::optional<FaultRecord> fault_;
};

}  // namespace ds203
