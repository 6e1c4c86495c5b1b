// scripts/run as a user meets it: the files it says this run wrote, for every spelling of --disk
// and --screen, what it says after a bad option, and --help. The script runs from a copy of the
// project whose build step is a stand-in and whose simulator and image are the ones built here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell_run.h"
#include "sim_run.h"

namespace {

namespace fs = std::filesystem;
using scripts_test::Outcome;
using scripts_test::slurp;

class RunScript : public testing::Test {
protected:
    void SetUp() override {
        E2E_REQUIRE_IMAGE();
        dir_ = e2e::make_temp_dir("run-script-test");
        ASSERT_FALSE(dir_.empty());
        const fs::path project = dir_ / "project";
        fs::create_directories(project / "scripts");
        fs::create_directories(project / "build" / "host");
        fs::create_directories(project / "build" / "firmware");
        fs::copy_file(SCRIPTS_DIR "/run", project / "scripts" / "run");
        std::ofstream(project / "scripts" / "build") << "#!/bin/sh\necho \"$*\" >> '" << (dir_ / "builds").string()
                                                     << "'\n";
        fs::permissions(project / "scripts" / "build", fs::perms::owner_all);
        fs::create_symlink(e2e::sim_path(), project / "build" / "host" / "ds203-sim");
        fs::create_symlink(e2e::firmware_path(), project / "build" / "firmware" / "analyzer.elf");
        fs::create_directories(work());
    }
    void TearDown() override {
        if (!dir_.empty() && !std::getenv("E2E_KEEP")) e2e::remove_tree(dir_.string());
    }

    fs::path work() const { return dir_ / "work"; }

    // scripts/run ARGS (quoted for the shell) in the work folder.
    Outcome run(const std::string& args) {
        return scripts_test::run_shell("cd '" + work().string() + "' && '" + BASH + "' '" +
                                           (dir_ / "project" / "scripts" / "run").string() + "' " + args,
                                       dir_);
    }
    // The arguments of each scripts/build call, one a line.
    std::string builds() const { return slurp(dir_ / "builds"); }

    fs::path dir_;
};

// The paths that the script's closing lines name, in order.
std::vector<std::string> named_files(const std::string& out) {
    static const std::regex line(
        R"(^(measured points \(CSV\)|the firmware's screenshot \(BMP\)|the simulator's screen at the end \(PNG\)): (.*)$)");
    std::vector<std::string> paths;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) paths.push_back(m[2]);
    }
    return paths;
}

struct Spelling {
    const char* name;
    std::string args;
    std::vector<std::string> files;  // relative to the work folder
};

void PrintTo(const Spelling& s, std::ostream* os) { *os << "scripts/run " << s.args; }

class RunScriptSpelling : public RunScript, public testing::WithParamInterface<Spelling> {};

// The default disk holds the files of an earlier run; whatever the options say, only this run's
// files are named, each where it is.
TEST_P(RunScriptSpelling, NamesTheFilesThisRunWrote) {
    fs::create_directories(work() / "ds203-disk");
    fs::create_directories(work() / "pictures");
    for (const char* old : {"FREQ000.CSV", "FREQ000.BMP", "FREQ001.CSV"}) std::ofstream(work() / "ds203-disk" / old) << "old";

    const Outcome o = run(GetParam().args);
    ASSERT_EQ(o.status, 0) << o.what();
    std::vector<std::string> expected;
    for (const std::string& f : GetParam().files) expected.push_back((work() / f).lexically_normal().string());
    EXPECT_EQ(named_files(o.out), expected) << o.what();
    for (const std::string& path : named_files(o.out)) {
        EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_NE(slurp(path), "old") << path;
    }
    EXPECT_EQ(builds(), "run\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunScriptSpelling,
    testing::Values(
        Spelling{"Defaults", "", {"ds203-disk/FREQ002.CSV", "ds203-disk/FREQ001.BMP", "ds203-disk/screen.png"}},
        Spelling{"DiskWithEquals", "--disk=there", {"there/FREQ000.CSV", "there/FREQ000.BMP", "there/screen.png"}},
        Spelling{"DiskAndScreen",
                 "--actions save-csv --disk there --screen shot.png",
                 {"there/FREQ000.CSV", "shot.png"}},
        Spelling{"ScreenWithEqualsInAFolder",
                 "--actions save-bmp --screen=pictures/../end.png",
                 {"ds203-disk/FREQ001.BMP", "end.png"}},
        Spelling{"AbsoluteDiskWithSlash", "--actions save-csv --disk \"$PWD/abs/\"",
                 {"abs/FREQ000.CSV", "abs/screen.png"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RunScript, ABadOptionGivesTheErrorAndTheHintOnly) {
    fs::create_directories(work() / "ds203-disk");
    std::ofstream(work() / "ds203-disk" / "FREQ000.CSV") << "old";
    const Outcome o = run("--dutt lowpass:1000");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "ds203-sim: unknown option --dutt\nusage: ds203-sim [OPTIONS] IMAGE.elf (--help lists the options)\n");
    // Nothing after the line that shows the simulator's command: no listing of the disk.
    EXPECT_EQ(o.out.substr(o.out.find("simulated instrument:")),
              "simulated instrument: build/host/ds203-sim --dutt lowpass:1000 build/firmware/analyzer.elf\n")
        << o.what();
}

TEST_F(RunScript, HelpBuildsOnlyTheSimulatorAndPrintsItsOptions) {
    const Outcome o = run("--help");
    EXPECT_EQ(o.status, 0) << o.what();
    EXPECT_EQ(builds(), "sim\n");
    for (const char* placeholder : {"--dut STAGES", "--actions ACTIONS", "--fail FAULTS", "--disk DIR"})
        EXPECT_NE(o.out.find(placeholder), std::string::npos) << placeholder << "\n" << o.out;
    EXPECT_EQ(o.err, "");
}

TEST_F(RunScript, QuietPrintsNothingButWritesTheFiles) {
    const Outcome o = run("--quiet --actions save-csv");
    EXPECT_EQ(o.status, 0) << o.what();
    EXPECT_EQ(o.out.substr(o.out.find("simulated instrument:")),
              "simulated instrument: build/host/ds203-sim --quiet --actions save-csv build/firmware/analyzer.elf\n");
    EXPECT_TRUE(fs::exists(work() / "ds203-disk" / "FREQ000.CSV"));
}

}  // namespace
