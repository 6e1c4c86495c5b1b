// The stack's high-water mark on the simulated instrument against the static bound of
// scripts/stack-bound: the RAM from _ebss to _estack painted before reset, then the power-up
// sweep, a Slow sweep with range searches, both saves; every instruction runs emulated (no native
// calls of the library functions), so every frame of the image is on the painted stack. In the simulator the BIOS
// runs outside the image and stacks nothing, so the measure is compared with the bound both as
// built (each BIOS call charged its allowance) and with the allowance at 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>

#include "reliability_machine.h"
#include "sim_run.h"

namespace {

// "worst case N bytes" from scripts/stack-bound --quiet; nothing if it cannot run.
std::optional<uint32_t> static_bound(int bios_bytes, std::string& output) {
    std::string elf = e2e::firmware_path();
    const std::string dir = elf.substr(0, elf.rfind('/'));
    const std::string command = std::string("python3 '") + RELIABILITY_STACK_BOUND + "' '" + dir +
                                "' --quiet --min-margin 0 --bios-bytes " + std::to_string(bios_bytes) + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return std::nullopt;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) output += buf;
    if (::pclose(p) != 0) return std::nullopt;
    std::smatch m;
    if (!std::regex_search(output, m, std::regex("worst case ([0-9]+) bytes"))) return std::nullopt;
    return uint32_t(std::stoul(m[1]));
}

TEST(StackHighWater, SlowSweepRangeSearchAndBothSavesStayWithinTheStaticBound) {
    E2E_REQUIRE_IMAGE();
    reliability::RunOptions options;
    options.dut = "lowpass:1000";  // from 0 dB down to -46 dB: the range is searched on the way
    options.actions = "slow,save-csv,save-bmp";
    options.paint_stack = true;
    options.emulate_all = true;  // the library functions' own frames on the stack too
    reliability::Run run(options);
    ASSERT_EQ(run.setup_error(), "");
    ASSERT_EQ(run.run(), ds203::StopReason::Finished) << run.stop_message();
    const std::string report = run.report();
    ASSERT_NE(report.find("slow: sweep of 216 points"), std::string::npos) << report;
    ASSERT_NE(report.find("save-csv: FREQ000.CSV written"), std::string::npos) << report;
    ASSERT_NE(report.find("save-bmp: FREQ000.BMP written"), std::string::npos) << report;
    // A search tries the ranges from 0 up; start-up sets 4 and nothing else sets 0.
    size_t searches = 0;
    for (uint32_t r : run.range_settings()) searches += r == 0 ? 1 : 0;
    EXPECT_GT(searches, 0u) << "no range search happened";

    const std::optional<uint32_t> used = run.stack_used();
    ASSERT_TRUE(used.has_value());
    EXPECT_GT(*used, 32u) << "the paint was never touched: it was not where the stack is";
    EXPECT_LT(*used, run.stack_region()) << "the stack ran through all the free RAM";

    std::string out0, out;
    const std::optional<uint32_t> own = static_bound(0, out0);
    const std::optional<uint32_t> bound = static_bound(512, out);
    ASSERT_TRUE(own && bound) << out0 << out;
    EXPECT_LE(*used, *own) << "measured above the bound of the image's own frames";
    EXPECT_LE(*own, *bound);
    std::printf("stack high-water mark %u bytes of %u free; static bound %u bytes without BIOS allowances, "
                "%u with them; %zu range searches\n",
                unsigned(*used), unsigned(run.stack_region()), unsigned(*own), unsigned(*bound), searches);
    ::testing::Test::RecordProperty("stack_used_bytes", int(*used));
    ::testing::Test::RecordProperty("stack_bound_own_bytes", int(*own));
    ::testing::Test::RecordProperty("stack_bound_bytes", int(*bound));
}

}  // namespace
