// The tone measurement on synthetic captures: sample clock and length, the single-bin transform's
// amplitude and phase, the NaN threshold, the peak-to-peak-only probe and the order of the capture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fake_bios.h"
#include "fake_registers.h"
#include "rms_measurement.h"
#include "rms_test_device.h"
#include "signal_trig_wrap.h"

namespace {

using device::Tone;

class ToneMeasurement : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_registers();
        trig::reset();
    }

    void play(Tone tone, int frequency, device::Options options = {}) {
        options.frequency = frequency;
        device::install(options, tone);
    }

    struct Result {
        int ptp = -1;
        float rms = -1.0f;
        float phase = -1.0f;
    };
    static Result measure(int frequency) {
        Result r;
        measure_rms(frequency, &r.ptp, &r.rms, &r.phase);
        return r;
    }
};

// A 30° tone of 100 counts amplitude at each frequency of the table: the sample clock (kind 8),
// the words read (150 dropped + n kept) and the transform's results, which only come out right
// with the real sample rate and whole periods.
TEST_F(ToneMeasurement, SampleClockLengthAndToneAtTableFrequencies) {
    struct Case {
        int frequency, arr, samplef, samples_per_period, periods, n;
    };
    const Case cases[] = {
        {10, 7298, 9864, 986, 4, 3945},
        {1000, 72, 986'301, 986, 4, 3945},
        {10000, 7, 9'000'000, 900, 4, 3600},
        {18223, 4, 14'400'000, 790, 4, 3160},
        {50000, 1, 36'000'000, 720, 5, 3600},
        {72875, 1, 36'000'000, 493, 8, 3951},
        {100000, 0, 72'000'000, 720, 5, 3600},
        {200000, 0, 72'000'000, 360, 10, 3600},
        {525548, 0, 72'000'000, 136, 29, 3972},  // the most kept samples of any frequency
        {544217, 0, 72'000'000, 132, 29, 3836},  // the highest frequency
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        fake::reset();
        play(Tone{128, 100, 30}, c.frequency);
        Result r = measure(c.frequency);
        EXPECT_EQ(fake::last_set(SET_SAMPLE_CLOCK_DIV), static_cast<uint32_t>(c.arr));
        EXPECT_EQ(72'000'000 / (c.arr + 1), c.samplef);
        EXPECT_EQ(c.samplef / c.frequency, c.samples_per_period);
        EXPECT_EQ(3946 / c.samples_per_period, c.periods);
        EXPECT_EQ(fake::fifo_reads(), 150 + c.n);
        EXPECT_EQ(r.ptp, 200);
        EXPECT_NEAR(r.rms, 70.711f, 0.05f);
        EXPECT_NEAR(r.phase, 30.0f, 0.1f);
    }
}

// Signal d + A·sin(2π f t + φ): the phase comes back as φ in every quadrant, whatever the level.
TEST_F(ToneMeasurement, PhaseInEveryQuadrant) {
    struct Case {
        double mid, half, phase;
    };
    const Case cases[] = {
        {128, 100, 30}, {128, 100, -90}, {128, 100, 150}, {128, 100, -150},
        {128, 100, 0},  {60, 40, 90},    {200, 50, -30},  {128, 10, 45},
    };
    for (int frequency : {10, 1000, 200000}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(frequency) + " Hz, phase " + std::to_string(c.phase));
            fake::reset();
            play(Tone{c.mid, c.half, c.phase}, frequency);
            Result r = measure(frequency);
            EXPECT_NEAR(r.rms, c.half / std::sqrt(2.0), 0.05 + c.half * 0.0005);
            EXPECT_NEAR(r.phase, c.phase, 0.3);
        }
    }
}

// The phase is a number only above 2 counts of amplitude (abs = rms · 1.4142135); rms is written
// either way.
TEST_F(ToneMeasurement, PhaseIsNaNUpToTwoCountsOfAmplitude) {
    int nan_seen = 0, number_seen = 0;
    for (double half = 0.5; half <= 4.0; half += 0.05) {
        SCOPED_TRACE(half);
        fake::reset();
        play(Tone{128, half, 30}, 1000);
        Result r = measure(1000);
        float abs = r.rms * 1.4142135f;
        ASSERT_GE(r.rms, 0.0f);
        if (std::fabs(abs - 2.0f) < 1e-4f) continue;  // too close to call from the outside
        if (abs < 2.0f) {
            EXPECT_TRUE(std::isnan(r.phase)) << "abs " << abs << " phase " << r.phase;
            EXPECT_LE(r.rms, 1.4142f);
            ++nan_seen;
        } else {
            EXPECT_NEAR(r.phase, 30.0f, 15.0f) << "abs " << abs;
            ++number_seen;
        }
    }
    EXPECT_GT(nan_seen, 5);
    EXPECT_GT(number_seen, 5);
    // About one count of amplitude: well inside the NaN side.
    fake::reset();
    play(Tone{128, 1, 30}, 1000);
    Result r = measure(1000);
    EXPECT_TRUE(std::isnan(r.phase));
    EXPECT_LE(r.rms, 1.4142f);
    EXPECT_EQ(r.ptp, 2);
}

TEST_F(ToneMeasurement, ConstantInput) {
    for (double level : {0.0, 1.0, 128.0, 255.0}) {
        SCOPED_TRACE(level);
        fake::reset();
        play(Tone{level, 0, 0}, 1000);
        Result r = measure(1000);
        EXPECT_EQ(r.ptp, 0);
        EXPECT_NEAR(r.rms, 0.0f, 0.05f);
        EXPECT_TRUE(std::isnan(r.phase));
    }
}

// A single sample at the time origin: the transform's real part is that sample over half the
// kept count, the half taken in whole samples (1972 of 3945 at 1 kHz).
TEST_F(ToneMeasurement, LoneSampleAtTheOriginScalesByHalfTheCount) {
    fake::set_fifo([] { return fake::fifo_reads() == 151 ? 255u : 0u; });
    fake::on_read(host_DMA2_Channel4.CNDTR, [n = 0](uint32_t) mutable { return n++ == 0 ? 1u : 20u; });
    Result r = measure(1000);
    ASSERT_EQ(fake::fifo_reads(), 150 + 3945);
    EXPECT_EQ(r.ptp, 255);
    EXPECT_EQ(r.rms, (255.0f / 1972.0f) / 1.4142135f);
    EXPECT_TRUE(std::isnan(r.phase));
}

// The range probe: with rms and phase null only the peak-to-peak is formed, without any sine,
// cosine or arctangent; asking for either one brings the transform back.
TEST_F(ToneMeasurement, PeakToPeakOnlyProbeCallsNoTrigonometry) {
    play(Tone{128, 100, 30}, 1000);
    int ptp = -1;
    measure_rms(1000, &ptp, nullptr, nullptr);
    EXPECT_EQ(ptp, 200);
    EXPECT_EQ(trig::counts().any(), 0);
    EXPECT_EQ(fake::fifo_reads(), 150 + 3945) << "the whole capture is still read";

    trig::reset();
    float rms = -1.0f;
    measure_rms(1000, &ptp, &rms, nullptr);
    EXPECT_NEAR(rms, 70.711f, 0.05f);
    EXPECT_GE(trig::counts().sinf + trig::counts().sincosf, 3945);
    EXPECT_EQ(trig::counts().atan2f, 0) << "no phase asked for";

    trig::reset();
    float phase = 0.0f;
    measure_rms(1000, &ptp, nullptr, &phase);
    EXPECT_NEAR(phase, 30.0f, 0.1f);
    EXPECT_EQ(trig::counts().atan2f, 1);
}

// Only the low 8 bits of a FIFO word are the sample: every word here carries bits above them.
TEST_F(ToneMeasurement, UsesTheLowEightBitsOfEachWord) {
    for (uint32_t high : {0xFFFFFF00u, 0x00000100u, 0x80000000u}) {
        SCOPED_TRACE(high);
        fake::reset();
        device::Options o;
        o.high_bits = high;
        play(Tone{60, 40, 0}, 1000, o);
        Result r = measure(1000);
        EXPECT_EQ(r.ptp, 80);
        EXPECT_NEAR(r.rms, 28.28f, 0.05f);
    }
}

// The first 150 words after the start are dropped: here they swing over the whole scale while the
// kept samples are constant.
TEST_F(ToneMeasurement, DropsTheFirst150Words) {
    fake::set_fifo([] {
        int k = fake::fifo_reads() - 1;
        return k < 150 ? (k % 2 ? 255u : 0u) : 77u;
    });
    host_DMA2_Channel4.CNDTR.value = 1;
    fake::on_read(host_DMA2_Channel4.CNDTR, [n = 0](uint32_t) mutable { return n++ == 0 ? 1u : 20u; });
    Result r = measure(1000);
    EXPECT_EQ(r.ptp, 0);
    EXPECT_EQ(fake::fifo_reads(), 150 + 3945);
}

// The capture's sequence: four settings, the wait for the generator's table start on the DMA
// counter, the start, the ready poll, then the FIFO. The counter scripts show where the wait ends.
TEST_F(ToneMeasurement, CaptureSequenceWaitsForTheTableStart) {
    struct Case {
        std::vector<uint32_t> counter;
        size_t reads_before_start;  // counter reads up to the first that follows a 1 and is not 1
    };
    const Case cases[] = {
        {{5, 4, 3, 2, 1, 7, 6}, 6},
        {{3, 2, 1, 1, 1, 9, 8}, 6},   // the last entry goes out slowly
        {{1, 1, 9, 8, 7}, 3},         // already at the last entry
        {{9, 9, 2, 1, 9, 1, 1}, 5},   // the first table start ends the wait
        {{1, 20, 19, 1, 20}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.counter));
        fake::reset();
        fake::reset_registers();
        device::Options o;
        o.not_ready_polls = 3;
        play(Tone{128, 100, 30}, 1000, o);
        device::script_counter(c.counter);
        Result r = measure(1000);
        EXPECT_NEAR(r.phase, 30.0f, 0.1f);

        std::vector<std::string> calls;
        for (const auto& call : fake::calls()) {
            std::string line = call.name;
            for (auto a : call.args) line += " " + std::to_string(a);
            calls.push_back(line);
        }
        EXPECT_EQ(calls, (std::vector<std::string>{"Set 32 32", "Set 7 0", "Set 8 72", "Set 0 128", "Set 6 1",
                                                   "Get 3", "Get 3", "Get 3", "Get 3"}));
        const auto& reads = device::counter_reads();
        ASSERT_EQ(reads.size(), c.reads_before_start) << "the counter is read only while waiting";
        for (const auto& read : reads) {
            EXPECT_EQ(read.calls_before, 4u) << "after the four settings, before the start";
            EXPECT_EQ(read.fifo_reads_before, 0);
        }
        ASSERT_EQ(device::calls_before_first_read().size(), 1u);
        EXPECT_EQ(device::calls_before_first_read()[0], calls.size()) << "the FIFO is read once ready";
        EXPECT_EQ(fake::fifo_reads(), 150 + 3945);
        EXPECT_EQ(device::captures(), 1);
    }
}

// Every call programs the sample clock and starts a capture of its own.
TEST_F(ToneMeasurement, EachCallIsACaptureOfItsOwn) {
    play(Tone{128, 100, 30}, 1000);
    measure(1000);
    measure(50000);
    EXPECT_EQ(fake::sets_of(SET_SAMPLE_CLOCK_DIV), (std::vector<uint32_t>{72, 1}));
    EXPECT_EQ(fake::sets_of(SET_CAPTURE_START), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(fake::fifo_reads(), 150 + 3945 + 150 + 3600);
}

}  // namespace
