// The screenshot written by the real image: a 400 x 240 4-bit Windows bitmap whose every pixel is
// the nearest palette colour of what the simulated screen showed while it was written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "signal_bench.h"
#include "sim_run.h"

namespace {

// The analyser's 16 colours as colour words (red bits 0-4, green 5-10, blue 11-15).
constexpr uint16_t COLOURS[16] = {0x0000, 0xFFFF, 0x8410, 0x001F, 0x07E0, 0xF800, 0x07FF, 0xFFE0,
                                  0xF81F, 0x0010, 0x0400, 0x8000, 0x87F0, 0x87FF, 0x65EC, 0x65F7};

struct Rgb {
    int r, g, b;
};
// Channels widened by shifting: red and blue 0..248, green 0..252.
Rgb widen(uint16_t w) { return {(w << 3) & 0xFF, (w & 0x7E0) >> 3, (w & 0xF800) >> 8}; }

// Nearest of the 16 by the sum of channel distances; the lowest index among equals.
int nearest(uint16_t word) {
    const Rgb c = widen(word);
    int best = 0, best_distance = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        const Rgb p = widen(COLOURS[i]);
        const int d = std::abs(c.r - p.r) + std::abs(c.g - p.g) + std::abs(c.b - p.b);
        if (d < best_distance) best = i, best_distance = d;
    }
    return best;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr uint8_t HEADER[54] = {0x42, 0x4D, 0xF6, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00,
                                0x28, 0x00, 0x00, 0x00, 0x90, 0x01, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x00,
                                0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x70, 0x17, 0x00, 0x00,
                                0x70, 0x17, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(SimulatedBitmap, FileWrittenByTheImageIsTheScreenInSixteenColours) {
    E2E_REQUIRE_IMAGE();
    // The power-up sweep draws a low-pass curve; then the user saves the screen.
    sigbench::Bench b("lowpass:1000", 0.3, "save-bmp");
    ASSERT_EQ(b.error(), "");
    ASSERT_EQ(b.machine().run(), ds203::StopReason::Finished) << b.machine().error();
    ASSERT_EQ(b.probe().screens_at_open.size(), 1u);
    const std::vector<uint16_t>& screen = b.probe().screens_at_open[0];
    const std::vector<uint8_t> file = read_file(b.disk() + "/FREQ000.BMP");

    // 48118 bytes of bitmap, then the last sector filled with spaces: 94 whole sectors.
    ASSERT_EQ(file.size(), 48128u);
    EXPECT_TRUE(std::equal(HEADER, HEADER + 54, file.begin()));
    for (int i = 0; i < 16; ++i) {
        const Rgb p = widen(COLOURS[i]);
        const uint8_t entry[4] = {uint8_t(p.b), uint8_t(p.g), uint8_t(p.r), 0};
        EXPECT_TRUE(std::equal(entry, entry + 4, file.begin() + 54 + 4 * i)) << "colour " << i;
    }
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 48118, file.end()), std::vector<uint8_t>(10, 0x20));

    // Bottom row first, two pixels a byte, the left one in the upper nibble.
    int wrong = 0, colours_seen = 0, mixed = 0;
    bool seen[16] = {};
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x) {
            const uint8_t byte = file[118 + size_t(y) * 200 + size_t(x / 2)];
            const int index = x % 2 == 0 ? byte >> 4 : byte & 0xF;
            const int expected = nearest(screen[size_t(y) * 400 + size_t(x)]);
            if (index != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): index " << index << ", screen word 0x" << std::hex
                              << screen[size_t(y) * 400 + size_t(x)] << " is nearest to " << std::dec << expected;
            if (!seen[expected]) seen[expected] = true, ++colours_seen;
            if (COLOURS[expected] != screen[size_t(y) * 400 + size_t(x)]) ++mixed;
        }
    EXPECT_EQ(wrong, 0);
    // The screen has the graph's text, grid and both curves, whose antialiased edges are colours
    // off the palette: a picture worth comparing.
    EXPECT_GE(colours_seen, 4);
    EXPECT_GT(mixed, 100);
    std::printf("%d of the palette's colours on the screen, %d pixels between them\n", colours_seen, mixed);

    // A standard reader decodes the same picture, top row first.
    const e2e::Image image = e2e::decode_image(file);
    ASSERT_EQ(image.width, 400);
    ASSERT_EQ(image.height, 240);
    wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x) {
            const Rgb p = widen(COLOURS[nearest(screen[size_t(y) * 400 + size_t(x)])]);
            const uint8_t* got = image.at_screen(x, y);
            if ((got[0] != p.r || got[1] != p.g || got[2] != p.b) && wrong++ < 5)
                ADD_FAILURE() << "decoded pixel (" << x << ", " << y << ") is " << int(got[0]) << "," << int(got[1])
                              << "," << int(got[2]);
        }
    EXPECT_EQ(wrong, 0);
}

// The same through the command line as a user runs it: the bitmap shows what the screen shows at
// the end, but for the bottom text row, which said "Writing FREQ000.BMP..." while it was written.
TEST(SimulatedBitmap, CommandLineRunSavesTheScreenAboveTheStatusLine) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun run({"--dut", "highpass:2000", "--actions", "save-bmp"}, false);
    ASSERT_EQ(run.exit_code, 0) << run.output();
    ASSERT_TRUE(run.has_file("FREQ000.BMP")) << run.file_names();
    const e2e::Image bmp = e2e::decode_image(run.file("FREQ000.BMP"));
    ASSERT_EQ(bmp.width, 400);
    ASSERT_EQ(bmp.height, 240);
    ASSERT_EQ(run.screen.width, 400);
    int wrong = 0;
    for (int y = 14; y < 240; ++y)
        for (int x = 0; x < 400; ++x) {
            const Rgb p = widen(COLOURS[nearest(run.screen.word_at_screen(x, y))]);
            const uint8_t* got = bmp.at_screen(x, y);
            if ((got[0] != p.r || got[1] != p.g || got[2] != p.b) && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
