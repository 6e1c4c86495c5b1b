// The helper models against the image's own helpers run by the interpreter one instruction at a
// time: the same registers, flags, stack memory and instruction count for every call that a model
// takes, over typical, random and special operands; and the models apply to the image as built.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "elf_image.h"
#include "helper_models.h"
#include "interpreter.h"
#include "thumb.h"

namespace ds203::test {
namespace {

constexpr uint32_t FLASH = 0x08000000, FLASH_BYTES = 0x80000, RAM = 0x20000000, RAM_BYTES = 0x10000;
constexpr uint32_t RETURN = 0x08000100;  // where the calls return to
constexpr uint32_t STACK_TOP = 0x2000B000;

class Image {
public:
    explicit Image(const ElfImage& elf) : elf_(elf) {
        for (const ElfSegment& s : elf.segments()) {
            if (s.load_address >= FLASH && s.load_address - FLASH + s.bytes.size() <= FLASH_BYTES)
                std::memcpy(flash_.data() + (s.load_address - FLASH), s.bytes.data(), s.bytes.size());
            if (s.run_address >= RAM && s.run_address - RAM + s.bytes.size() <= RAM_BYTES)
                std::memcpy(ram_.data() + (s.run_address - RAM), s.bytes.data(), s.bytes.size());
        }
    }
    DirectMemory memory() { return {flash_.data(), FLASH, FLASH_BYTES, ram_.data(), RAM, RAM_BYTES}; }
    const uint8_t* code(uint32_t address) const { return flash_.data() + (address - FLASH); }
    std::vector<uint8_t>& ram() { return ram_; }
    const ElfImage& elf() const { return elf_; }

private:
    const ElfImage& elf_;
    std::vector<uint8_t> flash_ = std::vector<uint8_t>(FLASH_BYTES, 0xFF);
    std::vector<uint8_t> ram_ = std::vector<uint8_t>(RAM_BYTES, 0);
};

// Runs from state.r[15] to RETURN one instruction at a time; the instructions run, or -1 when the
// interpreter declines one.
int64_t reference_call(Interpreter& interpreter, const Image& image, CoreState& s) {
    int64_t count = 0;
    while (s.r[15] != RETURN) {
        uint16_t hw;
        std::memcpy(&hw, image.code(s.r[15]), 2);
        if (interpreter.run_block(s, thumb::length(hw)) != BlockResult::Done) return -1;
        if (++count > 100000) return -1;
    }
    return count;
}

std::vector<uint32_t> operands(std::mt19937& rng, int count) {
    std::vector<uint32_t> v = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0x00000001, 0x007FFFFF,
                               0x00800000, 0x7F7FFFFF, 0x3F800000, 0xBF800000, 0x3F800001, 0x4B000000, 0x4B7FFFFF,
                               0x3F000000, 0x33800000, 0x40C90FDB, 0x44FFE000, 0x3F490FDB, 0xC0490FDB, 0x00400000};
    std::uniform_int_distribution<uint32_t> bits;
    std::uniform_int_distribution<uint32_t> exponent(127 - 40, 127 + 40);
    while (int(v.size()) < count) {
        const uint32_t r = bits(rng);
        switch (r % 4) {
            case 0: v.push_back(r); break;                                                 // anything
            case 1: v.push_back((r & 0x807FFFFF) | (exponent(rng) << 23)); break;            // typical
            case 2: v.push_back((r & 0x80000000) | ((127u + (r >> 8) % 8) << 23)); break;   // powers of two
            default: v.push_back((r & 0xC07FFFFF) | ((r >> 4) & 0x3F800000)); break;        // near 1 and 2
        }
    }
    return v;
}

TEST(HelperModels, GiveTheHelpersRegistersFlagsStackAndInstructionCounts) {
    const std::string path = SIM_FIRMWARE_ELF;
    if (path.empty()) GTEST_SKIP() << "no firmware image was built";
    std::string error;
    const auto elf = ElfImage::load(path, error);
    if (!elf) GTEST_SKIP() << error;
    Image image(*elf);
    Interpreter interpreter(image.memory());
    std::mt19937 rng(20261222);
    const std::vector<uint32_t> a = operands(rng, 4000), b = operands(rng, 4000);

    auto entry_of = [&](const char* name) -> uint32_t {
        const ElfSymbol* symbol = elf->find(name);
        return symbol ? symbol->value & ~1u : 0;
    };
    const ModelLinks links = find_model_links(entry_of);
    set_model_links(&links);
    // Angles as the sweep's table and transform make them, and beyond.
    std::vector<uint32_t> angles;
    std::uniform_real_distribution<float> turn(0.0f, 6.2831855f), wide(-210.0f, 210.0f);
    for (int i = 0; i < 3000; ++i) angles.push_back(std::bit_cast<uint32_t>(i % 2 ? turn(rng) : wide(rng)));
    // Near multiples of pi/2 the reduction takes its second and third steps.
    for (int n = 1; n <= 130; ++n) {
        const float x = float(n) * 1.5707964f;
        for (float f : {x, std::nextafter(x, 0.0f), std::nextafter(x, 1e9f), -x})
            angles.push_back(std::bit_cast<uint32_t>(f));
    }
    for (float f : {0.0f, -0.0f, 1e-9f, -3e-8f, 0.7853981f, 0.7853982f, 1.5707964f, -1.5707964f, 2.3561945f,
                    3.1415927f, 4.712389f, 6.2831855f, 25.132742f, 100.53097f, 201.06194f, 300.0f, 1e20f})
        angles.push_back(std::bit_cast<uint32_t>(f));

    for (const HelperModel& model : helper_models()) {
        SCOPED_TRACE(model.symbol);
        const uint32_t entry = entry_of(model.symbol);
        ASSERT_NE(entry, 0u) << "the image has no " << model.symbol;
        if (model.size > 0) {
            ASSERT_EQ(code_hash(image.code(entry + uint32_t(model.from)), model.size), model.code_hash)
                << "the image's helper is not the code the model follows";
        }
        for (size_t p = 0; p < model.part_count; ++p) {
            const uint32_t at = entry_of(model.parts[p].symbol);
            ASSERT_NE(at, 0u) << model.parts[p].symbol;
            ASSERT_EQ(masked_code_hash(image.code(at), model.parts[p].size, at), model.parts[p].code_hash)
                << model.parts[p].symbol << " is not the code the model follows";
        }
        const std::vector<uint32_t>& first = model.part_count ? angles : a;
        int taken = 0;
        for (size_t i = 0; i < first.size(); ++i) {
            CoreState start;
            for (int r = 0; r < 13; ++r) start.r[size_t(r)] = 0x1000u * uint32_t(r) + uint32_t(i);
            start.r[0] = first[i];
            start.r[1] = b[i];
            start.r[13] = STACK_TOP;
            start.r[14] = RETURN | 1;
            start.r[15] = entry;
            start.set_xpsr(uint32_t(i) << 28);
            const std::vector<uint8_t> ram_before = image.ram();

            CoreState modelled = start;
            uint32_t n = 0;
            const bool ran = model.run(modelled, image.memory(), n, 0xFFFFFFFF);
            const std::vector<uint8_t> ram_model = image.ram();
            image.ram() = ram_before;
            if (!ran) {
                EXPECT_EQ(std::memcmp(&modelled, &start, sizeof start), 0) << "a declined model changed the state";
                EXPECT_EQ(ram_model, ram_before) << "a declined model changed memory";
                // sinf and cosf follow every path of the angles that a sweep makes; a path they
                // decline by mistake costs a whole interpreted call each time.
                const float angle = std::bit_cast<float>(first[i]);
                if (model.part_count) {
                    EXPECT_FALSE(std::fabs(angle) < 200.0f) << "declined angle " << angle;
                }
                continue;
            }
            ++taken;
            CoreState reference = start;
            const int64_t count = reference_call(interpreter, image, reference);
            ASSERT_GE(count, 0) << "the interpreter did not run the helper";
            const std::string operands_text = "operands " + std::to_string(first[i]) + ", " + std::to_string(b[i]);
            EXPECT_EQ(int64_t(n), count) << operands_text;
            for (int r = 0; r < 16; ++r) EXPECT_EQ(modelled.r[size_t(r)], reference.r[size_t(r)]) << "r" << r << ", " << operands_text;
            EXPECT_EQ(modelled.xpsr() & 0xF8000000u, reference.xpsr() & 0xF8000000u) << operands_text;
            EXPECT_TRUE(ram_model == image.ram()) << "stack memory differs, " << operands_text;
            image.ram() = ram_before;
            if (::testing::Test::HasFailure()) return;
        }
        // The models are there for speed: they must take the calls of ordinary operands.
        EXPECT_GT(taken, int(first.size()) / 2);
        // A limit below the call's length declines it.
        CoreState s;
        s.r[0] = 0x3F800000;
        s.r[1] = 0x40000000;
        s.r[13] = STACK_TOP;
        s.r[14] = RETURN | 1;
        s.r[15] = entry;
        uint32_t n = 0;
        EXPECT_FALSE(model.run(s, image.memory(), n, 5));
    }
}

// The quick paths give the result and the count of the whole model, wherever they take a call,
// and they take the calls of ordinary operands.
TEST(HelperModels, QuickPathsGiveTheModelsResultAndCount) {
    std::mt19937 rng(20261223);
    std::vector<uint32_t> a = operands(rng, 200000), b = operands(rng, 200000);
    // Results at the ends of the normal range: a product that rounds up to the least normal
    // number (the helper declines it), overflow, sums and products below the normal range.
    const std::pair<uint32_t, uint32_t> edges[] = {{0x3F7FFFFF, 0x00800000}, {0x3F7FFFFE, 0x00800001},
                                                   {0x7F7FFFFF, 0x3F800001}, {0x7F000000, 0x40000000},
                                                   {0x00800000, 0x3F000000}, {0x7F7FFFFF, 0x7F7FFFFF},
                                                   {0x00800001, 0x80800000}, {0x00800000, 0x00800000}};
    for (const auto& [x, y] : edges) {
        a.insert(a.begin(), x);
        b.insert(b.begin(), y);
    }
    std::uniform_real_distribution<float> typical(-4.0f, 4.0f);
    for (const QuickHelper& quick : quick_helpers()) {
        SCOPED_TRACE(quick.symbol);
        const HelperModel* model = nullptr;
        for (const HelperModel& m : helper_models())
            if (std::string(m.symbol) == quick.symbol) model = &m;
        ASSERT_NE(model, nullptr);
        int taken = 0, ordinary = 0, mismatches = 0;
        for (size_t i = 0; i < a.size() + 20000; ++i) {
            // Besides the mixed operands: ordinary ones, and sums that cancel to a few bits.
            uint32_t x, y;
            if (i < a.size()) {
                x = a[i];
                y = b[i];
            } else {
                const float f = typical(rng);
                x = std::bit_cast<uint32_t>(f);
                y = i % 2 ? std::bit_cast<uint32_t>(typical(rng)) : (x ^ 0x80000000u) + (uint32_t(rng()) % 64) - 32;
            }
            uint32_t result = 0, count = 0;
            const bool quick_took = quick.run(x, y, result, count);
            if (i >= a.size()) {
                ++ordinary;
                if (quick_took) ++taken;
            }
            if (!quick_took) continue;
            CoreState s;
            s.r[0] = x;
            s.r[1] = y;
            s.r[14] = RETURN | 1;
            s.r[15] = 0x08001000;
            uint32_t n = 0;
            const bool model_took = model->run(s, DirectMemory{}, n, 0xFFFFFFFF);
            if (!model_took || s.r[0] != result || n != count) {
                if (++mismatches <= 10) {
                    ADD_FAILURE() << std::hex << x << ", " << y << ": quick " << result << std::dec << " in " << count
                                  << ", model " << (model_took ? "" : "declines, ") << std::hex << s.r[0] << std::dec
                                  << " in " << n;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(taken, ordinary * 9 / 10);
    }
}

}  // namespace
}  // namespace ds203::test
