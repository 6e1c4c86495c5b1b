// The test of a poll loop that the machine evaluates ahead (thumb::poll_test) against the Unicorn
// engine: for edge and random values of the one load, a pass on the engine leaves the loop exactly
// when PollTest::leaves says so; loops whose decision depends on more than that load have no test.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "thumb.h"

namespace ds203::test {
namespace {

constexpr uint32_t CODE = 0x08000000, RAM = 0x20000000, VALUE_AT = RAM + 0x100;
constexpr uint16_t NOP = 0xBF00;

struct LoopCase {
    const char* name;
    std::vector<uint16_t> body;  // before the branch back (32-bit instructions as two halfwords)
    unsigned cond;               // of the branch back
    bool has_test;
};

// body, then B<cond> back to the first instruction.
std::vector<uint8_t> assemble(const LoopCase& c) {
    std::vector<uint16_t> hw = c.body;
    const int32_t offset = -int32_t(2 * hw.size() + 4);  // target - (branch + 4)
    hw.push_back(c.cond == 14 ? uint16_t(0xE000 | ((offset / 2) & 0x7FF))
                              : uint16_t(0xD000 | c.cond << 8 | ((offset / 2) & 0xFF)));
    std::vector<uint8_t> code(2 * hw.size());
    std::memcpy(code.data(), hw.data(), code.size());
    return code;
}

class Engine {
public:
    Engine() {
        EXPECT_EQ(uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), UC_ERR_OK);
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
        EXPECT_EQ(uc_mem_map(uc_, CODE, 0x1000, UC_PROT_ALL), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc_, RAM, 0x1000, UC_PROT_ALL), UC_ERR_OK);
    }
    ~Engine() { uc_close(uc_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void load(const std::vector<uint8_t>& code) {
        uc_mem_write(uc_, CODE, code.data(), code.size());
        uc_ctl_remove_cache(uc_, CODE, CODE + 0x1000);  // the last loop's translation
    }
    // One pass of the loop loaded, with `value` at the load's address: whether it fell through.
    bool leaves(unsigned instructions, uint32_t value) {
        uc_mem_write(uc_, VALUE_AT, &value, 4);
        uint32_t base = VALUE_AT, zero = 0, start = CODE | 1;
        uc_reg_write(uc_, UC_ARM_REG_R2, &base);
        uc_reg_write(uc_, UC_ARM_REG_R1, &zero);
        EXPECT_EQ(uc_emu_start(uc_, start, CODE + 0x1000, 0, instructions), UC_ERR_OK);
        uint32_t pc = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        return (pc & ~1u) != CODE;
    }

private:
    uc_engine* uc_ = nullptr;
};

const std::vector<LoopCase>& cases() {
    static const std::vector<LoopCase> all = {
        // ldr r3, [r2]; cmp r3, #1; bne / beq: the waits for the DMA counter.
        {"ldr cmp bne", {0x6813, 0x2B01}, 1, true},
        {"ldr cmp beq", {0x6813, 0x2B01}, 0, true},
        // ldrh r3, [r2]; cmp r3, #200; bhi
        {"ldrh cmp bhi", {0x8813, 0x2BC8}, 8, true},
        // ldrsh r3, [r2, r1]; cmp r3, #5; blt
        {"ldrsh cmp blt", {0x5E53, 0x2B05}, 11, true},
        // ldr r3, [r2]; uxth r3, r3; cmp r3, #0; bne
        {"ldr uxth cmp bne", {0x6813, 0xB29B, 0x2B00}, 1, true},
        // ldr r3, [r2]; sxtb r1, r3; cmp r1, #0x7F; bgt
        {"ldr sxtb cmp bgt", {0x6813, 0xB259, 0x297F}, 12, true},
        // ldrb r3, [r2]; tst.w r3, #0x80; beq / bmi
        {"ldrb tst beq", {0x7813, 0xF013, 0x0F80}, 0, true},
        {"ldrb tst bmi", {0x7813, 0xF013, 0x0F80}, 4, true},
        // ldr r3, [r2]; cmn.w r3, #1; bge / bvs
        {"ldr cmn bge", {0x6813, 0xF113, 0x0F01}, 10, true},
        {"ldr cmn bvs", {0x6813, 0xF113, 0x0F01}, 6, true},
        // ldr r3, [r2]; nop; cmp r3, #0x80; bcs / bls / ble / bvc / bpl / bcc
        {"ldr nop cmp bcs", {0x6813, NOP, 0x2B80}, 2, true},
        {"ldr nop cmp bls", {0x6813, NOP, 0x2B80}, 9, true},
        {"ldr nop cmp ble", {0x6813, NOP, 0x2B80}, 13, true},
        {"ldr nop cmp bvc", {0x6813, NOP, 0x2B80}, 7, true},
        {"ldr nop cmp bpl", {0x6813, NOP, 0x2B80}, 5, true},
        {"ldr nop cmp bcc", {0x6813, NOP, 0x2B80}, 3, true},
        // Decided by more than the one load: no test.
        {"two loads", {0x6811, 0x6853, 0x2B01}, 1, false},  // ldr r1, [r2]; ldr r3, [r2, #4]
        {"cmp of two registers", {0x6813, 0x428B}, 1, false},  // cmp r3, r1
        {"tst before bcs", {0x7813, 0xF013, 0x0F80}, 2, false},  // C from before the loop
        {"cmp of another register", {0x6813, 0x2901}, 1, false},  // cmp r1, #1
        {"extend into another register", {0x6811, 0xB28B, 0x2B00}, 1, true},  // ldr r1; uxth r3, r1
        {"unconditional branch", {0x6813, 0x2B01}, 14, false},
    };
    return all;
}

TEST(PollTest, AgreesWithTheEngineOnWhetherAPassLeavesTheLoop) {
    Engine engine;
    std::mt19937 random(7);
    std::vector<uint32_t> values = {0,      1,      2,          4,          5,          6,          0x7E,
                                    0x7F,   0x80,   0x81,       0xC7,       0xC8,       0xC9,       0xFF,
                                    0x100,  0x7FFF, 0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000,
                                    0x8000007F, 0xFFFFFF80, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int i = 0; i < 300; ++i) values.push_back(uint32_t(random()));
    for (const LoopCase& c : cases()) {
        const std::vector<uint8_t> code = assemble(c);
        ASSERT_TRUE(thumb::is_poll_loop(code.data(), code.size(), CODE)) << c.name;
        const std::optional<thumb::PollTest> test = thumb::poll_test(code.data(), code.size(), CODE);
        ASSERT_EQ(test.has_value(), c.has_test) << c.name;
        if (!test) continue;
        const unsigned instructions = thumb::count_instructions(code.data(), code.size());
        engine.load(code);
        for (const uint32_t v : values)
            ASSERT_EQ(test->leaves(v), engine.leaves(instructions, v)) << c.name << ", value 0x" << std::hex << v;
    }
}

}  // namespace
}  // namespace ds203::test
