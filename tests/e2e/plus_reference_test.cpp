// The extended image measuring input A against input B on the simulated instrument: every row of
// a sweep against the circuit's own response (the generator's resistance, its load, the output's
// hold and the firmware's latency divide out), and the marks and references of the points of
// circuits made to overload, starve or leave out a channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "BIOS.h"
#include "app_texts.h"
#include "reliability_machine.h"
#include "sim_run.h"
#include "sweep_theory.h"

namespace {

using cplx = std::complex<double>;
constexpr cplx J{0.0, 1.0};
constexpr double NO_FLOOR = -std::numeric_limits<double>::infinity();

cplx lowpass(double f, double fc) { return 1.0 / (1.0 + J * (f / fc)); }
cplx highpass(double f, double fc) { return (J * (f / fc)) / (1.0 + J * (f / fc)); }
cplx bandpass(double f, double f0, double q) {
    const double u = f / f0;
    return (J * u / q) / (1.0 - u * u + J * u / q);
}

// A power-up sweep of the extended image saved as CSV: its rows and its status lines.
struct PlusSweep {
    std::string error;
    e2e::Csv csv;
    std::vector<e2e::PointStatus> points;
    std::vector<int> a_ranges, b_ranges;  // every range setting of the run, in order
};

std::vector<int> settings_of(const e2e::SimRun& run, int kind) {
    std::vector<int> out;
    for (const std::string& line : run.trace_lines(" Set kind=" + std::to_string(kind) + " ")) {
        const size_t at = line.find("value=");
        if (at != std::string::npos) out.push_back(std::atoi(line.c_str() + at + 6));
    }
    return out;
}

// `slow`: a Slow sweep after the power-up one, which is then the one saved and returned.
PlusSweep plus_sweep(std::vector<std::string> args, bool slow = false) {
    PlusSweep out;
    args.insert(args.end(), {"--actions", slow ? "slow,save-csv" : "save-csv"});
    e2e::SimRun run(args, true, e2e::plus_firmware_path());
    if (run.exit_code != 0) return {run.output(), {}, {}, {}, {}};
    out.csv = e2e::parse_csv(run.file("FREQ000.CSV"));
    const auto sweeps = e2e::sweeps(run.texts);
    if (sweeps.size() != (slow ? 2u : 1u)) return {"expected one sweep more: " + run.output(), {}, {}, {}, {}};
    out.points = sweeps.back();
    out.a_ranges = settings_of(run, SET_CH_A_RANGE);
    out.b_ranges = settings_of(run, SET_CH_B_RANGE);
    if (out.points.size() != out.csv.rows.size()) out.error = "status lines and rows differ in number";
    if (!out.csv.error.empty()) out.error = out.csv.error;
    return out;
}

struct Circuit {
    const char* name;
    std::vector<std::string> args;  // ds203-sim's options of the circuit and its wiring
    std::function<cplx(double hz)> h;  // from the circuit's input node to input A
    double db_tolerance;
    double phase_tolerance;  // degrees
    double floor_db;         // rows whose expected gain lies below are not compared...
    int up_to_hz;            // ...nor rows above this frequency
};
void PrintTo(const Circuit& c, std::ostream* os) { *os << c.name; }

const Circuit CIRCUITS[] = {
    // A plain wire: 0 dB and 0 degrees over the whole sweep, 200 kHz included, where input A
    // alone reads the output's hold (-0.6 dB) and the firmware's latency (+4 degrees).
    {"Wire", {"--dut", "through"}, [](double) { return cplx(1.0); }, 0.02, 0.2, NO_FLOOR, 200010},
    // A generator of 600 ohms into a circuit of 1 kohm: input A alone reads 4.1 dB low; against
    // input B, which sees the divided node, the low-pass itself, down to -40 dB at 100 kHz.
    {"LoadedLowpass1k",
     {"--dut", "lowpass:1000", "--source-ohms", "600", "--load", "1000"},
     [](double f) { return lowpass(f, 1000); },
     0.05, 0.3, NO_FLOOR, 100000},
    // The same generator into 10 kohm || 100 nF: the node's own low-pass at 2.81 kHz (-37 dB at
    // 200 kHz) reaches both inputs and divides out.
    {"CapacitiveLoad",
     {"--dut", "through", "--source-ohms", "600", "--load", "10000:1e-7"},
     [](double) { return cplx(1.0); },
     0.05, 0.3, NO_FLOOR, 200010},
    // The circuits of analyzer's accuracy test, down to -40 dB (input A spans 13 counts there).
    {"Lowpass1k", {"--dut", "lowpass:1000"}, [](double f) { return lowpass(f, 1000); }, 0.05, 0.5, -40.0, 200010},
    {"Highpass1k", {"--dut", "highpass:1000"}, [](double f) { return highpass(f, 1000); }, 0.05, 0.5, -40.0, 200010},
    {"Bandpass10kQ5", {"--dut", "bandpass:10000:5"}, [](double f) { return bandpass(f, 10000, 5); }, 0.05, 0.5,
     -40.0, 200010},
    {"GainMinus20", {"--dut", "gain:-20"}, [](double) { return cplx(0.1); }, 0.05, 0.5, -40.0, 200010},
    {"Delay2us", {"--dut", "delay:2e-6"}, [](double f) { return std::polar(1.0, -2.0 * std::numbers::pi * f * 2e-6); },
     0.05, 0.5, -40.0, 200010},
};

class PlusAccuracy : public ::testing::TestWithParam<Circuit> {};

// Every compared row is the circuit's own response at the frequency played, measured against B,
// and its status line says so, without marks.
TEST_P(PlusAccuracy, EveryRowIsTheCircuitsOwnResponse) {
    E2E_REQUIRE_BOTH_IMAGES();
    const Circuit& c = GetParam();
    const PlusSweep s = plus_sweep(c.args);
    ASSERT_EQ(s.error, "");
    const std::vector<int> requests = e2e::sweep_requests(10);
    ASSERT_EQ(s.csv.rows.size(), requests.size());

    double worst_db = 0, worst_phase = 0;
    int worst_db_hz = 0, worst_phase_hz = 0, compared = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const e2e::CsvRow& row = s.csv.rows[i];
        const e2e::GeneratorSetting g = e2e::generator_setting(requests[i]);
        ASSERT_EQ(row.frequency, g.real_hz) << row.line;
        const cplx expected = c.h(g.exact_hz);
        const double expected_db = 20.0 * std::log10(std::abs(expected));
        if (expected_db < c.floor_db || row.frequency > c.up_to_hz) continue;
        ++compared;
        EXPECT_EQ(s.points[i].reference, "B/A") << row.line;
        EXPECT_EQ(s.points[i].marks, "") << row.line;
        const double db = row.db - expected_db;
        EXPECT_LE(std::abs(db), c.db_tolerance) << row.line << ": expected " << expected_db << " dB";
        ASSERT_TRUE(row.phase.has_value()) << row.line;
        const double phase = e2e::phase_difference_deg(*row.phase, std::arg(expected) * 180.0 / std::numbers::pi);
        EXPECT_LE(std::abs(phase), c.phase_tolerance) << row.line;
        if (std::abs(db) > std::abs(worst_db)) worst_db = db, worst_db_hz = row.frequency;
        if (std::abs(phase) > std::abs(worst_phase)) worst_phase = phase, worst_phase_hz = row.frequency;
    }
    EXPECT_GT(compared, 10);
    std::printf("%s: %d rows; worst gain error %+.3f dB at %d Hz (of %.2f), worst phase error %+.3f deg at %d Hz "
                "(of %.1f)\n",
                c.name, compared, worst_db, worst_db_hz, c.db_tolerance, worst_phase, worst_phase_hz,
                c.phase_tolerance);
    RecordProperty("worst_gain_error_db", std::to_string(worst_db));
    RecordProperty("worst_phase_error_deg", std::to_string(worst_phase));
}

INSTANTIATE_TEST_SUITE_P(Circuits, PlusAccuracy, ::testing::ValuesIn(CIRCUITS),
                         [](const ::testing::TestParamInfo<Circuit>& p) { return std::string(p.param.name); });

// The wire at every point of a Slow sweep too: 210 frequencies, 10 Hz to 199.5 kHz.
TEST(PlusAccuracySlow, WireReadsZeroAtEveryFrequency) {
    E2E_REQUIRE_BOTH_IMAGES();
    const PlusSweep s = plus_sweep({"--dut", "through"}, true);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.csv.rows.size(), 210u);
    double worst_db = 0, worst_phase = 0;
    for (size_t i = 0; i < s.csv.rows.size(); ++i) {
        const e2e::CsvRow& row = s.csv.rows[i];
        EXPECT_EQ(s.points[i].reference, "B/A") << row.line;
        EXPECT_EQ(s.points[i].marks, "") << row.line;
        EXPECT_LE(std::abs(row.db), 0.02) << row.line;
        ASSERT_TRUE(row.phase.has_value()) << row.line;
        EXPECT_LE(std::abs(*row.phase), 0.2) << row.line;
        worst_db = std::max(worst_db, std::abs(row.db));
        worst_phase = std::max(worst_phase, std::abs(*row.phase));
    }
    EXPECT_GT(s.csv.rows.back().frequency, 199000);
    std::printf("wire, Slow sweep: %zu rows within %.3f dB (of 0.02) and %.3f deg (of 0.2)\n", s.csv.rows.size(),
                worst_db, worst_phase);
}

// Circuits made to overload, starve or leave out a channel: each point's reference and marks, and
// its gain where it has one. Every sweep completes (a hang would miss the scenario's deadlines, a
// fault end the run with status 3).
struct Marking {
    const char* name;
    std::vector<std::string> args;
    const char* reference;  // of every point
    const char* marks;      // of every point
    double db;              // the gain of every point, within db_tolerance, and a phase of 0
    double db_tolerance;    // within phase_tolerance; NaN: neither compared
    double phase_tolerance;
    bool has_phase;
    std::vector<int> a_ranges = {};  // A's and B's range settings of the whole run, when given
    std::vector<int> b_ranges = {};
};
void PrintTo(const Marking& m, std::ostream* os) { *os << m.name; }

constexpr double ANY = std::numeric_limits<double>::quiet_NaN();

const Marking MARKINGS[] = {
    // A 40 dB amplifier at full drive: 263 V peak-to-peak on A, beyond its highest range. The
    // first point takes A there in two changes (start-up's 4, then 6 and 7), and it stays.
    {"AOverloadedAtItsHighestRange", {"--dut", "gain:40"}, "B/A", "CR", ANY, 0, 0, true, {4, 6, 7}, {4}},
    // Channel B reading 40 dB high: overloaded at its highest range in turn.
    {"BOverloadedAtItsHighestRange", {"--dut", "through", "--b-mismatch", "40:0"}, "B/A", "CR", ANY, 0, 0, true,
     {4}, {4, 6, 7}},
    // The same amplifier behind a divider of 1/100: B spans 13 counts at its most sensitive range,
    // A 66 at range 4; the ratio is the amplifier's 40 dB.
    {"BFarSmallerThanA",
     {"--dut", "gain:40", "--source-ohms", "99000", "--load", "1000"},
     "B/A", "", 40.0, 0.1, 1.0, true},
    // Both channels 20 dB above the generator: both clip at the range the sweep starts with, and
    // each finds its own in the first point.
    {"BothChannelsStartClipped", {"--dut", "gain:20", "--b-mismatch", "20:0"}, "B/A", "", 0.0, 0.02, 0.2, true},
    // Both 12 dB above it: 10.5 V peak-to-peak, just over the 10.2 V of range 4. Both clip there
    // at first, step two ranges up, and come back one to span 131 counts.
    {"BothChannelsJustOverTheirRange",
     {"--dut", "gain:12", "--b-mismatch", "12:0"},
     "B/A", "", 0.0, 0.02, 0.2, true, {4, 6, 5}, {4, 6, 5}},
    // Nothing on A: a weak point of no phase, far below B.
    {"NothingOnA", {"--dut", "open"}, "B/A", "W", ANY, 0, 0, false},
    // Nothing on B: every point falls back to the level. B goes to its most sensitive range once.
    {"NothingOnB", {"--channel-b", "open"}, "A", "F", ANY, 0, 0, true, {}, {4, 0}},
};

class PlusMarks : public ::testing::TestWithParam<Marking> {};

TEST_P(PlusMarks, EveryPointShowsItsReferenceAndMarks) {
    E2E_REQUIRE_BOTH_IMAGES();
    const Marking& m = GetParam();
    const PlusSweep s = plus_sweep(m.args);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.csv.rows.size(), 44u);
    if (!m.a_ranges.empty()) {
        EXPECT_EQ(s.a_ranges, m.a_ranges);
    }
    if (!m.b_ranges.empty()) {
        EXPECT_EQ(s.b_ranges, m.b_ranges);
    }
    for (size_t i = 0; i < s.points.size(); ++i) {
        const e2e::CsvRow& row = s.csv.rows[i];
        EXPECT_EQ(s.points[i].reference, m.reference) << row.line;
        EXPECT_EQ(s.points[i].marks, m.marks) << row.line;
        EXPECT_EQ(row.phase.has_value(), m.has_phase) << row.line;
        if (std::isnan(m.db)) continue;
        EXPECT_NEAR(row.db, m.db, m.db_tolerance) << row.line;
        if (row.phase) {
            EXPECT_LE(std::abs(*row.phase), m.phase_tolerance) << row.line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Circuits, PlusMarks, ::testing::ValuesIn(MARKINGS),
                         [](const ::testing::TestParamInfo<Marking>& p) { return std::string(p.param.name); });

// Input A reading its zero level at every sample, exactly: no tone at all against B's, shown as
// minus infinity and saved without a gain, each point weak and without phase.
TEST(PlusHostileInput, ReadingOfZeroVoltsOnAShowsMinusInfinityAndSavesNoGain) {
    E2E_REQUIRE_BOTH_IMAGES();
    reliability::RunOptions options;
    options.image = e2e::plus_firmware_path();
    options.dut = "through";
    options.actions = "save-csv";
    options.tamper.a_code = 128;
    reliability::Run run(options);
    ASSERT_EQ(run.setup_error(), "");
    ASSERT_EQ(run.run(), ds203::StopReason::Finished) << run.stop_message();
    size_t points = 0;
    for (const auto& t : run.texts())
        if (const auto p = e2e::parse_point_line(0, t.text)) {
            ++points;
            EXPECT_EQ(p->db, "-inf") << t.text;
            EXPECT_EQ(p->reference, "B/A") << t.text;
            EXPECT_EQ(p->marks, "W") << t.text;
        }
    EXPECT_EQ(points, 44u);
    const auto files = reliability::read_folder(run.disk());
    ASSERT_EQ(files.count("FREQ000.CSV"), 1u) << run.report();
    const e2e::Csv csv = e2e::parse_csv(files.at("FREQ000.CSV"));
    ASSERT_EQ(csv.rows.size(), 44u);
    for (const auto& row : csv.rows) {
        EXPECT_EQ(row.line.substr(row.line.find(',')), ",,,weak") << "no gain, no phase: " << row.line;
        EXPECT_FALSE(row.phase.has_value()) << row.line;
    }
}

}  // namespace
