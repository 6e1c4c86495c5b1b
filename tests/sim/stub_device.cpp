// The machine tests' stub device.
#include "stub_device.h"

namespace ds203::test {
namespace {
// Answers the simulated machine's BIOS calls from fixed rules and logs them for the tests to
// inspect. The transfer counter is not ticked: a write to the control register stores the start
// time, and cndtr() computes the count for whatever time it is given. Register reads and both
// look-ahead methods derive from that same start time, so a change to the formula must be made in
// all of them.
constexpr uint32_t TIM7_PSC = 0x40001428, DMA2_CH4_CCR = 0x40020444, DMA2_CH4_CNDTR = 0x40020448;
constexpr int SLOT_SET = 19, SLOT_GET = 21, SLOT_DISPLAY_STR = 18;
}  // namespace

CallResult StubDevice::bios_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now) {
    BiosCall call{slot, {args.arg(0), args.arg(1), args.arg(2), args.arg(3), args.arg(4)}, now, ""};
    CallResult result;
    result.cost = 72;
    if (slot == SLOT_DISPLAY_STR) {
        char c;
        // Stops at a failed read, a zero byte or 200 characters, so an unterminated string still
        // ends.
        for (uint32_t p = call.args[4]; memory.read(p, &c, 1) && c && call.text.size() < 200; ++p) call.text += c;
        texts.push_back(call.text);
    } else if (slot == SLOT_SET && call.args[0] == KIND_MARK) {
        marks.push_back({call.args[1], now});
    } else if (slot == SLOT_SET && call.args[0] == KIND_FINISH) {
        done = true;
    } else if (slot == SLOT_GET && call.args[0] == KIND_CASE) {
        result.r0 = test_case;
    } else if (slot == SLOT_GET && call.args[0] == 4) {
        result.r0 = 0xFF48;
    }
    // Logged last so that the entry includes the text gathered above.
    calls.push_back(call);
    return result;
}

uint32_t StubDevice::cndtr(Cycles now) const {
    if (!(ccr_ & 1)) return entries;
    const Cycles entry = (now - started_) / cycles_per_entry;
    // With 100 entries of 720 cycles, 1500 cycles after the start reads 98; at 72000 it wraps to
    // 100, so 0 never appears.
    return entries - uint32_t(entry % entries);
}

std::optional<uint32_t> StubDevice::read_register(uint32_t address, unsigned size, Cycles now, GuestMemory&) {
    if (size != 4) return std::nullopt;
    // Logged before the address is matched, so 4-byte reads that get no answer appear too.
    register_reads.emplace_back(address, now);
    if (address == DMA2_CH4_CNDTR) return cndtr(now);
    if (address == DMA2_CH4_CCR) return ccr_;
    if (address == TIM7_PSC) return psc_;
    return std::nullopt;
}

bool StubDevice::write_register(uint32_t address, uint32_t value, unsigned size, Cycles now, GuestMemory&) {
    if (size != 4) return false;
    if (address == DMA2_CH4_CCR) {
        // Only a 0 to 1 change of bit 0 restarts the count; rewriting a set bit keeps its phase.
        if ((value & 1) && !(ccr_ & 1)) started_ = now;
        ccr_ = value;
        return true;
    }
    if (address == TIM7_PSC) {
        psc_ = value;
        return true;
    }
    return false;
}

Cycles StubDevice::next_register_change(uint32_t address, Cycles now, GuestMemory&) {
    if (address != DMA2_CH4_CNDTR || !(ccr_ & 1)) return ~Cycles(0);
    const Cycles entry = (now - started_) / cycles_per_entry;
    // Strictly after now: exactly on a step, the following one is returned.
    return started_ + (entry + 1) * cycles_per_entry;
}

std::optional<Cycles> StubDevice::next_register_value(uint32_t address, unsigned size, Cycles now, Cycles until,
                                                     const std::function<bool(uint32_t)>& leaves, GuestMemory&) {
    if (!tells_values || address != DMA2_CH4_CNDTR || size != 4) return std::nullopt;
    if (leaves(cndtr(now))) return now + 1;
    if (!(ccr_ & 1)) return ~Cycles(0);
    // The count is constant between steps, so testing each step up to and including `until` is
    // enough.
    for (Cycles t = started_ + ((now - started_) / cycles_per_entry + 1) * cycles_per_entry; t <= until;
         t += cycles_per_entry)
        if (leaves(cndtr(t))) return t;
    return ~Cycles(0);
}

std::string StubDevice::all_text() const {
    std::string all;
    for (const std::string& t : texts) all += t + "\n";
    return all;
}

}  // namespace ds203::test
