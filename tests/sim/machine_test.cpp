// The machine against small test images and a stub device: virtual time, the tick's exception
// entry and return, faults and the fault report, fast-forwarding, the BIOS table and the call API.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "elf_image.h"
#include "machine.h"
#include "stub_device.h"

namespace ds203::test {
namespace {

constexpr Cycles MS = CORE_HZ / 1000;

std::optional<ElfImage> test_image(const std::string& name) {
    if (std::string(SIM_TEST_IMAGES).empty()) return std::nullopt;
    std::string error;
    auto image = ElfImage::load(std::string(SIM_TEST_IMAGES) + "/" + name + ".elf", error);
    EXPECT_TRUE(image) << error;
    return image;
}

#define REQUIRE_IMAGE(var, name)                                                                  \
    const std::optional<ElfImage> var = test_image(name);                                         \
    if (!var) GTEST_SKIP() << "arm-none-eabi-g++ was not found, so the test image " name " was not built";

struct Rig {
    StubDevice device;
    Machine machine;
    explicit Rig(const ElfImage& image, MachineOptions options = {}) : machine(device, options) {
        std::string error;
        EXPECT_TRUE(machine.load(image, error)) << error;
    }
};

uint32_t symbol(const ElfImage& image, const std::string& name) {
    const ElfSymbol* s = image.find(name);
    EXPECT_NE(s, nullptr) << name;
    return s ? s->value & ~1u : 0;
}

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

TEST(MachineTime, AThousandMillisecondWaitLastsAThousandMillisecondsOfVirtualTime) {
    REQUIRE_IMAGE(image, "wait");
    Rig run(*image);
    ASSERT_EQ(run.machine.run(), StopReason::Finished) << run.machine.error();
    ASSERT_GE(run.device.marks.size(), 2u);
    ASSERT_EQ(run.device.marks[0].value, 1u);
    ASSERT_EQ(run.device.marks[1].value, 2u);
    // Delay_Cnt loaded with 1000 reaches zero on the 1000th tick after the load.
    const Cycles waited = run.device.marks[1].time - run.device.marks[0].time;
    EXPECT_GE(waited, 999 * MS);
    EXPECT_LE(waited, 1000 * MS + 2000);
    EXPECT_GE(run.machine.ticks(), 1000u);
}

TEST(MachineTime, TheDmaCounterPollSeesEachNewPassWithinAFewCycles) {
    REQUIRE_IMAGE(image, "wait");
    Rig run(*image);
    run.device.entries = 100;
    run.device.cycles_per_entry = 733;  // a pass of 73300 cycles, not a multiple of the tick
    ASSERT_EQ(run.machine.run(), StopReason::Finished) << run.machine.error();
    std::vector<Cycles> syncs;
    for (const Mark& m : run.device.marks)
        if (m.value >= 100 && m.value < 105) syncs.push_back(m.time);
    ASSERT_EQ(syncs.size(), 5u);
    for (size_t i = 1; i < syncs.size(); ++i) {
        const int64_t delta = int64_t(syncs[i] - syncs[i - 1]);
        EXPECT_NEAR(double(delta), 73300.0, 150.0) << "between synchronisations " << i - 1 << " and " << i;
    }
}

TEST(MachineTime, FastForwardingGivesExactlyTheSameRun) {
    REQUIRE_IMAGE(image, "wait");
    MachineOptions slow;
    slow.fast_forward = false;
    Rig fast(*image), exact(*image, slow);
    fast.device.cycles_per_entry = exact.device.cycles_per_entry = 733;
    ASSERT_EQ(fast.machine.run(), StopReason::Finished) << fast.machine.error();
    ASSERT_EQ(exact.machine.run(), StopReason::Finished) << exact.machine.error();
    EXPECT_EQ(fast.device.calls, exact.device.calls);
    EXPECT_EQ(fast.device.marks, exact.device.marks);
    EXPECT_EQ(fast.machine.now(), exact.machine.now());
    EXPECT_EQ(fast.machine.instructions(), exact.machine.instructions());
    EXPECT_EQ(fast.machine.ticks(), exact.machine.ticks());
    // Without fast-forwarding every pass of the polls reads the register.
    EXPECT_LT(fast.device.register_reads.size() * 100, exact.device.register_reads.size());
}

TEST(MachineTime, SkippingAWaitToItsEndGivesExactlyTheSameRun) {
    // The device tells when the counter reaches the value that ends each wait; the run that goes
    // from one counter change to the next is the reference. Both the engine alone and the
    // interpreter's chains skip.
    REQUIRE_IMAGE(image, "wait");
    for (const bool interpret : {true, false}) {
        MachineOptions options;
        options.interpret = interpret;
        Rig ahead(*image, options), stepwise(*image, options);
        ahead.device.tells_values = true;
        for (Rig* r : {&ahead, &stepwise}) {
            r->device.entries = 100;
            r->device.cycles_per_entry = 733;  // not a multiple of a pass
        }
        ASSERT_EQ(ahead.machine.run(), StopReason::Finished) << ahead.machine.error();
        ASSERT_EQ(stepwise.machine.run(), StopReason::Finished) << stepwise.machine.error();
        EXPECT_EQ(ahead.device.calls, stepwise.device.calls) << "interpret " << interpret;
        EXPECT_EQ(ahead.device.marks, stepwise.device.marks) << "interpret " << interpret;
        EXPECT_EQ(ahead.machine.now(), stepwise.machine.now());
        EXPECT_EQ(ahead.machine.instructions(), stepwise.machine.instructions());
        EXPECT_EQ(ahead.machine.ticks(), stepwise.machine.ticks());
        // Change by change, each of the five waits for the counter's last value reads about all
        // of its 100 values; skipped ahead, a wait reads a few (one after each tick).
        EXPECT_GT(stepwise.device.register_reads.size(), 450u);
        EXPECT_LT(ahead.device.register_reads.size() * 10, stepwise.device.register_reads.size())
            << "interpret " << interpret;
    }
}

TEST(MachineTick, PreservesTheInterruptedRegistersFlagsAndItState) {
    REQUIRE_IMAGE(image, "regs");
    Rig run(*image);
    ASSERT_EQ(run.machine.run(), StopReason::Finished) << run.machine.error();
    ASSERT_GE(run.device.marks.size(), 2u);
    const std::string left =
        run.device.marks.size() > 2 ? std::to_string(run.device.marks[2].value) + " passes before the end" : "";
    EXPECT_EQ(run.device.marks[1].value, 0x600Du) << "a register, a flag or the IT state changed under the tick, " << left;
    EXPECT_GT(run.machine.ticks(), 300u) << "the check ran too briefly to be interrupted often";
}

struct FaultCase {
    uint32_t selector;
    const char* name;
    const char* pc_symbol;  // null: PC given below, or not checked
    std::optional<uint32_t> pc;
    uint32_t cfsr;
};

class MachineFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MachineFault, ShowsTheReportWithTheFaultingPcAndHalts) {
    REQUIRE_IMAGE(image, "fault");
    const FaultCase& c = GetParam();
    Rig run(*image);
    run.device.test_case = c.selector;
    ASSERT_EQ(run.machine.run(), StopReason::Halted) << run.machine.error();
    ASSERT_TRUE(run.machine.fault());
    const std::string text = run.device.all_text();
    EXPECT_NE(text.find("HARDFAULT"), std::string::npos) << text;
    EXPECT_NE(text.find("SCB HFSR: 40000000"), std::string::npos) << text;
    EXPECT_NE(text.find("SCB CFSR: " + hex8(c.cfsr)), std::string::npos) << text;
    std::optional<uint32_t> pc = c.pc;
    if (c.pc_symbol) pc = symbol(*image, c.pc_symbol);
    if (pc) {
        EXPECT_EQ(run.machine.fault()->pc, *pc);
        EXPECT_NE(text.find("PC: " + hex8(*pc)), std::string::npos) << text;
    }
    // Nothing after the fault: the image never got to its second mark.
    ASSERT_EQ(run.device.marks.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineFault,
    ::testing::Values(FaultCase{1, "UnmappedRead", "fault_read", {}, 0x00008200},  // PRECISERR, BFARVALID
                      FaultCase{2, "UndefinedInstruction", "fault_udf", {}, 0x00010000},
                      FaultCase{3, "NullFunctionPointer", nullptr, 0u, 0x00020000},  // INVSTATE at 0
                      FaultCase{4, "WriteToFlash", "fault_flash", {}, 0x00008200},
                      FaultCase{5, "RefusedPeripheralRead", nullptr, {}, 0x00000400}),  // IMPRECISERR
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MachineBios, ACallOfAnUnknownSlotStopsTheRunNamingTheSlot) {
    REQUIRE_IMAGE(image, "fault");
    Rig run(*image);
    run.device.test_case = 6;
    EXPECT_EQ(run.machine.run(), StopReason::Error);
    EXPECT_NE(run.machine.error().find("BIOS slot 2 "), std::string::npos) << run.machine.error();
}

TEST(MachineBios, ArgumentsBeyondTheFourthComeFromTheCallersStack) {
    REQUIRE_IMAGE(image, "fault");
    Rig run(*image);
    run.device.test_case = 2;
    ASSERT_EQ(run.machine.run(), StopReason::Halted) << run.machine.error();
    // __Display_Str(x, y, colour, mode, text): four in registers, the text's address on the stack.
    const BiosCall* first = nullptr;
    for (const BiosCall& c : run.device.calls)
        if (c.slot == 18 && !first) first = &c;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->args[0], 10u);
    EXPECT_EQ(first->args[1], 220u);
    EXPECT_EQ(first->args[2], 0xFFFFu);
    EXPECT_EQ(first->args[3], 0u);
    EXPECT_EQ(first->text, "                    HARDFAULT                ");
}

TEST(MachineCall, CallsAFunctionByNameWithStackArgumentsScratchDataAndFloats) {
    REQUIRE_IMAGE(image, "wait");
    Rig run(*image);
    std::string error;
    ASSERT_TRUE(run.machine.run_to_symbol("main", error)) << error;
    const Cycles before = run.machine.now();

    auto r = run.machine.call("sum5", {1, 2, 3, 4, 5}, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(*r, 55u);
    r = run.machine.call("sum5", {uint32_t(-1), 0, 0, 0, uint32_t(-2)}, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(int32_t(*r), -11);

    const uint32_t words[] = {10, 20, 30, 0xFFFFFFFF};
    const uint32_t p = run.machine.place(words, sizeof words);
    ASSERT_GE(p, SCRATCH_BASE);
    ASSERT_LT(p, SCRATCH_BASE + SCRATCH_SIZE);
    r = run.machine.call("sum_words", {p, 4}, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(*r, 59u);

    r = run.machine.call("scaled_sum", {Machine::float_to_bits(1.5f), Machine::float_to_bits(2.25f)}, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(Machine::bits_to_float(*r), 1.875f);

    // The tick runs during a call: a 10 ms wait sees ten ticks and ten milliseconds pass.
    r = run.machine.call("ticks_during", {10}, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(*r, 10u);
    EXPECT_GE(run.machine.now() - before, 9 * MS);

    EXPECT_FALSE(run.machine.call("no_such_function", {}, error));
    EXPECT_NE(error.find("no_such_function"), std::string::npos);

    // After the calls the image goes on from main as if nothing had happened.
    EXPECT_EQ(run.machine.run(), StopReason::Finished) << run.machine.error();
    ASSERT_GE(run.device.marks.size(), 2u);
    EXPECT_EQ(run.device.marks[1].value, 2u);
}

TEST(MachineCall, AFaultInsideACallIsReported) {
    REQUIRE_IMAGE(image, "wait");
    Rig run(*image);
    std::string error;
    ASSERT_TRUE(run.machine.run_to_symbol("main", error)) << error;
    EXPECT_FALSE(run.machine.call("crash", {}, error));
    EXPECT_NE(error.find("fault"), std::string::npos) << error;
    ASSERT_TRUE(run.machine.fault());
    EXPECT_EQ(run.machine.fault()->cfsr, 0x8200u);
}

}  // namespace
}  // namespace ds203::test

namespace ds203::test {
namespace {

// The call API on the real image: the sine generator's setting for a few requests, with what it
// tells the BIOS about the table.
TEST(MachineCallRealImage, SetSineFrequencyReturnsTheRealOutputFrequency) {
    const std::string elf = SIM_FIRMWARE_ELF;
    std::string error;
    const std::optional<ElfImage> image = elf.empty() ? std::nullopt : ElfImage::load(elf, error);
    if (!image) GTEST_SKIP() << "the firmware image is not built (scripts/build firmware)";
    const ElfSymbol* set_sine = nullptr;
    for (const ElfSymbol& s : image->symbols())
        if (s.name.find("set_sine_frequency") != std::string::npos) set_sine = &s;
    ASSERT_NE(set_sine, nullptr);
    Rig run(*image);
    ASSERT_TRUE(run.machine.run_to_symbol("main", error)) << error;
    struct Case {
        uint32_t requested, returned, entries;
    };
    for (const Case c : {Case{10, 10, 8000}, Case{11, 11, 7992}, Case{126, 126, 7992}, Case{8008, 8007, 7898},
                         Case{12345, 12344, 7910}, Case{125001, 125005, 7898}, Case{199999, 200010, 7890},
                         Case{200000, 200000, 8000}}) {
        run.device.calls.clear();
        const auto r = run.machine.call(set_sine->value, {c.requested}, error);
        ASSERT_TRUE(r) << error;
        EXPECT_EQ(*r, c.returned) << c.requested << " Hz";
        bool told_entries = false;
        for (const BiosCall& call : run.device.calls)
            if (call.slot == 19 && call.args[0] == 15) told_entries = call.args[1] == c.entries;
        EXPECT_TRUE(told_entries) << c.requested << " Hz: __Set kind 15 with " << c.entries;
    }
}

}  // namespace
}  // namespace ds203::test
