// The bode-plot program as a user runs it: exit codes, what it prints and the files it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bode_chart.h"
#include "firmware_csv.h"
#include "output_file.h"

namespace {

namespace fs = std::filesystem;

// A status of -1 stands for a run that did not exit normally, so it can't be taken for one of the
// program's exit codes.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads in binary so that line ends and image bytes arrive unchanged. A file that can't be opened
// gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class BodePlotProgram : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bode-plot-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer; afterwards pattern holds the real path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // a program is started on it.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    // Makes a sweep of a low-pass with the given corner. The offset shifts every gain equally and
    // leaves the phase alone, so two files with the same corner differ by a known amount at each
    // frequency.
    fs::path low_pass_file(const std::string& name, double corner, double offset_db = 0.0) {
        auto rows = bode_test::response_rows(bode_test::sweep_frequencies(10),
                                             [&](double f) { return bode_test::low_pass(f, corner); });
        for (auto& r : rows) r.gain_db += static_cast<float>(offset_db);
        return write(name, bode_test::firmware_csv(rows));
    }

    // Runs bode-plot with the arguments (paths here have no shell metacharacters), after the shell
    // commands `before` (limits, say), its output to `out` unless given.
    Outcome run(const std::string& args, const std::string& before = "", std::string out = "") {
        if (out.empty()) out = (dir_ / "stdout").string();
        // `before` stands on the same shell line as the program, so limits, traps and a trailing
        // variable assignment take effect for it.
        std::string cmd = before + " '" + BODE_PLOT_EXE + "' " + args + " >'" + out + "' 2>'" + (dir_ / "stderr").string() + "'";
        int raw = std::system(cmd.c_str());
        Outcome r;
        // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as
        // 512. The macros unpack it.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // Reads the usual file even when the output was sent elsewhere. In that case `out` is
        // empty or left from an earlier run, and a test should look at the status and `err`.
        r.out = slurp(dir_ / "stdout");
        r.err = slurp(dir_ / "stderr");
        return r;
    }

    // Only the files a test made itself and the program's output; no temporaries left behind.
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            std::string n = e.path().filename().string();
            if (n != "stdout" && n != "stderr") names.push_back(n);
        }
        // Directory order is unspecified; sorting lets the tests compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(BodePlotProgram, WritesAnSvgThatParsesAsXml) {
    auto a = low_pass_file("FREQ000.CSV", 1000.0);
    auto b = low_pass_file("FREQ001.CSV", 5000.0);
    auto svg = dir_ / "plot.svg";
    Outcome r = run(a.string() + " " + b.string() + " -o " + svg.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + svg.string()), std::string::npos);

    // ElementTree puts the namespace in braces before each tag, hence the test on the end of the
    // root's name and the full name for the paths. A parse error and too few paths both give a
    // nonzero exit.
    std::string check = "python3 -c 'import sys, xml.etree.ElementTree as E; "
                        "r = E.parse(sys.argv[1]).getroot(); "
                        "sys.exit(0 if r.tag.endswith(\"svg\") and len(list(r.iter(\"{http://www.w3.org/2000/svg}path\"))) > 10 "
                        "else 3)' '" + svg.string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << "not a well-formed SVG with drawn paths";
    EXPECT_EQ(listing(), (std::vector<std::string>{"FREQ000.CSV", "FREQ001.CSV", "plot.svg"}));
}

TEST_F(BodePlotProgram, WritesAPngOfTheChartSize) {
    auto a = low_pass_file("FREQ000.CSV", 1000.0);
    auto png = dir_ / "plot.png";
    Outcome r = run(a.string() + " -o " + png.string());
    ASSERT_EQ(r.status, 0) << r.err;

    std::string bytes = slurp(png);
    // A PNG begins with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes together. The check
    // must stop the test here, since the reads below index into them.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    // Reads a big-endian 32-bit number: 00 00 03 20 gives 3 * 256 + 32 = 800. Without the casts a
    // byte of 0x80 or more could be negative where char is signed, and would spoil the upper bits.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    bode::ChartSize size = bode::chart_size(1);
    // IHDR's type is at byte 12 and its data at 16: four bytes of width, then four of height.
    EXPECT_EQ(be32(16), size.width);
    EXPECT_EQ(be32(20), size.height);
    EXPECT_GT(bytes.size(), 5000u) << "a chart with curves and text, not a blank image";
}

TEST_F(BodePlotProgram, PrintsTheFiguresAndNotesRowsWithoutAFiniteGain) {
    Outcome r = run(std::string(BODE_PLOT_FIXTURES) + "/firmware_example.csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("6 rows, 10 Hz to 199000 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("row(s) without a finite gain"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("150000 Hz (-inf)"), std::string::npos) << r.out;
    // The row with -inf takes no part in the peak; of the finite gains, -0.210 is the highest.
    EXPECT_NE(r.out.find("peak gain: -0.210 dB at 10 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Phase is unwrapped"), std::string::npos) << r.out;
}

TEST_F(BodePlotProgram, PrintsTheCrossingsAndTheirMarginsOnlyWhenAsked) {
    // Loop gain 4 / (1 + j f / 1 kHz)^3: phase margin 27.1 deg at 1233 Hz, gain margin 6.02 dB at 1732 Hz.
    auto rows = bode_test::response_rows(bode_test::sweep_frequencies(50), [](double f) {
        // With x = f / 1 kHz the gain is 1 where 1 + x^2 = 4^(2/3) = 2.52, so x = 1.233, and the
        // phase there is -3 * 50.95 = -152.9 deg. The phase reaches -180 deg at x = sqrt(3), where
        // the gain is 4 / 8.
        return 4.0 / std::pow(std::complex<double>(1.0, f / 1000.0), 3);
    });
    const std::string loop = write("loop.csv", bode_test::firmware_csv(rows)).string();
    Outcome r = run(loop + " --margins");
    ASSERT_EQ(r.status, 0) << r.err;
    // The last digit is left open, as the crossing lies between two rows and its place has to be
    // estimated.
    EXPECT_NE(r.out.find("0 dB crossing (falling): 123"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("phase margin 27.1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-180 deg crossing (falling): 173"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("gain margin 6.02"), std::string::npos) << r.out;

    Outcome plain = run(loop);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("0 dB crossing (falling): 123"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("-180 deg crossing (falling): 173"), std::string::npos) << plain.out;
    // Searches for the bare word, so no input path in this test may contain "margin".
    EXPECT_EQ(plain.out.find("margin"), std::string::npos) << plain.out;
}

TEST_F(BodePlotProgram, APassBandThatRipplesAroundZeroDbHasNoCrossing) {
    // As the simulated instrument saves a 1 kHz low-pass: the gain a few thousandths of a dB
    // either side of 0 dB in the first decades.
    auto rows = bode_test::response_rows(bode_test::sweep_frequencies(10),
                                         [](double f) { return bode_test::low_pass(f, 1000.0); });
    // Even rows go up and odd rows down, so up to about 40 Hz, where the filter itself loses 0.007
    // dB, neighbouring rows lie on opposite sides of 0 dB. Taken literally, each pair would be a
    // crossing.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].gain_db += (i % 2 ? -0.006f : 0.007f);
    Outcome r = run(write("ripple.csv", bode_test::firmware_csv(rows)).string() + " --margins");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0 dB crossing: none in the data"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("phase margin"), std::string::npos) << r.out;
}

TEST_F(BodePlotProgram, WritesThePointsAsAPlainCsv) {
    auto out = dir_ / "points.csv";
    Outcome r = run(std::string(BODE_PLOT_FIXTURES) + "/firmware_example.csv --csv " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + out.string()), std::string::npos) << r.out;
    // Gains keep three decimals and phases two. A row without a phase still ends in its comma, so
    // the column count holds, and an infinite gain is written as -inf.
    EXPECT_EQ(slurp(out),
              "frequency_hz,gain_db,phase_deg\n"
              "10,-0.210,-1.50\n"
              "1000,-3.010,-45.25\n"
              "10000,-12.345,-0.75\n"
              "100000,-41.500,\n"
              "150000,-inf,\n"
              "199000,-123.400,170.00\n");

    // Python's csv module sees three columns in every row, each field a number or empty.
    std::string check = "python3 -c 'import csv, sys\n"
                        "rows = list(csv.reader(open(sys.argv[1], newline=\"\")))\n"
                        "assert rows[0] == [\"frequency_hz\", \"gain_db\", \"phase_deg\"], rows[0]\n"
                        "assert len(rows) == 7 and all(len(r) == 3 for r in rows), rows\n"
                        "[float(x) for r in rows[1:] for x in r if x]' '" +
                        out.string() + "'";
    // Seven rows are the header and six points. Python's float() accepts "-inf", and the script
    // skips empty fields; a failed assertion or conversion makes the exit nonzero.
    EXPECT_EQ(std::system(check.c_str()), 0) << "not three numeric columns for Python's csv module";
}

TEST_F(BodePlotProgram, TheCsvNeverReplacesASweepItReads) {
    auto a = low_pass_file("FREQ000.CSV", 1000.0);
    const std::string before = slurp(a);
    // The extra "." makes the output path differ as text from the input path while naming the same
    // file, so comparing the strings would not be enough.
    Outcome r = run(a.string() + " --csv " + (dir_ / "." / "FREQ000.CSV").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would replace"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(a), before);
    EXPECT_EQ(listing(), (std::vector<std::string>{"FREQ000.CSV"}));
}

TEST_F(BodePlotProgram, ReferenceComparisonPassesWithinAndFailsBeyondTolerance) {
    auto ref = low_pass_file("golden.csv", 1000.0);
    auto a = low_pass_file("unit.csv", 1000.0, 0.3);

    // Every row differs by about 0.3 dB: within 0.5, beyond 0.2. Exit code 1 means the comparison
    // was made and failed, which keeps it apart from the 2 of an error.
    Outcome pass = run(a.string() + " --reference " + ref.string() + " --tolerance 0.5");
    EXPECT_EQ(pass.status, 0) << pass.out << pass.err;
    EXPECT_NE(pass.out.find("PASS"), std::string::npos) << pass.out;

    auto plot = dir_ / "cmp.svg";
    Outcome fail = run(a.string() + " --reference " + ref.string() + " --tolerance 0.2 -o " + plot.string());
    EXPECT_EQ(fail.status, 1) << fail.out << fail.err;
    EXPECT_NE(fail.out.find("FAIL"), std::string::npos) << fail.out;
    EXPECT_NE(fail.out.find("worst"), std::string::npos) << fail.out;
    EXPECT_TRUE(fs::exists(plot)) << "a failed comparison still draws its chart";
}

TEST_F(BodePlotProgram, BadInputWritesNothingAndLeavesAnOldPlotAlone) {
    auto good = low_pass_file("good.csv", 1000.0);
    auto bad = write("bad.csv", "# Freq   dB    Phase(deg)\r\n      1000  -3.010 -45.25\r\n      2000  -3.5x \r\n");
    auto old_plot = write("plot.svg", "old");

    // The good file comes first, so the program has a usable sweep before it meets the bad one and
    // must still not draw it.
    Outcome r = run(good.string() + " " + bad.string() + " -o " + (dir_ / "plot.svg").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(bad.string() + ":3: expected the gain"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(old_plot), "old");

    Outcome png = run(bad.string() + " -o " + (dir_ / "new.png").string());
    EXPECT_EQ(png.status, 2);
    EXPECT_EQ(listing(), (std::vector<std::string>{"bad.csv", "good.csv", "plot.svg"}));
}

TEST_F(BodePlotProgram, ADifferentFrequencyListIsBadInputAndWritesNothing) {
    // The gains and phases are equal and the tolerance is wide, so the second frequency alone, 20
    // against 21 Hz, can make this fail. It must be an error, 2, not a failed comparison, 1.
    auto ref = write("ref.csv", bode_test::firmware_csv({{10, 0.0f, 0.0f}, {20, -1.0f, 0.0f}}));
    auto a = write("a.csv", bode_test::firmware_csv({{10, 0.0f, 0.0f}, {21, -1.0f, 0.0f}}));
    Outcome r = run(a.string() + " --reference " + ref.string() + " --tolerance 1 -o " + (dir_ / "p.svg").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("21 Hz differs from 20 Hz"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "p.svg"));
}

TEST_F(BodePlotProgram, BadArgumentsExitWithTwoAndTheUsage) {
    // In turn: no input, an output type that is not supported, a reference without a tolerance,
    // and an unknown option.
    for (std::string args : {"", "x.csv -o plot.pdf", "x.csv --reference y.csv", "--bogus x.csv"}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage: bode-plot"), std::string::npos) << args;
    }
    // The arguments are well formed here and the file is missing, so just the exit code is
    // checked, not the usage text.
    EXPECT_EQ(run((dir_ / "missing.csv").string()).status, 2);
}

TEST_F(BodePlotProgram, AnUnwritableOutputIsAnErrorAndLeavesNothing) {
    auto a = low_pass_file("a.csv", 1000.0);
    // The directory does not exist, and the listing below shows that the program does not create
    // it.
    Outcome r = run(a.string() + " -o " + (dir_ / "no-such-dir" / "p.svg").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("p.svg"), std::string::npos) << r.err;
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.csv"}));
}

// Every I/O error exits with 2, in every build: a chart whose writing fails (here at a file size
// limit, as on a full disk; the leak checker of a sanitizer build runs without its suppressions)
// leaves the old chart and no temporary, and figures that cannot be printed are an error too.
TEST_F(BodePlotProgram, EveryWriteErrorExitsWithTwo) {
    auto a = low_pass_file("a.csv", 1000.0);
    auto old_plot = write("plot.png", "old");
    // POSIX sh counts ulimit -f in 512-byte blocks, so 8 allows 4096 bytes, less than the 5000 a
    // PNG chart is expected to exceed. Ignoring XFSZ is inherited by the program: the write then
    // returns an error instead of the signal killing it.
    Outcome r = run(a.string() + " -o " + old_plot.string(), "trap '' XFSZ; ulimit -f 8; LSAN_OPTIONS=");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("plot.png: cannot draw the chart"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(old_plot), "old");
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.csv", "plot.png"}));

    for (const std::string& args : {a.string(), std::string("--help")}) {
        // /dev/full opens normally and fails each write for lack of space. With buffered output
        // the error may first show at the flush, so the program has to check that too.
        r = run(args, "", "/dev/full");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("cannot write the standard output"), std::string::npos) << args << ": " << r.err;
    }
}

// The verdict names the tolerance as it was given, and two tables without rows have none.
TEST_F(BodePlotProgram, TheVerdictNamesTheToleranceGivenAndNeedsRows) {
    auto ref = low_pass_file("golden.csv", 1000.0);
    // The files hold gains to a thousandth, so an offset of 0.4995 becomes 0.499 or 0.500 from row
    // to row. A difference of 0.500 is beyond 0.4999 but within 0.5.
    auto a = low_pass_file("unit.csv", 1000.0, 0.4995);
    Outcome r = run(a.string() + " --reference " + ref.string() + " --tolerance 0.4999");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Rounded to three decimals the tolerance would read 0.500, and the verdict would contradict
    // the next run, which passes at 0.5.
    EXPECT_NE(r.out.find("differ by more than 0.4999 dB"), std::string::npos) << r.out;
    r = run(a.string() + " --reference " + ref.string() + " --tolerance 0.5");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("within 0.500 dB"), std::string::npos) << r.out;

    auto empty = write("empty.csv", bode_test::firmware_csv({}));
    // With no rows there is no difference to exceed the tolerance, so without a check of its own
    // this would count as a pass.
    r = run(empty.string() + " --reference " + empty.string() + " --tolerance 1");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find("has no rows, nor has the reference"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("PASS"), std::string::npos) << r.out;
}

// SIGINT, SIGTERM or SIGHUP while the chart is being written leave no temporary behind.
TEST_F(BodePlotProgram, ASignalLeavesNoTemporary) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        // A fork copies unwritten stdio buffers; flushing first keeps the child from printing the
        // parent's pending output a second time.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The file is opened in the child, which then signals itself while it is half written.
            // Neither death by signal nor _exit runs destructors, so the temporary must be removed
            // by the signal handling.
            bode::OutputFile out((dir_ / "plot.svg").string());
            std::fputs("<svg", out.stream());
            ::raise(signal_number);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child has to die of the signal itself, so that its parent sees the true cause. If
        // raise() returned, _exit(0) would end the child as a normal exit and this check would
        // fail.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number << ": " << status;
        EXPECT_EQ(listing(), std::vector<std::string>{}) << signal_number;
    }
}

}  // namespace
