// The signal output's timing, counter and table reads.
#include "signal_output.h"

#include <algorithm>
#include <cmath>

namespace ds203 {

double output_volts(uint16_t code) {
    return (double(code) - OUTPUT_ZERO_CODE) * (0.93 * std::sqrt(2.0) / 2047.0);
}

const std::array<double, 4096> OUTPUT_VOLTS = [] {
    std::array<double, 4096> v{};
    for (size_t c = 0; c < v.size(); ++c) v[c] = output_volts(uint16_t(c));
    return v;
}();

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

std::optional<Cycles> SignalOutput::next_cndtr(Cycles now, Cycles until, uint32_t mask, GuestMemory& memory,
                                               const std::function<bool(uint32_t)>& leaves) const {
    if (leaves(cndtr() & mask)) return now + 1;
    if (!(ccr_ & 1u) || !state_.playing) return NEVER;  // the counter holds
    // Every entry readable: no transfer error stops the channel on the way.
    for (uint32_t first = 0; first < state_.count; first += uint32_t(chunk_.size())) {
        const uint32_t n = std::min(state_.count - first, uint32_t(chunk_.size()));
        if (!memory.read(state_.address + 2 * first, chunk_.data(), 2 * n)) return std::nullopt;
    }
    // Entry j goes out at the j-th boundary from state_.next on, and the counter then reads
    // count - j; after a whole pass of the table the values repeat.
    uint64_t entry = state_.entry;
    Cycles at = state_.next;
    for (uint32_t k = 0; k < state_.count && at <= until; ++k, at += state_.period) {
        entry = entry + 1 < state_.count ? entry + 1 : 0;
        if (leaves(uint32_t(state_.count - entry) & mask)) return at;
    }
    return NEVER;
}

uint32_t SignalOutput::cndtr() const {
    if (!(ccr_ & 1u)) return cndtr_;
    if (!state_.playing) return 0;
    return uint32_t(state_.count - state_.entry);
}

}  // namespace ds203
