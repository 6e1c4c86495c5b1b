// The scenario (--actions) on the real image: menu entries chosen by their text, and runs that
// stop at once, with exit 2 and a message, when the image does not show what the scenario waits
// for: an entry it lacks, and copies of the image with one screen text changed, as an edit of
// the firmware's texts would change them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app_texts.h"
#include "screen_texts.h"
#include "sim_run.h"

namespace {

// A copy of the image in `dir` with every NUL-ended `from` of the file replaced by `to` (of the
// same length: the image's layout stays); empty when the image holds no such text.
std::string image_with_text(const std::string& dir, const std::string& from, const std::string& to) {
    std::ifstream in(e2e::firmware_path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string needle = from + '\0';
    size_t replaced = 0;
    for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1), ++replaced)
        bytes.replace(at, from.size(), to);
    if (replaced == 0) return {};
    const std::string path = dir + "/changed.elf";
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return out.good() ? path : std::string();
}

double virtual_seconds(const e2e::SimRun& run) {
    std::smatch m;
    static const std::regex re(R"(virtual time: ([0-9.]+) s)");
    return std::regex_search(run.stdout_text, m, re) ? std::stod(m[1]) : -1.0;
}

TEST(AppScenario, MenuEntriesAreChosenByTheirText) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun run({"--actions", "menu:Save CSV,menu:Draw over,abort:2,menu:Save BMP,menu:Slow"}, false);
    ASSERT_EQ(run.exit_code, 0) << run.output();
    for (const char* line : {"menu:Save CSV: FREQ000.CSV written\n", "menu:Draw over: sweep aborted after 2 points\n",
                             "abort:2: Aborted! after 2 points\n", "menu:Save BMP: FREQ000.BMP written\n",
                             "menu:Slow: sweep of 216 points\n"})
        EXPECT_NE(run.stdout_text.find(line), std::string::npos) << line << run.output();
    EXPECT_EQ(e2e::parse_csv(run.file("FREQ000.CSV")).rows.size(), 44u);
    EXPECT_EQ(run.file("FREQ000.BMP").size(), e2e::bitmap_size_on_disk());
}

TEST(AppScenario, AnEntryTheMenuLacksStopsTheRunSayingWhatItOffered) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun run({"--actions", "save-csv,menu:Setup,save-bmp"}, false);
    EXPECT_EQ(run.exit_code, 2) << run.output();
    EXPECT_NE(run.stderr_text.find("ds203-sim: scenario: menu:Setup: the menu has no entry \"Setup\"; it offered "
                                   "\"Fast\", \"Slow\", \"Draw over\", \"Save BMP\", \"Save CSV\"\n"),
              std::string::npos)
        << run.output();
    EXPECT_TRUE(run.has_file("FREQ000.CSV"));
    EXPECT_FALSE(run.has_file("FREQ000.BMP")) << "the run went on after the missing entry";
}

struct ChangedText {
    const char* name;
    const char* from;  // the firmware's text
    const char* to;    // what the changed image shows instead
    const char* actions;
    std::vector<std::string> says;  // in the message on stderr
    double by;                      // virtual seconds by which the run has stopped
};
void PrintTo(const ChangedText& c, std::ostream* os) { *os << c.name; }

const ChangedText CHANGED[] = {
    {"AbortMessage", texts::ABORTED, "Stopped!", "abort:3,save-csv",
     {"abort:3: the abort key was held from point 3, but the sweep ended without \"Aborted!\"",
      "the texts there that the scenario did not expect were \"Stopped!\""},
     10},
    {"SaveMessage", texts::WRITTEN, "%s saved!      ", "save-csv,save-bmp",
     {"save-csv: after \"Writing FREQ000.CSV...\" the menu came back without \"FREQ000.CSV written!    \"",
      "the texts there that the scenario did not expect were \"FREQ000.CSV saved!\""},
     25},
    {"MenuPrompt", texts::MENU_PROMPT, "Mode:", "save-csv",
     {"waited 30.000 s of virtual time", "for point 45 of the power-up sweep",
      "row 0 reads \"Mode: [Fast] Slow Draw over Save BMP Save CSV\""},
     18.6 + 30.1},
    {"SweepStart", texts::MEASURING, "Sweeping... hold any key to stop!!!!", "save-csv",
     {"a sweep's point (\"10 Hz: ", "showed, but no sweep was seen to start (\"Measuring... hold key to abort...   \")",
      "did not expect were \"Sweeping... hold any key to stop!!!!\""},
     2},
    {"MenuEntry", texts::MENU_SAVE_CSV, "Save TXT", "save-csv",
     {"save-csv: the menu has no entry \"Save CSV\"; it offered \"Fast\", \"Slow\", \"Draw over\", \"Save BMP\", "
      "\"Save TXT\""},
     19},
};

class AppScenarioChangedText : public ::testing::TestWithParam<ChangedText> {};

// The changed image runs as it should otherwise; the scenario stops it with exit 2 at the first
// thing it cannot find, long before the time limit, and says what it waited for and what showed.
TEST_P(AppScenarioChangedText, StopsTheRunNamingTheTextAndWhatTheScreenShowed) {
    E2E_REQUIRE_IMAGE();
    const ChangedText& c = GetParam();
    const std::string dir = e2e::make_temp_dir("ds203-changed-image");
    ASSERT_NE(dir, "");
    ASSERT_EQ(std::string(c.from).size(), std::string(c.to).size()) << "a text is changed in place";
    const std::string image = image_with_text(dir, c.from, c.to);
    ASSERT_NE(image, "") << "the image holds no \"" << c.from << "\"";
    e2e::SimRun run({"--actions", c.actions, "--time-limit", "300"}, false, image);
    e2e::remove_tree(dir);
    EXPECT_EQ(run.exit_code, 2) << run.output();
    EXPECT_EQ(run.stderr_text.rfind("ds203-sim: scenario: ", 0), 0u) << run.output();
    for (const std::string& s : c.says) EXPECT_NE(run.stderr_text.find(s), std::string::npos) << s << "\n" << run.output();
    const double stopped = virtual_seconds(run);
    EXPECT_GT(stopped, 0.0) << run.output();
    EXPECT_LT(stopped, c.by) << run.output();
}

INSTANTIATE_TEST_SUITE_P(App, AppScenarioChangedText, ::testing::ValuesIn(CHANGED),
                         [](const ::testing::TestParamInfo<ChangedText>& p) { return std::string(p.param.name); });

}  // namespace
