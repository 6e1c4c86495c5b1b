// Native calls: the functions found in the image, their self-check, their costs and the calls.
#include "native_calls.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "isolated_call.h"
#include "memory.h"
#include "native_costs.h"

namespace ds203 {
namespace {

// Decides which library functions of the image may be replaced by host code, and measures what
// their own code costs. Loading finds each known function by its symbol, runs its native version
// and the image's code on the same register words, and lets it run natively only if no difference
// shows. The arguments mix fixed edge cases with seeded random values. Afterwards the entries are
// sorted by address for at(), which the cost meter uses to notice calls while the image's own code
// runs. Entry indices hold until the next load.
constexpr size_t CHECK_ARGUMENTS = 300;
constexpr uint64_t CHECK_SEED = 20261230;
// The self-check's arguments are run in slices of this many, the slices shared among threads.
constexpr size_t CHECK_SLICE = 32;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// Special values of each kind, as 64-bit patterns (the low word for a 32-bit kind); for a
// `conversion` to or from an integer, the floats at the ends of the integer ranges too.
const std::vector<uint64_t>& specials(Value kind, bool conversion) {
    // The patterns are kept as integers, since passing a signalling NaN through a floating-point
    // variable may turn it into a quiet one.
    static const std::vector<uint64_t> floats = {
        0x00000000, 0x80000000, 0x7F800000, 0xFF800000,          // zeros, infinities
        0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FA12345, 0xFFFFFFFF,  // quiet and signalling NaNs
        0x00000001, 0x80000001, 0x00000002, 0x007FFFFF, 0x00400000, 0x807FFFFF,  // subnormals
        0x00800000, 0x80800000, 0x00800001, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F000000,  // normal limits
        bits(1.0f), bits(-1.0f), bits(0.5f), bits(-0.5f), bits(1.5f), bits(2.5f), bits(-2.5f), bits(3.5f),
        bits(2.0f), bits(10.0f), bits(100.0f), bits(0.1f), bits(1e-3f), bits(0.75f), bits(1.0f + 0x1p-23f),
        bits(1.0f - 0x1p-24f), bits(0x1p-24f), bits(0x1p-25f), bits(3.0f * 0x1p-25f),  // halfway sums with 1
        0x3FC90FDB, 0x40490FDB, 0x40C90FDB, 0x3F490FDB, 0x4016CBE4, 0xC0490FDB,  // pi/2, pi, 2pi, pi/4, 3pi/4
        bits(200.0f), bits(1e5f), bits(1e20f), bits(-1e30f), bits(1e38f),  // huge
        bits(0x1p-12f), 0x397FFFFF, bits(1e-10f), bits(1e-20f), bits(1e-30f), bits(1e-38f),  // tiny
        bits(-0.99f), bits(-1.5f)};
    // Near 2^23 and 2^24, and the ends of the 32- and 64-bit integer ranges: for the conversions.
    static const std::vector<uint64_t> float_integers = {
        0x4AFFFFFF, 0x4B000000, 0x4B000001, 0x4B7FFFFF, 0x4B800001, 0x4EFFFFFF, 0x4F000000, 0xCF000000,
        0xCF000001, 0x4F7FFFFF, 0x4F800000, 0x5EFFFFFF, 0x5F000000, 0xDF000000, 0xDF000001, 0x5F800000};
    // Function statics are built once, and safely if several threads arrive together; the returned
    // references stay valid for the rest of the program.
    static const std::vector<uint64_t> floats_and_integers = [] {
        std::vector<uint64_t> v = floats;
        v.insert(v.end(), float_integers.begin(), float_integers.end());
        return v;
    }();
    static const std::vector<uint64_t> doubles = [] {
        std::vector<uint64_t> v = {
            0, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,            // zeros, infinities
            0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0x7FF4000012345678,  // NaNs
            1, 0x8000000000000001, 0x000FFFFFFFFFFFFF, 0x0008000000000000,           // subnormals
            0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF,              // normal limits
            bits(1.0), bits(-1.0), bits(0.5), bits(1.5), bits(2.5), bits(-2.5), bits(3.0), bits(0.1),
            bits(180.0), bits(3.141592653589793), bits(1e300), bits(1e-300), bits(0x1p-1074 * 3),
            bits(0x1p53 + 1), bits(0x1p31), bits(-0x1p31), bits(-0x1p31 - 1), bits(0x1p32), bits(0x1p32 - 1),
            bits(4294967295.5), bits(2147483647.5), bits(-2147483648.5),
            // Halfway and overflow cases of the conversion to single precision.
            bits(1.0 + 0x1p-24), bits(1.0 + 3 * 0x1p-24), bits(0x1p-150), bits(3 * 0x1p-150), bits(0x1p-149),
            bits(0x1p-126 - 0x1p-150), bits(3.4028235677973366e38), bits(3.4028235677973362e38), bits(0x1p128),
            bits(1.0 + 0x1p-24 + 0x1p-52)};
        return v;
    }();
    // Several of these fall halfway between two floats: 0x01000001 is 2^24 + 1, and 0x7FFFFFC0
    // lies midway between 0x7FFFFF80 and 2^31. They test the rounding of an integer converted to a
    // float.
    static const std::vector<uint64_t> ints = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 2, 10, 0xFFFFFFF6,
                                               0x01000001, 0x01000003, 0x00FFFFFF, 0x7FFFFF80, 0x7FFFFFC0,
                                               0x80000001, 0xFFFFFF80, 0x00800001, 0x40000001};
    // The same for doubles: 0x0020000000000001 is 2^53 + 1, the first whole number that a double
    // cannot hold, and 0x7FFFFFFFFFFFFC00 is the largest double below 2^63.
    static const std::vector<uint64_t> longs = {0, 1, ~uint64_t(0), 0x8000000000000000, 0x7FFFFFFFFFFFFFFF,
                                                0x0020000000000001, 0x0020000000000003, 0x001FFFFFFFFFFFFF,
                                                0x0000000001000001, 0xFFFFFFFFFEFFFFFF, 0x00000000FFFFFFFF,
                                                0x0000000100000000, 0x7FFFFFFFFFFFFC00, 0xFFFFFFFF00000001};
    switch (kind) {
        case Value::Float: return conversion ? floats_and_integers : floats;
        case Value::Double: return doubles;
        case Value::Int:
        case Value::Unsigned: return ints;
        case Value::Long:
        case Value::UnsignedLong: return longs;
    }
    return ints;
}

// A pseudo-random value of the kind: any bits, an ordinary magnitude, a tiny one, an angle, a
// whole number and a half, a moderate magnitude. (Huge angles come from the special values and
// from the any-bits kind: each costs the image's code thousands of instructions.)
uint64_t random_value(Value kind, std::mt19937_64& rng) {
    const uint64_t r = rng();
    // The top four bits choose among six recipes, so recipes 0 to 3 come up 3 times in 16 and
    // recipes 4 and 5 twice. The sign comes from the next bit down.
    const unsigned how = unsigned(r >> 60) % 6;
    const double sign = (r >> 59) & 1 ? -1.0 : 1.0;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (kind) {
        case Value::Float: {
            switch (how) {
                case 0: return uint32_t(r);
                // Keeps the random sign and fraction and sets the exponent field to 97..157, which
                // is 2^-30 to 2^30.
                case 1: return (uint32_t(r) & 0x807FFFFFu) | ((97u + uint32_t(r >> 32) % 61u) << 23);
                // Below 0x01000000 the exponent field is 0 or 1, so this gives subnormals and the
                // smallest normal numbers.
                case 2: return (uint32_t(r) & 0x80000000u) | (uint32_t(r >> 33) % 0x01000000u);
                case 3: return bits(float(sign * 200.0 * unit(rng)));
                case 4: return bits(float(sign * (double(r >> 40 & 0xFF) + 0.5)));
                default: return bits(float(sign * std::ldexp(1.0 + unit(rng), int(r >> 32) % 32 - 24)));
            }
        }
        case Value::Double:
            switch (how) {
                case 0: return r;
                // The exponent field is 983..1063 here, which is 2^-40 to 2^40.
                case 1: return (r & 0x800FFFFFFFFFFFFFull) | ((uint64_t(1023 - 40 + (r >> 52) % 81)) << 52);
                case 2: return (r & 0x8000000000000000ull) | ((r >> 11) % 0x0020000000000000ull);
                case 3: return bits(double(float(sign * 400.0 * unit(rng))));  // a float widened
                case 4: return bits(sign * (double(r >> 40 & 0xFFFF) + 0.5));
                // The exponents reach past both ends of the range of a double, where ldexp gives
                // an infinity or zero.
                default: return bits(sign * std::ldexp(1.0 + unit(rng), int(r >> 32) % 2200 - 1100));
            }
        case Value::Int:
        // The shift spreads the values over all bit lengths. It is taken from the top five bits,
        // so it is at most 31 and stays below the width of the type; the 64-bit case uses six
        // bits, at most 63.
        case Value::Unsigned: return how < 3 ? uint32_t(r) : uint32_t(r) >> (r >> 59);
        case Value::Long:
        case Value::UnsignedLong: return how < 3 ? r : r >> (r >> 58);
    }
    return r;
}

// Follows the AAPCS rule for core registers: a 64-bit value starts at an even register, low word
// first. An int followed by a double takes r0 and r2:r3, and r1 is left at 0. There is no check
// for running out of registers, so the arguments must fit in four words.
void place(std::array<uint32_t, 4>& regs, unsigned& next, Value kind, uint64_t v) {
    if (words_of(kind) == 2) {
        next = (next + 1) & ~1u;
        regs[next++] = uint32_t(v);
        regs[next++] = uint32_t(v >> 32);
    } else {
        regs[next++] = uint32_t(v);
    }
}

std::array<uint32_t, 4> registers(const NativeFunction& fn, uint64_t a, uint64_t b) {
    std::array<uint32_t, 4> regs{};
    unsigned next = 0;
    place(regs, next, fn.arguments[0], a);
    if (fn.argument_count > 1) place(regs, next, fn.arguments[1], b);
    return regs;
}

// Lowers `to` to `value` when that is smaller, whatever other threads store meanwhile.
void lower(std::atomic<size_t>& to, size_t value) {
    // A failed exchange reloads `now` with the value another thread stored, so the loop ends as
    // soon as that value is no larger than ours.
    for (size_t now = to.load(); value < now && !to.compare_exchange_weak(now, value);) {
    }
}

std::string describe_registers(const std::array<uint32_t, 4>& r) {
    char b[64];
    std::snprintf(b, sizeof b, "r0..r3 = %08" PRIX32 " %08" PRIX32 " %08" PRIX32 " %08" PRIX32, r[0], r[1], r[2], r[3]);
    return b;
}

}  // namespace

std::vector<std::array<uint32_t, 4>> ordinary_arguments(const NativeFunction& fn, size_t count, uint64_t seed) {
    std::vector<std::array<uint32_t, 4>> out;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(1.0, 2.0);
    auto value = [&](Value kind) -> uint64_t {
        const double sign = rng() & 1 ? -1.0 : 1.0;
        // The magnitude runs from 2^-20 to just under 2^21. Times 1000 that is below
        // 2,097,152,000, so the conversions to 32-bit integers further down stay in range.
        const double magnitude = std::ldexp(unit(rng), int(rng() % 41) - 20);
        switch (kind) {
            case Value::Float: return bits(float(sign * magnitude));
            case Value::Double: return bits(sign * magnitude);
            case Value::Int: return uint32_t(int32_t(sign * magnitude * 1000.0));
            case Value::Unsigned: return uint32_t(magnitude * 1000.0);
            case Value::Long: return uint64_t(int64_t(sign * magnitude * 1e6));
            case Value::UnsignedLong: return uint64_t(magnitude * 1e6);
        }
        return 0;
    };
    while (out.size() < count)
        out.push_back(registers(fn, value(fn.arguments[0]), fn.argument_count > 1 ? value(fn.arguments[1]) : 0));
    return out;
}

// `count` is a minimum and not a limit: the special values all go in, and random ones fill up what
// remains. A function of one float with a float result has 59 specials, so a count of 300 adds 241
// random arguments.
std::vector<std::array<uint32_t, 4>> check_arguments(const NativeFunction& fn, size_t count, uint64_t seed) {
    std::vector<std::array<uint32_t, 4>> out;
    auto real = [](Value v) { return v == Value::Float || v == Value::Double; };
    // A function counts as a conversion when its result or its first argument is an integer; it
    // then also gets the floats at the edges of the integer ranges.
    const bool conversion = !real(fn.result) || !real(fn.arguments[0]);
    const std::vector<uint64_t>& a = specials(fn.arguments[0], conversion);
    if (fn.argument_count == 1) {
        for (uint64_t x : a) out.push_back(registers(fn, x, 0));
    } else {
        const std::vector<uint64_t>& b = specials(fn.arguments[1], conversion);
        // Each special with a few partners, and each partner with it.
        for (size_t i = 0; i < a.size(); ++i)
            for (size_t k : {size_t(0), size_t(2), size_t(15) % b.size(), i % b.size(), (i * 7 + 3) % b.size()})
                out.push_back(registers(fn, a[i], b[k]));
        // The loop above picks its partners by position, so a longer second list could have values
        // it does not reach; this one uses each value of b at least once.
        for (size_t i = 0; i < b.size(); ++i) out.push_back(registers(fn, a[(i * 5 + 1) % a.size()], b[i]));
    }
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    while (out.size() < count) {
        const uint64_t x = random_value(fn.arguments[0], rng);
        uint64_t y = fn.argument_count > 1 ? random_value(fn.arguments[1], rng) : 0;
        if (fn.argument_count > 1 && fn.result == Value::Float && fn.arguments[0] == Value::Float &&
            fn.arguments[1] == Value::Float && (rng() & 3) == 0) {
            // A result near the ends of the range, where rounding meets the subnormals and overflow
            // (x to the power y about 2^-149, 2^-126 or 2^128), for a function of two floats.
            static constexpr double TARGETS[] = {-149.5, -149.0, -148.5, -126.0, 127.9, 128.0};
            const double base = 0.5 + 1.5 * unit(rng);
            const double target = TARGETS[rng() % std::size(TARGETS)];
            const float fx = float(base);
            // x to the power y is 2^(y * log2 x), so y = target / log2 x aims at the target: x =
            // 0.5 with target -149 gives y = 149. The logarithm is taken of the rounded float,
            // which is the x that the function receives.
            out.push_back(registers(fn, bits(fx), bits(float(target / std::log2(double(fx))))));
            continue;
        }
        out.push_back(registers(fn, x, y));
    }
    return out;
}

// Returns an empty string when both sides agree on all arguments, else a text for the first that
// does not. The comparison is bit for bit, so NaNs with different payloads and zeros of different
// sign count as differences.
std::string check_native(const NativeFunction& fn, uint32_t entry, IsolatedCall& image_code,
                         std::span<const std::array<uint32_t, 4>> arguments) {
    const bool wide = words_of(fn.result) == 2;
    for (const std::array<uint32_t, 4>& args : arguments) {
        uint32_t native[2] = {0, 0};
        // Arguments that the native version declines are passed over, as there is no result to
        // compare.
        if (!fn.run(args.data(), native)) continue;
        const std::optional<IsolatedCall::Result> own = image_code.call(entry, args);
        if (!own) return "its own code could not be run alone for " + describe_registers(args);
        char b[160];
        // r1 belongs to the result only when that is 64 bits wide; otherwise the function may
        // leave anything there.
        if (own->r0 != native[0] || (wide && own->r1 != native[1])) {
            // A wide result is printed high word first, so r0 = 0 and r1 = 0x3FF00000 read
            // 3FF00000:00000000.
            std::snprintf(b, sizeof b, "for %s the image's code gives %08" PRIX32 "%s, the native call %08" PRIX32 "%s",
                          describe_registers(args).c_str(), wide ? own->r1 : own->r0,
                          wide ? (":" + hex(own->r0).substr(2)).c_str() : "", wide ? native[1] : native[0],
                          wide ? (":" + hex(native[0]).substr(2)).c_str() : "");
            return b;
        }
        // The native version is handed only argument and result words, so it could not repeat a
        // store to a global; equal results are therefore not enough.
        if (own->wrote_memory) return "for " + describe_registers(args) + " the image's code changes its static data";
    }
    return "";
}

void NativeCalls::load(const ElfImage& image, bool enabled, std::vector<std::string>& notes, unsigned threads,
                       const std::function<void()>& meanwhile) {
    entries_.clear();
    calls_ = 0;
    std::map<std::string, Cycles> costs;
    for (const NativeCost& c : NATIVE_COSTS) costs[c.name] = c.cycles;
    if (enabled && image.symbols().empty())
        notes.push_back("the image has no symbol table: no library function is found, all run as its own code");
    // Runs parallel to entries_ by index, an empty string meaning no objection so far. The sort by
    // address has to wait until the verdicts have been copied over.
    std::vector<std::string> differences;
    for (const NativeFunction& fn : native_functions()) {
        const ElfSymbol* s = image.find(fn.name);
        if (!s || !s->function || s->value - FLASH_BASE >= FLASH_SIZE) continue;
        Entry e;
        e.function = &fn;
        // Stored without the Thumb bit, as block addresses are when at() looks them up.
        e.address = s->value & ~1u;
        const auto cost = costs.find(fn.name);
        // The 0 is a placeholder: the missing cost is noted in `differences` below, which keeps
        // the function from being made native.
        e.cost = cost != costs.end() ? cost->second : 0;
        entries_.push_back(e);
        differences.push_back(!(s->value & 1)        ? "its symbol is not a Thumb function"
                              : cost == costs.end() ? "the cost table (native_costs.h) has no cost for it"
                                                    : "");
    }
    if (enabled) {
        // The checks are independent: each function's arguments in slices, the slices on as many
        // threads as there are, each thread with the image's code on RAM of its own. A function's
        // verdict is the difference of its first slice that has one: what one pass over all its
        // arguments in order finds first. Slices of the costliest functions go first, and those
        // after a slice that differs are skipped.
        struct Check {
            size_t entry;
            std::vector<std::array<uint32_t, 4>> arguments;
            std::vector<std::string> differences;  // by slice
            std::atomic<size_t> first_difference{SIZE_MAX};
        };
        // A deque, because Check holds an atomic and cannot be moved, and because `slices` keeps
        // pointers to its elements, which emplace_back at the end leaves valid.
        std::deque<Check> checks;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (!differences[i].empty()) continue;
            Check& c = checks.emplace_back();
            c.entry = i;
            c.arguments = check_arguments(*entries_[i].function, CHECK_ARGUMENTS, CHECK_SEED);
            // Rounds up: 300 arguments make 10 slices, nine of 32 and a last one of 12.
            c.differences.resize((c.arguments.size() + CHECK_SLICE - 1) / CHECK_SLICE);
        }
        std::vector<std::pair<Check*, size_t>> slices;
        for (Check& c : checks)
            for (size_t k = 0; k < c.differences.size(); ++k) slices.emplace_back(&c, k);
        // The stable sort keeps each function's slices in ascending order, so its early slices are
        // handed out first and a difference there can spare the later ones.
        std::stable_sort(slices.begin(), slices.end(), [&](const auto& a, const auto& b) {
            return entries_[a.first->entry].cost > entries_[b.first->entry].cost;
        });
        const auto shared = std::make_shared<const IsolatedImage>(image);
        std::atomic<size_t> next{0};
        auto check = [&] {
            std::optional<IsolatedCall> image_code;
            // The atomic increment gives each slice to exactly one thread.
            for (size_t n; (n = next++) < slices.size();) {
                auto [c, k] = slices[n];
                // Only slices after the earliest known difference are skipped. Earlier ones still
                // run, so the reported difference does not depend on how the threads were timed.
                if (k > c->first_difference.load()) continue;
                // Made on the first slice that needs it, so a thread that gets no work does not
                // copy the RAM.
                if (!image_code) image_code.emplace(shared);
                const Entry& e = entries_[c->entry];
                const std::span<const std::array<uint32_t, 4>> all(c->arguments);
                const size_t from = k * CHECK_SLICE;
                // No lock is needed: one thread writes each element, and the strings are read only
                // after the join.
                c->differences[k] = check_native(*e.function, e.address, *image_code,
                                                 all.subspan(from, std::min(CHECK_SLICE, all.size() - from)));
                if (!c->differences[k].empty()) lower(c->first_difference, k);
            }
        };
        // hardware_concurrency() may return 0 when it does not know, and the clamp turns that into
        // 1.
        if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_CHECK_THREADS);
        // There are never more threads than slices, and at least one, the calling thread, even
        // with no slices.
        threads = unsigned(std::clamp<size_t>(slices.size(), 1, threads));
        {
            // Joined however this block is left (the caller's work may throw).
            struct Workers {
                std::vector<std::thread> threads;
                ~Workers() {
                    for (std::thread& t : threads) t.join();
                }
            } workers;
            // Starts at 1 because the calling thread is a worker too: it does the caller's work
            // first and then helps with the slices left. With one thread, the checks simply follow
            // that work.
            for (unsigned t = 1; t < threads; ++t) workers.threads.emplace_back(check);
            if (meanwhile) meanwhile();
            check();
        }
        // The slices are in argument order, so the first text found is the one for the earliest
        // differing argument.
        for (const Check& c : checks)
            for (const std::string& d : c.differences)
                if (!d.empty()) {
                    differences[c.entry] = d;
                    break;
                }
        for (size_t i = 0; i < entries_.size(); ++i) {
            entries_[i].native = differences[i].empty();
            if (!entries_[i].native)
                notes.push_back(std::string(entries_[i].function->name) +
                                " runs as the image's own code: " + differences[i]);
        }
    } else if (meanwhile) {
        meanwhile();
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.address < b.address; });
    // Each target points at calls_ in this object, which therefore must not move while the targets
    // are in use.
    for (Entry& e : entries_) e.target = {e.function->run, e.cost, words_of(e.function->result) == 2, &calls_};
}

int NativeCalls::at(uint32_t address, bool native_only) const {
    // entries_ must be sorted by address here. The address has to be given without its Thumb bit,
    // since an odd one matches no entry.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), address,
                               [](const Entry& e, uint32_t a) { return e.address < a; });
    // Aliases share an address; the first of the table's functions there stands for them all.
    if (it == entries_.end() || it->address != address || (native_only && !it->native)) return -1;
    return int(it - entries_.begin());
}

void CostMeter::Tally::add(uint64_t n) {
    ++calls;
    // No mean is kept; write() divides the total by the calls, so calls of 10 and 20 instructions
    // give 15.0.
    total += n;
    least = std::min(least, n);
    most = std::max(most, n);
}

void CostMeter::at_block(uint32_t address, uint32_t sp, uint32_t lr, size_t depth, uint64_t thread_instructions) {
    // Sized at the first block and not on construction, because Machine makes the meter in the
    // middle of the load, before the entries have their final order.
    if (tallies_.empty()) tallies_.resize(natives_.entries().size());
    // A call has returned when its return address is reached with the same SP and depth as at its
    // entry; the SP test tells a recursive inner call from the outer one. It is a loop because one
    // block can end several calls, as when a function jumps to another as its last act. Returns
    // are handled before entries, since the same block may also start a new call.
    while (!frames_.empty() && frames_.back().return_address == address && frames_.back().sp == sp &&
           frames_.back().depth == depth) {
        const Frame f = frames_.back();
        frames_.pop_back();
        // The difference includes everything the function called in turn: entered at 1000 and
        // returned at 1045, it cost 45.
        if (f.outermost) tallies_[size_t(f.entry)].add(thread_instructions - f.start);
    }
    const int entry = natives_.at(address, false);
    if (entry >= 0 && (lr & 1)) {
        // Only the outermost measured function at each depth is tallied. One called from inside
        // another is already part of that one's count.
        const bool outermost =
            std::none_of(frames_.begin(), frames_.end(), [&](const Frame& f) { return f.depth == depth; });
        frames_.push_back({entry, lr & ~1u, sp, depth, thread_instructions, outermost});
    }
}

void CostMeter::write(std::FILE* out, const std::string& command, const ElfImage& image) const {
    std::fprintf(out, "# %s\n", command.c_str());
    std::fprintf(out, "# function, calls, least, mean and most instructions a call, where measured\n");
    IsolatedCall alone(image);
    for (size_t i = 0; i < natives_.entries().size(); ++i) {
        const NativeCalls::Entry& e = natives_.entries()[i];
        // The tallies are empty when no block was ever reported, so the index is checked.
        Tally t = i < tallies_.size() ? tallies_[i] : Tally{};
        const bool in_run = t.calls > 0;
        // A function that the run did not call is measured alone on ordinary arguments instead;
        // calls that cannot be completed alone are left out. The last word of its line tells the
        // two sources apart.
        if (!in_run)
            for (const std::array<uint32_t, 4>& args : ordinary_arguments(*e.function, 1000, CHECK_SEED))
                if (const auto r = alone.call(e.address, args)) t.add(r->instructions);
        std::fprintf(out, "%s %" PRIu64 " %" PRIu64 " %.1f %" PRIu64 " %s\n", e.function->name, t.calls,
                     t.calls ? t.least : 0, t.calls ? double(t.total) / double(t.calls) : 0.0, t.most,
                     in_run ? "run" : "alone");
    }
}

}  // namespace ds203
