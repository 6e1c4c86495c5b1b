// The extended image's files as common tools read them: the CSV through Python's csv module,
// numpy.genfromtxt and gnuplot, its layout (header, comments, rows without padding, the sector
// filled by a last comment line); the bitmap through netpbm's strict reader, its length the size
// that its header declares; and bode-plot on both with the marks.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_texts.h"
#include "sim_run.h"

namespace {

// Runs a shell command; its exit status and its output (stdout and stderr together).
int run_shell(const std::string& command, std::string& output) {
    output.clear();
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Debian's python3 with python3-numpy (another python3 on the PATH may lack numpy).
constexpr const char* PYTHON = "/usr/bin/python3";

// The readers' script: the csv module (comment lines filtered out, as its users do), then
// numpy.genfromtxt as the file is; it prints what each found.
constexpr const char* READERS = R"(import csv, sys
import numpy
path = sys.argv[1]
with open(path, newline='') as f:
    rows = list(csv.reader(line for line in f if not line.startswith('#')))
print('csv', rows[0], len(rows) - 1, all(len(r) == 4 for r in rows))
data = numpy.genfromtxt(path, delimiter=',', names=True, dtype=None, encoding=None)
print('numpy', data.dtype.names, len(data), int(numpy.isnan(data['phase_deg']).sum()), int(data['frequency_hz'][-1]))
)";

class PlusFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!e2e::missing_plus_image().empty()) return;
        // A second-order low-pass at 300 Hz: the top of the sweep is too weak for a phase.
        run_ = new e2e::SimRun({"--dut", "lowpass:300,lowpass:300", "--actions", "save-csv,save-bmp"}, true,
                               e2e::plus_firmware_path());
        dir_ = e2e::make_temp_dir("ds203-plus-files");
        write_file(dir_ + "/FREQ000.CSV", run_->file("FREQ000.CSV"));
        write_file(dir_ + "/FREQ000.BMP", run_->file("FREQ000.BMP"));
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
        e2e::remove_tree(dir_);
    }
    void SetUp() override {
        E2E_REQUIRE_BOTH_IMAGES();
        ASSERT_EQ(run_->exit_code, 0) << run_->output();
        ASSERT_TRUE(run_->has_file("FREQ000.CSV") && run_->has_file("FREQ000.BMP")) << run_->file_names();
    }
    static e2e::SimRun* run_;
    static std::string dir_;
};
e2e::SimRun* PlusFiles::run_ = nullptr;
std::string PlusFiles::dir_;

TEST_F(PlusFiles, CsvIsAHeaderCommentsAndRowsWithoutPadding) {
    const std::vector<uint8_t> bytes = run_->file("FREQ000.CSV");
    const e2e::Csv csv = e2e::parse_csv(bytes);
    ASSERT_EQ(csv.error, "");
    EXPECT_EQ(csv.header, e2e::PLUS_CSV_HEADER);
    ASSERT_EQ(csv.rows.size(), 44u);
    // The image, the settings, the calibration and the marks' legend; then the last line, which
    // fills the sector, ends it with CR LF.
    ASSERT_GE(csv.comments.size(), 5u);
    EXPECT_EQ(csv.comments[0].rfind("# analyzer-plus", 0), 0u) << csv.comments[0];
    EXPECT_NE(csv.comments[1].find("level 100 %, 10 to 200000 Hz, 10 points per decade, 1 captures per point"),
              std::string::npos)
        << csv.comments[1];
    EXPECT_EQ(csv.comments[2], "# thru calibration: off");
    EXPECT_EQ(bytes.size() % 512, 0u);
    EXPECT_EQ(csv.content_bytes, bytes.size()) << "nothing after the last line end";
    EXPECT_EQ(csv.comments.back().find_first_not_of(' ', 1), std::string::npos) << "the padding line";
    int weak = 0;
    for (const auto& row : csv.rows) {
        SCOPED_TRACE(row.line);
        // No padding inside the data: a space only between two marks.
        const std::string numbers = row.line.substr(0, row.line.rfind(','));
        EXPECT_EQ(numbers.find(' '), std::string::npos);
        EXPECT_TRUE(std::isfinite(row.db));
        if (!row.phase) {
            ++weak;
            EXPECT_NE(row.marks.find("weak"), std::string::npos) << "a point without phase is marked";
        }
    }
    EXPECT_GT(weak, 0) << "the circuit makes the top points weak";
    // The rows hold what the status line showed, to its hundredths (both truncate).
    const auto sw = e2e::sweeps(run_->texts);
    ASSERT_EQ(sw.size(), 1u);
    ASSERT_EQ(sw[0].size(), csv.rows.size());
    for (size_t i = 0; i < csv.rows.size(); ++i) EXPECT_EQ(csv.rows[i].frequency, sw[0][i].hz);
}

TEST_F(PlusFiles, PythonCsvNumpyAndGnuplotReadTheCsvAsItIs) {
    const std::string csv_path = dir_ + "/FREQ000.CSV";
    const std::string script = dir_ + "/readers.py";
    std::ofstream(script) << READERS;
    std::string out;
    const int status = run_shell(std::string(PYTHON) + " " + script + " " + csv_path, out);
    ASSERT_EQ(status, 0) << out << "(Python's numpy comes from the Debian package python3-numpy: scripts/setup test)";
    EXPECT_NE(out.find("csv ['frequency_hz', 'gain_db', 'phase_deg', 'marks'] 44 True"), std::string::npos) << out;
    const e2e::Csv csv = e2e::parse_csv(run_->file("FREQ000.CSV"));
    int no_phase = 0;
    for (const auto& row : csv.rows) no_phase += !row.phase;
    EXPECT_NE(out.find("numpy ('frequency_hz', 'gain_db', 'phase_deg', 'marks') 44 " + std::to_string(no_phase) + " " +
                       std::to_string(csv.rows.back().frequency)),
              std::string::npos)
        << out;

    const std::string table = dir_ + "/gnuplot.txt";
    std::ofstream(dir_ + "/plot.gp") << "set datafile separator ','\nset table '" << table << "'\nplot '" << csv_path
                                     << "' using 1:3 with lines\nunset table\n";
    ASSERT_EQ(run_shell("gnuplot " + dir_ + "/plot.gp", out), 0) << out << "(gnuplot comes from gnuplot-nox)";
    EXPECT_EQ(out, "") << "gnuplot warned";
    std::ifstream in(table);
    int points = 0;
    for (std::string line; std::getline(in, line);) points += !line.empty() && line[0] != '#' && line.find_first_not_of(' ') != std::string::npos;
    EXPECT_EQ(points, int(csv.rows.size()) - no_phase) << "a point for every row with a phase";
}

// netpbm's reader warns about any byte past the pixel data ("some image data remains unread")
// and about a header that does not fit the file: it reads this one without a word.
TEST_F(PlusFiles, BitmapIsAsLongAsItsHeaderSaysAndNetpbmReadsItWithoutWarnings) {
    const std::vector<uint8_t> bmp = run_->file("FREQ000.BMP");
    ASSERT_EQ(bmp.size(), 48118u);
    const uint32_t declared = uint32_t(bmp[2]) | uint32_t(bmp[3]) << 8 | uint32_t(bmp[4]) << 16 | uint32_t(bmp[5]) << 24;
    EXPECT_EQ(declared, bmp.size());
    std::string out;
    ASSERT_EQ(run_shell("bmptopnm " + dir_ + "/FREQ000.BMP > " + dir_ + "/screen.ppm", out), 0)
        << out << "(bmptopnm comes from the Debian package netpbm: scripts/setup test)";
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    const e2e::Image decoded = e2e::decode_image(bmp);
    ASSERT_EQ(decoded.width, 400);
    ASSERT_EQ(decoded.height, 240);
    EXPECT_EQ(e2e::bmp_indices(bmp).size(), 400u * 240u);
}

TEST_F(PlusFiles, BodePlotReadsTheCsvWithItsMarks) {
    std::string out;
    ASSERT_EQ(run_shell(std::string(BODE_PLOT) + " " + dir_ + "/FREQ000.CSV -o " + dir_ + "/plot.svg", out), 0) << out;
    EXPECT_NE(out.find("thru calibration: off"), std::string::npos) << out;
    EXPECT_NE(out.find("marked weak: "), std::string::npos) << out;
    EXPECT_NE(out.find("left out of the curves and the figures"), std::string::npos) << out;
}

}  // namespace
