// Disk faults on the simulated instrument: a refused open, a failed sector write and a failed
// close each show "Error writing file.  " for a second, bring the menu back and leave no file;
// the next save of the same kind then works under the same name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app_texts.h"
#include "sim_run.h"

namespace {

struct Fault {
    const char* name;
    const char* fail;    // --fail: on the first file opened for writing only
    const char* action;  // save-csv or save-bmp, done twice
    const char* file;
    size_t size;  // 0: a bitmap's, which the image decides
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.fail << " " << f.action; }

const Fault FAULTS[] = {
    {"CsvOpenRefused", "open@1", "save-csv", "FREQ000.CSV", 512},
    {"CsvSectorFails", "sector:1@1", "save-csv", "FREQ000.CSV", 512},
    {"CsvCloseFails", "close@1", "save-csv", "FREQ000.CSV", 512},
    {"BmpOpenRefused", "open@1", "save-bmp", "FREQ000.BMP", 0},
    {"BmpSectorInTheMiddleFails", "sector:40@1", "save-bmp", "FREQ000.BMP", 0},
    {"BmpPaddedLastSectorFails", "sector:94@1", "save-bmp", "FREQ000.BMP", 0},
    {"BmpCloseFails", "close@1", "save-bmp", "FREQ000.BMP", 0},
};

class AppDiskFault : public ::testing::TestWithParam<Fault> {};

TEST_P(AppDiskFault, ShowsTheErrorBringsTheMenuBackAndTheNextSaveWorks) {
    E2E_REQUIRE_IMAGE();
    const Fault& f = GetParam();
    const std::string action = f.action;
    e2e::SimRun run({"--fail", f.fail, "--actions", "abort:1," + action + "," + action});
    ASSERT_EQ(run.exit_code, 0) << run.output();
    // Only the second file is on the disk, whole.
    EXPECT_EQ(run.file_names(), f.file);
    EXPECT_EQ(run.file(f.file).size(), f.size ? f.size : e2e::bitmap_size_on_disk());
    if (action == "save-csv") {
        const auto csv = e2e::parse_csv(run.file(f.file));
        EXPECT_EQ(csv.error, "");
        EXPECT_EQ(csv.rows.size(), 1u);
    }

    const auto& t = run.texts;
    const std::string writing = e2e::message(texts::WRITING, f.file);
    const int first = e2e::find_text(t, writing);
    ASSERT_GE(first, 0) << run.output();
    ASSERT_LT(first + 3, int(t.size()));
    EXPECT_EQ(t[size_t(first + 1)].text, texts::WRITE_ERROR);
    EXPECT_EQ(t[size_t(first + 1)].x, 0);
    EXPECT_EQ(t[size_t(first + 1)].y, 0);
    EXPECT_EQ(t[size_t(first + 3)].text, texts::MENU_PROMPT) << "the menu follows the message";
    const double shown = t[size_t(first + 3)].t - t[size_t(first + 1)].t;
    EXPECT_GE(shown, 0.999);
    EXPECT_LT(shown, 1.1);
    const int second = e2e::find_text(t, writing, first + 1);
    ASSERT_GT(second, first) << "the second save used another name";
    ASSERT_LT(second + 3, int(t.size()));
    EXPECT_EQ(t[size_t(second + 1)].text, e2e::message(texts::WRITTEN, f.file));
    EXPECT_EQ(t[size_t(second + 3)].text, texts::MENU_PROMPT);

    // The writer gives up at the fault: no sector goes to the disk after a refused open or a
    // failed sector, and the close is not asked for; after a failed close nothing follows.
    const auto calls = run.trace_lines("File");
    int opens = 0, after_fault = 0;
    bool faulted = false;
    for (const auto& line : calls) {
        if (line.find("OpenFileWr") != std::string::npos && ++opens == 2) break;
        if (faulted && (line.find("ProgFileSec") != std::string::npos || line.find("CloseFile") != std::string::npos))
            ++after_fault;
        if (line.find("(fault ") != std::string::npos) faulted = true;
    }
    EXPECT_TRUE(faulted) << "the simulator did not apply " << f.fail;
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(after_fault, 0) << "disk calls after the fault of the first file";
}

INSTANTIATE_TEST_SUITE_P(Faults, AppDiskFault, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<Fault>& p) { return p.param.name; });

}  // namespace
