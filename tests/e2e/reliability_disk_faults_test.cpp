// Disk faults on the simulated instrument: an open refused, a sector of a CSV or BMP failing, a
// close refused, a full disk. Each save that meets one must show "Error writing file.  ", bring the
// menu back, leave no file behind, and leave every file saved before it (and after it) byte for
// byte as the same run without the fault writes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "screen_texts.h"
#include "sim_run.h"

namespace {

struct FaultCase {
    const char* name;
    const char* actions;      // only saves: the power-up sweep (Fast, 44 points) is what they save
    const char* fail;         // --fail
    std::vector<bool> saved;  // per save action, in order: written (true) or refused (false)
};

// The CSV of a Fast sweep spans 3 sectors, a BMP 94 (its last one padded with 10 spaces).
const FaultCase CASES[] = {
    {"OpenRefusedCsv", "save-csv,save-csv", "open@1", {false, true}},
    {"OpenRefusedBmp", "save-bmp,save-bmp", "open@1", {false, true}},
    {"OpenRefusedEveryFile", "save-csv,save-bmp", "open", {false, false}},
    {"CsvSector1", "save-csv,save-csv,save-csv", "sector:1@2", {true, false, true}},
    {"CsvSector2", "save-csv,save-csv,save-csv", "sector:2@2", {true, false, true}},
    {"CsvSector3Padded", "save-csv,save-csv,save-csv", "sector:3@2", {true, false, true}},
    {"BmpSector1", "save-bmp,save-bmp,save-bmp", "sector:1@2", {true, false, true}},
    {"BmpSector47", "save-bmp,save-bmp,save-bmp", "sector:47@2", {true, false, true}},
    {"BmpSector94Padded", "save-bmp,save-bmp,save-bmp", "sector:94@2", {true, false, true}},
    {"CloseRefusedCsv", "save-csv,save-csv,save-csv", "close@2", {true, false, true}},
    {"CloseRefusedBmp", "save-bmp,save-bmp,save-bmp", "close@2", {true, false, true}},
    // The run's sectors: a CSV of 3 fits a disk of 3 exactly; the BMP after it and all later fail.
    {"DiskFullAfterCsv", "save-csv,save-bmp,save-csv", "full:3", {true, false, false}},
    {"DiskFullInCsvLastSector", "save-csv,save-csv", "full:2", {false, false}},
    {"DiskFullInBmp", "save-csv,save-bmp,save-csv", "full:50", {true, false, false}},
    {"DiskFullFromStart", "save-csv,save-bmp", "full:0", {false, false}},
    // Full for one file only: the next file has the disk again.
    {"DiskFullOneFile", "save-bmp,save-bmp", "full:93@1", {false, true}},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name << " (--fail " << c.fail << ")"; }

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    size_t begin = 0;
    for (;;) {
        const size_t comma = list.find(',', begin);
        out.push_back(list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos) return out;
        begin = comma + 1;
    }
}

// The name each save takes: the first number of its extension that no file holds.
std::vector<std::string> expected_names(const std::vector<std::string>& actions, const std::vector<bool>& saved) {
    std::vector<std::string> out;
    int next_csv = 0, next_bmp = 0;
    for (size_t i = 0; i < actions.size(); ++i) {
        const bool csv = actions[i] == "save-csv";
        int& next = csv ? next_csv : next_bmp;
        char name[16];
        std::snprintf(name, sizeof name, "FREQ%03d.%s", next, csv ? "CSV" : "BMP");
        out.push_back(name);
        if (saved[i]) ++next;
    }
    return out;
}

class DiskFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DiskFault, MessageMenuBackEarlierFilesIntact) {
    E2E_REQUIRE_IMAGE();
    const FaultCase& c = GetParam();
    const std::vector<std::string> actions = split(c.actions);
    ASSERT_EQ(actions.size(), c.saved.size());

    e2e::SimRun clean({"--actions", c.actions}, false);
    ASSERT_EQ(clean.exit_code, 0) << clean.output();
    // The sector numbers of the cases: 3 sectors of a CSV, 94 of a BMP.
    if (clean.has_file("FREQ000.CSV")) {
        ASSERT_EQ(clean.file("FREQ000.CSV").size(), 3u * 512u);
    }
    if (clean.has_file("FREQ000.BMP")) {
        ASSERT_EQ(clean.file("FREQ000.BMP").size(), e2e::bitmap_size_on_disk());
    }
    e2e::SimRun run({"--actions", c.actions, "--fail", c.fail});
    ASSERT_NE(run.exit_code, 3) << "fault screen\n" << run.output();
    ASSERT_NE(run.exit_code, 4) << "hang\n" << run.output();
    ASSERT_EQ(run.exit_code, 0) << run.output();

    // The scripted user's account of each save, in order: it goes on to the next action only
    // from the menu, and the run ends only once the menu is back after the last one.
    const std::vector<std::string> names = expected_names(actions, c.saved);
    size_t at = 0;
    for (size_t i = 0; i < actions.size(); ++i) {
        const std::string line = actions[i] + ": " +
                                 (c.saved[i] ? names[i] + " written" : "Error writing file. (" + names[i] + ")");
        const size_t found = run.stdout_text.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "save " << i + 1 << ": no \"" << line << "\"\n" << run.output();
        at = found + line.size();
    }

    // The message as the firmware draws it, each followed by the menu.
    size_t errors = 0;
    for (size_t i = 0; i < run.texts.size(); ++i) {
        if (run.texts[i].text != texts::WRITE_ERROR) continue;
        ++errors;
        EXPECT_EQ(run.texts[i].x, 0);
        EXPECT_EQ(run.texts[i].y, 0);
        bool menu_after = false;
        for (size_t j = i + 1; j < run.texts.size() && !menu_after; ++j) menu_after = run.texts[j].text == texts::MENU_PROMPT;
        EXPECT_TRUE(menu_after) << "no menu after the message at t=" << run.texts[i].t;
    }
    size_t refused = 0;
    for (bool s : c.saved) refused += s ? 0 : 1;
    EXPECT_EQ(errors, refused);

    // Exactly the files that were written, each as the run without the fault has it; nothing
    // half-written is left (a refused file is not on the disk at all).
    std::set<std::string> written;
    for (size_t i = 0; i < actions.size(); ++i)
        if (c.saved[i]) written.insert(names[i]);
    std::string sorted_names;
    for (const auto& n : written) sorted_names += (sorted_names.empty() ? "" : " ") + n;
    EXPECT_EQ(run.file_names(), sorted_names);
    for (const auto& [name, bytes] : run.files) {
        ASSERT_TRUE(clean.has_file(name)) << name;
        EXPECT_TRUE(bytes == clean.file(name)) << name << " differs from the run without the fault";
    }
}

INSTANTIATE_TEST_SUITE_P(Reliability, DiskFault, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// Every sector of a BMP failing in turn, in one run: a good save, then 94 saves with the K-th
// sector of the (K+1)-th file failing, then a good save again. Without the trace (a BMP's pixel
// reads would make it gigabytes), the scripted user's report stands for the screen.
TEST(DiskFaultEveryBmpSector, EachRefusedAndTheNextSaveWorks) {
    E2E_REQUIRE_IMAGE();
    constexpr int SECTORS = 94;
    std::string actions = "save-bmp", fail;
    for (int k = 1; k <= SECTORS; ++k) {
        actions += ",save-bmp";
        fail += (fail.empty() ? "" : ",") + std::string("sector:") + std::to_string(k) + "@" + std::to_string(k + 1);
    }
    actions += ",save-bmp";

    e2e::SimRun clean({"--actions", "save-bmp,save-bmp"}, false);
    ASSERT_EQ(clean.exit_code, 0) << clean.output();
    e2e::SimRun run({"--actions", actions, "--fail", fail, "--time-limit", "3000"}, false);
    ASSERT_EQ(run.exit_code, 0) << run.output();

    size_t at = run.stdout_text.find("save-bmp: FREQ000.BMP written\n");
    ASSERT_NE(at, std::string::npos) << run.output();
    for (int k = 1; k <= SECTORS; ++k) {
        const std::string disk_line = "disk: sector " + std::to_string(k) + " of FREQ001.BMP refused (--fail sector)\n";
        const std::string user_line = "save-bmp: Error writing file. (FREQ001.BMP)\n";
        const size_t d = run.stdout_text.find(disk_line, at);
        ASSERT_NE(d, std::string::npos) << "sector " << k << " never failed\n" << run.output();
        const size_t u = run.stdout_text.find(user_line, d);
        ASSERT_NE(u, std::string::npos) << "sector " << k << ": no message\n" << run.output();
        at = u + user_line.size();
    }
    EXPECT_NE(run.stdout_text.find("save-bmp: FREQ001.BMP written\n", at), std::string::npos) << run.output();
    EXPECT_EQ(run.file_names(), "FREQ000.BMP FREQ001.BMP");
    EXPECT_TRUE(run.file("FREQ000.BMP") == clean.file("FREQ000.BMP"));
    EXPECT_TRUE(run.file("FREQ001.BMP") == clean.file("FREQ001.BMP"));
}

}  // namespace
