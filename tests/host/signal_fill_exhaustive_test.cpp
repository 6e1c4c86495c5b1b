// The table fill against the one that calls sinf for every entry, with the image's own arithmetic:
// every float angle that the integer approximation takes, and the table of every request from
// 1 to 268,435 Hz, entry for entry.
//
// Why the host computes what the image computes: the units and this test are compiled for x86-64,
// whose single-precision arithmetic is SSE's (FLT_EVAL_METHOD 0: each operation rounded to single
// precision, to nearest even, no flush of subnormals), exactly what the image's soft-float helpers
// do; the build gives no contraction into fused multiply-adds (-ffp-contract=off, and x86-64 has
// none without -mfma). sinf is newlib's own code (sim/libm, bit-equal to the image's by
// tests/sim/newlib_math_test.cpp), reached through the binary's wrap of sinf. The approximation is
// integer arithmetic, the same on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fake_bios.h"
#include "fake_registers.h"
#include "newlib_math.h"
#include "signal_generator.h"
#include "sine_code.h"
#include "signal_trig_wrap.h"

static_assert(FLT_EVAL_METHOD == 0, "single-precision operations must round to single precision");

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr uint32_t TWO_PI_BITS = 0x40C90FDBu;
constexpr uint32_t SMALLEST_APPROXIMATED = 0x34800000u;  // 2^-22
constexpr int SHARDS = 8;

// The code of one entry as the table has it: sinf, a multiplication, an addition, truncation.
uint32_t prescribed_code(float angle) { return uint32_t(newlib_sinf(angle) * 2047.0f + 2047.0f); }

// The fill that calls sinf for every entry, as the image had it.
std::vector<uint16_t> prescribed_table(size_t size, int repeats) {
    std::vector<uint16_t> table(size);
    float multiplier = (float(repeats) * TWO_PI) / float(size);
    float angle = 0.0f;
    for (size_t i = 0; i < table.size(); i++) {
        table[i] = uint16_t(prescribed_code(angle));
        angle = angle + multiplier;
        if (angle > TWO_PI) angle = angle - TWO_PI;
    }
    return table;
}

std::string scientific(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3e", x);
    return text;
}

std::pair<uint32_t, uint32_t> shard_range(uint64_t first, uint64_t last, int shard) {
    const uint64_t per = (last - first + SHARDS) / SHARDS;
    const uint64_t from = first + uint64_t(shard) * per;
    return {uint32_t(from), uint32_t(std::min(last, from + per - 1))};
}

class EveryAngle : public ::testing::TestWithParam<int> {};

// Every float from 2^-22 to 6.2831855f: the approximation within its proven 2^-26 of the sine,
// newlib's sinf within the 2^-23 that the proof takes for it, and every code that the
// approximation gives the code of sinf. The sine in double precision is the reference (glibc's,
// within 1e-16).
TEST_P(EveryAngle, CodeIsSinfsWhereverDecided) {
    const auto [from, to] = shard_range(SMALLEST_APPROXIMATED, TWO_PI_BITS, GetParam());
    double worst_approximation = 0.0, worst_sinf = 0.0;
    uint64_t decided = 0, undecided = 0;
    int wrong = 0;
    for (uint64_t bits = from; bits <= to; ++bits) {
        const float angle = std::bit_cast<float>(uint32_t(bits));
        const double sine = std::sin(double(angle));
        const sine_approximation_t a = approximate_sine(uint32_t(bits));
        const double approximation = (a.negative ? -1.0 : 1.0) * a.magnitude / 2147483648.0;
        worst_approximation = std::max(worst_approximation, std::fabs(approximation - sine));
        worst_sinf = std::max(worst_sinf, std::fabs(double(newlib_sinf(angle)) - sine));
        const int code = sine_code_from_approximation(angle);
        if (code == SINE_CODE_UNDECIDED) {
            ++undecided;
        } else {
            ++decided;
            if (uint32_t(code) != prescribed_code(angle) && ++wrong <= 5)
                ADD_FAILURE() << std::hexfloat << angle << ": " << code << ", sinf gives " << prescribed_code(angle);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(worst_approximation, std::ldexp(1.0, -26));
    EXPECT_LE(worst_sinf, std::ldexp(1.0, -23));
    EXPECT_GT(decided, 50 * undecided) << "nearly every angle is decided";
    RecordProperty("worst_approximation", scientific(worst_approximation));
    RecordProperty("worst_sinf", scientific(worst_sinf));
    RecordProperty("undecided", std::to_string(undecided));
}
INSTANTIATE_TEST_SUITE_P(Shards, EveryAngle, ::testing::Range(0, SHARDS));

// Below 2^-22, beyond one turn, negative, infinite or NaN: the approximation declines, sinf decides.
TEST(SineCode, DeclinesOutsideItsRange) {
    const uint32_t outside[] = {0x00000000u, 0x00000001u, 0x007FFFFFu, 0x347FFFFFu, TWO_PI_BITS + 1, 0x41000000u,
                                0x7F800000u, 0x7FC00000u, 0x80000000u, 0xB4800000u, 0xBF800000u, 0xFF800000u};
    for (uint32_t bits : outside)
        EXPECT_EQ(sine_code_from_approximation(std::bit_cast<float>(bits)), SINE_CODE_UNDECIDED) << std::hex << bits;
    EXPECT_NE(sine_code_from_approximation(std::bit_cast<float>(SMALLEST_APPROXIMATED + 0x01000000u)),
              SINE_CODE_UNDECIDED);
}

// Every request that set_sine_frequency takes: the table it plays is the prescribed fill of its
// setting, entry for entry. Requests come in shards that ctest runs side by side; the prescribed
// tables are computed once per setting.
class EveryRequest : public ::testing::TestWithParam<int> {};

TEST_P(EveryRequest, TableIsThePrescribedFill) {
    const auto [from, to] = shard_range(1, 268'435, GetParam());
    fake::reset();
    fake::reset_registers();
    trig::reset();
    std::map<std::pair<int, int>, std::vector<uint16_t>> prescribed;
    int differing_tables = 0;
    uint64_t entries = 0;
    for (uint32_t f = from; f <= to; ++f) {
        set_sine_frequency(int(f));
        const int count = int(fake::last_set(SET_OUT_COUNT));
        const int repeats = int((f + 124) / 125);  // the fewest periods for 1 MHz or less
        const auto* table = reinterpret_cast<const uint16_t*>(uintptr_t(fake::last_set(SET_OUT_TABLE)));
        auto [it, fresh] = prescribed.try_emplace({count, repeats});
        if (fresh) it->second = prescribed_table(size_t(count), repeats);
        const auto mismatch = std::mismatch(table, table + count, it->second.begin());
        if (mismatch.first != table + count && ++differing_tables <= 5)
            ADD_FAILURE() << f << " Hz (" << count << " entries, " << repeats << " periods): entry "
                          << mismatch.first - table << " is " << *mismatch.first << ", prescribed "
                          << *mismatch.second;
        entries += uint64_t(count);
        fake::clear_calls();
    }
    EXPECT_EQ(differing_tables, 0);
    RecordProperty("settings", std::to_string(prescribed.size()));
    RecordProperty("entries", std::to_string(entries));
    RecordProperty("sinf_calls", std::to_string(trig::counts().sinf));
}
INSTANTIATE_TEST_SUITE_P(Shards, EveryRequest, ::testing::Range(0, SHARDS));

}  // namespace
