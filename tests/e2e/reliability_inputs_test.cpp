// Hostile inputs on the simulated instrument: a signal that overloads every input range, nothing
// connected, a reading of exactly 0 V, and a disk on which all 1000 numbered names are taken.
// Each run must end with the menu back (the scripted user finishes only then), no fault screen
// and no hang, and a table that the bode-plot tool reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_texts.h"
#include "reliability_machine.h"
#include "screen_texts.h"
#include "sim_run.h"
#include "text_match.h"

namespace {

// bode-plot's verdict on a saved table: its exit status (0: read, 2: refused) and output.
int bode_plot(const std::vector<uint8_t>& csv, std::string& output) {
    char path[] = "/tmp/ds203-bode-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return -1;
    const bool written = ::write(fd, csv.data(), csv.size()) == ssize_t(csv.size());
    ::close(fd);
    int status = -1;
    if (written) {
        if (std::FILE* p = ::popen((std::string(BODE_PLOT) + " " + path + " 2>&1").c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) output += buf;
            status = ::pclose(p);
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    ::unlink(path);
    return status;
}

// The values of every "Set kind=10" (channel A's range) in the trace, in order.
std::vector<int> range_settings(const e2e::SimRun& run) {
    std::vector<int> out;
    for (const std::string& line : run.trace_lines(" Set kind=10 ")) {
        const size_t at = line.find("value=");
        if (at != std::string::npos) out.push_back(std::atoi(line.c_str() + at + 6));
    }
    return out;
}

// The menu drawn after the last "... written!" message (texts of e2e::Text or DrawnText).
template <class Texts>
bool menu_after_last_save(const Texts& texts) {
    bool written = false, menu = false;
    for (const auto& t : texts) {
        if (ds203::match_format(texts::WRITTEN, t.text)) written = true, menu = false;
        if (written && t.text == texts::MENU_PROMPT) menu = true;
    }
    return menu;
}

TEST(HostileInput, OverloadOfEveryRangeSearchesAtEveryPointAndStaysAtTheLeastSensitive) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun run({"--dut", "gain:60", "--actions", "save-csv"});
    ASSERT_EQ(run.exit_code, 0) << run.output();
    const e2e::Csv csv = e2e::parse_csv(run.file("FREQ000.CSV"));
    ASSERT_EQ(csv.error, "");
    ASSERT_EQ(csv.rows.size(), 44u);
    // 930 V rms clipped at range 7: the table holds what the clipped codes give, never more
    // than the full span of range 7 (about 34 dB), and a phase at every point.
    for (const auto& row : csv.rows) {
        EXPECT_TRUE(std::isfinite(row.db)) << row.line;
        EXPECT_LT(row.db, 40.0) << row.line;
        EXPECT_TRUE(row.phase.has_value()) << row.line;
    }
    // Start-up sets 4; then at each of the 44 points the capture at range 7 overloads, and the
    // search tries 0 to 7 in turn and stays at 7.
    const std::vector<int> ranges = range_settings(run);
    ASSERT_EQ(ranges.size(), 1u + 44u * 8u);
    EXPECT_EQ(ranges[0], 4);
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i], int((i - 1) % 8)) << "setting " << i;
    EXPECT_TRUE(menu_after_last_save(run.texts));
    std::string out;
    EXPECT_EQ(bode_plot(run.file("FREQ000.CSV"), out), 0) << out;
}

TEST(HostileInput, NothingConnectedGivesNoPhaseAndALowGain) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun run({"--dut", "open", "--actions", "save-csv"});
    ASSERT_EQ(run.exit_code, 0) << run.output();
    const e2e::Csv csv = e2e::parse_csv(run.file("FREQ000.CSV"));
    ASSERT_EQ(csv.error, "");
    ASSERT_EQ(csv.rows.size(), 44u);
    for (const auto& row : csv.rows) {
        EXPECT_FALSE(row.phase.has_value()) << row.line;  // the column left empty
        EXPECT_LT(row.db, -60.0) << row.line;            // noise only
    }
    // The status line shows a missing phase as 0.
    size_t points = 0;
    for (const auto& t : run.texts)
        if (const auto p = e2e::parse_point_status(t)) {
            ++points;
            EXPECT_EQ(p->phase, 0) << t.text;
        }
    EXPECT_EQ(points, 44u);
    EXPECT_TRUE(menu_after_last_save(run.texts));
    std::string out;
    EXPECT_EQ(bode_plot(run.file("FREQ000.CSV"), out), 0) << out;
}

// The model's converter never gives exactly 0 V: even a constant mid-scale code leaves the DFT
// a small residue (the kept samples span whole periods only to within a sample). So the codes are
// set to 0 on their way to the image, which makes both DFT sums exactly 0.
TEST(HostileInput, ReadingOfZeroVoltsShowsAndSavesMinusInfinity) {
    E2E_REQUIRE_IMAGE();
    reliability::RunOptions options;
    options.dut = "through";
    options.actions = "save-csv";
    options.tamper.a_code = 0;
    reliability::Run run(options);
    ASSERT_EQ(run.setup_error(), "");
    ASSERT_EQ(run.run(), ds203::StopReason::Finished) << run.stop_message();

    size_t points = 0;
    for (const auto& t : run.texts())
        if (const auto p = e2e::parse_point_line(0, t.text)) {
            ++points;
            EXPECT_EQ(p->db, "-inf") << t.text;
            EXPECT_EQ(p->phase, 0) << t.text;
            if (p->mv) {
                EXPECT_EQ(*p->mv, 0) << t.text;
            }
        }
    EXPECT_EQ(points, 44u);
    const auto files = reliability::read_folder(run.disk());
    ASSERT_EQ(files.count("FREQ000.CSV"), 1u) << run.report();
    const e2e::Csv csv = e2e::parse_csv(files.at("FREQ000.CSV"));
    ASSERT_EQ(csv.error, "");
    ASSERT_EQ(csv.rows.size(), 44u);
    for (const auto& row : csv.rows) {
        EXPECT_EQ(row.line.substr(10), "    -inf ") << row.line;
        EXPECT_TRUE(std::isinf(row.db) && row.db < 0) << row.line;
        EXPECT_FALSE(row.phase.has_value()) << row.line;
    }
    EXPECT_TRUE(menu_after_last_save(run.texts()));
    std::string out;
    EXPECT_EQ(bode_plot(files.at("FREQ000.CSV"), out), 0) << out;
}

// With FREQ000.CSV to FREQ999.CSV on the disk the name search ends at 999 and hands back that
// name although it is taken. Writing it would replace FREQ999.CSV and lose its table, so the save
// is refused like a failed write; every file stays as it was, and a BMP still gets its own name.
TEST(AllNamesTaken, TheSaveIsRefusedAndEveryFileIsKept) {
    E2E_REQUIRE_IMAGE();
    reliability::RunOptions options;
    options.actions = "save-csv,save-bmp";
    for (int n = 0; n < 1000; ++n) {
        char name[16], text[32];
        std::snprintf(name, sizeof name, "FREQ%03d.CSV", n);
        std::snprintf(text, sizeof text, "# old table %03d\r\n", n);
        std::vector<uint8_t> bytes(text, text + std::strlen(text));
        bytes.resize(512, ' ');
        options.prefill[name] = bytes;
    }
    reliability::Run run(options);
    ASSERT_EQ(run.setup_error(), "");
    ASSERT_EQ(run.run(), ds203::StopReason::Finished) << run.stop_message();
    const std::string report = run.report();
    EXPECT_NE(report.find("save-csv: Error writing file. (FREQ999.CSV)"), std::string::npos) << report;
    EXPECT_NE(report.find("save-bmp: FREQ000.BMP written"), std::string::npos) << report;

    const auto files = reliability::read_folder(run.disk());
    EXPECT_EQ(files.size(), 1001u);
    for (int n = 0; n < 1000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "FREQ%03d.CSV", n);
        ASSERT_EQ(files.count(name), 1u) << name;
        EXPECT_TRUE(files.at(name) == options.prefill.at(name)) << name << " changed";
    }
}

// A folder, a FIFO and a dangling link in the names FREQ000.CSV to FREQ002.CSV: each takes its
// name as a file would, so the save moves on to FREQ003.CSV and none of them is touched.
TEST(AllNamesTaken, AnyEntryTakesItsName) {
    E2E_REQUIRE_IMAGE();
    const std::string disk = e2e::make_temp_dir("ds203-entries");
    ASSERT_FALSE(disk.empty());
    ASSERT_EQ(::mkdir((disk + "/FREQ000.CSV").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((disk + "/FREQ001.CSV").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("nowhere", (disk + "/FREQ002.CSV").c_str()), 0);
    reliability::RunOptions options;
    options.actions = "save-csv";
    options.disk = disk;
    {
        reliability::Run run(options);
        ASSERT_EQ(run.setup_error(), "");
        ASSERT_EQ(run.run(), ds203::StopReason::Finished) << run.stop_message();
        EXPECT_NE(run.report().find("save-csv: FREQ003.CSV written"), std::string::npos) << run.report();
    }
    struct stat st;
    EXPECT_TRUE(::lstat((disk + "/FREQ000.CSV").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(::lstat((disk + "/FREQ001.CSV").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(::lstat((disk + "/FREQ002.CSV").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_TRUE(::lstat((disk + "/FREQ003.CSV").c_str(), &st) == 0 && S_ISREG(st.st_mode));
    e2e::remove_tree(disk);
}

}  // namespace
