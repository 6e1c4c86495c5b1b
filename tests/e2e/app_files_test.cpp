// The files that the firmware leaves on the simulated instrument's disk: the CSV's header, row
// format and sector padding, and the BMP's layout and its agreement with the screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app_texts.h"
#include "screen.h"
#include "sim_run.h"

namespace {

// A right-aligned signed integer field of at least `width` characters: spaces, then an optional
// minus sign, then digits; the value's own text is wider only when it needs to be.
::testing::AssertionResult right_aligned(const std::string& field, size_t width) {
    static const std::regex re(R"(^ *-?\d+$)");
    if (!std::regex_match(field, re)) return ::testing::AssertionFailure() << "\"" << field << "\" is not a number";
    const size_t start = field.find_first_not_of(' ');
    if (field.size() < width) return ::testing::AssertionFailure() << "\"" << field << "\" narrower than " << width;
    if (field.size() > width && start != 0)
        return ::testing::AssertionFailure() << "\"" << field << "\" padded beyond " << width;
    return ::testing::AssertionSuccess();
}

// A second-order low-pass at 3 kHz: gains and phases just below 0 at the low end, and far below
// the noise at the top, where the points have no phase.
TEST(AppFiles, CsvHeaderRowsAndPaddingAgreeWithTheStatusLines) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun run({"--dut", "lowpass:3000,lowpass:3000", "--actions", "save-csv"});
    ASSERT_EQ(run.exit_code, 0) << run.output();
    const std::vector<uint8_t> bytes = run.file("FREQ000.CSV");
    const e2e::Csv csv = e2e::parse_csv(bytes);
    ASSERT_EQ(csv.error, "") << run.file_names();
    EXPECT_EQ(csv.header, "# Freq   dB    Phase(deg)");
    // Padded with spaces to the end of the last started sector, and no further.
    EXPECT_TRUE(csv.padding_is_spaces);
    EXPECT_EQ(csv.size % 512, 0u);
    EXPECT_EQ(csv.size, (csv.content_bytes + 511) / 512 * 512);
    EXPECT_GT(csv.size - csv.content_bytes, 0u) << "this content does not end on a sector boundary";
    ASSERT_EQ(csv.rows.size(), 44u);

    const auto sw = e2e::sweeps(run.texts);
    ASSERT_EQ(sw.size(), 1u);
    ASSERT_EQ(sw[0].size(), 44u);
    static const std::regex row_re(R"(^(.{10}) (.*)\.(\d{3}) (?:(.*)\.(\d{2}))?$)");
    int minus_zero_gain = 0, minus_zero_phase = 0, no_phase = 0;
    for (size_t i = 0; i < 44; ++i) {
        const auto& row = csv.rows[i];
        const auto& status = sw[0][i];
        SCOPED_TRACE(row.line);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(row.line, m, row_re));
        EXPECT_TRUE(right_aligned(m[1], 10));
        EXPECT_EQ(std::stoi(m[1]), status.hz);
        EXPECT_TRUE(right_aligned(m[2], 3));
        // The status line truncates the same gain to hundredths: with truncation in both, the
        // CSV's text less its last digit is the status text (rounding in either breaks this).
        const std::string gain = m[2].str().substr(m[2].str().find_first_not_of(' ')) + "." + m[3].str();
        EXPECT_EQ(gain.substr(0, gain.size() - 1), status.db);
        if (gain.rfind("-0.", 0) == 0) ++minus_zero_gain;
        if (m[4].matched) {
            EXPECT_TRUE(right_aligned(m[4], 3));
            EXPECT_EQ(std::stoi(m[4]), status.phase) << "integer part, truncated toward zero";
            if (m[4].str().find("-0") != std::string::npos) ++minus_zero_phase;
        } else {
            ++no_phase;
            EXPECT_EQ(status.phase, 0) << "a point without phase shows phase 0";
            EXPECT_EQ(row.line.back(), ' ');
        }
    }
    // The circuit makes sure each form occurs (e.g. -0.01 dB at 100 Hz, -0.56 deg at 10 Hz with
    // the capture's half sample, -73 dB at 200 kHz).
    EXPECT_GT(minus_zero_gain, 0) << "no gain between -1 and 0 written as -0.xxx";
    EXPECT_GT(minus_zero_phase, 0) << "no phase between -1 and 0 written as -0.xx";
    EXPECT_GT(no_phase, 0) << "no point without phase";
}

const uint8_t BMP_HEADER[54] = {0x42, 0x4D, 0xF6, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76,
                                0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x90, 0x01, 0x00, 0x00,
                                0xF0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x80, 0xBB, 0x00, 0x00, 0x70, 0x17, 0x00, 0x00, 0x70, 0x17,
                                0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The bitmap is the screen through the 16-colour palette. It was taken while the status row read
// "Writing FREQ000.BMP...", and the run ends on the menu, so the bottom text row is compared with
// that message as the instrument's text call draws it (the simulated screen's font) on a blank row.
TEST(AppFiles, BitmapIsTheScreenThroughThePalette) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun run({"--dut", "bandpass:1000:2", "--actions", "save-bmp"}, false);
    ASSERT_EQ(run.exit_code, 0) << run.output();
    const std::vector<uint8_t> bmp = run.file("FREQ000.BMP");
    ASSERT_EQ(bmp.size(), 48128u) << run.file_names();
    for (size_t i = 0; i < 54; ++i) EXPECT_EQ(bmp[i], BMP_HEADER[i]) << "header byte " << i;
    for (int i = 0; i < 16; ++i) {
        const uint16_t w = e2e::PALETTE[i];
        EXPECT_EQ(bmp[54 + 4 * size_t(i)], (w & 0xF800) >> 8) << "blue of colour " << i;
        EXPECT_EQ(bmp[55 + 4 * size_t(i)], (w & 0x07E0) >> 3) << "green of colour " << i;
        EXPECT_EQ(bmp[56 + 4 * size_t(i)], (w << 3) & 0xFF) << "red of colour " << i;
        EXPECT_EQ(bmp[57 + 4 * size_t(i)], 0);
    }
    for (size_t i = 48118; i < 48128; ++i) EXPECT_EQ(bmp[i], ' ') << "padding byte " << i;

    // A standard decoder reads it as 400 x 240, each pixel the table colour of its index.
    const e2e::Image decoded = e2e::decode_image(bmp);
    ASSERT_EQ(decoded.width, 400);
    ASSERT_EQ(decoded.height, 240);
    const std::vector<uint8_t> index = e2e::bmp_indices(bmp);
    ASSERT_EQ(index.size(), 400u * 240u);
    ASSERT_EQ(run.screen.width, 400);
    ASSERT_EQ(run.screen.height, 240);
    ds203::Screen message;
    message.draw_text(0, 0, 0xFFFF, 0, e2e::message(texts::WRITING, "FREQ000.BMP"));
    int decode_mismatch = 0, screen_mismatch = 0, row_mismatch = 0, text_pixels = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x) {
            const int i = index[size_t(y) * 400 + size_t(x)];
            const uint16_t w = e2e::PALETTE[i];
            const uint8_t* p = decoded.at_screen(x, y);
            decode_mismatch += p[0] != ((w << 3) & 0xFF) || p[1] != ((w & 0x07E0) >> 3) || p[2] != ((w & 0xF800) >> 8);
            if (y >= 14) {
                screen_mismatch += i != e2e::quantize(run.screen.word_at_screen(x, y));
            } else {
                row_mismatch += i != e2e::quantize(message.at(x, y));
                text_pixels += i == 1;
            }
        }
    EXPECT_EQ(decode_mismatch, 0);
    EXPECT_EQ(screen_mismatch, 0) << "pixels above the status row whose index is not the screen's";
    EXPECT_EQ(row_mismatch, 0) << "the status row is not \"Writing FREQ000.BMP...\"";
    EXPECT_GT(text_pixels, 100);
    // The graph shows more than the palette's black and white: curves and grid survive.
    int coloured = 0;
    for (int y = 14; y < 240; ++y)
        for (int x = 0; x < 400; ++x) coloured += index[size_t(y) * 400 + size_t(x)] > 1;
    EXPECT_GT(coloured, 2000);
}

}  // namespace
