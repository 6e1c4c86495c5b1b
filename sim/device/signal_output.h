// The signal output: timer 7 and DMA2 channel 4 playing the firmware's table of 12-bit codes
// from guest RAM into the converter, entry after entry, and the channel's transfer counter.
//
// Timing model. Entries go out every (PSC + 1)(timer value + 1) cycles, the timer value being the
// __Set kind-13 value (71 at power-up). When CCR bit 0 goes from 0 to 1 the channel loads the
// table address and entry count last given by kinds 14 and 15 and entry 0 goes out at that very
// cycle; entry j then goes out at the j-th boundary after it, wrapping to entry 0 after the last.
// A new PSC or kind-13 value applies from the next entry boundary on: the entry being output
// keeps the duration it started with (the timer's reload is buffered). While entry j of a pass is
// output CNDTR reads count - j; so it reads 1 during the last entry and goes back to count at the
// moment entry 0 of the next pass goes out. While the channel is off the output holds the last
// code and CNDTR keeps its value (a kind-15 setting replaces it). An entry that cannot be read
// (unmapped address) stops the channel, as a DMA transfer error does.
//
// The model sees guest memory only when the firmware calls the BIOS or touches a register (at
// least at every 1 ms tick): the entries played since the previous such moment are read as the
// table stands at the later one, so a refill while the table plays shows to within that step.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "device.h"

namespace ds203 {

constexpr uint32_t TIM7_PSC_ADDRESS = 0x40001428;
constexpr uint32_t DMA2_CH4_CCR_ADDRESS = 0x40020444;
constexpr uint32_t DMA2_CH4_CNDTR_ADDRESS = 0x40020448;
constexpr Cycles NEVER = std::numeric_limits<Cycles>::max();

// The converter's code for 0 V and the volts of one code step: a full-scale sine (0..4094) is
// 0.93 V rms.
constexpr uint16_t OUTPUT_ZERO_CODE = 2047;
double output_volts(uint16_t code);
// output_volts of every 12-bit code, for the places that want it at every change of the output.
extern const std::array<double, 4096> OUTPUT_VOLTS;

// The output changes to `code` at cycle `start`.
struct CodeChange {
    Cycles start;
    uint16_t code;
};

class SignalOutput {
public:
    using Emit = std::function<void(Cycles start, uint16_t code)>;

    // Plays every entry due up to and including `now`, reading each from guest memory, and
    // reports every change of the held code. `now` never goes back.
    void advance(Cycles now, GuestMemory& memory, const Emit& emit) { advance_with(now, memory, emit); }
    // The same with any callable, inlined where the caller takes a change per output entry.
    template <class F>
    void advance_with(Cycles now, GuestMemory& memory, F&& emit) {
        if (!play(state_, now, memory, emit, chunk_)) {
            // A transfer error: the channel stops where it is, the output holds its code.
            transfer_error_ = true;
            cndtr_ = cndtr();
            ccr_ &= ~1u;
            state_.playing = false;
            state_.next = NEVER;
        }
    }
    // The changes that would follow after the last advance up to `until`, if nothing is written
    // meanwhile (the table is read as it is now). Does not change the output's state.
    void predict(Cycles until, GuestMemory& memory, std::vector<CodeChange>& out) const;

    // For a loop that waits for the counter: the first time in (now, until] at which cndtr(), as
    // a read keeps it (`mask`), gives a value that `leaves` takes, as the output plays on from its
    // state at `now` (advanced to it) with nothing written; NEVER when none does by `until`;
    // nothing when an entry of the table cannot be read (the channel would stop there).
    std::optional<Cycles> next_cndtr(Cycles now, Cycles until, uint32_t mask, GuestMemory& memory,
                                     const std::function<bool(uint32_t)>& leaves) const;

    // Register and setting writes at `now` (the output must be advanced to `now` first).
    void write_psc(uint32_t value);
    void write_ccr(uint32_t value, Cycles now, GuestMemory& memory, const Emit& emit);
    void write_cndtr(uint32_t value);
    void set_timer(uint32_t value);       // kind 13
    void set_table(uint32_t address);     // kind 14
    void set_count(uint32_t count);       // kind 15

    uint32_t psc() const { return psc_; }
    uint32_t ccr() const { return ccr_; }
    uint32_t cndtr() const;
    // The first entry boundary after the last advance, NEVER when the channel plays nothing.
    Cycles next_boundary() const { return state_.playing ? state_.next : NEVER; }
    uint16_t code() const { return state_.code; }
    bool transfer_error() const { return transfer_error_; }
    Cycles period() const { return Cycles(psc_ + 1) * (timer_ + 1); }

private:
    struct State {
        bool playing = false;      // enabled with at least one entry
        uint16_t code = OUTPUT_ZERO_CODE;
        uint32_t address = 0;
        uint32_t count = 0;
        uint64_t entry = 0;        // index within the pass of the entry being output
        Cycles next = NEVER;       // when the next entry goes out
        Cycles period = 72;        // duration of the entries after `next`
    };
    using Chunk = std::array<uint16_t, 4096>;
    // Plays the entries of `state` due up to `until`, reporting each change to `emit`; false
    // when one could not be read. `chunk` is scratch for the entries read at once.
    // The firmware touches the device every few dozen cycles, so that mostly an entry or two are
    // due: those are counted without a division.
    template <class F>
    static bool play(State& s, Cycles until, GuestMemory& memory, F&& emit, Chunk& chunk) {
        if (!s.playing || s.next > until) return true;
        while (s.next <= until) {
            const Cycles ahead = until - s.next;
            const uint64_t due = ahead < s.period ? 1 : ahead < 2 * s.period ? 2 : ahead / s.period + 1;
            const uint32_t first = s.entry + 1 < s.count ? uint32_t(s.entry + 1) : 0;  // entry < count
            const uint32_t n = uint32_t(std::min<uint64_t>({due, s.count - first, chunk.size()}));
            if (!memory.read(s.address + 2 * first, chunk.data(), 2 * n)) return false;
            // The state in locals while the entries go out (emit does not look at the output).
            uint16_t held = s.code;
            Cycles next = s.next;
            const Cycles period = s.period;
            for (uint32_t i = 0; i < n; ++i) {
                const uint16_t code = chunk[i] & 0x0FFF;  // the converter takes 12 bits
                if (code != held) emit(next, code);
                held = code;
                next += period;
            }
            s.code = held;
            s.entry = first + n - 1;
            s.next = next;
        }
        return true;
    }

    State state_;
    uint32_t psc_ = 0;
    uint32_t timer_ = 71;
    uint32_t ccr_ = 0;
    uint32_t table_ = 0;
    uint32_t count_ = 0;
    uint32_t cndtr_ = 0;   // the register while the channel is off
    bool transfer_error_ = false;
    mutable Chunk chunk_;
};

}  // namespace ds203
