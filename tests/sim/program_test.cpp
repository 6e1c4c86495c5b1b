// ds203-sim as scripts use it: exit statuses and messages for bad arguments, the time limit and a
// faulting image, and with the real image, runs that give the same files bit for bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"

namespace ds203::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string output;  // stdout and stderr
};

// Runs ds203-sim with `args` (already quoted for the shell) in a fresh folder, after the shell
// commands `before` (limits, say); a run that hangs is ended after 300 s (status 124). The output
// comes through a pipe, which no file size limit concerns.
Outcome run_program(const std::string& args, const fs::path& dir, const std::string& before = "") {
    fs::create_directories(dir);
    const std::string command = "cd '" + dir.string() + "' && " + before + " timeout 300 '" + std::string(SIM_PROGRAM) +
                                "' " + args + " 2>&1";
    std::string text;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    const int raw = ::pclose(pipe);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path scratch_root() { return fs::temp_directory_path() / ("ds203-sim-test-" + std::to_string(::getpid())); }

fs::path scratch(const std::string& name) {
    const fs::path p = scratch_root() / name;
    fs::remove_all(p);
    return p;
}

// Removes the run folders once the tests are done.
class ScratchCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_root(), ec);
    }
};
[[maybe_unused]] ::testing::Environment* const cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

std::string test_image(const std::string& name) { return std::string(SIM_TEST_IMAGES) + "/" + name + ".elf"; }

#define REQUIRE_PROGRAM()                                                                      \
    if (std::string(SIM_PROGRAM).empty()) GTEST_SKIP() << "ds203-sim is not built (no device library)"
#define REQUIRE_TEST_IMAGES()                                                                  \
    if (std::string(SIM_TEST_IMAGES).empty()) GTEST_SKIP() << "arm-none-eabi-g++ was not found: no test images"

struct BadArgument {
    const char* name;
    std::string args;
    const char* message;  // a part of what the program says
};

class ProgramBadArgument : public ::testing::TestWithParam<BadArgument> {};

TEST_P(ProgramBadArgument, ExitsWithTwoAndSaysWhatIsWrong) {
    REQUIRE_PROGRAM();
    REQUIRE_TEST_IMAGES();
    std::string args = GetParam().args;
    const size_t at = args.find("IMAGE");
    if (at != std::string::npos) args.replace(at, 5, "'" + test_image("wait") + "'");
    const fs::path dir = scratch(GetParam().name);
    fs::create_directories(dir);
    // A text, a sparse file one byte past the limit, a FIFO that no one writes (reading it would
    // block).
    if (args == "notes.txt") std::ofstream(dir / "notes.txt") << "not an image\n";
    if (args == "big.elf") {
        std::ofstream(dir / "big.elf").put('\x7f');
        fs::resize_file(dir / "big.elf", (64u << 20) + 1);
    }
    if (args == "fifo.elf") {
        ASSERT_EQ(::mkfifo((dir / "fifo.elf").c_str(), 0600), 0);
    }
    const Outcome o = run_program(args, dir);
    EXPECT_EQ(o.status, 2) << o.output;
    EXPECT_NE(o.output.find(GetParam().message), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramBadArgument,
    ::testing::Values(BadArgument{"NoImage", "", "no image given"},
                      BadArgument{"UnknownOption", "--colour IMAGE", "unknown option --colour"},
                      BadArgument{"MissingValue", "IMAGE --dut", "--dut needs a value"},
                      BadArgument{"NoiseNotANumber", "--noise loud IMAGE", "--noise wants a number"},
                      BadArgument{"NegativeNoise", "--noise=-1 IMAGE", "--noise wants a number"},
                      BadArgument{"NegativeSeed", "--seed -3 IMAGE", "--seed wants a whole number"},
                      BadArgument{"ZeroTimeLimit", "--time-limit 0 IMAGE", "--time-limit wants seconds"},
                      BadArgument{"NegativeTimeLimit", "--time-limit=-1e-9 IMAGE", "--time-limit wants seconds"},
                      BadArgument{"TwoImages", "IMAGE IMAGE", "one image only"},
                      BadArgument{"MissingImage", "no-such-image.elf", "cannot open the image"},
                      BadArgument{"NotAnElf", "notes.txt", "not an ELF file"},
                      BadArgument{"ImageIsADirectory", ".", "the image . is a directory"},
                      BadArgument{"ImageIsADevice", "/dev/zero", "/dev/zero is not a regular file"},
                      BadArgument{"ImageTooLarge", "big.elf", "more than the 64 MiB an image may have"},
                      BadArgument{"ImageIsAFifo", "fifo.elf", "fifo.elf is not a regular file"},
                      BadArgument{"DelaysTooLong", "--dut delay:1,delay:1 IMAGE", "more than the 1 s of delay in total"},
                      BadArgument{"BadCircuit", "--dut lowpass:abc IMAGE", "lowpass"},
                      BadArgument{"BadCall", "--call 'sum5(1,x)' IMAGE", "'x' is not a 32-bit integer"},
                      BadArgument{"FlagWithValue", "--quiet=yes IMAGE", "--quiet takes no value"},
                      BadArgument{"LoadNotANumber", "--load 1k IMAGE", "--load wants OHMS or OHMS:FARADS"},
                      BadArgument{"LoadWithoutFarads", "--load 1000: IMAGE", "--load wants OHMS or OHMS:FARADS"},
                      BadArgument{"ChannelBClosed", "--channel-b closed IMAGE", "--channel-b wants input or open"},
                      BadArgument{"MismatchWithoutDelay", "--b-mismatch 0.5 IMAGE", "--b-mismatch wants DB:SECONDS"},
                      BadArgument{"NegativeSourceOhms", "--source-ohms=-5 IMAGE",
                                  "the source resistance (--source-ohms) must lie between 0 and 1e9 ohms"},
                      BadArgument{"LoadCornerTooHigh", "--source-ohms 600 --load 1000:1e-30 IMAGE", "corner at"},
                      BadArgument{"MismatchDelayNegative", "--b-mismatch 0.5:-1e-7 IMAGE",
                                  "channel B's delay (--b-mismatch) must lie between 0 and 1 s"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Program, ReachingTheTimeLimitExitsWithFour) {
    REQUIRE_PROGRAM();
    REQUIRE_TEST_IMAGES();
    // The stand-in image never finishes the real device's scripted user. A limit below one cycle
    // is one cycle, not none; a call that runs into the limit is stopped by it too.
    for (const std::string options : {"--time-limit 0.5", "--time-limit 1e-9", "--time-limit 0.5 --call 'ticks_during(2000)'"}) {
        const Outcome o = run_program(options + " '" + test_image("wait") + "'", scratch("limit"));
        EXPECT_EQ(o.status, 4) << options << ": " << o.output;
        EXPECT_NE(o.output.find("time limit"), std::string::npos) << options << ": " << o.output;
    }
}

TEST(Program, AFaultExitsWithThreeAndTheFaultScreenIsSaved) {
    REQUIRE_PROGRAM();
    REQUIRE_TEST_IMAGES();
    const fs::path dir = scratch("fault");
    const Outcome o = run_program("--disk disk --call 'crash()' '" + test_image("wait") + "'", dir);
    EXPECT_EQ(o.status, 3) << o.output;
    EXPECT_TRUE(fs::exists(dir / "disk" / "screen.png")) << o.output;
}

TEST(Program, CallPrintsTheResult) {
    REQUIRE_PROGRAM();
    REQUIRE_TEST_IMAGES();
    const Outcome o = run_program("--quiet --call 'sum5(1, 2, 3, 4, -5)' '" + test_image("wait") + "'", scratch("call"));
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("sum5 returned r0 = 0x00000005 (5"), std::string::npos) << o.output;
}

// The files of a folder whose names end in ".part": the disk's and the outputs' temporaries.
std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".part") found.push_back(e.path().filename().string());
    return found;
}

// SIGINT or SIGTERM while the image saves a file: the file being written goes, and the program
// ends as the signal ends it (a shell then shows 130 or 143).
TEST(Program, ASignalDuringASaveLeavesNoTemporary) {
    REQUIRE_PROGRAM();
    REQUIRE_TEST_IMAGES();
    for (int signal_number : {SIGINT, SIGTERM}) {
        const fs::path dir = scratch("signal-" + std::to_string(signal_number)), disk = dir / "disk";
        fs::create_directories(dir);
        const std::string image = test_image("wait");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            std::freopen("output.txt", "w", stdout);
            std::freopen("output.txt", "a", stderr);
            ::execl(SIM_PROGRAM, SIM_PROGRAM, "--disk", "disk", "--call", "save_for_ever()", image.c_str(), nullptr);
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        bool saving = false;
        for (int i = 0; i < 600 && !saving; ++i) {
            std::vector<std::string> parts = temporaries(disk);
            saving = std::any_of(parts.begin(), parts.end(), [](const std::string& n) { return n.rfind(".FREQ000.CSV.", 0) == 0; });
            if (!saving) ::usleep(100'000);
        }
        ::kill(pid, signal_number);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(saving) << "the save never started: " << read_file(dir / "output.txt");
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << signal_number << ": status " << status << ", " << read_file(dir / "output.txt");
        EXPECT_EQ(temporaries(disk), std::vector<std::string>{}) << signal_number;
        EXPECT_FALSE(fs::exists(disk / "FREQ000.CSV"));
    }
}

// Every output path is checked before the run (a run of the stand-in image would last until its
// time limit), and a failed write of any output is an error.
TEST(ProgramOutputs, BadPathsAndFailedWritesExitWithTwo) {
    REQUIRE_PROGRAM();
    REQUIRE_TEST_IMAGES();
    struct Case {
        const char* options;
        const char* says;
        bool runs;  // the run happens; the write fails after it
    };
    const Case cases[] = {
        {"--time-limit 0.5 --screen no/such/folder/x.png", "cannot write the screen no/such/folder/x.png: cannot create", false},
        {"--time-limit 0.5 --trace .", "cannot write the trace file .: it is a folder", false},
        {"--time-limit 0.5 --profile no/such/folder/p.txt", "cannot write the profile file no/such", false},
        {"--time-limit 0.5 --disk d --screen d", "cannot write the screen d: it is a folder", false},
        {"--call 'sum5(1,2,3,4,5)' --trace /dev/full", "cannot write the trace file /dev/full: a write failed: No space", true},
        {"--call 'sum5(1,2,3,4,5)' --profile /dev/full", "cannot write the profile file /dev/full: a write failed", true},
        {"--call 'sum5(1,2,3,4,5)' --screen /dev/full", "cannot write the screen /dev/full: a write failed", true},
    };
    for (const Case& c : cases) {
        const Outcome o = run_program(std::string(c.options) + " '" + test_image("wait") + "'", scratch("outputs"));
        EXPECT_EQ(o.status, 2) << c.options << ": " << o.output;
        EXPECT_NE(o.output.find(c.says), std::string::npos) << c.options << ": " << o.output;
        EXPECT_EQ(o.output.find("virtual time:") != std::string::npos, c.runs) << c.options << ": " << o.output;
    }
}

// The screen's default path lies in the disk folder: a link there is replaced, and what it named
// outside the folder is left alone; a link the user names is followed. A write that fails (at a
// file size limit, as on a full disk) leaves the earlier screen as it was.
TEST(ProgramOutputs, TheScreenFollowsOnlyTheUsersLinksAndAFailedWriteKeepsTheOldOne) {
    REQUIRE_PROGRAM();
    REQUIRE_TEST_IMAGES();
    const std::string options = "--disk disk --call 'sum5(1,2,3,4,5)' '" + test_image("wait") + "'";
    const fs::path dir = scratch("screen-link");
    fs::create_directories(dir / "disk");
    std::ofstream(dir / "outside.txt") << "someone's";
    fs::create_symlink("../outside.txt", dir / "disk" / "screen.png");
    Outcome o = run_program(options, dir);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(read_file(dir / "outside.txt"), "someone's");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "disk" / "screen.png")));
    EXPECT_EQ(read_file(dir / "disk" / "screen.png").substr(1, 3), "PNG");

    // A path the user names is followed: the file the link names is replaced.
    std::ofstream(dir / "real.png") << "old";
    fs::create_symlink("real.png", dir / "shot.png");
    o = run_program("--screen shot.png " + options, dir);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(fs::read_symlink(dir / "shot.png"), "real.png");
    EXPECT_EQ(read_file(dir / "real.png").substr(1, 3), "PNG");

    std::ofstream(dir / "disk" / "screen.png") << "the earlier screen";
    o = run_program(options, dir, "trap '' XFSZ; ulimit -f 0;");
    EXPECT_EQ(o.status, 2) << o.output;
    EXPECT_NE(o.output.find("cannot write the screen disk/screen.png: a write failed: File too large"), std::string::npos)
        << o.output;
    EXPECT_EQ(read_file(dir / "disk" / "screen.png"), "the earlier screen");
    EXPECT_EQ(temporaries(dir / "disk"), std::vector<std::string>{});
}

TEST(CommandLine, CallArgumentsAreIntegersOrFloatBits) {
    std::string name, error;
    std::vector<uint32_t> args;
    ASSERT_TRUE(parse_call("f(1, -2, 0x10, 1.5, 2e0f)", name, args, error)) << error;
    EXPECT_EQ(name, "f");
    EXPECT_EQ(args, (std::vector<uint32_t>{1, 0xFFFFFFFE, 16, 0x3FC00000, 0x40000000}));
    ASSERT_TRUE(parse_call("g()", name, args, error)) << error;
    EXPECT_TRUE(args.empty());
    EXPECT_FALSE(parse_call("g(", name, args, error));
    EXPECT_FALSE(parse_call("(1)", name, args, error));
    EXPECT_FALSE(parse_call("g(4294967296)", name, args, error));
    // Leading zeros are decimal, as everywhere on the command line; hexadecimal only after 0x.
    ASSERT_TRUE(parse_call("h(010, 08, -010, 0x10)", name, args, error)) << error;
    EXPECT_EQ(args, (std::vector<uint32_t>{10, 8, uint32_t(-10), 16}));
    EXPECT_FALSE(parse_call("h(0b1)", name, args, error));
}

// Every number of the command line is read as decimal: never octal, never hexadecimal.
TEST(CommandLine, NumbersAreDecimal) {
    struct Case {
        std::vector<std::string> args;
        std::optional<double> value;  // of the option named first; nothing: refused
    };
    const Case cases[] = {
        {{"--seed", "010"}, 10},       {{"--seed", "08"}, 8},          {{"--seed", "0x10"}, {}},
        {{"--seed", " 5"}, {}},        {{"--seed", "5 "}, {}},         {{"--scale", "03", "--window"}, 3},
        {{"--scale", "0x2", "--window"}, {}}, {{"--noise", "010"}, 10},  {{"--noise", "0x1p1"}, {}},
        {{"--noise", " 1"}, {}},       {{"--noise", "1.5e-1"}, 0.15},  {{"--time-limit", "010"}, 10},
        {{"--time-limit", "0x10"}, {}}, {{"--time-limit", "infinity"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("image.elf");
        std::string error;
        const auto line = parse_command_line(args, error);
        const std::string what = args[0] + " '" + args[1] + "'";
        if (!c.value) {
            EXPECT_FALSE(line) << what;
            EXPECT_NE(error.find(args[0]), std::string::npos) << what << ": " << error;
            continue;
        }
        if (!line) {
            ADD_FAILURE() << what << " refused: " << error;
            continue;
        }
        const double got = args[0] == "--seed"    ? double(line->seed)
                           : args[0] == "--scale" ? double(line->scale)
                           : args[0] == "--noise" ? line->noise
                                                  : line->time_limit;
        EXPECT_EQ(got, *c.value) << what;
    }
}

TEST(CommandLine, WiringOptions) {
    struct Case {
        std::vector<std::string> args;
        double source_ohms;
        std::optional<double> load_ohms;
        double load_farads;
        bool b_open;
        double db, seconds;
    };
    const Case cases[] = {
        {{"a.elf"}, 0, std::nullopt, 0, false, 0, 0},
        {{"--source-ohms", "600", "--load", "1000", "a.elf"}, 600, 1000, 0, false, 0, 0},
        {{"--load=10000:1e-7", "--source-ohms=50", "a.elf"}, 50, 10000, 1e-7, false, 0, 0},
        {{"--load", "1000:1e-9", "--load", "2000", "a.elf"}, 0, 2000, 0, false, 0, 0},  // the last one counts
        {{"--channel-b", "open", "a.elf"}, 0, std::nullopt, 0, true, 0, 0},
        {{"--channel-b=open", "--channel-b", "input", "a.elf"}, 0, std::nullopt, 0, false, 0, 0},
        {{"--b-mismatch", "0.5:1e-7", "a.elf"}, 0, std::nullopt, 0, false, 0.5, 1e-7},
        {{"--b-mismatch=-3:0", "a.elf"}, 0, std::nullopt, 0, false, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::string error;
        const auto cl = parse_command_line(c.args, error);
        ASSERT_TRUE(cl) << error;
        EXPECT_EQ(cl->wiring.source_ohms, c.source_ohms);
        EXPECT_EQ(cl->wiring.load_ohms, c.load_ohms);
        EXPECT_EQ(cl->wiring.load_farads, c.load_farads);
        EXPECT_EQ(cl->wiring.channel_b_open, c.b_open);
        EXPECT_EQ(cl->wiring.b_mismatch_db, c.db);
        EXPECT_EQ(cl->wiring.b_mismatch_seconds, c.seconds);
    }
}

// The real image, twice with the same options and once without fast-forwarding: the same files.
TEST(ProgramRealImage, RunsAreDeterministicAndFastForwardChangesNothing) {
    REQUIRE_PROGRAM();
    const std::string elf = SIM_FIRMWARE_ELF;
    if (elf.empty() || !fs::exists(elf)) GTEST_SKIP() << "the firmware image is not built (scripts/build firmware)";
    const std::string options = "--quiet --dut 'lowpass:2000' --actions save-csv,save-bmp --seed 7 --disk disk ";
    const fs::path a = scratch("real-a"), b = scratch("real-b"), c = scratch("real-c");
    const Outcome ra = run_program(options + "'" + elf + "'", a);
    const Outcome rb = run_program(options + "'" + elf + "'", b);
    const Outcome rc = run_program(options + "--no-fast-forward '" + elf + "'", c);
    ASSERT_EQ(ra.status, 0) << ra.output;
    ASSERT_EQ(rb.status, 0) << rb.output;
    ASSERT_EQ(rc.status, 0) << rc.output;
    for (const char* file : {"FREQ000.CSV", "FREQ000.BMP", "screen.png"}) {
        const std::string fa = read_file(a / "disk" / file);
        EXPECT_FALSE(fa.empty()) << file;
        EXPECT_EQ(fa, read_file(b / "disk" / file)) << file << " differs between two runs";
        EXPECT_EQ(fa, read_file(c / "disk" / file)) << file << " differs without fast-forwarding";
    }
}

}  // namespace
}  // namespace ds203::test
