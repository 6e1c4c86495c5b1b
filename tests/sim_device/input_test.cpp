// Input channel A: the capture's pipeline words and timing, the stream past the capture, the
// ranges and their Y_attr table, the converter's zero level, clipping and noise (channel B's in
// channel_b_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "bios_costs.h"
#include "harness.h"
#include "input_channel.h"

using namespace ds203;
using simtest::Bench;

namespace {

// A gain that makes one output code one count at range 0 (2000 uV per count).
std::string code_per_count() {
    const double volts_per_code = 0.93 * std::sqrt(2.0) / 2047.0;
    return "gain:" + std::to_string(20.0 * std::log10(2000e-6 / volts_per_code));
}

// A ramp table of 200 codes from 1947: counts 28..227 at range 0 with code_per_count().
std::vector<uint16_t> ramp() {
    std::vector<uint16_t> codes;
    for (int j = 0; j < 200; ++j) codes.push_back(uint16_t(1947 + j));
    return codes;
}

// The ramp plays one entry every 72 cycles from `b.t`; the capture samples every 72 cycles too
// and starts 1000 entries later, so word k is the count 28 + ((850 + k) mod 200).
Cycles start_ramp_capture(Bench& b) {
    b.set(SET_CH_A_RANGE, 0);
    b.play(ramp(), 71);
    const Cycles enabled = b.t;
    b.set(SET_SAMPLE_CLOCK_MODE, 0);
    b.set(SET_SAMPLE_CLOCK_DIV, 71);
    b.set(SET_CH_A_ZERO, 128);
    b.t = enabled + 1000 * 72;
    b.set(SET_CAPTURE_START, 1);
    return b.t;
}

int ramp_count(uint64_t word) { return 28 + int((850 + word) % 200); }

}  // namespace

TEST(InputCapture, PipelineWordsAreTheSamplesBeforeTheStart) {
    Bench b(code_per_count());
    const Cycles start = start_ramp_capture(b);
    b.t = start + 4095 * 72;
    ASSERT_NE(b.get(GET_CAPTURE_READY), 0u);
    for (uint64_t k = 0; k < 4400; ++k) {
        const int v = b.fifo();
        ASSERT_EQ(v, ramp_count(k)) << "word " << k;
    }
    // Word 150 is the sample taken at the start: entry 1000 of the table's playing, code 1947.
    EXPECT_EQ(ramp_count(150), 28);
}

TEST(InputCapture, ReadyOnceThe4096thSampleAfterTheStartIsTaken) {
    Bench b("through");
    EXPECT_EQ(b.get(GET_CAPTURE_READY), 0u);  // no capture yet
    b.set(SET_SAMPLE_CLOCK_MODE, 0);
    b.set(SET_SAMPLE_CLOCK_DIV, 9);  // a sample every 10 cycles
    const Cycles start = b.t;
    b.set(SET_CAPTURE_START, 1);
    b.t = start + 4095 * 10 - 1;
    EXPECT_EQ(b.get(GET_CAPTURE_READY), 0u);
    b.t = start + 4095 * 10;
    EXPECT_NE(b.get(GET_CAPTURE_READY), 0u);
    b.set(SET_CAPTURE_START, 1);  // a new capture is not ready at once
    EXPECT_EQ(b.get(GET_CAPTURE_READY), 0u);
}

TEST(InputCapture, EarlyReadsComeFromTheModelOfWhatWillPlay) {
    Bench b(code_per_count());
    start_ramp_capture(b);
    for (uint64_t k = 0; k < 4300; ++k) ASSERT_EQ(b.fifo(), ramp_count(k)) << "word " << k;
}

// A capture read in part, then on after a second and a half (when the device keeps less than
// that of the output's history), gives the words of one read on after a millisecond: at a sample
// every cycle and a Read_FIFO at most every cost::READ_FIFO, the history its late reads need is
// kept for them. With noise, for B on the output (the held output), behind a load's capacitance
// and with a mismatch (responses of their own).
TEST(InputCapture, ALateReadGivesTheWordsOfOneReadAtOnce) {
    struct Case {
        const char* name;
        Wiring wiring;
    };
    Wiring loaded, mismatched;
    loaded.source_ohms = 600;
    loaded.load_ohms = 10000;
    loaded.load_farads = 1e-7;
    mismatched.b_mismatch_db = 0.5;
    mismatched.b_mismatch_seconds = 1e-7;
    for (const Case& c : {Case{"held", Wiring{}}, Case{"loaded", loaded}, Case{"mismatched", mismatched}}) {
        const auto words = [&](Cycles wait) {
            Bench b("lowpass:100000", c.wiring, 2.0, 7);
            b.play({2047, 3993, 3250, 843, 100}, 71);  // 200 kHz, a code a microsecond
            b.t += CORE_HZ / 100;
            b.set(SET_SAMPLE_CLOCK_MODE, 0);
            b.set(SET_SAMPLE_CLOCK_DIV, 0);  // a sample every cycle
            b.set(SET_CAPTURE_START, 1);
            b.t += 4096;
            std::vector<uint16_t> w;
            const auto read = [&](int n) {
                for (int k = 0; k < n; ++k, b.t += cost::READ_FIFO) w.push_back(b.fifo_word());
            };
            read(2400);  // within the first block of 4310 words
            for (const Cycles end = b.t + wait; b.t < end; b.t += CORE_HZ / 1000) b.get(GET_KEYS);  // the ticks
            read(3000);  // two blocks more
            return w;
        };
        const std::vector<uint16_t> late = words(3 * CORE_HZ / 2), soon = words(CORE_HZ / 1000);
        ASSERT_EQ(late.size(), soon.size());
        for (size_t k = 0; k < late.size(); ++k) ASSERT_EQ(late[k], soon[k]) << c.name << ", word " << k;
    }
}

// Reads a cost apart from `now` on, for as long as the capture's pin lasts, ask for no sample
// after the capture's reach, and reach to within a few blocks of it; where the reads keep up
// with the samples there is no reach. From a fresh capture and from one read in part.
TEST(InputCapture, ReadsWhileThePinLastsStayWithinTheReach) {
    constexpr Cycles LIMIT = 200'000, COST = 36;
    for (uint32_t divider : {0u, 4u, 34u}) {
        for (int first_reads : {0, 2400}) {
            SCOPED_TRACE("a sample every " + std::to_string(divider + 1) + " cycles, " + std::to_string(first_reads) + " words read");
            InputChannel in(0.0, 1);
            in.set_clock_divider(divider);
            in.start_capture(1'000'000);
            Cycles latest = 0;
            const InputChannel::Source source = [&](const std::vector<Cycles>& times, std::vector<double>& a,
                                                    std::vector<double>& b) {
                latest = std::max(latest, times.back());
                a.assign(times.size(), 0.0);
                b.assign(times.size(), 0.0);
            };
            for (int k = 0; k < first_reads; ++k) in.read_fifo(source);
            Cycles now = 1'000'000 + 5000 * in.sample_period();
            const Cycles reach = in.reach(now, LIMIT, COST);
            ASSERT_NE(reach, NEVER);
            latest = 0;
            for (; now <= in.oldest_needed() + LIMIT; now += COST) in.read_fifo(source);
            EXPECT_LE(latest, reach);
            EXPECT_GT(latest + 6000 * in.sample_period(), reach);
        }
    }
    InputChannel in(0.0, 1);
    in.set_clock_divider(35);
    in.start_capture(1'000'000);
    EXPECT_EQ(in.reach(1'000'000, LIMIT, COST), NEVER);
}

TEST(InputCapture, FifoWordCarriesChannelAInTheLowByteAndBInTheHighByte) {
    Bench b("open");  // nothing plays: both inputs at 0 V
    EXPECT_EQ(b.call(SLOT_READ_FIFO, {}).r0, 0x8080u);
    b.set(SET_CH_A_ZERO, 100);
    b.set(SET_CH_B_ZERO, 60);
    EXPECT_EQ(b.call(SLOT_READ_FIFO, {}).r0, 0x3C64u) << "before any capture: the zero levels";
    b.set(SET_CAPTURE_START, 1);
    EXPECT_EQ(b.call(SLOT_READ_FIFO, {}).r0, 0x3C64u);
}

TEST(InputRanges, YAttrTableAndRangeScaling) {
    Bench b("through");
    const uint32_t table = b.get(GET_Y_ATTR);
    EXPECT_EQ(table, Y_ATTR_ADDRESS);
    for (int i = 0; i < INPUT_RANGES; ++i) EXPECT_EQ(b.ram.get32(table + 20 * uint32_t(i) + 16), RANGE_SCALE_UV[size_t(i)]);
    // A steady 1000 codes above zero (0.6425 V) read at each range.
    b.play({3047}, 71);
    b.t += 7200;
    struct Case {
        uint32_t range;
        int count;
    };
    const double volts = output_volts(3047);
    for (const Case c : {Case{4, 128 + int(std::lround(volts / 0.04))}, Case{7, 128 + int(std::lround(volts / 0.4))},
                         Case{3, 128 + int(std::lround(volts / 0.02))}, Case{1, 255}}) {
        b.set(SET_CH_A_RANGE, c.range);
        b.set(SET_CAPTURE_START, 1);
        EXPECT_EQ(b.fifo(), c.count) << "range " << c.range;
        b.t += 72000;
    }
    b.set(SET_CH_A_RANGE, 8);  // not a range: the input stays where it was
    b.set(SET_CAPTURE_START, 1);
    EXPECT_EQ(b.fifo(), 255);
}

TEST(InputConverter, ZeroLevelClippingAndRounding) {
    Bench b("gain:40");  // x100: a full-scale sine is far beyond range 0
    b.set(SET_CH_A_ZERO, 100);
    b.set(SET_CH_A_RANGE, 0);
    std::vector<uint16_t> sine;
    for (int i = 0; i < 100; ++i) sine.push_back(uint16_t(2047 + 2047 * std::sin(2 * std::numbers::pi * i / 100)));
    b.play(sine, 71);
    b.t += 72 * 1000;
    b.set(SET_SAMPLE_CLOCK_DIV, 71);
    b.set(SET_CAPTURE_START, 1);
    int lo = 0, hi = 0, mid = 0;
    for (int k = 0; k < 4246; ++k) {
        const int v = b.fifo();
        lo += v == 0;
        hi += v == 255;
        mid += v > 0 && v < 255;
    }
    EXPECT_GT(lo, 1500);
    EXPECT_GT(hi, 1500);
    EXPECT_GT(mid, 0);

    Bench quiet("open");
    quiet.set(SET_CH_A_ZERO, 100);
    quiet.set(SET_CAPTURE_START, 1);
    EXPECT_EQ(quiet.fifo(), 100);
}

TEST(InputConverter, NoiseHasTheAskedRmsAndFollowsTheSeed) {
    auto capture = [](double noise, uint64_t seed) {
        Bench b("open", noise, seed);
        b.set(SET_CAPTURE_START, 1);
        std::vector<int> words;
        for (int k = 0; k < 8000; ++k) words.push_back(b.fifo());
        return words;
    };
    const auto words = capture(5.0, 7);
    double sum = 0, sum2 = 0;
    for (int v : words) {
        sum += v - 128;
        sum2 += (v - 128.0) * (v - 128.0);
    }
    const double mean = sum / double(words.size());
    const double rms = std::sqrt(sum2 / double(words.size()) - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.2);
    EXPECT_NEAR(rms, std::sqrt(25.0 + 1.0 / 12.0), 0.25);  // plus the rounding's 1/12 count^2
    EXPECT_EQ(capture(5.0, 7), words);
    EXPECT_NE(capture(5.0, 8), words);
    for (int v : capture(0.0, 7)) ASSERT_EQ(v, 128);
}

TEST(InputConverter, DefaultNoiseOfAThirdOfACountMostlyRoundsAway) {
    Bench b("open", 0.3);
    b.set(SET_CAPTURE_START, 1);
    int off = 0;
    for (int k = 0; k < 10000; ++k) off += b.fifo() != 128;
    // |0.3 n| > 0.5 for a standard normal n: 9.6 % of the samples.
    EXPECT_NEAR(off / 10000.0, 0.0956, 0.015);
}
