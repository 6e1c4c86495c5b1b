// The tone measurement on captures that the image read on the simulated instrument
// (tests/host/captures/recorded.txt): every capture, kept or thrown away, transforms to the bits
// that the measurement gives when each word is transformed as it is read, with the image's
// single-precision arithmetic (see signal_fill_exhaustive_test.cpp for why the host's is the
// same); and measure_vrms transforms only the capture it keeps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BIOS.h"
#include "fake_bios.h"
#include "fake_registers.h"
#include "newlib_math.h"
#include "rms_measurement.h"
#include "rms_test_device.h"
#include "signal_trig_wrap.h"

namespace {

constexpr int DROPPED = 150;

struct Recorded {
    uint32_t arr;                 // the sample-clock reload it was taken at
    uint32_t range;               // channel A's range then
    std::vector<uint32_t> words;  // 150 dropped and the kept ones
};

struct Point {
    int index;
    int frequency;
    std::string what;
    std::vector<Recorded> captures;
};

std::vector<Point> load() {
    std::ifstream in(RECORDED_CAPTURES);
    std::vector<Point> points;
    std::string line;
    size_t expected = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "point") {
            Point p;
            fields >> p.index >> p.frequency;
            std::getline(fields, p.what);
            points.push_back(p);
        } else if (kind == "capture") {
            Recorded c;
            fields >> c.arr >> c.range >> expected;
            points.back().captures.push_back(c);
        } else {
            auto& words = points.back().captures.back().words;
            for (size_t k = 0; k + 1 < line.size(); k += 2)
                words.push_back(0x8000u | uint32_t(std::stoul(line.substr(k, 2), nullptr, 16)));
        }
    }
    for (const auto& p : points)
        for (const auto& c : p.captures) EXPECT_GT(c.words.size(), size_t(DROPPED)) << "point " << p.index;
    return points;
}

struct Result {
    int ptp;
    float rms;
    float phase;
};

// The measurement as it was defined word by word: each kept word's sample goes into the
// peak-to-peak and, in the same pass, into the single-bin transform.
Result word_by_word(int frequency, const Recorded& c) {
    const int samplef = 72'000'000 / int(c.arr + 1);
    const int n = int(c.words.size()) - DROPPED;
    float i_multiplier = ((float)frequency * 6.2831855f) / (float)samplef;
    int min = 255, max = 0;
    float dft_re = 0.0f, dft_im = 0.0f;
    for (int i = 0; i < n; i++) {
        int value = int(c.words[size_t(DROPPED + i)] & 0xFF);
        if (max < value) max = value;
        if (min >= value) min = value;
        float theta = (float)i * i_multiplier;
        dft_re = dft_re + (float)value * newlib_cosf(theta);
        dft_im = dft_im + (float)value * (-newlib_sinf(theta));
    }
    dft_re = dft_re / (float)(n / 2);
    dft_im = dft_im / (float)(n / 2);
    float abs = newlib_sqrtf(dft_re * dft_re + dft_im * dft_im);
    float phase = abs > 2.0f ? (float)((double)(newlib_atan2f(dft_re, -dft_im) * 180.0f) / 3.141592653589793)
                             : __builtin_nanf("");
    return {max - min, abs / 1.4142135f, phase};
}

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

class RecordedCaptures : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_registers();
        trig::reset();
    }
    const std::vector<Point> points = load();
};

// Each capture alone, as the one kept: the same peak-to-peak, rms and phase, bit for bit, and the
// sample clock it was recorded at.
TEST_F(RecordedCaptures, EveryCaptureGivesTheWordByWordBits) {
    ASSERT_EQ(points.size(), 4u);
    for (const auto& p : points) {
        for (size_t k = 0; k < p.captures.size(); ++k) {
            SCOPED_TRACE("point " + std::to_string(p.index) + ", capture " + std::to_string(k));
            const Recorded& c = p.captures[k];
            SetUp();
            device::install_recorded(device::Options{}, {c.words});
            Result got{-1, -1.0f, -1.0f};
            measure_rms(p.frequency, &got.ptp, &got.rms, &got.phase);
            const Result want = word_by_word(p.frequency, c);
            EXPECT_EQ(fake::last_set(SET_SAMPLE_CLOCK_DIV), c.arr);
            EXPECT_EQ(device::reads_in_capture(0), int(c.words.size()));
            EXPECT_EQ(got.ptp, want.ptp);
            EXPECT_EQ(bits(got.rms), bits(want.rms)) << got.rms << " against " << want.rms;
            EXPECT_EQ(bits(got.phase), bits(want.phase)) << got.phase << " against " << want.phase;
        }
    }
}

// A point whose first capture left the window: the capture and the range search's probes are
// read as they were, the search ends at the recorded range, and only the last capture is
// transformed; its rms, scaled by that range's record, and its phase are the word-by-word bits.
TEST_F(RecordedCaptures, MeasureVrmsTransformsOnlyTheKeptCapture) {
    int searched = 0;
    for (const auto& p : points) {
        if (p.captures.size() < 3) continue;
        SCOPED_TRACE("point " + std::to_string(p.index) + ":" + p.what);
        ++searched;
        SetUp();
        std::vector<std::vector<uint32_t>> words;
        for (const auto& c : p.captures) words.push_back(c.words);
        device::install_recorded(device::Options{}, words);
        float phase = -1.0f;
        const float vrms = measure_vrms(p.frequency, &phase);

        ASSERT_EQ(device::captures(), int(p.captures.size()));
        std::vector<uint32_t> probe_ranges;
        for (size_t k = 1; k + 1 < p.captures.size(); ++k) probe_ranges.push_back(p.captures[k].range);
        EXPECT_EQ(fake::sets_of(SET_CH_A_RANGE), probe_ranges);
        for (size_t k = 0; k < p.captures.size(); ++k)
            EXPECT_EQ(device::reads_in_capture(int(k)), int(p.captures[k].words.size())) << "capture " << k;

        const Recorded& kept = p.captures.back();
        const int n = int(kept.words.size()) - DROPPED;
        EXPECT_EQ(trig::counts().cosf + trig::counts().sincosf, n) << "one cosine per kept sample";
        EXPECT_EQ(trig::counts().sinf + trig::counts().sincosf, n) << "one sine per kept sample";
        EXPECT_EQ(trig::counts().atan2f, 1);

        const Result want = word_by_word(p.frequency, kept);
        const float want_vrms = ((float)fake::y_attr_table()[kept.range].SCALE * want.rms) / 1000000.0f;
        EXPECT_EQ(bits(vrms), bits(want_vrms)) << vrms << " against " << want_vrms;
        EXPECT_EQ(bits(phase), bits(want.phase)) << phase << " against " << want.phase;
    }
    EXPECT_EQ(searched, 2) << "both searching points of the recording";
}

}  // namespace
