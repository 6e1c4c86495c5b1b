// Accuracy of a whole sweep on the simulated instrument: every CSV row against the response that
// circuit and signal chain must give, worked out here from the circuits' textbook transfer
// functions and the generator's own settings (zero-order hold at the real output rate, the
// firmware's 0.5 us phase correction).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "sim_run.h"
#include "sweep_theory.h"

namespace {

using cplx = std::complex<double>;
constexpr cplx J{0.0, 1.0};

struct Circuit {
    const char* name;  // test name
    const char* dut;   // --dut
    std::function<cplx(double hz)> h;  // from the generator to input A
    std::vector<std::string> wiring = {};  // ds203-sim's options of the front end
};

cplx lowpass(double f, double fc) { return 1.0 / (1.0 + J * (f / fc)); }
cplx highpass(double f, double fc) { return (J * (f / fc)) / (1.0 + J * (f / fc)); }
cplx bandpass(double f, double f0, double q) {
    const double u = f / f0;
    return (J * u / q) / (1.0 - u * u + J * u / q);
}

const Circuit CIRCUITS[] = {
    {"Through", "through", [](double) { return cplx(1.0); }},
    {"Lowpass1k", "lowpass:1000", [](double f) { return lowpass(f, 1000); }},
    {"Highpass1k", "highpass:1000", [](double f) { return highpass(f, 1000); }},
    {"Bandpass10kQ5", "bandpass:10000:5", [](double f) { return bandpass(f, 10000, 5); }},
    {"GainMinus20", "gain:-20", [](double) { return cplx(0.1); }},
    {"Delay2us", "delay:2e-6",
     [](double f) { return std::polar(1.0, -2.0 * std::numbers::pi * f * 2e-6); }},
    // A generator of 600 ohms into a circuit of 1 kohm input: 4.08 dB low across the band.
    {"LoadedLowpass1k", "lowpass:1000", [](double f) { return 0.625 * lowpass(f, 1000); },
     {"--source-ohms", "600", "--load", "1000"}},
    // The same generator into 10 kohm || 100 nF: the load's own low-pass at 2.81 kHz.
    {"CapacitiveLoad", "through", [](double f) { return 10000.0 / (10600.0 + J * (2 * std::numbers::pi * f * 600e-3)); },
     {"--source-ohms", "600", "--load", "10000:1e-7"}},
};

// gtest names the case by its circuit instead of dumping the bytes.
void PrintTo(const Circuit& c, std::ostream* os) { *os << c.dut; }

class AppAccuracy : public ::testing::TestWithParam<Circuit> {};

TEST_P(AppAccuracy, EveryRowMatchesTheCircuitAndTheOutputHold) {
    E2E_REQUIRE_IMAGE();
    const Circuit& c = GetParam();
    std::vector<std::string> args = {"--dut", c.dut, "--actions", "save-csv"};
    args.insert(args.end(), c.wiring.begin(), c.wiring.end());
    e2e::SimRun run(args, false);
    ASSERT_EQ(run.exit_code, 0) << run.output();
    const e2e::Csv csv = e2e::parse_csv(run.file("FREQ000.CSV"));
    ASSERT_EQ(csv.error, "") << run.file_names();
    const std::vector<int> requests = e2e::sweep_requests(10);
    ASSERT_EQ(csv.rows.size(), requests.size());

    double worst_db = 0, worst_db_low = 0, worst_phase_share = 0, worst_phase = 0;
    int worst_db_hz = 0, worst_db_low_hz = 0, worst_phase_hz = 0;
    for (size_t i = 0; i < csv.rows.size(); ++i) {
        const e2e::CsvRow& row = csv.rows[i];
        const e2e::GeneratorSetting g = e2e::generator_setting(requests[i]);
        ASSERT_EQ(row.frequency, g.real_hz) << "row " << i << ": " << row.line;
        const cplx expected = c.h(g.exact_hz) * e2e::hold_response(g);
        const double expected_db = 20.0 * std::log10(std::abs(expected));
        const double expected_phase =
            std::arg(expected) * 180.0 / std::numbers::pi + e2e::firmware_phase_correction_deg(g.real_hz);
        const double db_error = row.db - expected_db;
        if (expected_db > -40.0) {
            EXPECT_NEAR(row.db, expected_db, 0.2) << row.line;
            if (std::abs(db_error) > std::abs(worst_db)) worst_db = db_error, worst_db_hz = row.frequency;
            ASSERT_TRUE(row.phase.has_value()) << "no phase at " << row.line;
            const double limit = 1.0 + 36.0 * row.frequency / 1e6;
            const double phase_error = e2e::phase_difference_deg(*row.phase, expected_phase);
            EXPECT_LE(std::abs(phase_error), limit)
                << row.line << ": expected phase " << expected_phase << " deg";
            if (std::abs(phase_error) / limit > worst_phase_share) {
                worst_phase_share = std::abs(phase_error) / limit;
                worst_phase = phase_error;
                worst_phase_hz = row.frequency;
            }
        } else if (expected_db > -50.0) {
            EXPECT_NEAR(row.db, expected_db, 1.0) << row.line;
            if (std::abs(db_error) > std::abs(worst_db_low))
                worst_db_low = db_error, worst_db_low_hz = row.frequency;
        }
    }
    std::printf("%s: worst gain error %+.3f dB at %d Hz above -40 dB", c.dut, worst_db, worst_db_hz);
    if (worst_db_low_hz != 0) std::printf(", %+.3f dB at %d Hz in -40..-50 dB", worst_db_low, worst_db_low_hz);
    std::printf("; worst phase error %+.2f deg at %d Hz, %.0f%% of its limit\n", worst_phase, worst_phase_hz,
                100.0 * worst_phase_share);
    RecordProperty("worst_gain_error_db", std::to_string(worst_db));
    RecordProperty("worst_phase_error_deg", std::to_string(worst_phase));
}

INSTANTIATE_TEST_SUITE_P(Circuits, AppAccuracy, ::testing::ValuesIn(CIRCUITS),
                         [](const ::testing::TestParamInfo<Circuit>& p) { return p.param.name; });

// Nothing connected: no point has a usable phase, the gain lies far below the graph, and the
// firmware sweeps, saves and returns to the menu as usual.
TEST(AppAccuracyOpen, NoSignalGivesEmptyPhaseColumns) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun run({"--dut", "open", "--actions", "save-csv"}, false);
    ASSERT_EQ(run.exit_code, 0) << run.output();
    const e2e::Csv csv = e2e::parse_csv(run.file("FREQ000.CSV"));
    ASSERT_EQ(csv.error, "");
    ASSERT_EQ(csv.rows.size(), 44u);
    for (const auto& row : csv.rows) {
        EXPECT_FALSE(row.phase.has_value()) << row.line;
        if (e2e::is_plus_image())
            EXPECT_NE(row.marks.find("weak"), std::string::npos) << "a point without phase is marked: " << row.line;
        else
            EXPECT_EQ(row.line.back(), ' ') << "a row without phase ends in one space: " << row.line;
        EXPECT_FALSE(row.db >= -60.0) << row.line;  // far below, or none at all (0 V)
    }
}

}  // namespace
