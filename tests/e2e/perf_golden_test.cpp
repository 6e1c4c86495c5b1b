// The CSV files of fixed sweeps (default circuit, noise seed 1) against the golden files, byte for
// byte: a change of the firmware's arithmetic fails here. The simulator is exact to the cycle for
// a given time model, and a capture starts when a poll loop sees the generator's table start, so
// the samples, and with them the results, also depend on how many cycles run before each capture:
// a change of the code's timing (another compiler option, a reordered loop) or of the simulator's
// time model (the native calls' costs, a BIOS call's duration) changes the phase bits at high
// frequencies too. Such a change is checked with scripts/bench (its input comparison) and the
// golden files are then rewritten with scripts/bench --write-golden. The engine alone (Unicorn,
// with the same native calls) gives the same run as the default to the cycle; with every
// instruction emulated the results are those of the cost model's within the capture's jitter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_run.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> out;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The rows that differ, for the failure message.
std::string differences(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    const auto a = lines(got), b = lines(want);
    std::ostringstream out;
    int shown = 0;
    for (size_t i = 0; i < std::max(a.size(), b.size()) && shown < 12; ++i) {
        const std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
        if (x == y) continue;
        out << "line " << i + 1 << ": got \"" << x << "\", golden \"" << y << "\"\n";
        ++shown;
    }
    return out.str();
}

struct GoldenCase {
    const char* name;
    const char* actions;
    const char* file;    // on the instrument's disk
    const char* golden;  // in tests/e2e/golden
    std::vector<std::string> options = {};
};

const GoldenCase CASES[] = {
    {"Fast", "save-csv", "FREQ000.CSV", "fast.csv"},
    {"Slow", "save-csv,slow,save-csv", "FREQ001.CSV", "slow.csv"},
    // The image reads input A only: whatever channel B sees, the same bits.
    {"FastWithChannelBMismatched", "save-csv", "FREQ000.CSV", "fast.csv", {"--b-mismatch", "6:1e-6"}},
    {"FastWithChannelBOpen", "save-csv", "FREQ000.CSV", "fast.csv", {"--channel-b", "open"}},
};

// gtest names the case by its name instead of dumping the bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class PerfGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(PerfGolden, CsvIsBitIdenticalToGolden) {
    E2E_REQUIRE_IMAGE();
    const GoldenCase& c = GetParam();
    const std::vector<uint8_t> golden = read_file(std::string(PERF_GOLDEN_DIR) + "/" + c.golden);
    ASSERT_FALSE(golden.empty()) << "golden file " << PERF_GOLDEN_DIR << "/" << c.golden << " missing";

    std::vector<std::string> args = {"--seed", "1", "--actions", c.actions};
    args.insert(args.end(), c.options.begin(), c.options.end());
    e2e::SimRun run(args, false);
    ASSERT_EQ(run.exit_code, 0) << run.output();
    ASSERT_TRUE(run.has_file(c.file)) << run.file_names() << "\n" << run.output();
    const std::vector<uint8_t> csv = run.file(c.file);
    EXPECT_TRUE(csv == golden) << c.file << " differs from " << c.golden << ":\n"
                               << differences(csv, golden)
                               << "A change of the code's timing alone also moves these bits: scripts/bench "
                                  "--reference OLD_IMAGE tells the two apart, scripts/bench --write-golden "
                                  "rewrites the files (docs/performance.md, \"Golden files\").";
    // The Fast sweep at power-up comes first in every run: its file is the same in both cases.
    if (std::string(c.file) != "FREQ000.CSV") {
        ASSERT_TRUE(run.has_file("FREQ000.CSV"));
        const std::vector<uint8_t> fast = read_file(std::string(PERF_GOLDEN_DIR) + "/fast.csv");
        EXPECT_TRUE(run.file("FREQ000.CSV") == fast) << differences(run.file("FREQ000.CSV"), fast);
    }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, PerfGolden, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<GoldenCase>& p) { return std::string(p.param.name); });

// The machine's interpreter stands in for the engine exactly, with the same native calls: a run on
// the engine alone ends at the same cycle after the same instructions and writes the same file.
TEST(PerfGoldenEngineOnly, SameCyclesInstructionsAndFileAsWithTheInterpreter) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun engine({"--no-interpret", "--seed", "1", "--actions", "save-csv"}, false);
    e2e::SimRun interpreted({"--seed", "1", "--actions", "save-csv"}, false);
    ASSERT_EQ(engine.exit_code, 0) << engine.output();
    ASSERT_EQ(interpreted.exit_code, 0) << interpreted.output();
    auto totals = [](const std::string& output) {
        const size_t at = output.find("virtual time: ");
        const size_t end = output.find('\n', at);
        const size_t real = output.find(", real time", at);
        const size_t count = output.rfind(", ", end);
        return at == std::string::npos ? std::string("(no totals)")
                                       : output.substr(at, real - at) + output.substr(count, end - count);
    };
    const std::string engine_totals = totals(engine.stdout_text);
    ASSERT_NE(engine_totals, "(no totals)") << engine.output();
    EXPECT_EQ(engine_totals, totals(interpreted.stdout_text));
    EXPECT_NE(interpreted.output().find("execution: "), std::string::npos) << interpreted.output();
    ASSERT_TRUE(engine.has_file("FREQ000.CSV")) << engine.file_names();
    ASSERT_TRUE(interpreted.has_file("FREQ000.CSV")) << interpreted.file_names();
    EXPECT_TRUE(engine.file("FREQ000.CSV") == interpreted.file("FREQ000.CSV"))
        << differences(interpreted.file("FREQ000.CSV"), engine.file("FREQ000.CSV"));
}

// Every BIOS call and register access at the same cycle, the capture polls that the machine skips
// included (the trace folds them into the same counts).
TEST(PerfGoldenEngineOnly, SameTraceAsWithTheInterpreter) {
    E2E_REQUIRE_IMAGE();
    const std::vector<std::string> args = {"--seed", "1", "--actions", "slow,save-csv", "--time-limit", "4"};
    std::vector<std::string> engine_args = args;
    engine_args.push_back("--no-interpret");
    e2e::SimRun engine(engine_args, true);
    e2e::SimRun interpreted(args, true);
    const std::vector<uint8_t> a = read_file(engine.trace_path()), b = read_file(interpreted.trace_path());
    ASSERT_GT(a.size(), 100000u) << engine.output();
    EXPECT_TRUE(a == b) << differences(b, a);
}

// The virtual time between the power-up and the end of the run, from "virtual time: S s".
double virtual_seconds(const std::string& output) {
    const size_t at = output.find("virtual time: ");
    return at == std::string::npos ? -1.0 : std::atof(output.c_str() + at + 14);
}

// Each measured point of each sweep of a run, from its trace: the samples it read (a digest of
// every FIFO word of all its captures) and whether one of its captures started within
// TICK_REACH cycles after the tick handler began (a `Set kind=19`). Such a capture starts late by
// up to the handler's duration: the poll loop that waits for the generator's table start cannot
// see it while the handler runs.
struct TracedPoint {
    size_t samples = 0;  // digest
    bool after_tick = false;
};
constexpr double TICK_REACH = 1000, CORE_HZ = 72e6;

std::vector<std::vector<TracedPoint>> traced_sweeps(const std::string& path) {
    std::vector<std::vector<TracedPoint>> sweeps;
    std::ifstream in(path);
    bool in_sweep = false;
    double last_tick = -1;
    std::string last_word;
    std::hash<std::string> hash;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("t=", 0) != 0) continue;
        const size_t space = line.find(' ');
        const double t = std::atof(line.c_str() + 2);
        const std::string what = line.substr(space + 1);
        if (what.rfind("Display_Str", 0) == 0) {
            if (what.find("\"Measuring...") != std::string::npos) {
                sweeps.emplace_back();
                in_sweep = true;
            } else if (what.find("\"Menu:\"") != std::string::npos) {
                in_sweep = false;
            }
            continue;
        }
        if (!in_sweep) continue;
        std::vector<TracedPoint>& points = sweeps.back();
        if (what.rfind("write PSC", 0) == 0) {
            points.emplace_back();
        } else if (what.rfind("Set kind=19 ", 0) == 0) {
            last_tick = t;
        } else if (what.rfind("Set kind=6 ", 0) == 0 && !points.empty()) {
            points.back().after_tick |= last_tick >= 0 && (t - last_tick) * CORE_HZ < TICK_REACH;
        } else if (what.rfind("Read_FIFO", 0) == 0 && !points.empty()) {
            last_word = what.substr(what.rfind(' ') + 1);
            points.back().samples = points.back().samples * 31 + hash(last_word);
        } else if (what.rfind("(the line above ", 0) == 0 && !points.empty() && !last_word.empty()) {
            // Folded repetitions; a fold of anything but FIFO words leaves last_word as it was.
            const long times = std::atol(what.c_str() + 16);
            for (long k = 0; k < times; ++k) points.back().samples = points.back().samples * 31 + hash(last_word);
        }
        if (what.rfind("Read_FIFO", 0) != 0 && what.rfind("(the line above ", 0) != 0) last_word.clear();
    }
    return sweeps;
}

// The cost model against every instruction emulated (--emulate-all), over a Fast and a Slow sweep:
// - every point whose captures read the same samples in both runs gives the same CSV row, to the
//   bit: the native calls compute what the image's own code computes;
// - virtual time agrees within 1 %;
// - every other point agrees within 0.005 dB (0.02 dB below -35 dB, where the signal is a few
//   counts of the converter, whose rounding of samples taken a few cycles apart moves the gain
//   more) and within 0.05 degrees plus the capture's jitter. The capture starts at the first pass
//   of a three-instruction poll loop that sees the generator's table start; the cost model moves
//   the cycles before it, and so where in the loop's pass the table starts: up to three cycles
//   earlier or later, 360 f 3 / 72 MHz degrees (0.015 at 1 kHz, 3 at 200 kHz). A point with a
//   capture that the tick delayed in either run keeps only the gain check.
TEST(PerfGoldenCostModel, EmulatingEveryInstructionGivesTheSameRowsAndTime) {
    E2E_REQUIRE_IMAGE();
    const std::vector<std::string> args = {"--seed", "1", "--actions", "save-csv,slow,save-csv"};
    std::vector<std::string> emulated_args = args;
    emulated_args.push_back("--emulate-all");
    e2e::SimRun modelled(args, true);
    e2e::SimRun emulated(emulated_args, true);
    ASSERT_EQ(modelled.exit_code, 0) << modelled.output();
    ASSERT_EQ(emulated.exit_code, 0) << emulated.output();
    EXPECT_EQ(modelled.stdout_text.find(", 0 native calls"), std::string::npos) << modelled.output();
    EXPECT_NE(emulated.stdout_text.find(", 0 native calls"), std::string::npos) << emulated.output();
    const double a = virtual_seconds(modelled.stdout_text), b = virtual_seconds(emulated.stdout_text);
    ASSERT_GT(b, 60.0) << emulated.output();  // both sweeps ran
    EXPECT_NEAR(a, b, 0.01 * b) << "the cost model's virtual time against every instruction emulated";

    const auto traced_a = traced_sweeps(modelled.trace_path()), traced_b = traced_sweeps(emulated.trace_path());
    ASSERT_EQ(traced_a.size(), 2u);
    ASSERT_EQ(traced_b.size(), 2u);
    size_t same_samples = 0, after_tick = 0, points = 0;
    double worst_db = 0, worst_phase = 0;
    const char* files[] = {"FREQ000.CSV", "FREQ001.CSV"};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(files[k]);
        const e2e::Csv x = e2e::parse_csv(modelled.file(files[k])), y = e2e::parse_csv(emulated.file(files[k]));
        ASSERT_EQ(x.error, "");
        ASSERT_EQ(y.error, "");
        ASSERT_EQ(x.rows.size(), y.rows.size());
        ASSERT_EQ(traced_a[k].size(), x.rows.size());
        ASSERT_EQ(traced_b[k].size(), y.rows.size());
        for (size_t i = 0; i < x.rows.size(); ++i) {
            const e2e::CsvRow &p = x.rows[i], &q = y.rows[i];
            const std::string both = p.line + " / " + q.line;
            ++points;
            if (traced_a[k][i].samples == traced_b[k][i].samples) {
                ++same_samples;
                EXPECT_EQ(p.line, q.line) << "the same samples, another result";
                continue;
            }
            ASSERT_EQ(p.frequency, q.frequency) << both;
            const double db = std::fabs(p.db - q.db);
            EXPECT_LE(db, (p.db < -35 ? 0.02 : 0.005) + 1e-9) << both;
            worst_db = std::max(worst_db, db);
            ASSERT_EQ(p.phase.has_value(), q.phase.has_value()) << both;
            if (traced_a[k][i].after_tick || traced_b[k][i].after_tick) {
                ++after_tick;
                continue;
            }
            if (!p.phase) continue;
            const double jitter = 360.0 * p.frequency * 3 / CORE_HZ;
            const double d = std::fabs(std::remainder(*p.phase - *q.phase, 360.0));
            EXPECT_LE(d, 0.05 + jitter + 1e-9) << both;
            worst_phase = std::max(worst_phase, d - jitter);
        }
    }
    // Low frequencies sample slowly: a few cycles move no sample there.
    EXPECT_GT(same_samples, points / 4) << "too few points read the same samples for the arithmetic to be compared";
    EXPECT_LT(after_tick, points / 20) << "the tick delayed many captures";
    std::printf("cost model against every instruction emulated: %.3f s against %.3f s of virtual time; %zu of %zu "
                "points read the same samples and give the same rows; the others within %.3f dB and %.3f degrees "
                "beyond the capture's jitter (%zu delayed by a tick)\n",
                a, b, same_samples, points, worst_db, worst_phase, after_tick);
}

}  // namespace
