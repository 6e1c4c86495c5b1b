// The CSV files of fixed sweeps (default circuit, noise seed 1) against the golden files that the
// -O2 image of 2026-12-22 wrote, byte for byte: a change of the firmware's arithmetic fails here.
// The simulator is exact to the cycle and a capture starts when a poll loop sees the generator's
// table start, so the samples, and with them the results, also depend on how many instructions
// run before each capture: a change of the code's timing (another compiler option, a reordered
// loop) or of the simulator's time model changes the phase bits at high frequencies too. Such a
// change is checked with scripts/bench (its input comparison) and the golden files are then
// rewritten with scripts/bench --write-golden. The soft-float helpers run as the image has them
// (not the native stand-ins, whose cycles are an average); the machine's interpreter and helper
// models count them exactly, which the engine-only run below checks.
#include <gtest/gtest.h>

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

    std::vector<std::string> args = {"--no-native-float", "--seed", "1", "--actions", c.actions};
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

// The machine's interpreter and helper models stand in for the engine exactly: a run on the
// engine alone ends at the same cycle after the same instructions and writes the same file.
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

}  // namespace
