// The extended image's Slow sweep on the simulated instrument: each whole frequency once, in the
// CSV and on the status line, at the generator's frequencies of analyzer's sweep requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app_texts.h"
#include "sim_run.h"
#include "sweep_theory.h"

namespace {

TEST(PlusFlows, SlowSweepHoldsEachWholeFrequencyOnce) {
    E2E_REQUIRE_BOTH_IMAGES();
    e2e::SimRun run({"--actions", "slow,save-csv"}, true, e2e::plus_firmware_path());
    ASSERT_EQ(run.exit_code, 0) << run.output();
    EXPECT_NE(run.stdout_text.find("slow: sweep of 210 points"), std::string::npos) << run.output();
    const e2e::Csv csv = e2e::parse_csv(run.file("FREQ000.CSV"));
    ASSERT_EQ(csv.error, "") << run.file_names();

    // analyzer's sweep requests, each whole one once, at the frequencies the generator plays.
    std::vector<int> requests = e2e::sweep_requests(50);
    requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
    ASSERT_EQ(requests.size(), 210u);
    ASSERT_EQ(csv.rows.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(csv.rows[i].frequency, e2e::generator_setting(requests[i]).real_hz) << csv.rows[i].line;
    EXPECT_TRUE(std::is_sorted(csv.rows.begin(), csv.rows.end(), [](const e2e::CsvRow& a, const e2e::CsvRow& b) {
        return a.frequency <= b.frequency;
    })) << "strictly rising";
    EXPECT_EQ(csv.rows[0].frequency, 10);
    EXPECT_EQ(csv.rows[1].frequency, 11);

    const auto sw = e2e::sweeps(run.texts);
    ASSERT_EQ(sw.size(), 2u);  // the power-up sweep, then Slow
    EXPECT_EQ(sw[0].size(), 44u);
    ASSERT_EQ(sw[1].size(), 210u);
    for (size_t i = 0; i < sw[1].size(); ++i) EXPECT_EQ(sw[1][i].hz, csv.rows[i].frequency);
}

}  // namespace
