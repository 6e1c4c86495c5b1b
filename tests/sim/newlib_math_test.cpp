// The host build of newlib's math (sim/libm) against the image's own functions run on the emulated
// core: the same bits for the same arguments, over ordinary, huge, tiny and special values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "elf_image.h"
#include "machine.h"
#include "newlib_math.h"
#include "stub_device.h"

namespace ds203::test {
namespace {

// Starts from 23 fixed edge values, then adds two numbers a round: a random bit pattern, which can
// be of any magnitude or a NaN, and an angle within ±400. Growing by pairs can overshoot: for a
// count of 1000 it returns 1001 values.
std::vector<float> arguments(std::mt19937& rng, int count) {
    std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 10.0f, 1e-3f, 3.1415927f, 6.2831855f,
                            1.5707964f, 200.0f, 1e5f, 1e30f, -1e30f, 1e-40f, -1e-40f, 1.17549435e-38f,
                            std::bit_cast<float>(0x7F800000u), std::bit_cast<float>(0xFF800000u),
                            std::bit_cast<float>(0x7FC00000u), std::bit_cast<float>(0x00000001u),
                            std::bit_cast<float>(0x7F7FFFFFu)};
    std::uniform_int_distribution<uint32_t> bits;
    std::uniform_real_distribution<float> angle(-400.0f, 400.0f);
    while (int(v.size()) < count) {
        v.push_back(std::bit_cast<float>(bits(rng)));
        v.push_back(angle(rng));
    }
    return v;
}

TEST(NewlibHostMath, GivesTheImagesBits) {
    const std::string elf = SIM_FIRMWARE_ELF;
    std::string error;
    const std::optional<ElfImage> image = elf.empty() ? std::nullopt : ElfImage::load(elf, error);
    if (!image) GTEST_SKIP() << "the firmware image is not built (scripts/build firmware)";
    StubDevice device;
    Machine machine(device);
    ASSERT_TRUE(machine.load(*image, error)) << error;
    // The functions are called only after the image has run its own startup code up to main.
    ASSERT_TRUE(machine.run_to_symbol("main", error)) << error;

    // Exactly one of the two pointers is set; which one decides how many arguments are passed and
    // which host function is compared.
    struct Function {
        const char* name;
        float (*one)(float);
        float (*two)(float, float);
    };
    const Function functions[] = {{"sinf", newlib_sinf, nullptr},     {"cosf", newlib_cosf, nullptr},
                                  {"sqrtf", newlib_sqrtf, nullptr},   {"log10f", newlib_log10f, nullptr},
                                  {"atan2f", nullptr, newlib_atan2f}, {"powf", nullptr, newlib_powf}};
    std::mt19937 rng(20261224);
    // Both lists begin with the same fixed values, so a two-argument function first gets equal
    // pairs such as powf(0, 0); after those the generator has moved on and the pairs differ. Equal
    // lengths keep y[i] in range.
    const std::vector<float> x = arguments(rng, 1000), y = arguments(rng, 1000);
    for (const Function& f : functions) {
        ASSERT_NE(image->find(f.name), nullptr) << f.name << " is not linked into the image";
        int differ = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            // Arguments travel as raw words, so 1.0f is passed as 0x3F800000 and no conversion can
            // alter a bit.
            std::vector<uint32_t> args = {std::bit_cast<uint32_t>(x[i])};
            if (f.two) args.push_back(std::bit_cast<uint32_t>(y[i]));
            const auto image_bits = machine.call(f.name, args, error);
            ASSERT_TRUE(image_bits) << f.name << ": " << error;
            const uint32_t host_bits = std::bit_cast<uint32_t>(f.one ? f.one(x[i]) : f.two(x[i], y[i]));
            // A NaN's payload is not part of the result.
            const bool both_nan = std::isnan(std::bit_cast<float>(*image_bits)) && std::isnan(std::bit_cast<float>(host_bits));
            // Comparing bits tells -0 from +0, which a float comparison would not. The increment
            // comes after the mismatch tests, so differ counts every real difference while only
            // the first five are printed.
            if (host_bits != *image_bits && !both_nan && ++differ <= 5)
                ADD_FAILURE() << f.name << "(" << std::hexfloat << x[i] << (f.two ? ", " : "")
                              << (f.two ? y[i] : 0.0f) << "): image " << std::bit_cast<float>(*image_bits)
                              << ", host build " << std::bit_cast<float>(host_bits);
        }
        EXPECT_EQ(differ, 0) << f.name << " differs for " << differ << " of " << x.size() << " arguments";
    }
}

}  // namespace
}  // namespace ds203::test
