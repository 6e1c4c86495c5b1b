// The screen entries: pixel position, fills that go on where they ended, text cells from the
// font in both modes, cut at the right edge; the PNG file; the trace's lines; unknown slots.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>

#include "font.h"
#include "harness.h"
#include "screen.h"

using namespace ds203;

// A pixel's index is y * 400 + x with row 0 at the bottom, so (10, 20) is element 8010. Neither
// the set nor the get moves the position, which the second write relies on.
TEST(Screen, PixelPositionSetAndGet) {
    simtest::Bench b("through");
    b.call(SLOT_POINT_SCR, {10, 20});
    b.call(SLOT_LCD_SETPIXL, {0x07E0});
    EXPECT_EQ(b.dev->screen()[20 * 400 + 10], 0x07E0);
    EXPECT_EQ(b.call(SLOT_LCD_GETPIXL, {}).r0, 0x07E0u);
    b.call(SLOT_LCD_SETPIXL, {0x001F});  // the position stays: the same pixel again
    EXPECT_EQ(b.dev->screen()[20 * 400 + 10], 0x001F);
    // The first two pairs each break one limit by one. A check of the index alone would let (400,
    // 0) through as element 400, which is pixel (0, 1).
    for (auto [x, y] : {std::pair{400u, 0u}, std::pair{0u, 240u}, std::pair{65535u, 65535u}}) {
        b.call(SLOT_POINT_SCR, {x, y});
        b.call(SLOT_LCD_SETPIXL, {0xFFFF});  // off the screen: ignored
        EXPECT_EQ(b.call(SLOT_LCD_GETPIXL, {}).r0, 0u);
    }
    // No valid write here uses 0xFFFF, so finding it anywhere means an off-screen write landed at
    // a wrong index.
    for (uint16_t p : b.dev->screen()) ASSERT_NE(p, 0xFFFF);
}

TEST(Screen, FillsGoOnWhereTheLastEnded) {
    simtest::Bench b("through");
    b.ram.put16(0x20006000, 0x001F);
    b.call(SLOT_POINT_SCR, {0, 0});
    // The first argument is the address of the colour, the second a pixel count: 48000 is 120 rows
    // of 400.
    b.call(SLOT_LCD_FILL, {0x20006000, 48000});
    b.ram.put16(0x20006000, 0xF800);
    // No Point_SCR comes between the fills, so this one starts at element 48000 and ends exactly
    // on the last pixel, 95999.
    b.call(SLOT_LCD_FILL, {0x20006000, 48000});
    // The checks after the later calls read through this same reference, so it has to show the
    // live pixels, not a copy taken here.
    const auto& s = b.dev->screen();
    EXPECT_EQ(s[0], 0x001F);
    EXPECT_EQ(s[47999], 0x001F);  // rows 0..119
    EXPECT_EQ(s[48000], 0xF800);
    EXPECT_EQ(s[95999], 0xF800);
    b.call(SLOT_POINT_SCR, {398, 5});
    b.ram.put16(0x20006000, 0x07E0);
    // Starting at element 2398, three pixels cover 2398, 2399 and 2400. Element 2401 must still
    // hold the first fill's colour.
    b.call(SLOT_LCD_FILL, {0x20006000, 3});  // wraps to the start of the row above
    EXPECT_EQ(s[5 * 400 + 398], 0x07E0);
    EXPECT_EQ(s[5 * 400 + 399], 0x07E0);
    EXPECT_EQ(s[6 * 400 + 0], 0x07E0);
    EXPECT_EQ(s[6 * 400 + 1], 0x001F);
    b.call(SLOT_CLEAR_SCREEN, {0});
    for (uint16_t p : s) ASSERT_EQ(p, 0);
}

TEST(Screen, TextCellsComeFromTheFontInBothModes) {
    Screen screen;
    screen.draw_text(16, 30, 0xFFFF, 0, "A");
    screen.draw_text(100, 30, 0x07E0, 1, "A");
    int lit = 0;
    for (int row = 0; row < FONT_CELL_HEIGHT; ++row)
        for (int col = 0; col < FONT_CELL_WIDTH; ++col) {
            // Bit 7 is the leftmost column: col 0 tests 0x80, col 7 tests 0x01. Mode 0 colours the
            // ink and leaves the paper black; mode 1 does the reverse.
            const bool ink = FONT_GLYPHS['A'][row] & (0x80 >> col);
            const int y = 30 + FONT_CELL_HEIGHT - 1 - row;  // glyph row 0 is the top of the cell
            lit += ink;
            EXPECT_EQ(screen.at(16 + col, y), ink ? 0xFFFF : 0x0000);
            EXPECT_EQ(screen.at(100 + col, y), ink ? 0x0000 : 0x07E0);
        }
    EXPECT_GT(lit, 10);  // the glyph is there at all
    EXPECT_EQ(screen.at(16, 29), 0);  // nothing below the cell's lower edge
    EXPECT_EQ(screen.at(24, 30), 0);  // nor right of it
    // Every printable glyph has ink, space has none.
    for (int c = 0x21; c < 0x7F; ++c) {
        int bits = 0;
        for (int row = 0; row < FONT_CELL_HEIGHT; ++row) bits |= FONT_GLYPHS[c][row];
        EXPECT_NE(bits, 0) << char(c);
    }
    for (int row = 0; row < FONT_CELL_HEIGHT; ++row) EXPECT_EQ(FONT_GLYPHS[' '][row], 0);
}

TEST(Screen, TextIsCutAtTheRightEdgeAndOffScreenTextIgnored) {
    Screen screen;
    // Spaces in mode 1 paint only paper, so the covered area is one solid colour. Fifty cells of 8
    // pixels fill the row and the last four are dropped. Text running on past x = 399 in row 13
    // would show up at (0, 14), which the second loop checks.
    screen.draw_text(0, 0, 0x1234, 1, std::string(54, ' '));  // 432 pixels wide: cut at 400
    for (int x = 0; x < 400; ++x) ASSERT_EQ(screen.at(x, 0), 0x1234);
    for (int y = 14; y < 240; ++y) ASSERT_EQ(screen.at(0, y), 0);
    Screen other;
    other.draw_text(400, 0, 0xFFFF, 1, "X");
    other.draw_text(0, 240, 0xFFFF, 1, "X");
    for (uint16_t p : other.pixels()) ASSERT_EQ(p, 0);
    other.draw_text(0, 230, 0xFFFF, 1, "X");  // a cell past the top edge is clipped
    EXPECT_EQ(other.at(0, 239), 0xFFFF);
}

TEST(Screen, DisplayStrTakesTheTextFromTheStackArgument) {
    simtest::Bench b("through");
    b.ram.put_text(0x20006100, "Hi");
    // The text's address is the fifth argument; the ARM calling convention passes only the first
    // four in registers.
    b.call(SLOT_DISPLAY_STR, {200, 100, 0xFFFF, 1, 0x20006100});
    EXPECT_EQ(b.dev->screen()[100 * 400 + 200], 0xFFFF);  // mode 1: paper in the colour
    const auto r = b.call(SLOT_DISPLAY_STR, {0, 0, 0xFFFF, 0, 0x10000000});
    EXPECT_NE(r.error.find("Display_Str"), std::string::npos);
    EXPECT_GT(b.call(SLOT_DISPLAY_STR, {0, 0, 0xFFFF, 0, 0x20006100}).cost, 0u);
}

// Red is in the low five bits and blue in the high five. Widening shifts without filling the low
// bits: 31 << 3 gives 248, and green's 63 << 2 gives 252.
TEST(Screen, PngIsTopRowFirstWithWidenedChannels) {
    std::vector<uint16_t> pixels(400 * 240, 0);
    pixels[0] = 0x001F;                // bottom-left: red
    pixels[239 * 400 + 399] = 0xF800;  // top-right: blue
    pixels[239 * 400] = 0x07E0;        // top-left: green
    const std::string path = testing::TempDir() + "/screen-test.png";
    std::string error;
    ASSERT_TRUE(write_png(pixels, path, error)) << error;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 400u);
    EXPECT_EQ(image.height, 240u);
    // Set after the header is read, because that step stores the file's own format here. The
    // buffer size below depends on this value, so it must come first.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which the offset computed in px relies on.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    auto px = [&](int x, int row) { return &rgb[size_t(row * 400 + x) * 3]; };
    EXPECT_EQ(px(0, 239)[0], 248);  // bottom-left is the last row of the file
    EXPECT_EQ(px(0, 0)[1], 252);
    EXPECT_EQ(px(399, 0)[2], 248);
    EXPECT_EQ(px(1, 1)[0] + px(1, 1)[1] + px(1, 1)[2], 0);
    EXPECT_FALSE(write_png(pixels, "/nonexistent-folder/x.png", error));
}

TEST(Trace, OneLinePerCallWithTimeArgumentsAndResult) {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* trace = open_memstream(&buf, &len);
    {
        DeviceOptions o;
        o.disk_dir = testing::TempDir() + "/trace-disk";
        o.trace = trace;
        std::string error;
        auto dev = make_device(o, error);
        ASSERT_TRUE(dev) << error;
        simtest::Ram ram;
        ram.put_text(0x20006000, "Menu: \"x\"");
        simtest::Args text{0, 0, 0xFFFF, 0, 0x20006000};
        // Times are cycles at 72 MHz: 888,888,888 / 72,000,000 is 12.345679 s. The trace cuts the
        // ninth decimal rather than rounding it: the next call, 12 cycles later, is at ...679166.
        dev->bios_call(SLOT_DISPLAY_STR, text, ram, 888'888'888);
        dev->bios_call(SLOT_DISPLAY_STR, text, ram, 888'888'900);  // every text has its line
        simtest::Args get{GET_KEYS};
        dev->bios_call(SLOT_GET, get, ram, 888'900'000);
        dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 4, 888'900'100, ram);
        // Ten reads, the last at cycle 888,900,290, which is the 12.345837361 in the folded line.
        for (Cycles t = 888'900'200; t < 888'900'300; t += 10) dev->read_register(DMA2_CH4_CNDTR_ADDRESS, 4, t, ram);
        simtest::Args ready{GET_CAPTURE_READY};
        dev->bios_call(SLOT_GET, ready, ram, 888'900'400);
    }
    // The buffer and length are valid only after a flush or close. The device was destroyed with
    // the block above, so it can't write to the closed stream.
    std::fclose(trace);
    const std::string lines(buf, len);
    std::free(buf);
    EXPECT_NE(lines.find("t=12.345679000 Display_Str x=0 y=0 color=0xFFFF mode=0 \"Menu: \\\"x\\\"\"\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("t=12.345833333 Get kind=4 -> 0xFF48\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("t=12.345679166 Display_Str x=0 y=0 color=0xFFFF mode=0 \"Menu: \\\"x\\\"\"\n"), std::string::npos) << lines;
    // The polls of CNDTR fold into one line after the first.
    EXPECT_NE(lines.find(" read CNDTR size=32 -> 0x00000000\nt=12.345837361 (the line above 10 more times, up to here)\n"
                         "t=12.345838888 Get kind=3 -> 0x0\n"), std::string::npos) << lines;
}

TEST(Dispatch, UnknownSlotStopsTheRunNamingIt) {
    simtest::Bench b("through");
    const auto r = b.call(2, {});
    EXPECT_NE(r.error.find("slot 2"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("0x08004208"), std::string::npos) << r.error;
    // Accepted slots lie on both sides of 2, so a plain range check could not tell them apart.
    for (int slot : {0, 1, 27}) EXPECT_EQ(b.call(slot, {}).error, "") << slot;
}

TEST(Dispatch, MakeDeviceReportsTheCircuitAndRejectsBadOptions) {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* report = open_memstream(&buf, &len);
    DeviceOptions o;
    o.dut = "lowpass:1000,delay:1e-6";
    o.disk_dir = testing::TempDir() + "/report-disk";
    o.report = report;
    std::string error;
    EXPECT_TRUE(make_device(o, error)) << error;
    std::fclose(report);
    EXPECT_EQ(std::string(buf, len), "circuit: first-order low-pass 1000 Hz, delay 1e-06 s\n");
    std::free(buf);
    // The options are copied below, and the stream they pointed to is closed by now.
    o.report = nullptr;
    for (auto bad : {std::pair{"dut", "notch:1k:2"}, std::pair{"fail", "sector:x"}}) {
        // Each copy spoils one option and keeps the rest valid, so the refusal and the value named
        // in the error come from that option.
        DeviceOptions p = o;
        if (std::string(bad.first) == "dut") p.dut = bad.second;
        if (std::string(bad.first) == "fail") p.fail = bad.second;
        error.clear();
        EXPECT_FALSE(make_device(p, error)) << bad.second;
        EXPECT_NE(error.find(bad.second), std::string::npos) << error;
    }
    o.noise_counts = -1;
    EXPECT_FALSE(make_device(o, error));
}
