// scripts/setup as a user meets it: what it says and runs for missing Debian packages, as root,
// through sudo and as a user who can install nothing. The package query, id, sudo and apt-get are
// stand-ins on a PATH of their own, so nothing is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell_run.h"

namespace {

namespace fs = std::filesystem;
using scripts_test::Outcome;
using scripts_test::slurp;

size_t count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

class Setup : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into the string itself. dir_ is set only after it
        // succeeds, so TearDown never gets the bare pattern to remove.
        std::string pattern = (fs::temp_directory_path() / "setup-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "bin");
        // dpkg-query -W -f=... NAMES: every name not in ./missing is installed. Only shell built-ins.
        stub("dpkg-query", "shift 2\nfor p in \"$@\"; do\n  missing=\n"
                           "  while read -r m; do [ \"$m\" = \"$p\" ] && missing=1; done < '" +
                               (dir_ / "missing").string() +
                               "'\n  [ -z \"$missing\" ] && echo \"$p install ok installed\"\ndone\nexit 0\n");
        // Answers with the stored number whatever the arguments are.
        stub("id", "read -r u < '" + (dir_ / "uid").string() + "'\necho \"$u\"\n");
        // The call is logged before the failure is decided, so failed calls show in `calls` too.
        // The closing exit 0 is needed: without it the false test for apt-fails would leave status
        // 1.
        stub("apt-get", "echo \"apt-get $*\" >> '" + (dir_ / "calls").string() + "'\n"
                        "[ -e '" + (dir_ / "apt-fails").string() + "' ] && exit 100\nexit 0\n");
        uid(1000);
        missing({});
    }
    void TearDown() override { fs::remove_all(dir_); }

    void stub(const std::string& name, const std::string& body) {
        const fs::path p = dir_ / "bin" / name;
        // The stream is a temporary, so the script is flushed and closed by the end of this
        // statement, before anything can run it.
        std::ofstream(p) << "#!/bin/sh\n" << body;
        fs::permissions(p, fs::perms::owner_all);
    }
    // Logs itself and then becomes the command it was given, so one call through sudo leaves two
    // lines in `calls`. Until this is called there is no sudo on PATH.
    void with_sudo() { stub("sudo", "echo \"sudo $*\" >> '" + (dir_ / "calls").string() + "'\nexec \"$@\"\n"); }
    void uid(int id) { std::ofstream(dir_ / "uid") << id << "\n"; }
    void missing(const std::vector<std::string>& names) {
        std::ofstream f(dir_ / "missing");
        for (const auto& n : names) f << n << "\n";
    }

    // scripts/setup GROUP with nothing but the stand-ins on PATH.
    Outcome run(const std::string& group) {
        // env looks commands up in the new PATH, which has no shell, so BASH has to be a path.
        return scripts_test::run_shell("env -i PATH='" + (dir_ / "bin").string() + "' '" + BASH +
                                           "' '" SCRIPTS_DIR "/setup' " + group,
                                       dir_);
    }
    // What reached sudo and apt-get, one call a line.
    std::string calls() const { return slurp(dir_ / "calls"); }

    fs::path dir_;
};

TEST_F(Setup, SaysNothingAndRunsNothingWhenEverythingIsInstalled) {
    for (const char* group : {"run", "test"}) {
        const Outcome o = run(group);
        EXPECT_EQ(o.status, 0) << group << o.err;
        EXPECT_EQ(o.out + o.err + calls(), "") << group;
    }
}

TEST_F(Setup, AUserWhoCannotInstallIsToldOnceWhatIsMissingAndTheCommandForRoot) {
    missing({"libx11-dev", "xdotool", "cppcheck"});
    const Outcome o = run("test");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(calls(), "") << "nothing can be installed, so nothing is tried";
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(count(o.err, "installing"), 0u) << o.err;
    for (const char* p : {"libx11-dev", "xdotool", "cppcheck"}) EXPECT_EQ(count(o.err, p), 1u) << p << "\n" << o.err;
    // The order of the names comes from the script's query, not from missing(), which only marks
    // names.
    EXPECT_NE(o.err.find("apt-get update && apt-get install -y --no-install-recommends libx11-dev xdotool cppcheck"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("run scripts/test again"), std::string::npos) << o.err;
}

TEST_F(Setup, RootInstallsOnlyWhatIsMissingWithoutRecommendations) {
    uid(0);
    missing({"libunicorn-dev", "fonts-dejavu-core"});
    const Outcome o = run("run");
    EXPECT_EQ(o.status, 0) << o.err;
    // The whole log is compared, which fixes the order, update before install, and rules out sudo.
    EXPECT_EQ(calls(), "apt-get update -qq\n"
                       "apt-get install -y -qq --no-install-recommends libunicorn-dev fonts-dejavu-core\n");
    EXPECT_EQ(count(o.out, "libunicorn-dev"), 1u) << o.out;
}

TEST_F(Setup, AUserWithSudoInstallsThroughIt) {
    with_sudo();
    missing({"xvfb"});
    const Outcome o = run("test");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(calls(), "sudo apt-get update -qq\napt-get update -qq\n"
                       "sudo apt-get install -y -qq --no-install-recommends xvfb\n"
                       "apt-get install -y -qq --no-install-recommends xvfb\n");
}

TEST_F(Setup, AFailedInstallationFailsAndGivesTheCommand) {
    uid(0);
    missing({"cmake"});
    // Only the file's existence counts. It makes every apt-get call exit with 100, the update
    // included, while the script itself is expected to end with 1.
    std::ofstream(dir_ / "apt-fails") << "";
    const Outcome o = run("run");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("apt-get update && apt-get install -y --no-install-recommends cmake"), std::string::npos)
        << o.err;
}

// The set-up of the main job leaves out what only the tests use; the test command's set-up names
// every package of both, Xlib's headers among them.
TEST_F(Setup, TheMainJobAsksForLessThanTheTests) {
    const std::vector<std::string> test_only = {"googletest", "libgtest-dev", "libstb-dev", "libx11-dev",
                                                "xvfb",       "xdotool",      "clang-tidy", "cppcheck",
                                                "clang",      "libclang-rt-14-dev"};
    const std::vector<std::string> for_running = {"cmake", "gcc-arm-none-eabi", "libunicorn-dev", "libsdl2-dev",
                                                  "libcairo2-dev", "xfonts-terminus"};
    std::vector<std::string> all = test_only;
    all.insert(all.end(), for_running.begin(), for_running.end());
    // With everything missing and no way to install, stderr names all that a group asks for.
    missing(all);

    // Word by word: "clang" is also a part of "clang-tidy".
    auto words = [](const std::string& text) {
        // Splits at white space only, so a name with punctuation attached would not be found.
        std::istringstream in(text);
        std::set<std::string> w;
        for (std::string s; in >> s;) w.insert(s);
        return w;
    };
    const auto run_words = words(run("run").err);
    for (const auto& p : for_running) EXPECT_TRUE(run_words.count(p)) << p;
    for (const auto& p : test_only) EXPECT_FALSE(run_words.count(p)) << p;
    const auto test_words = words(run("test").err);
    for (const auto& p : all) EXPECT_TRUE(test_words.count(p)) << p;

    // The reverse check: were any of these asked for by "run", it would end with 1 as above.
    missing(test_only);
    EXPECT_EQ(run("run").status, 0) << "the main job needs none of the tests' packages";
}

TEST_F(Setup, AnUnknownGroupIsAUsageError) {
    const Outcome o = run("everything");
    // 2 sets a wrong call apart from the 1 of packages that could not be installed.
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("usage: scripts/setup [run|test]"), std::string::npos) << o.err;
}

}  // namespace
