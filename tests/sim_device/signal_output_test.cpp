// The signal output through the device's registers and settings: CNDTR and the played codes over
// virtual time, the moment a new timer value applies, restarts, refills and transfer errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "BIOS.h"
#include "harness.h"
#include "signal_output.h"

using namespace ds203;

namespace {

constexpr uint32_t TABLE = 0x20004000;

struct Recorder {
    std::vector<CodeChange> changes;
    SignalOutput::Emit emit() {
        return [this](Cycles t, uint16_t c) { changes.push_back({t, c}); };
    }
};

// A channel playing `codes` with one entry every `period` cycles, enabled at `start`.
struct Playing {
    simtest::Ram ram;
    SignalOutput out;
    Recorder rec;
    Playing(const std::vector<uint16_t>& codes, uint32_t timer, Cycles start) {
        for (size_t i = 0; i < codes.size(); ++i) ram.put16(TABLE + 2 * uint32_t(i), codes[i]);
        out.write_psc(0);
        out.set_count(uint32_t(codes.size()));
        out.set_table(TABLE);
        out.set_timer(timer);
        out.advance(start, ram, rec.emit());
        out.write_ccr(1, start, ram, rec.emit());
    }
};

}  // namespace

TEST(SignalOutput, CounterReadsCountMinusEntryAndReloadsAtEntryZero) {
    Playing p({100, 200, 300, 400, 500}, 9, 1000);  // an entry every 10 cycles from cycle 1000
    struct Case {
        Cycles t;
        uint32_t cndtr;
        uint16_t code;
    };
    const Case cases[] = {
        {1000, 5, 100}, {1009, 5, 100}, {1010, 4, 200}, {1039, 2, 400},
        {1040, 1, 500}, {1049, 1, 500},  // the last entry: CNDTR reads 1
        {1050, 5, 100},                  // entry 0 of the next pass: leaves 1 at this very cycle
        {1090, 1, 500}, {1100, 5, 100},
    };
    for (const Case& c : cases) {
        p.out.advance(c.t, p.ram, p.rec.emit());
        EXPECT_EQ(p.out.cndtr(), c.cndtr) << "t=" << c.t;
        EXPECT_EQ(p.out.code(), c.code) << "t=" << c.t;
    }
}

TEST(SignalOutput, NextBoundaryIsTheNextEntryChange) {
    Playing p({1, 2, 3}, 99, 0);
    p.out.advance(0, p.ram, p.rec.emit());
    EXPECT_EQ(p.out.next_boundary(), 100u);
    p.out.advance(250, p.ram, p.rec.emit());
    EXPECT_EQ(p.out.next_boundary(), 300u);
    p.out.write_ccr(0, 250, p.ram, p.rec.emit());
    EXPECT_EQ(p.out.next_boundary(), NEVER);
}

TEST(SignalOutput, CodeChangesComeAtEntryBoundariesWithTwelveBits) {
    Playing p({0x1100, 7, 7, 4095}, 71, 500);
    p.out.advance(500 + 72 * 8, p.ram, p.rec.emit());
    const std::vector<std::pair<Cycles, uint16_t>> want = {
        {500, 0x100}, {572, 7}, {716, 4095}, {788, 0x100}, {860, 7}, {1004, 4095}, {1076, 0x100}};
    ASSERT_EQ(p.rec.changes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(p.rec.changes[i].start, want[i].first) << i;
        EXPECT_EQ(p.rec.changes[i].code, want[i].second) << i;
    }
}

// Advancing in steps of every size around the period (none, one or two entries due, many, past
// the table's wrap and past a chunk of 4096 entries) plays the same changes as one advance.
TEST(SignalOutput, AdvancingInAnyStepsPlaysTheSameChanges) {
    std::vector<uint16_t> codes(5000);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = uint16_t(2047 + 2000 * std::sin(double(i) * 0.01) + double(i % 3 == 0));
    Playing whole(codes, 71, 300);
    Playing stepped(codes, 71, 300);
    const Cycles end = 300 + 72 * 12000;
    whole.out.advance(end, whole.ram, whole.rec.emit());
    const Cycles steps[] = {0, 1, 71, 72, 73, 143, 144, 145, 217, 5000, 72 * 4096 + 5, 72 * 4097};
    Cycles t = 300;
    for (size_t k = 0; t < end; ++k) {
        t = std::min(end, t + steps[k % std::size(steps)]);
        stepped.out.advance(t, stepped.ram, stepped.rec.emit());
        ASSERT_GT(stepped.out.next_boundary(), t);  // everything due is played
    }
    ASSERT_EQ(stepped.rec.changes.size(), whole.rec.changes.size());
    for (size_t i = 0; i < whole.rec.changes.size(); ++i) {
        ASSERT_EQ(stepped.rec.changes[i].start, whole.rec.changes[i].start) << i;
        ASSERT_EQ(stepped.rec.changes[i].code, whole.rec.changes[i].code) << i;
    }
    EXPECT_EQ(stepped.out.cndtr(), whole.out.cndtr());
    EXPECT_EQ(stepped.out.next_boundary(), whole.out.next_boundary());
}

TEST(SignalOutput, NewTimerValueAppliesFromTheNextBoundary) {
    Playing p({1, 2, 3, 4}, 9, 0);  // 10 cycles per entry
    p.out.advance(15, p.ram, p.rec.emit());
    p.out.set_timer(99);  // entry 1 (from 10) keeps its 10 cycles; then 100 each
    p.out.advance(1000, p.ram, p.rec.emit());
    ASSERT_GE(p.rec.changes.size(), 4u);
    EXPECT_EQ(p.rec.changes[1].start, 10u);
    EXPECT_EQ(p.rec.changes[2].start, 20u);
    EXPECT_EQ(p.rec.changes[3].start, 120u);
}

TEST(SignalOutput, PrescalerMultipliesThePeriod) {
    Playing p({1, 2}, 9, 0);
    p.out.write_psc(2);  // (2 + 1) * (9 + 1) = 30 cycles, from the next boundary
    p.out.advance(100, p.ram, p.rec.emit());
    ASSERT_GE(p.rec.changes.size(), 3u);
    EXPECT_EQ(p.rec.changes[1].start, 10u);
    EXPECT_EQ(p.rec.changes[2].start, 40u);
}

TEST(SignalOutput, StopHoldsCodeAndCounterAndEnableRestartsAtEntryZero) {
    Playing p({10, 20, 30, 40}, 9, 0);
    p.out.advance(25, p.ram, p.rec.emit());
    p.out.write_ccr(0, 25, p.ram, p.rec.emit());
    p.out.advance(500, p.ram, p.rec.emit());
    EXPECT_EQ(p.out.code(), 30);
    EXPECT_EQ(p.out.cndtr(), 2u);
    p.out.set_count(3);  // the counter takes the new count while the channel is off
    EXPECT_EQ(p.out.cndtr(), 3u);
    p.out.write_ccr(1, 500, p.ram, p.rec.emit());
    EXPECT_EQ(p.out.code(), 10);
    EXPECT_EQ(p.out.cndtr(), 3u);
    p.out.advance(530, p.ram, p.rec.emit());
    EXPECT_EQ(p.out.code(), 10);  // three entries per pass now: 10 20 30 10
    EXPECT_EQ(p.out.cndtr(), 3u);
}

TEST(SignalOutput, TableIsReadAsItIsWhenTheEntryPlays) {
    Playing p({1, 2, 3}, 9, 0);
    p.out.advance(5, p.ram, p.rec.emit());
    p.ram.put16(TABLE + 2, 222);  // a refill of entry 1 while the pass plays
    p.out.advance(10, p.ram, p.rec.emit());
    EXPECT_EQ(p.out.code(), 222);
}

TEST(SignalOutput, UnreadableTableStopsTheChannel) {
    Playing p({1, 2}, 9, 0);
    p.out.write_ccr(0, 0, p.ram, p.rec.emit());
    p.out.set_table(0x30000000);
    p.out.write_ccr(1, 0, p.ram, p.rec.emit());
    EXPECT_TRUE(p.out.transfer_error());
    EXPECT_EQ(p.out.ccr() & 1u, 0u);
    EXPECT_EQ(p.out.next_boundary(), NEVER);
}

TEST(SignalOutput, VoltsOfCodes) {
    EXPECT_DOUBLE_EQ(output_volts(2047), 0.0);
    EXPECT_NEAR(output_volts(4094), 0.93 * std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(output_volts(0), -0.93 * std::sqrt(2.0), 1e-12);
}

// The same behaviour seen through the device's registers, as the firmware sees it.
TEST(SignalOutputRegisters, FirmwareSequenceThroughTheDevice) {
    simtest::Bench b("lowpass:1000");
    ASSERT_TRUE(b.dev);
    auto& dev = b.dev;
    auto& ram = b.ram;
    for (uint32_t i = 0; i < 4; ++i) ram.put16(TABLE + 2 * i, uint16_t(2047 + i));
    Cycles t = 100;
    auto set = [&](uint32_t kind, uint32_t value) {
        simtest::Args a{kind, value};
        t += dev->bios_call(SLOT_SET, a, ram, t).cost;
    };
    ASSERT_TRUE(dev->write_register(TIM7_PSC_ADDRESS, 0, 2, t, ram));
    const uint32_t ccr = *dev->read_register(DMA2_CH4_CCR_ADDRESS, 4, t, ram);
    ASSERT_TRUE(dev->write_register(DMA2_CH4_CCR_ADDRESS, ccr & ~1u, 4, t, ram));
    set(SET_OUT_COUNT, 4);
    set(SET_OUT_TABLE, TABLE);
    EXPECT_EQ(*dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 4, t, ram), 4u);
    ASSERT_TRUE(dev->write_register(DMA2_CH4_CCR_ADDRESS, ccr | 1u, 4, t, ram));
    const Cycles enabled = t;
    set(SET_OUT_TIMER, 71);  // the call's 2 us span two entries of 72 cycles
    EXPECT_EQ(t, enabled + 144);
    EXPECT_EQ(*dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 4, t, ram), 2u);
    EXPECT_EQ(dev->next_register_change(DMA2_CH4_CNDTR_ADDRESS, t, ram), enabled + 216);
    // Poll as the measurement does, jumping from change to change.
    Cycles when = t;
    while (*dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 4, when, ram) != 1)
        when = dev->next_register_change(DMA2_CH4_CNDTR_ADDRESS, when, ram);
    EXPECT_EQ(when, enabled + 72 * 3);
    when = dev->next_register_change(DMA2_CH4_CNDTR_ADDRESS, when, ram);
    EXPECT_EQ(*dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 2, when, ram), 4u);
    EXPECT_EQ(when, enabled + 72 * 4);
    EXPECT_EQ(dev->next_register_change(TIM7_PSC_ADDRESS, when, ram), NEVER);
}

// A wait for the counter told ahead gives the moment that polling from change to change finds.
TEST(SignalOutputRegisters, TellsWhenTheCounterFirstReadsAValueAsPollingFindsIt) {
    struct Wait {
        const char* what;
        std::function<bool(uint32_t)> leaves;
    };
    const std::vector<Wait> waits = {{"== 1", [](uint32_t v) { return v == 1; }},
                                     {"!= 1", [](uint32_t v) { return v != 1; }},
                                     {"== 7 (the count)", [](uint32_t v) { return v == 7; }},
                                     {"< 3", [](uint32_t v) { return v < 3; }},
                                     {"== 9 (never)", [](uint32_t v) { return v == 9; }}};
    for (const Wait& w : waits) {
        for (const Cycles start : {Cycles(500), Cycles(1000), Cycles(1719), Cycles(5000)}) {
            simtest::Bench b("lowpass:1000");
            ASSERT_TRUE(b.dev);
            b.play(std::vector<uint16_t>{0, 100, 200, 300, 400, 500, 600}, 99);  // an entry every 100 cycles
            const Cycles until = start + 2000;
            const std::optional<Cycles> told =
                b.dev->next_register_value(DMA2_CH4_CNDTR_ADDRESS, 4, start, until, w.leaves, b.ram);
            ASSERT_TRUE(told) << w.what;
            Cycles polled = b.dev->next_register_change(DMA2_CH4_CNDTR_ADDRESS, start, b.ram);
            if (w.leaves(*b.dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 4, start, b.ram))) polled = start + 1;
            while (polled <= until && !w.leaves(*b.dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 4, polled, b.ram)))
                polled = b.dev->next_register_change(DMA2_CH4_CNDTR_ADDRESS, polled, b.ram);
            EXPECT_EQ(*told, polled <= until ? polled : NEVER) << w.what << " from " << start;
        }
    }
}

TEST(SignalOutputRegisters, CannotTellAheadPastAnUnreadableEntryOrForOtherRegisters) {
    simtest::Bench b("lowpass:1000");
    ASSERT_TRUE(b.dev);
    auto never = [](uint32_t v) { return v == 0xFFFF; };
    // The table's last entries lie past the end of RAM: the channel would stop there.
    const uint32_t table = simtest::Ram::BASE + simtest::Ram::SIZE - 4;
    simtest::Args count{SET_OUT_COUNT, 8}, at{SET_OUT_TABLE, table};
    b.dev->bios_call(SLOT_SET, count, b.ram, 10);
    b.dev->bios_call(SLOT_SET, at, b.ram, 20);
    ASSERT_TRUE(b.dev->write_register(DMA2_CH4_CCR_ADDRESS, 1, 4, 100, b.ram));
    EXPECT_FALSE(b.dev->next_register_value(DMA2_CH4_CNDTR_ADDRESS, 4, 100, 10000, never, b.ram));
    EXPECT_FALSE(b.dev->next_register_value(TIM7_PSC_ADDRESS, 4, 100, 10000, never, b.ram));
    EXPECT_FALSE(b.dev->next_register_value(DMA2_CH4_CNDTR_ADDRESS, 1, 100, 10000, never, b.ram));
    // Off, the counter holds its value: a wait for another never ends, one for it at once.
    ASSERT_TRUE(b.dev->write_register(DMA2_CH4_CCR_ADDRESS, 0, 4, 200, b.ram));
    const uint32_t held = *b.dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 4, 200, b.ram);
    EXPECT_EQ(b.dev->next_register_value(DMA2_CH4_CNDTR_ADDRESS, 4, 300, 10000, never, b.ram), NEVER);
    EXPECT_EQ(b.dev->next_register_value(DMA2_CH4_CNDTR_ADDRESS, 2, 300, 10000,
                                         [&](uint32_t v) { return v == held; }, b.ram),
              Cycles(301));
}

TEST(SignalOutputRegisters, OnlyTheModelledRegistersAndWidthsExist) {
    simtest::Bench b("lowpass:1000");
    ASSERT_TRUE(b.dev);
    auto& dev = b.dev;
    auto& ram = b.ram;
    EXPECT_FALSE(dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 1, 0, ram));
    EXPECT_FALSE(dev->read_register(0x40001400, 4, 0, ram));  // TIM7 CR1: not modelled
    EXPECT_FALSE(dev->write_register(DMA2_CH4_CCR_ADDRESS + 2, 0, 2, 0, ram));
    EXPECT_TRUE(dev->read_register(TIM7_PSC_ADDRESS, 2, 0, ram));
}
