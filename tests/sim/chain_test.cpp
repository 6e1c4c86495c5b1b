// The interpreter's chains at the machine's boundary: a register read sees the time at its block's
// end, a poll loop's pass starts with the machine's skip, a native target stands in for a function,
// and a block runs only with the ITSTATE it was compiled for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <vector>

#include "interpreter.h"

namespace ds203::test {
namespace {

constexpr uint32_t FLASH_BASE = 0x08000000, RAM_BASE = 0x20000000;
constexpr uint32_t COUNTER = 0x40020448;  // a register: outside flash and RAM

// Flash and RAM of their own, with halfwords of code placed from FLASH_BASE.
struct Memory {
    std::vector<uint8_t> flash = std::vector<uint8_t>(0x1000, 0), ram = std::vector<uint8_t>(0x1000, 0);
    void code(uint32_t address, std::initializer_list<uint16_t> halfwords) {
        for (uint16_t h : halfwords) {
            std::memcpy(&flash[address - FLASH_BASE], &h, 2);
            address += 2;
        }
    }
    DirectMemory direct() {
        return {flash.data(), FLASH_BASE, uint32_t(flash.size()), ram.data(), RAM_BASE, uint32_t(ram.size())};
    }
};

// Hooks that serve the counter from a list of readings, and record what the chain asked.
struct Hooks : ChainHooks {
    std::vector<uint32_t> readings;  // one a read, the last repeated
    std::vector<uint64_t> read_times;
    std::vector<bool> passes;  // `repeated` of each poll pass
    uint64_t skip = 0;         // cycles the first repeated pass skips
    bool bios_call(uint32_t, CoreState&, uint64_t&, uint64_t&) override { return true; }
    bool read_register(uint32_t address, unsigned size, uint64_t at, uint32_t& value) override {
        if (address != COUNTER || size != 4) return false;
        value = readings[std::min(read_times.size(), readings.size() - 1)];
        read_times.push_back(at);
        return true;
    }
    uint64_t poll_pass(uint32_t, bool repeated, uint32_t instructions, uint64_t& now) override {
        passes.push_back(repeated);
        if (!repeated || skip == 0) return 0;
        const uint64_t passes_skipped = skip / instructions;
        skip = 0;
        now += passes_skipped * instructions;
        return passes_skipped;
    }
};

// A poll loop at FLASH_BASE (ldr r0, [r1]; cmp r0, #1; bne .-4) and a halt after it.
struct PollLoop : ::testing::Test {
    Memory memory;
    Interpreter interpreter{(memory.code(FLASH_BASE, {0x6808, 0x2801, 0xD1FC, 0xE7FE}), memory.direct())};
    Hooks hooks;
    CoreState s;
    int32_t loop = -1, halt = -1;
    void SetUp() override {
        interpreter.prepare(FLASH_BASE, 6, loop, false, nullptr, true);
        interpreter.prepare(FLASH_BASE + 6, 2, halt, false, nullptr);
        s.r[1] = COUNTER;
        s.r[15] = FLASH_BASE;
    }
    uint64_t run(uint64_t& now, uint64_t horizon) {
        uint32_t last = 0, last_count = 0;
        bool inside = false;
        return interpreter.run_chain(s, now, horizon, FLASH_BASE + 6, hooks, last, last_count, inside);
    }
};

TEST_F(PollLoop, EachReadSeesTheEndOfItsBlockAndTheLoopEndsOnTheValueItWaitsFor) {
    hooks.readings = {5, 3, 1};
    uint64_t now = 100;
    EXPECT_EQ(run(now, 1000), 9u);
    EXPECT_EQ(hooks.read_times, (std::vector<uint64_t>{103, 106, 109}));
    EXPECT_EQ(hooks.passes, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(now, 109u);
    EXPECT_EQ(s.r[15], FLASH_BASE + 6);
}

TEST_F(PollLoop, SkippedPassesAdvanceTimeAndTheChainStopsAtTheHorizon) {
    hooks.readings = {5};
    hooks.skip = 30;  // ten passes
    uint64_t now = 100;
    run(now, 200);
    // Pass 1 reads at 103, pass 2 skips ten passes (to 133) and reads at 136, and so on to 200.
    ASSERT_GE(hooks.read_times.size(), 2u);
    EXPECT_EQ(hooks.read_times[0], 103u);
    EXPECT_EQ(hooks.read_times[1], 136u);
    EXPECT_GE(now, 200u);
    EXPECT_LT(now, 203u);
    EXPECT_EQ(s.r[15], FLASH_BASE);
}

TEST_F(PollLoop, AReadTheMachineRefusesStopsTheChainBeforeTheLoad) {
    s.r[1] = COUNTER + 4;  // no register there
    uint64_t now = 100;
    uint32_t last = 0, last_count = 0;
    bool inside = false;
    interpreter.run_chain(s, now, 1000, FLASH_BASE + 6, hooks, last, last_count, inside);
    EXPECT_TRUE(inside);
    EXPECT_EQ(s.r[15], FLASH_BASE);
    EXPECT_EQ(s.r[0], 0u);
}

// A native target: a "function" at FLASH_BASE + 0x100 whose native call doubles r0, called by
// bl from FLASH_BASE (bl; adds r0, #1; b .).
bool doubled(const uint32_t r[4], uint32_t out[2]) {
    if (r[0] == 7) return false;  // declined: the function's own code runs
    out[0] = 2 * r[0];
    return true;
}

TEST(Chain, ANativeTargetStandsForTheFunctionAtItsCostAndReturnsToLr) {
    Memory memory;
    // bl FLASH_BASE + 0x100 (offset 0xFC from PC = FLASH_BASE + 4): f000 f87e
    memory.code(FLASH_BASE, {0xF000, 0xF87E, 0x3001, 0xE7FE});
    memory.code(FLASH_BASE + 0x100, {0x3064, 0x4770});  // the function's own code: adds r0, #100; bx lr
    Interpreter interpreter(memory.direct());
    uint64_t calls = 0;
    const NativeTarget target{doubled, 40, false, &calls};
    int32_t caller = -1, after = -1, function = -1, halt = -1;
    interpreter.prepare(FLASH_BASE, 4, caller, false, nullptr);
    interpreter.prepare(FLASH_BASE + 4, 2, after, false, nullptr);
    interpreter.prepare(FLASH_BASE + 6, 2, halt, false, nullptr);
    interpreter.prepare(FLASH_BASE + 0x100, 4, function, false, &target);
    Hooks hooks;
    for (const auto& [argument, result, cycles] : {std::tuple{5u, 11u, 1u + 40u + 1u}, {7u, 108u, 1u + 2u + 1u}}) {
        CoreState s;
        s.r[0] = argument;
        s.r[15] = FLASH_BASE;
        uint64_t now = 0;
        uint32_t last = 0, last_count = 0;
        bool inside = false;
        interpreter.run_chain(s, now, 1000, FLASH_BASE + 6, hooks, last, last_count, inside);
        EXPECT_EQ(s.r[0], result) << "argument " << argument;
        EXPECT_EQ(now, cycles) << "argument " << argument;
        EXPECT_EQ(s.r[15], FLASH_BASE + 6);
    }
    EXPECT_EQ(calls, 1u) << "the declined call is not counted";
}

TEST(Chain, ABlockRunsOnlyWithTheItStateItWasCompiledFor) {
    Memory memory;
    memory.code(FLASH_BASE, {0x3001, 0xE7FE});  // adds r0, #1; b .
    Interpreter interpreter(memory.direct());
    CoreState s;
    s.r[15] = FLASH_BASE;
    ASSERT_EQ(interpreter.run_block(s, 2), BlockResult::Done);
    EXPECT_EQ(s.r[0], 1u);
    // Entered inside an IT block (then-condition EQ, Z clear): compiled anew, the add skipped.
    s.r[15] = FLASH_BASE;
    s.it = 0x08;
    ASSERT_EQ(interpreter.run_block(s, 2), BlockResult::Done);
    EXPECT_EQ(s.r[0], 1u);
    EXPECT_EQ(s.it, 0u);
    // A chain declines it: the core runs it.
    s.r[15] = FLASH_BASE;
    s.it = 0x08;
    int32_t slot = -1;
    interpreter.prepare(FLASH_BASE, 2, slot, false, nullptr);
    Hooks hooks;
    uint64_t now = 0;
    uint32_t last = 0, last_count = 0;
    bool inside = false;
    EXPECT_EQ(interpreter.run_chain(s, now, 1000, FLASH_BASE + 2, hooks, last, last_count, inside), 0u);
    EXPECT_EQ(s.r[0], 1u);
    EXPECT_EQ(s.it, 0x08u);
}

}  // namespace
}  // namespace ds203::test
