// Native calls: the library functions of native_functions.h, found in the image by symbol name,
// run natively in place of the image's own code, each call advancing virtual time by its
// function's cost (native_costs.h). A self-check at load decides which do: each function runs on a
// few hundred arguments natively and as the image's own code (IsolatedCall); one that differs
// anywhere keeps its own code for the run, with a note.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "device.h"
#include "elf_image.h"
#include "interpreter.h"
#include "native_functions.h"

namespace ds203 {

class NativeCalls {
public:
    struct Entry {
        const NativeFunction* function = nullptr;
        uint32_t address = 0;  // the entry in the image, Thumb bit clear
        Cycles cost = 0;
        bool native = false;   // passed the self-check (and native calls are on)
        NativeTarget target;   // for the interpreter's chains, which call the function themselves
    };

    // Finds the table's functions in the image. With `enabled`, checks each and lets those that
    // pass run natively, adding a note for each that does not; without, none does (their entries
    // are still known, for measuring their costs). The check runs on `threads` threads (0: as many
    // as the host has, at most MAX_CHECK_THREADS); its verdicts and notes do not depend on them.
    // `meanwhile`, the caller's own work, runs on the calling thread while the others check, before
    // it joins them; it must not use the entries.
    void load(const ElfImage& image, bool enabled, std::vector<std::string>& notes, unsigned threads = 0,
              const std::function<void()>& meanwhile = {});
    static constexpr unsigned MAX_CHECK_THREADS = 8;

    // The entry's index for a function that starts at `address`, -1 for none; for one that runs
    // natively only with `native_only`.
    int at(uint32_t address, bool native_only = true) const;
    const std::vector<Entry>& entries() const { return entries_; }

    // The call of entry `index` on `s` at its entry (AAPCS: arguments in r0..r3, the return to
    // LR): true with the result in r0 (and r1), PC at the return and `cost` the cycles it takes;
    // false with nothing changed when the function declines the arguments or LR is no Thumb
    // return, and the image's code must run.
    bool call(int index, CoreState& s, Cycles& cost) {
        const NativeTarget& t = entries_[size_t(index)].target;
        if (!t.call(s)) return false;
        cost = t.cost;
        return true;
    }
    // The entry's function as a chain calls it (valid until the next load).
    const NativeTarget* target(int index) const { return index >= 0 ? &entries_[size_t(index)].target : nullptr; }
    uint64_t calls() const { return calls_; }

private:
    std::vector<Entry> entries_;  // by address
    uint64_t calls_ = 0;  // made natively, the chains' too
};

// The arguments of the self-check for a function of that form: special values (zeros, infinities,
// NaNs, subnormals, exact halves, huge and tiny angles, the ends of the integer ranges), each
// alone and paired with the others, and pseudo-random ones from `seed`, `count` in all. Each
// item is r0..r3.
std::vector<std::array<uint32_t, 4>> check_arguments(const NativeFunction& function, size_t count, uint64_t seed);

// Ordinary arguments: finite, of moderate magnitude (2^-20 to 2^21 for the reals).
std::vector<std::array<uint32_t, 4>> ordinary_arguments(const NativeFunction& function, size_t count, uint64_t seed);

// What the self-check found for one function: empty when the native call gives the image's bits
// (r0, and r1 for a 64-bit result) for every argument it does not decline, and when no such call
// of the image's code changes the image's data; else what differed first.
class IsolatedCall;
std::string check_native(const NativeFunction& function, uint32_t entry, IsolatedCall& image_code,
                         std::span<const std::array<uint32_t, 4>> arguments);

// The cost measurement of --measure-costs, with every instruction emulated: the instructions of
// each call of a native function's own code in thread mode (the tick handler's are not the
// function's), from its entry to its return, over the calls that would be made natively (those
// from outside any other native function's code).
class CostMeter {
public:
    explicit CostMeter(const NativeCalls& natives) : natives_(natives) {}
    // At every block start: `address` and the core's SP and LR there, the exception nesting, and
    // the thread-mode instructions so far (the block not yet charged).
    void at_block(uint32_t address, uint32_t sp, uint32_t lr, size_t depth, uint64_t thread_instructions);
    // Each function's calls and least, mean and most instructions a call, one line each after a
    // line with the command; for a function the run never called, the same over calls of
    // ordinary arguments (finite, moderate magnitudes) run alone in `image`.
    void write(std::FILE* out, const std::string& command, const ElfImage& image) const;

private:
    struct Frame {
        int entry;
        uint32_t return_address, sp;
        size_t depth;
        uint64_t start;
        bool outermost;
    };
    struct Tally {
        uint64_t calls = 0, total = 0, least = ~uint64_t(0), most = 0;
        void add(uint64_t n);
    };
    const NativeCalls& natives_;
    std::vector<Frame> frames_;
    std::vector<Tally> tallies_;
};

}  // namespace ds203
