// Poll skipping: the passes of a loop that only polls, skipped to the cycle.
#include "clock.h"

namespace ds203 {

void PollSkipper::register_read(uint32_t address) {
    if (polled_count_ >= 0 && polled_count_ < 4)
        polled_[polled_count_++] = address;
    else
        polled_count_ = -1;
}

uint64_t PollSkipper::skip_loop(bool repeated, Cycles n, bool tick_bounds, const thumb::PollTest* test) {
    if (!enabled_ || !repeated || polled_count_ < 0) return 0;
    auto passes_before = [&](Cycles event) { return event > clock_.now ? (event - clock_.now + n - 1) / n : 0; };
    // Pass i starts at now + i n and reads at its end; the pass that first reads at or after a
    // moment runs, the ones before it are skipped.
    auto skip_before = [&](Cycles event) {
        const Cycles p = passes_before(event);
        return p > 0 ? p - 1 : 0;
    };
    Cycles skip = passes_before(clock_.limit);
    if (tick_bounds) skip = std::min(skip, passes_before(clock_.next_tick));
    if (test && polled_count_ == 1) {
        // The reads of the passes up to the last one that may be skipped (none past the end of time).
        const Cycles room = (~Cycles(0) - clock_.now) / n;
        const Cycles reads_until = skip + 1 >= room ? ~Cycles(0) : clock_.now + (skip + 1) * n;
        const std::optional<Cycles> leave = device_.next_register_value(
            polled_[0], test->size, clock_.now, reads_until, [test](uint32_t v) { return test->leaves(v); }, memory_);
        // Each pass loads the register anew: the pass before the tick or the limit runs, so that
        // the handler or the end sees what the last pass read.
        if (leave) {
            const Cycles to_leave = skip_before(*leave);
            return charge_skip(to_leave < skip ? to_leave : skip > 0 ? skip - 1 : 0, n);
        }
    }
    for (int i = 0; i < polled_count_; ++i)
        skip = std::min(skip, skip_before(device_.next_register_change(polled_[i], clock_.now, memory_)));
    return charge_skip(skip, n);
}

uint64_t PollSkipper::charge_skip(Cycles skip, Cycles n) {
    clock_.now += skip * n;
    clock_.instructions += skip * n;
    skipped_passes_ += skip;
    return skip * n;
}

uint64_t PollSkipper::skip_bios_repeats(uint32_t pc, int slot, const CoreState& before, Cycles at, Cycles cost,
                                        const CoreState& after, uint64_t stores, bool stop_address_set) {
    const bool repeats = enabled_ && bios_.valid && bios_.pc == pc && bios_.result == after.r[0] &&
                         bios_.stores == stores && bios_.cost == cost && !stop_address_set && bios_.before == before;
    uint64_t skipped = 0;
    if (repeats && at > bios_.time) {
        const Cycles period = at - bios_.time;
        const Cycles horizon = clock_.horizon();
        const Cycles change = device_.next_reading_change(slot, before.r[0], at);
        // Pass j calls at at + j * period and must see the same reading; every block start up to
        // the pass after the last skipped one stays below the horizon.
        Cycles passes = 0;
        if (change > at && horizon > at + period) {
            passes = (horizon - at - 1) / period;
            passes = passes > 0 ? passes - 1 : 0;
            if (change != ~Cycles(0)) passes = std::min(passes, (change - at - 1) / period);
        }
        if (passes > 0) {
            const uint64_t instructions = period - cost;
            clock_.now += passes * period;
            skipped = passes * instructions;  // counted by the chain that called
            skipped_bios_instructions_ += skipped;
            skipped_passes_ += passes;
            device_.repeat_last_call(passes, at + passes * period);
            at += passes * period;
        }
    }
    bios_.valid = true;
    bios_.pc = pc;
    bios_.before = before;
    bios_.time = at;
    bios_.cost = cost;
    bios_.result = after.r[0];
    bios_.stores = stores;
    return skipped;
}

}  // namespace ds203
