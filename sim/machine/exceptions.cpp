// The exception entry and return, the tick and the hard fault.
#include "exceptions.h"

#include <algorithm>

namespace ds203 {
namespace {

// Models exception entry and return in software on a CoreState, with the frames in the machine's
// memory. The stack of active slots, innermost last, ties the steps together: entry pushes a slot,
// return pops it, and its depth decides which return value is valid. Ticks and faults both go
// through the same entry step and charge their cycles to the shared clock. A caller asks whether a
// tick is due before taking it.
constexpr Cycles EXCEPTION_ENTRY_CYCLES = 12, EXCEPTION_RETURN_CYCLES = 10;
constexpr uint32_t XPSR_FLAGS = 0xF8000000u, XPSR_IT_MASK = 0x0600FC00u;

}  // namespace

void Exceptions::reset() {
    active_.clear();
    scb_ = SystemControl{};
    ticks_ = 0;
    fault_.reset();
}

bool Exceptions::in_hard_fault() const {
    return std::find(active_.begin(), active_.end(), SLOT_HARD_FAULT) != active_.end();
}

// The frame is written before any register or the active stack changes, so a false return leaves
// `s` as it was. With SP 0x20001000 the eight words go to 0x20000FE0.
bool Exceptions::enter(CoreState& s, int slot, uint32_t return_pc, uint32_t stacked_xpsr, bool& thumb) {
    const uint32_t frame = s.r[13] - 32;
    // The stacked xPSR carries the number of the interrupted handler, or 0 for thread mode.
    const uint32_t ipsr = active_.empty() ? 0 : uint32_t(active_.back());
    const uint32_t words[8] = {s.r[0],  s.r[1],  s.r[2],    s.r[3],
                               s.r[12], s.r[14], return_pc, (stacked_xpsr & ~0x1FFu) | ipsr};
    if (!memory_.write(frame, words, sizeof words)) return false;
    const uint32_t vector = memory_.word(scb_.vtor + 4u * uint32_t(slot));
    s.r[13] = frame;
    // The return value tells thread mode (F9) from an interrupted handler (F1). leave() works out
    // the same value from the depth after the push, so the two must change together.
    s.r[14] = active_.empty() ? 0xFFFFFFF9u : 0xFFFFFFF1u;
    // The IT bits are dropped here, as the handler starts outside any IT block; they stay in the
    // frame for the return.
    s.set_xpsr(stacked_xpsr & XPSR_FLAGS);
    s.r[15] = vector & ~1u;
    thumb = vector & 1;
    active_.push_back(slot);
    clock_.now += EXCEPTION_ENTRY_CYCLES;
    return true;
}

bool Exceptions::leave(CoreState& s, bool& thumb, std::string& error) {
    // PC is held without bit 0, so it is set again to compare: 0xFFFFFFF8 becomes 0xFFFFFFF9.
    const uint32_t exc_return = s.r[15] | 1u;
    const uint32_t expected = active_.size() > 1 ? 0xFFFFFFF1u : 0xFFFFFFF9u;
    if (active_.empty() || exc_return != expected) {
        error = "the image branched to " + hex(exc_return) + (active_.empty() ? " outside any handler" : "") +
                ", which is not the exception return it was given (" + hex(expected) + ")";
        return false;
    }
    uint32_t words[8];
    if (!memory_.read(s.r[13], words, sizeof words)) {
        error = "the exception frame at " + hex(s.r[13]) + " lies outside RAM";
        return false;
    }
    for (size_t i = 0; i < 4; ++i) s.r[i] = words[i];
    s.r[12] = words[4];
    s.r[14] = words[5];
    // Bit 9 of the stacked xPSR marks a padding word above the frame: SP rises by 36 instead of
    // 32.
    s.r[13] += 32 + ((words[7] >> 9) & 1) * 4;
    s.set_xpsr(words[7] & (XPSR_FLAGS | XPSR_IT_MASK));
    s.r[15] = words[6] & ~1u;
    thumb = words[7] & XPSR_T;
    active_.pop_back();
    clock_.now += EXCEPTION_RETURN_CYCLES;
    return true;
}

// Ticks that fall before the vector table is installed are dropped: with a period of 100, now 250
// and next 100, next moves to 300. A tick that falls inside a handler stays due until the handler
// returns.
bool Exceptions::tick_due() {
    while (clock_.now >= clock_.next_tick && scb_.vtor == 0) clock_.next_tick += TICK_CYCLES;
    return clock_.now >= clock_.next_tick && active_.empty();
}

bool Exceptions::take_tick(CoreState& s, bool& thumb) {
    ++ticks_;
    // Counts from the scheduled time, not from now, so a late tick does not shift the following
    // ones; several overdue ticks are taken one after another.
    clock_.next_tick += TICK_CYCLES;
    return enter(s, SLOT_TIM3, s.r[15], s.xpsr(), thumb);
}

bool Exceptions::take_fault(CoreState& s, const std::string& what, uint32_t pc, uint32_t cfsr,
                            std::optional<uint32_t> address, bool thumb_state, bool& thumb, std::string& error) {
    if (in_hard_fault() || scb_.vtor == 0) {
        error = what + " at PC " + hex(pc) +
                (scb_.vtor == 0 ? ", before the image installed its vector table" : ", inside the hard-fault handler") +
                ": the core locks up";
        return false;
    }
    // Status bits accumulate over faults, and the record below takes the merged values.
    scb_.cfsr |= cfsr;
    scb_.hfsr |= HFSR_FORCED;
    if (address && (cfsr & CFSR_PRECISERR)) {
        scb_.bfar = *address;
        scb_.cfsr |= CFSR_BFARVALID;
    }
    fault_ = FaultRecord{what, pc, scb_.cfsr, scb_.hfsr, clock_.now};
    const uint32_t xpsr = thumb_state ? s.xpsr() : s.xpsr() & ~XPSR_T;
    // With the stack empty, enter() stacks handler number 0 and gives the thread-mode return
    // value, so a return from the hard fault does not resume an interrupted handler as one.
    active_.clear();  // the hard fault outranks whatever ran; the frame is pushed on the current stack
    if (!enter(s, SLOT_HARD_FAULT, pc, xpsr, thumb)) {
        error = what + " at PC " + hex(pc) + ", and the fault's frame below SP " + hex(s.r[13]) +
                " cannot be written: the core locks up";
        return false;
    }
    return true;
}

}  // namespace ds203
