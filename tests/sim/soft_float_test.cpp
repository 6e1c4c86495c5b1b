// The native soft-float helpers against the image's own helpers on the emulated core: the same
// result to the bit over random, typical and special operands (NaNs, infinities, zeros, subnormals,
// halfway cases, conversions out of range), where the native side declines what it cannot match.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "elf_image.h"
#include "machine.h"
#include "soft_float.h"
#include "stub_device.h"

namespace ds203::test {
namespace {

// The 30 fixed patterns come first, then one random operand a round, so the result has exactly
// count entries for any count of 30 or more. The remainder of r by 3 picks the kind of operand.
std::vector<uint32_t> operands(std::mt19937& rng, int count) {
    std::vector<uint32_t> v = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000,
                               0x7F800001, 0x7FA00000, 0xFFFFFFFF, 0x00000001, 0x80000001, 0x007FFFFF,
                               0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000, 0xBF800000, 0x3F800001,
                               0x4B000000, 0x4B7FFFFF, 0x4F000000, 0xCF000000, 0xCF000001, 0x4F800000,
                               0x4EFFFFFF, 0xBF7FFFFF, 0x3F000000, 0x33800000, 0x34000000, 0x5F000000};
    std::uniform_int_distribution<uint32_t> bits;
    std::uniform_int_distribution<uint32_t> exponent(127 - 30, 127 + 30);
    while (int(v.size()) < count) {
        const uint32_t r = bits(rng);
        switch (r % 3) {
            case 0: v.push_back(r); break;                                                       // anything
            // Keeps the random sign and fraction but draws the exponent field from 97 to 157,
            // giving magnitudes from 2^-30 to just below 2^31.
            case 1: v.push_back((r & 0x807FFFFF) | (exponent(rng) << 23)); break;                  // typical
            // The exponent field stays zero, so this gives a subnormal or a zero. Bit 8 of r
            // chooses between the whole 23-bit fraction and only its low 7 bits, which is at most
            // 127 times the smallest subnormal.
            default: v.push_back((r & 0x80000000) | ((r >> 8) % 2 ? (r & 0x007FFFFF) : (r & 0x7F))); break;  // tiny
        }
    }
    return v;
}

TEST(SoftFloat, NativeHelpersGiveTheEmulatedHelpersResultsToTheBit) {
    if (std::string(SIM_TEST_IMAGES).empty()) GTEST_SKIP() << "arm-none-eabi-g++ was not found: no test images";
    std::string error;
    auto image = ElfImage::load(std::string(SIM_TEST_IMAGES) + "/wait.elf", error);
    ASSERT_TRUE(image) << error;
    // Each machine has its own device, and the two differ only in native_float, so a differing
    // result points to the native helpers.
    StubDevice native_device, emulated_device;
    MachineOptions native_options, emulated_options;
    native_options.native_float = true;
    emulated_options.native_float = false;
    Machine native(native_device, native_options), emulated(emulated_device, emulated_options);
    ASSERT_TRUE(native.load(*image, error)) << error;
    ASSERT_TRUE(emulated.load(*image, error)) << error;
    ASSERT_TRUE(native.run_to_symbol("main", error)) << error;
    ASSERT_TRUE(emulated.run_to_symbol("main", error)) << error;

    std::mt19937 rng(20261222);
    const std::vector<uint32_t> a = operands(rng, 1500), b = operands(rng, 1500);
    for (const NativeHelper& helper : native_helpers()) {
        ASSERT_TRUE(image->find(helper.name)) << helper.name << " is not in the test image";
        uint64_t instructions = 0, declined = 0;
        int calls = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            // The first 30 entries of b equal those of a, so b[i] alone would pair each special
            // value with itself. The second partner is taken from elsewhere in a: i = 0 gives
            // a[3], i = 1 gives a[10]. As 7 and 1500 share no factor, every entry of a serves once
            // as this partner.
            for (const uint32_t y : {b[i], a[(i * 7 + 3) % a.size()]}) {
                const std::vector<uint32_t> args = {a[i], y};
                const uint64_t before = emulated.instructions();
                const auto expected = emulated.call(helper.name, args, error);
                ASSERT_TRUE(expected) << error;
                instructions += emulated.instructions() - before;
                ++calls;
                // Both counters are read before the call, because the cost check below needs the
                // difference and applies only if no tick came during the call.
                const uint64_t native_before = native.instructions(), ticks_before = native.ticks();
                const auto got = native.call(helper.name, args, error);
                ASSERT_TRUE(got) << error;
                ASSERT_EQ(*got, *expected) << helper.name << "(0x" << std::hex << a[i] << ", 0x" << y << ")";
                // An empty compute result means the native side declines these operands. The
                // results have already been compared by then, so a declined call must match too;
                // it only escapes the cost check.
                if (!helper.compute(a[i], y)) {
                    ++declined;
                } else if (native.ticks() == ticks_before) {
                    // The native result at its modelled cost, not the helper's own code.
                    ASSERT_EQ(native.instructions() - native_before, helper.cycles) << helper.name;
                }
            }
        }
        // With 1500 operands and two partners each, calls is 3000 for each helper.
        std::printf("%-16s emulated: %6.1f instructions a call on average; native declined %llu of %d\n", helper.name,
                    double(instructions) / calls, static_cast<unsigned long long>(declined), calls);
    }
}

}  // namespace
}  // namespace ds203::test
