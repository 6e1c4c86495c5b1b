// The CSV files of fixed sweeps (default circuit, noise seed 1) against the golden files that the
// -O2 image of 2026-12-22 wrote, byte for byte: a change of the firmware's arithmetic fails here.
// The simulator is exact to the cycle and a capture starts when a poll loop sees the generator's
// table start, so the samples, and with them the results, also depend on how many instructions
// run before each capture: a change of the code's timing (another compiler option, a reordered
// loop) or of the simulator's time model changes the phase bits at high frequencies too. Such a
// change is checked with scripts/bench (its input comparison) and the golden files are then
// rewritten with scripts/bench --write-golden. The soft-float helpers are emulated, so that the
// timing is the core's own and not the native stand-ins' modelled one.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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
};

const GoldenCase CASES[] = {
    {"Fast", "save-csv", "FREQ000.CSV", "fast.csv"},
    {"Slow", "save-csv,slow,save-csv", "FREQ001.CSV", "slow.csv"},
};

class PerfGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(PerfGolden, CsvIsBitIdenticalToGolden) {
    E2E_REQUIRE_IMAGE();
    const GoldenCase& c = GetParam();
    const std::vector<uint8_t> golden = read_file(std::string(PERF_GOLDEN_DIR) + "/" + c.golden);
    ASSERT_FALSE(golden.empty()) << "golden file " << PERF_GOLDEN_DIR << "/" << c.golden << " missing";

    e2e::SimRun run({"--no-native-float", "--seed", "1", "--actions", c.actions}, false);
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

}  // namespace
