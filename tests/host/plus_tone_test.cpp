// The extended image's tone measurement on synthetic captures: the integer transform against the
// float transform's arithmetic on the same samples about the zero level, the small, constant and
// stuck inputs, full scale over the longest capture, the bounds of the sums, and the capture's
// start clear of the tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BIOS.h"
#include "fake_bios.h"
#include "fake_registers.h"
#include "fake_tick.h"
#include "plus/tone_measurement.h"
#include "rms_test_device.h"
#include "signal_trig_wrap.h"

namespace {

using device::Tone;
constexpr double PI = 3.14159265358979323846;

struct Result {
    int ptp = -1;
    float rms = -1.0f;
    float phase = -1.0f;
};

// What the float transform makes of the kept samples of a capture, computed in double: re and im
// over the samples taken about `zero`, divided by half their count (halved in integers),
// amplitude and phase. The integer transform weighs the samples about the zero level, 128.
struct Reference {
    double abs = 0;
    double phase = 0;  // degrees
    int ptp = 0;
};
Reference float_transform(int capture, int frequency, int samplef, int n, int zero = 128) {
    double re = 0, im = 0;
    int lo = 255, hi = 0;
    for (int i = 0; i < n; ++i) {
        const int v = device::sample_at(capture, 150 + i);
        lo = std::min(lo, v), hi = std::max(hi, v);
        const double theta = 2 * PI * frequency * i / samplef;
        re += (v - zero) * std::cos(theta);
        im -= (v - zero) * std::sin(theta);
    }
    re /= n / 2, im /= n / 2;
    return {std::hypot(re, im), std::atan2(re, -im) * 180 / PI, hi - lo};
}

class PlusTone : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_registers();
        fake::reset_tick();
        trig::reset();
    }

    // Channel A's capture at `frequency`: its peak-to-peak, rms counts and phase (NaN at 2 counts
    // of amplitude or less), as the point measurement takes them.
    static Result measure(int frequency) {
        const tone_capture_t c = capture_tones(frequency, TONE_A);
        const tone_t tone = tone_in_counts(c.a, c.n, 1);
        return {c.a.max - c.a.min, tone.abs / 1.4142135f,
                tone.abs > 2.0f ? degrees_of(tone.re, tone.im) : std::numeric_limits<float>::quiet_NaN()};
    }
    static int samplef_of_last_capture() { return 72'000'000 / static_cast<int>(fake::last_set(SET_SAMPLE_CLOCK_DIV) + 1); }
    static int kept_words() { return fake::fifo_reads() - 150; }
};

// The sample clocks and lengths of the measurement's range, tones of every size and quadrant: the
// same amplitude and phase as the float transform's, with no sine or cosine called.
TEST_F(PlusTone, AgreesWithTheFloatTransformOnTheSameSamples) {
    const Tone tones[] = {{128, 100, 30}, {60, 40, 90}, {200, 50, -30}, {128, 10, 45}, {128, 3, 150}, {128, 100, -150}};
    for (int frequency : {10, 1000, 10000, 18223, 50000, 72875, 100000, 200000}) {
        for (const Tone& tone : tones) {
            SCOPED_TRACE(std::to_string(frequency) + " Hz, " + std::to_string(tone.half) + " counts at " +
                         std::to_string(tone.phase_deg) + " degrees");
            SetUp();
            device::Options options;
            options.frequency = frequency;
            device::install(options, tone);
            const Result r = measure(frequency);
            const Reference ref = float_transform(0, frequency, samplef_of_last_capture(), kept_words());
            EXPECT_EQ(r.ptp, ref.ptp);
            EXPECT_NEAR(static_cast<double>(r.rms) * std::sqrt(2.0), ref.abs, 1e-5 + 1e-5 * ref.abs);
            EXPECT_NEAR(r.phase, ref.phase, 0.002);
            EXPECT_EQ(trig::counts().sinf + trig::counts().cosf + trig::counts().sincosf, 0);
            EXPECT_EQ(trig::counts().atan2f, 1);
        }
    }
}

// Constant, stuck and tiny inputs give what the float transform gives: the peak-to-peak, an
// amplitude near its own, and a NaN phase at 2 counts of amplitude or less.
TEST_F(PlusTone, ConstantStuckAndTinyInputs) {
    struct Case {
        Tone tone;
        int ptp;
        bool has_phase;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, false},    {{255, 0, 0}, 0, false},  {{128, 0, 0}, 0, false},  {{1, 0, 0}, 0, false},
        {{128, 1, 30}, 2, false}, {{128, 1.6, 30}, 4, false}, {{128, 2.6, 30}, 6, true}, {{0.4, 1, 0}, 1, false},
    };
    for (int frequency : {10, 1000, 200000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(frequency) + " Hz, level " + std::to_string(c.tone.mid) + ", " +
                         std::to_string(c.tone.half) + " counts");
            SetUp();
            device::Options options;
            options.frequency = frequency;
            device::install(options, c.tone);
            const Result r = measure(frequency);
            const Reference ref = float_transform(0, frequency, samplef_of_last_capture(), kept_words());
            EXPECT_EQ(r.ptp, c.ptp);
            EXPECT_NEAR(static_cast<double>(r.rms) * std::sqrt(2.0), ref.abs, 1e-4);
            EXPECT_EQ(!std::isnan(r.phase), c.has_phase) << "amplitude " << ref.abs;
            EXPECT_EQ(ref.abs > 2.0, c.has_phase);
            if (c.has_phase) {
                EXPECT_NEAR(r.phase, ref.phase, 0.01);
            } else {
                EXPECT_LE(r.rms, 1.4142f);
            }
        }
    }
}

// The zero level adds nothing: kept samples that span whole periods only to within a sample
// (79434 Hz: 3625 samples for 3625.7) would leave a constant at 128 a residue of a few hundredths
// of a count, a percent of a small tone, which the transform about the zero level does not have.
TEST_F(PlusTone, ZeroLevelLeavesNoResidue) {
    struct Case {
        Tone tone;
        double residue_without;  // what a transform of the codes themselves adds, at least
    };
    for (const Case& c : {Case{{128, 0, 0}, 0.04}, Case{{128, 5, 30}, 0.02}}) {
        SCOPED_TRACE(c.tone.half);
        SetUp();
        device::Options options;
        options.frequency = 79434;
        device::install(options, c.tone);
        const Result r = measure(79434);
        ASSERT_EQ(kept_words(), 3625);
        const Reference about_zero = float_transform(0, 79434, samplef_of_last_capture(), kept_words());
        const Reference codes = float_transform(0, 79434, samplef_of_last_capture(), kept_words(), 0);
        EXPECT_NEAR(static_cast<double>(r.rms) * std::sqrt(2.0), about_zero.abs, 1e-5 + 1e-5 * about_zero.abs);
        EXPECT_GT(std::abs(codes.abs - about_zero.abs), c.residue_without);
        if (c.tone.half == 0) {
            EXPECT_EQ(r.rms, 0.0f) << "a constant at the zero level is no tone at all";
        }
    }
}

// The longest capture (150 dropped and 3951 kept words at 72875 Hz), every sample 0 or 255: the
// clipped square wave's fundamental, 4/π of its half swing, as the float transform finds it.
TEST_F(PlusTone, FullScaleOverTheLongestCapture) {
    device::Options options;
    options.frequency = 72875;
    device::install(options, Tone{127.5, 1e7, 60});  // clipped at once on either side
    const Result r = measure(72875);
    ASSERT_EQ(fake::fifo_reads(), 4101);
    for (int i = 0; i < kept_words(); ++i) {
        const int v = device::sample_at(0, 150 + i);
        ASSERT_TRUE(v == 0 || v == 255) << "sample " << i << " is " << v;
    }
    const Reference ref = float_transform(0, 72875, samplef_of_last_capture(), kept_words());
    EXPECT_EQ(r.ptp, 255);
    EXPECT_NEAR(static_cast<double>(r.rms) * std::sqrt(2.0), ref.abs, 1e-5 * ref.abs);
    EXPECT_NEAR(ref.abs, 4 / PI * 127.5, 1.0);
    EXPECT_NEAR(r.phase, ref.phase, 0.002);
}

// The sums at their extremes: 4,101 samples of 0 or 255 chosen by the twiddles' signs, each sum
// against the same products added in 128 bits. They stay far below the 2^63 of their type.
TEST(PlusToneSums, ExtremesOfFullScaleFitTheirSixtyFourBits) {
    struct Case {
        const char* name;
        bool (*take)(twiddle_t);
    };
    const Case cases[] = {
        {"cosine positive", [](twiddle_t t) { return t.cos > 0; }},
        {"cosine negative", [](twiddle_t t) { return t.cos < 0; }},
        {"sine positive", [](twiddle_t t) { return t.sin > 0; }},
        {"every sample", [](twiddle_t) { return true; }},
    };
    // At 72875 Hz the kept samples hold 8 periods; a step of a whole period would add every
    // sample at the same twiddle: both ends of how the products line up.
    for (uint32_t step : {twiddle_step(72875, 36'000'000), 0u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
            tone_sums_t s = NO_SAMPLES;
            __int128 re = 0, im = 0;
            uint32_t theta = 0;
            for (int i = 0; i < 4101; ++i) {
                const twiddle_t t = twiddle_at(theta);
                const int32_t sample = c.take(t) ? 255 : 0;
                add_sample(s, sample, t);
                re += static_cast<__int128>(sample) * t.cos;
                im += static_cast<__int128>(sample) * t.sin;
                theta += step;
            }
            EXPECT_EQ(static_cast<__int128>(s.re), re);
            EXPECT_EQ(static_cast<__int128>(s.im), im);
            EXPECT_LT(std::fabs(static_cast<double>(s.re)), 4101.0 * 255 * 2147483648.0);
            EXPECT_LT(std::fabs(static_cast<double>(s.im)), 4101.0 * 255 * 2147483648.0);
        }
    }
    // The largest of them: every sample 255 at a twiddle of one, 4101 · 255 · TWIDDLE_ONE.
    tone_sums_t s = NO_SAMPLES;
    for (int i = 0; i < 4101; ++i) add_sample(s, 255, twiddle_at(0));
    EXPECT_EQ(s.re, 4101 * 255 * TWIDDLE_ONE);
    EXPECT_GT(s.re, int64_t(1) << 50);
    EXPECT_EQ(s.im, 0);
    EXPECT_EQ(s.max - s.min, 0);
}

// A tick between the table's last entry and the capture start may delay the start: the capture
// starts again at the next table start, three times at the most.
TEST_F(PlusTone, TickAtTheTableStartPutsTheCaptureOff) {
    for (int ticks : {0, 1, 2, 5}) {
        SCOPED_TRACE(std::to_string(ticks) + " table starts with a tick");
        SetUp();
        device::install(device::Options{}, Tone{128, 100, 30});
        // The tick comes each time the second loop has seen the table restart, `ticks` times.
        static int left;
        left = ticks;
        fake::on_read(host_DMA2_Channel4.CNDTR, [count = 3u](uint32_t) mutable {
            const uint32_t v = count;
            count = count == 1 ? 20 : count - 1;
            if (v == 20 && left > 0) --left, vu32Tick.value = vu32Tick.value + 1;
            return v;
        });
        const Result r = measure(1000);
        EXPECT_EQ(fake::sets_of(SET_CAPTURE_START).size(), static_cast<size_t>(std::min(ticks + 1, 3)));
        EXPECT_EQ(fake::fifo_reads(), 150 + 3945) << "only the capture that stands is read";
        EXPECT_NEAR(r.phase, 30.0f, 0.1f);
        EXPECT_EQ(vu32Tick.value, static_cast<uint32_t>(std::min(ticks, 3)));
    }
}

}  // namespace
