// The signal output's timing, counter and table reads.
#include "signal_output.h"

#include <algorithm>
#include <cmath>

namespace ds203 {

double output_volts(uint16_t code) {
    return (double(code) - OUTPUT_ZERO_CODE) * (0.93 * std::sqrt(2.0) / 2047.0);
}

template <class F>
bool SignalOutput::play(State& s, Cycles until, GuestMemory& memory, F&& emit, std::vector<uint16_t>& chunk) {
    if (!s.playing || s.next > until) return true;
    while (s.next <= until) {
        const uint64_t due = (until - s.next) / s.period + 1;
        const uint32_t first = uint32_t((s.entry + 1) % s.count);
        const uint32_t n = uint32_t(std::min<uint64_t>({due, s.count - first, 4096}));
        chunk.resize(n);
        if (!memory.read(s.address + 2 * first, chunk.data(), 2 * n)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t code = chunk[i] & 0x0FFF;  // the converter takes 12 bits
            if (code != s.code) emit(s.next, code);
            s.code = code;
            s.entry = first + i;
            s.next += s.period;
        }
    }
    return true;
}

void SignalOutput::advance(Cycles now, GuestMemory& memory, const Emit& emit) { advance_with(now, memory, emit); }

void SignalOutput::advance(Cycles now, GuestMemory& memory, std::vector<CodeChange>& changes) {
    advance_with(now, memory, [&changes](Cycles start, uint16_t code) { changes.push_back({start, code}); });
}

template <class F>
void SignalOutput::advance_with(Cycles now, GuestMemory& memory, F&& emit) {
    if (!play(state_, now, memory, emit, chunk_)) {
        // A transfer error: the channel stops where it is, the output holds its code.
        transfer_error_ = true;
        cndtr_ = cndtr();
        ccr_ &= ~1u;
        state_.playing = false;
        state_.next = NEVER;
    }
}

void SignalOutput::predict(Cycles until, GuestMemory& memory, std::vector<CodeChange>& out) const {
    State copy = state_;
    play(copy, until, memory, [&](Cycles start, uint16_t code) { out.push_back({start, code}); }, chunk_);
}

void SignalOutput::write_psc(uint32_t value) {
    psc_ = value & 0xFFFF;
    state_.period = period();
}

void SignalOutput::set_timer(uint32_t value) {
    timer_ = value & 0xFFFF;
    state_.period = period();
}

void SignalOutput::set_table(uint32_t address) { table_ = address; }

void SignalOutput::set_count(uint32_t count) {
    count_ = count & 0xFFFF;
    if (!(ccr_ & 1u)) cndtr_ = count_;
}

void SignalOutput::write_cndtr(uint32_t value) {
    // The counter is writable only while the channel is off, as on the chip.
    if (!(ccr_ & 1u)) count_ = cndtr_ = value & 0xFFFF;
}

void SignalOutput::write_ccr(uint32_t value, Cycles now, GuestMemory& memory, const Emit& emit) {
    const bool was_on = ccr_ & 1u;
    const bool on = value & 1u;
    if (was_on && !on) cndtr_ = cndtr();
    ccr_ = value & 0x7FFF;
    if (was_on && !on) {
        state_.playing = false;
        state_.next = NEVER;
    } else if (!was_on && on) {
        transfer_error_ = false;
        state_.address = table_;
        state_.count = count_;
        state_.period = period();
        state_.playing = count_ > 0;
        if (!state_.playing) {
            cndtr_ = 0;
            return;
        }
        uint16_t first = 0;
        if (!memory.read(table_, &first, 2)) {
            transfer_error_ = true;
            ccr_ &= ~1u;
            state_.playing = false;
            state_.next = NEVER;
            cndtr_ = count_;
            return;
        }
        first &= 0x0FFF;
        if (first != state_.code) emit(now, first);
        state_.code = first;
        state_.entry = 0;
        state_.next = now + state_.period;
    }
}

uint32_t SignalOutput::cndtr() const {
    if (!(ccr_ & 1u)) return cndtr_;
    if (!state_.playing) return 0;
    return uint32_t(state_.count - state_.entry);
}

Cycles SignalOutput::next_boundary() const { return state_.playing ? state_.next : NEVER; }

}  // namespace ds203
