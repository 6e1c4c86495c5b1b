// End-to-end test harness: runs ds203-sim on the real firmware image in a fresh temporary folder
// and hands back what the run left: exit code, stdout, stderr, the disk's files, the screen
// (the simulator's PNG), the texts drawn (from the trace); plus readers of the CSV and the BMP.
//
// Use from a test:
//   E2E_REQUIRE_IMAGE();                         // GTEST_SKIP with a message when no image
//   e2e::SimRun run({"--dut", "through", "--actions", "save-csv"});
//   ASSERT_EQ(run.exit_code, 0) << run.output();
//   auto csv = e2e::parse_csv(run.file("FREQ000.CSV"));
// Link the CMake target e2e_support (tests/e2e/support/support.cmake) and pass the paths of
// ds203-sim and the image as the definitions DS203_SIM and FIRMWARE_ELF (the target does that
// for its users). Set E2E_KEEP=1 in the environment to keep the run folders (their path is in
// SimRun::dir and printed by output()).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A new folder $TMPDIR/PREFIX-XXXXXX (or under /tmp); empty when it cannot be made.
std::string make_temp_dir(const std::string& prefix);
// Removes the folder and everything in it; a folder that is gone already is no error.
void remove_tree(const std::string& path);

// The paths compiled in, or those of the environment variables E2E_SIM and E2E_FIRMWARE_ELF
// when set (to run the same tests on another image); empty when there are none.
std::string sim_path();
std::string firmware_path();
// The extended image (analyzer-plus.elf), or E2E_PLUS_FIRMWARE_ELF when set, for the tests that
// run it beside analyzer.
std::string plus_firmware_path();
// Empty when the simulator and the image exist; otherwise why they cannot be used.
std::string missing_image();
std::string missing_plus_image();
// The same for the image at `path`.
std::string missing_image_at(const std::string& path);

// Whether the image the tests run (firmware_path()) is analyzer-plus, whose own files differ.
bool is_plus_image();
// The length of a saved bitmap on the disk: analyzer's 48128 (whole sectors, 10 spaces past the
// 48118 that its header declares), analyzer-plus's 48118.
size_t bitmap_size_on_disk();

#define E2E_REQUIRE_IMAGE()                                                              \
    do {                                                                                 \
        const std::string e2e_why_ = ::e2e::missing_image();                             \
        if (!e2e_why_.empty()) GTEST_SKIP() << e2e_why_;                                 \
    } while (0)
// The same for both images, analyzer and the extended one.
#define E2E_REQUIRE_BOTH_IMAGES()                                                                             \
    do {                                                                                                      \
        const std::string e2e_why_ = ::e2e::missing_image() + ::e2e::missing_plus_image();                      \
        if (!e2e_why_.empty()) GTEST_SKIP() << e2e_why_;                                                      \
    } while (0)

// An RGB image, top row first (as decoded from PNG or BMP files), 3 bytes per pixel.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    bool empty() const { return rgb.empty(); }
    // The pixel at screen coordinates (x, y from the bottom row, as the firmware counts them).
    const uint8_t* at_screen(int x, int y) const {
        return &rgb[(size_t(height - 1 - y) * size_t(width) + size_t(x)) * 3];
    }
    // The 16-bit colour word (red bits 0-4, green 5-10, blue 11-15) of a pixel whose channels
    // were widened by shifting, as the simulator's PNG writes them.
    uint16_t word_at_screen(int x, int y) const;
};
// Decodes a PNG or BMP file's bytes with stb_image into RGB; empty on failure.
Image decode_image(const std::vector<uint8_t>& bytes);

// One text that the firmware drew (__Display_Str), from the trace.
struct Text {
    double t = 0;  // virtual seconds
    int x = 0, y = 0;
    unsigned color = 0;
    int mode = 0;
    std::string text;  // unescaped
};

// One run of the simulator. The constructor runs it to the end (it blocks).
class SimRun {
public:
    // `args` are ds203-sim's options (not the image). The harness adds --disk, --screen, --trace
    // (unless trace is false) and the image path (firmware_path() when `image` is empty).
    explicit SimRun(const std::vector<std::string>& args, bool trace = true, const std::string& image = "");
    ~SimRun();
    SimRun(const SimRun&) = delete;
    SimRun& operator=(const SimRun&) = delete;

    int exit_code = -1;   // the simulator's exit status; -1 when it could not run or was killed
    std::string stdout_text, stderr_text;
    std::string dir;      // the run's folder: disk/, screen.png, trace.txt, stdout, stderr
    std::string disk;     // dir + "/disk"
    std::map<std::string, std::vector<uint8_t>> files;  // the disk's files by name after the run
    Image screen;         // the PNG of the screen at the end (empty if none)
    std::vector<Text> texts;  // every text drawn, in order (empty without trace)

    // The bytes of a file on the disk (empty if missing), and whether it exists.
    std::vector<uint8_t> file(const std::string& name) const;
    bool has_file(const std::string& name) const { return files.count(name) != 0; }
    std::string file_names() const;  // "FREQ000.BMP FREQ000.CSV"
    // Lines of the trace that contain `needle` (reads the trace file; fine for rare lines).
    std::vector<std::string> trace_lines(const std::string& needle) const;
    std::string trace_path() const { return dir + "/trace.txt"; }
    // The command line, exit code, stdout and stderr: for failure messages.
    std::string output() const;
    // Texts drawn at (x, y).
    std::vector<Text> texts_at(int x, int y) const;

private:
    std::vector<std::string> command_;
};

// The CSV file as the firmware writes it.
struct CsvRow {
    std::string line;           // without CR LF
    int frequency = 0;
    double db = 0;              // parsed from the text ("-inf", "nan" give those values)
    std::optional<double> phase;  // none when the phase column is empty
    std::string marks;          // analyzer-plus: the marks' words, space-separated
};
// The header row of analyzer-plus's CSV, whose rows are comma-separated and whose comment lines
// (after the header) start with '#'.
inline constexpr const char* PLUS_CSV_HEADER = "frequency_hz,gain_db,phase_deg,marks";
struct Csv {
    std::string header;         // the first line without CR LF
    std::vector<CsvRow> rows;
    std::vector<std::string> comments;  // analyzer-plus: its comment lines, in order
    size_t content_bytes = 0;   // bytes up to and including the last line end
    size_t size = 0;            // file size
    bool padding_is_spaces = false;  // every byte after the content is a space
    std::string error;          // non-empty: the text is not header + rows + padding; says where
};
// Parses header, rows and padding, of analyzer's file or of analyzer-plus's (by its header). Rows
// are split on CR LF; a line end without CR, a row that does not parse, or a non-space after the
// content is reported in `error`.
Csv parse_csv(const std::vector<uint8_t>& bytes);

// The firmware's 16-colour palette and its nearest-colour choice (sum of channel distances on
// the widened channels, lowest index among equals).
extern const uint16_t PALETTE[16];
int quantize(uint16_t color);
// The palette indices of a 4-bit BMP's pixels, screen row 0 (bottom) first; empty when the bytes
// are not a 400 x 240 4-bit bitmap with 118-byte pixel offset.
std::vector<uint8_t> bmp_indices(const std::vector<uint8_t>& bytes);

}  // namespace e2e
