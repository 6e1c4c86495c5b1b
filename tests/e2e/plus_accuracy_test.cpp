// The extended image against analyzer, and against itself measuring A alone, on the accuracy
// tests' circuits without converter noise: every point's gain and phase. Channel B is left open,
// so that the extended image falls back at every point to analyzer's reference, the generator's
// level. The images run in-process, so that each capture's start is known to the cycle. The
// images' code differs in length, so their polls of the generator's counter end a cycle or two
// apart in its entries, and a capture that starts later sees the signal further on: a smooth
// signal by the whole delay in phase, the held steps of an unfiltered output by less (a sample
// changes only where a step lies between the two moments). The phase is compared with that
// allowance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "BIOS.h"
#include "input_channel.h"
#include "plus/point_measurement.h"
#include "signal_bench.h"
#include "sim_run.h"
#include "sweep_theory.h"

namespace {

constexpr double CYCLE_S = 1.0 / double(ds203::CORE_HZ);

struct Sweep {
    std::string error;
    e2e::Csv csv;
    std::vector<double> latency_s;  // per point: its measurement's capture start after the table's pass start
    std::vector<int> range_a;       // per point: input A's range at that capture
};

ds203::Wiring channel_b_open() {
    ds203::Wiring w;
    w.channel_b_open = true;
    return w;
}

// What a sweep runs on: the circuit, the converters' noise, channel B's wiring, and for the extended
// image its sweep's settings in place of the defaults.
struct SweepRun {
    std::string dut;
    double noise = 0.0;
    ds203::Wiring wiring = channel_b_open();
    std::optional<point_settings_t> settings = std::nullopt;
};

// The settings as the image holds them: the value index of each setting of its page, in the
// page's order (plus/settings.h), here those of the reference and the averages at full level.
std::vector<uint8_t> setting_values(const point_settings_t& p) {
    EXPECT_EQ(p.level_vrms, 0.93f) << "the level's 0 dB of full drive only";
    const uint8_t reference = p.reference == REFERENCE_MODE_AUTO ? 0 : p.reference == REFERENCE_MODE_B ? 1 : 2;
    const uint8_t averages = p.averages >= 8 ? 3 : p.averages >= 4 ? 2 : p.averages >= 2 ? 1 : 0;
    return {reference, 0, 0, 0, 0, averages, 0};
}

// A Fast sweep at power-up and "Save CSV" on `image`.
Sweep fast_sweep(const std::string& image, const SweepRun& r) {
    Sweep out;
    sigbench::Bench b(r.dut, r.noise, "save-csv", false, image, r.wiring);
    if (!b.error().empty()) return {b.error(), {}, {}, {}};
    if (r.settings) {
        // The settings are initialised by the reset path: set them once main is entered.
        std::string error;
        const auto settings = b.variable("setting_value");
        if (!settings) return {image + " has no setting_value", {}, {}, {}};
        if (!b.machine().run_to_symbol("main", error)) return {image + ": " + error, {}, {}, {}};
        const std::vector<uint8_t> values = setting_values(*r.settings);
        if (!b.machine().memory().write(*settings, values.data(), values.size()))
            return {"setting_value not writable", {}, {}, {}};
    }
    if (b.machine().run() != ds203::StopReason::Finished) return {image + ": " + b.machine().error(), {}, {}, {}};
    std::ifstream in(b.disk() + "/FREQ000.CSV", std::ios::binary);
    out.csv = e2e::parse_csv(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    // Each point begins by setting the generator's timer; its last capture is the one measured
    // (range probes and a first capture before a range search come earlier).
    std::vector<ds203::Cycles> points;
    for (const auto& s : b.probe().sets)
        if (s.kind == SET_OUT_TIMER) points.push_back(s.t);
    for (size_t k = 0; k < points.size(); ++k) {
        const ds203::Cycles end = k + 1 < points.size() ? points[k + 1] : ~ds203::Cycles(0);
        double latency = NAN;
        ds203::Cycles last = 0;
        for (const auto& c : b.probe().captures)
            if (c.t > points[k] && c.t < end) latency = double(c.t - c.pass_start) * CYCLE_S, last = c.t;
        out.latency_s.push_back(latency);
        int range = 4;  // as start-up sets it
        for (const auto& s : b.probe().sets)
            if (s.kind == SET_CH_A_RANGE && s.t < last) range = int(s.value);
        out.range_a.push_back(range);
    }
    return out;
}

struct Circuit {
    const char* name;  // test name
    const char* dut;   // --dut
};
const Circuit CIRCUITS[] = {{"Through", "through"},       {"Lowpass1k", "lowpass:1000"},
                            {"Highpass1k", "highpass:1000"}, {"Bandpass10kQ5", "bandpass:10000:5"},
                            {"GainMinus20", "gain:-20"},     {"Delay2us", "delay:2e-6"}};

// gtest names the case by its circuit instead of dumping the bytes.
void PrintTo(const Circuit& c, std::ostream* os) { *os << c.dut; }

// What analyzer's transform adds to a tone of the zero level's constant 128: its kept samples span
// whole periods only to within a sample, so the sum of 128 weighed by the twiddles leaves
// 128 |Σ e^(-jθ)| / (n / 2) counts; the extended image weighs the samples about the zero level
// and has none of it. As the gain's and phase's bound for a tone of `amplitude` counts.
struct Residue {
    double db = 0;
    double degrees = 0;
};
Residue zero_level_residue(int frequency, double amplitude) {
    const int arr = int(e2e::div_round_up(72000000u, uint32_t(frequency * 3946 / 4))) - 1;
    const int samplef = 72000000 / (arr + 1);
    const int n = samplef * (3946 / (samplef / frequency)) / frequency;
    std::complex<double> sum = 0;
    for (int i = 0; i < n; ++i) sum += std::polar(1.0, -2.0 * std::numbers::pi * frequency * i / samplef);
    const double ratio = 128.0 * std::abs(sum) / (n / 2) / amplitude;
    return {20.0 * std::log10(1.0 + ratio), std::asin(std::min(1.0, ratio)) * 180.0 / std::numbers::pi};
}

// Every row of `p` against the same row of `a` where a's gain lies above -40 dB: the gain within
// `db_tolerance`, the phase within `phase_tolerance` beyond the shift of p's capture start against
// a's (and with `residue` beyond analyzer's residue of the zero level); rows of captures started at
// the same moment the same to the character when `same_when_aligned`.
void expect_rows_agree(const char* what, const Sweep& a, const Sweep& p, double db_tolerance, double phase_tolerance,
                       bool same_when_aligned, bool residue = false) {
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(a.csv.error, "");
    ASSERT_EQ(p.csv.error, "");
    const std::vector<int> requests = e2e::sweep_requests(10);
    ASSERT_EQ(a.csv.rows.size(), requests.size());
    ASSERT_EQ(p.csv.rows.size(), requests.size());
    ASSERT_EQ(p.latency_s.size(), requests.size());
    ASSERT_EQ(a.latency_s.size(), requests.size());

    double worst_db = 0, worst_phase = 0;
    int worst_db_hz = 0, worst_phase_hz = 0, compared = 0, aligned = 0;
    double worst_residue_db = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const e2e::CsvRow& ra = a.csv.rows[i];
        const e2e::CsvRow& rp = p.csv.rows[i];
        ASSERT_EQ(rp.frequency, ra.frequency) << rp.line;
        if (!(ra.db > -40.0)) continue;
        ++compared;
        const double cycles_later = std::round((p.latency_s[i] - a.latency_s[i]) / CYCLE_S);
        if (same_when_aligned && cycles_later == 0) {
            ++aligned;
            // The numbers; the marks say what differs (a fallback to the level against A alone).
            const auto numbers = [](const std::string& line) { return line.substr(0, line.rfind(',')); };
            EXPECT_EQ(numbers(rp.line), numbers(ra.line)) << "captures started alike";
        }
        Residue r;
        if (residue) {
            // Analyzer's tone in counts at its range: 0 dB is 0.93 V rms.
            const double volts = 0.93 * std::pow(10.0, ra.db / 20.0);
            r = zero_level_residue(ra.frequency, volts * std::sqrt(2.0) * 1e6 / ds203::RANGE_SCALE_UV[size_t(a.range_a[i])]);
        }
        const double db = rp.db - ra.db;
        EXPECT_LE(std::abs(db), db_tolerance + r.db) << what << ": " << rp.line << " against " << ra.line;
        ASSERT_TRUE(rp.phase && ra.phase) << what << ": " << rp.line << " against " << ra.line;
        // p's capture started that much later in the generator's pass: its phase may be ahead by up
        // to that shift. `phase` is how far it lies outside 0..shift.
        const double shift =
            360.0 * e2e::generator_setting(requests[i]).exact_hz * (p.latency_s[i] - a.latency_s[i]);
        const double ahead = e2e::phase_difference_deg(*rp.phase, *ra.phase);
        const double phase = ahead - std::clamp(ahead, std::min(0.0, shift), std::max(0.0, shift));
        EXPECT_LE(std::abs(phase), phase_tolerance + r.degrees)
            << what << ": " << rp.line << " against " << ra.line << ", capture " << cycles_later << " cycles later";
        if (std::abs(db) > std::abs(worst_db)) worst_db = db, worst_db_hz = rp.frequency;
        if (std::abs(phase) > std::abs(worst_phase)) worst_phase = phase, worst_phase_hz = rp.frequency;
        worst_residue_db = std::max(worst_residue_db, r.db);
    }
    EXPECT_GT(compared, 0);
    std::printf("%s: %d points above -40 dB (%d of captures started alike); worst gain %+.3f dB at %d Hz, worst "
                "phase %+.3f deg at %d Hz (beyond the later capture start); zero-level residue up to %.3f dB\n",
                what, compared, aligned, worst_db, worst_db_hz, worst_phase, worst_phase_hz, worst_residue_db);
}

class PlusAgainstAnalyzer : public ::testing::TestWithParam<Circuit> {};

// Falling back at every point, the extended image measures what analyzer measures; their
// transforms differ in the zero level, which the extended one takes out of the tone: they agree
// within 0.02 dB and 0.1 degrees beyond analyzer's residue of it.
TEST_P(PlusAgainstAnalyzer, GainAndPhaseOfEveryPointAgreeAboveMinus40dB) {
    E2E_REQUIRE_BOTH_IMAGES();
    const char* dut = GetParam().dut;
    auto plus_run = std::async(std::launch::async, fast_sweep, e2e::plus_firmware_path(), SweepRun{dut});
    const Sweep a = fast_sweep(e2e::firmware_path(), SweepRun{dut});
    const Sweep p = plus_run.get();
    expect_rows_agree(dut, a, p, 0.02, 0.1, false, true);
}

INSTANTIATE_TEST_SUITE_P(Circuits, PlusAgainstAnalyzer, ::testing::ValuesIn(CIRCUITS),
                         [](const ::testing::TestParamInfo<Circuit>& p) { return p.param.name; });

class PlusOpenChannelB : public ::testing::TestWithParam<Circuit> {};

// With channel B open the sweep falls back at every point and gives what the image gives when asked
// for A alone, which leaves channel B untouched: the same rows where the captures started alike, and
// otherwise within the later start's shift.
TEST_P(PlusOpenChannelB, GivesTheResultsOfAAlone) {
    E2E_REQUIRE_BOTH_IMAGES();
    const char* dut = GetParam().dut;
    SweepRun alone{dut};
    alone.settings = point_settings_t{REFERENCE_MODE_A_ONLY, 0.93f, 1};
    auto a_only = std::async(std::launch::async, fast_sweep, e2e::plus_firmware_path(), alone);
    const Sweep fallback = fast_sweep(e2e::plus_firmware_path(), SweepRun{dut});
    expect_rows_agree(dut, a_only.get(), fallback, 0.01, 0.05, true);
}

INSTANTIATE_TEST_SUITE_P(Circuits, PlusOpenChannelB, ::testing::ValuesIn(CIRCUITS),
                         [](const ::testing::TestParamInfo<Circuit>& p) { return p.param.name; });

// The rms deviation of the rows' gain from `db`, and of their phase from 0.
struct Scatter {
    double db = 0, deg = 0;
};
Scatter scatter(const e2e::Csv& csv, double db) {
    double sum_db = 0, sum_deg = 0;
    int phases = 0;
    for (const auto& row : csv.rows) {
        sum_db += (row.db - db) * (row.db - db);
        if (row.phase) sum_deg += *row.phase * *row.phase, ++phases;
    }
    return {std::sqrt(sum_db / double(csv.rows.size())), phases ? std::sqrt(sum_deg / phases) : std::nan("")};
}

// Averaged captures in the real image: a -50 dB attenuator at 2 counts of converter noise (A
// spans 4 counts at its most sensitive range) scatters its 44 points about a third as much with 8
// captures a point as with one (the square root of 8, 2.8), measured against B.
TEST(PlusAveraging, EightCapturesLowerTheScatterOfEveryPoint) {
    E2E_REQUIRE_BOTH_IMAGES();
    SweepRun one{"gain:-50", 2.0, ds203::Wiring{}};
    one.settings = point_settings_t{};
    SweepRun eight = one;
    eight.settings->averages = 8;
    auto eight_run = std::async(std::launch::async, fast_sweep, e2e::plus_firmware_path(), eight);
    const Sweep a = fast_sweep(e2e::plus_firmware_path(), one);
    const Sweep b = eight_run.get();
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(a.csv.rows.size(), 44u);
    ASSERT_EQ(b.csv.rows.size(), 44u);
    const Scatter s1 = scatter(a.csv, -50), s8 = scatter(b.csv, -50);
    std::printf("gain:-50 at 2 counts of noise: scatter %.3f dB and %.2f deg with one capture, %.3f dB and %.2f deg "
                "with 8 (%.1f and %.1f times less)\n",
                s1.db, s1.deg, s8.db, s8.deg, s1.db / s8.db, s1.deg / s8.deg);
    EXPECT_GT(s1.db / s8.db, 2.0);
    EXPECT_GT(s1.deg / s8.deg, 2.0);
}

}  // namespace
