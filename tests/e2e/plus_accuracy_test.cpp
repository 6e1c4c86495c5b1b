// The extended image's integer signal path against analyzer's float one, on the
// accuracy tests' circuits without converter noise: every point's gain and phase. Both images
// run in-process, so that each capture's start is known to the cycle. The images' code differs in
// length, so their polls of the generator's counter end a cycle or two apart in its entries, and
// a capture that starts later sees the signal further on: a smooth signal by the whole delay in
// phase, the held steps of an unfiltered output by less (a sample changes only where a step lies
// between the two moments). The phase is compared with that allowance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "BIOS.h"
#include "signal_bench.h"
#include "sim_run.h"
#include "sweep_theory.h"

namespace {

constexpr double CYCLE_S = 1.0 / double(ds203::CORE_HZ);

struct Sweep {
    std::string error;
    e2e::Csv csv;
    std::vector<double> latency_s;  // per point: its measurement's capture start after the table's pass start
};

// A Fast sweep at power-up and "Save CSV" on `image`.
Sweep fast_sweep(const std::string& image, const std::string& dut) {
    Sweep out;
    sigbench::Bench b(dut, 0.0, "save-csv", false, image);
    if (!b.error().empty()) return {b.error(), {}, {}};
    if (b.machine().run() != ds203::StopReason::Finished) return {image + ": " + b.machine().error(), {}, {}};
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
        for (const auto& c : b.probe().captures)
            if (c.t > points[k] && c.t < end) latency = double(c.t - c.pass_start) * CYCLE_S;
        out.latency_s.push_back(latency);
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

class PlusAgainstAnalyzer : public ::testing::TestWithParam<Circuit> {};

TEST_P(PlusAgainstAnalyzer, GainAndPhaseOfEveryPointAgreeAboveMinus40dB) {
    E2E_REQUIRE_BOTH_IMAGES();
    const char* dut = GetParam().dut;
    auto plus_run = std::async(std::launch::async, fast_sweep, e2e::plus_firmware_path(), dut);
    const Sweep a = fast_sweep(e2e::firmware_path(), dut);
    const Sweep p = plus_run.get();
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
    int worst_db_hz = 0, worst_phase_hz = 0, compared = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const e2e::CsvRow& ra = a.csv.rows[i];
        const e2e::CsvRow& rp = p.csv.rows[i];
        ASSERT_EQ(rp.frequency, ra.frequency) << rp.line;
        if (!(ra.db > -40.0)) continue;
        ++compared;
        const double db = rp.db - ra.db;
        EXPECT_LE(std::abs(db), 0.02) << "plus " << rp.line << ", analyzer " << ra.line;
        ASSERT_TRUE(rp.phase && ra.phase) << "plus " << rp.line << ", analyzer " << ra.line;
        // The plus image's capture started that much later in the generator's pass: its phase may
        // be ahead by up to that shift. `phase` is how far it lies outside 0..shift.
        const double shift =
            360.0 * e2e::generator_setting(requests[i]).exact_hz * (p.latency_s[i] - a.latency_s[i]);
        const double ahead = e2e::phase_difference_deg(*rp.phase, *ra.phase);
        const double phase = ahead - std::clamp(ahead, std::min(0.0, shift), std::max(0.0, shift));
        EXPECT_LE(std::abs(phase), 0.1) << "plus " << rp.line << ", analyzer " << ra.line << ", capture "
                                        << std::lround((p.latency_s[i] - a.latency_s[i]) / CYCLE_S)
                                        << " cycles later";
        if (std::abs(db) > std::abs(worst_db)) worst_db = db, worst_db_hz = rp.frequency;
        if (std::abs(phase) > std::abs(worst_phase)) worst_phase = phase, worst_phase_hz = rp.frequency;
    }
    EXPECT_GT(compared, 0);
    std::printf("%s: %d points above -40 dB; plus - analyzer: worst gain %+.3f dB at %d Hz, worst phase %+.3f deg "
                "at %d Hz (beyond the later capture start)\n",
                dut, compared, worst_db, worst_db_hz, worst_phase, worst_phase_hz);
}

INSTANTIATE_TEST_SUITE_P(Circuits, PlusAgainstAnalyzer, ::testing::ValuesIn(CIRCUITS),
                         [](const ::testing::TestParamInfo<Circuit>& p) { return p.param.name; });

}  // namespace
