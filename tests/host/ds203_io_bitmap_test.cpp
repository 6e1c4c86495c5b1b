// Host tests of the screenshot bitmap: header and colour table, pixel and nibble order, the
// nearest-colour choice, the failures, and a decode of the file by an independent reader (stb_image).
#include <gtest/gtest.h>

#include <stb_image.h>

#include <array>
#include <string>
#include <vector>

#include "ds203_io.h"
#include "fake_bios.h"

namespace {

// The 16 colours of the bitmap, in the order of its colour table.
constexpr std::array<uint16_t, 16> PALETTE = {0x0000, 0xFFFF, 0x8410, 0x001F, 0x07E0, 0xF800, 0x07FF, 0xFFE0,
                                              0xF81F, 0x0010, 0x0400, 0x8000, 0x87F0, 0x87FF, 0x65EC, 0x65F7};

// The expected first 118 bytes of the file: 54 bytes of headers and 16 table entries of 4 bytes.
// The pixel data follows directly, which is why the offsets in the tests below start at 118.
const std::vector<uint8_t> HEADER_AND_TABLE = {
    // file header and info header
    0x42, 0x4D, 0xF6, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
    0x90, 0x01, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xBB,
    0x00, 0x00, 0x70, 0x17, 0x00, 0x00, 0x70, 0x17, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // colour table: blue, green, red, 0
    0, 0, 0, 0,         248, 252, 248, 0,   128, 128, 128, 0,   0, 0, 248, 0,
    0, 252, 0, 0,       248, 0, 0, 0,       0, 252, 248, 0,     248, 252, 0, 0,
    248, 0, 248, 0,     0, 0, 128, 0,       0, 128, 0, 0,       128, 0, 0, 0,
    128, 252, 128, 0,   128, 252, 248, 0,   96, 188, 96, 0,     96, 188, 184, 0,
};

// The size declared for the bitmap: 118 bytes before the pixels and 240 rows of 200 bytes, 118 +
// 48000 = 48118.
constexpr size_t FILE_SIZE = 48118;
// The same file rounded up to whole 512-byte sectors: 94 * 512 = 48128, which leaves 10 bytes of
// padding.
constexpr size_t DISK_SIZE = 48128;
// Two pixels share a byte, so 400 pixels take 200 bytes, already a multiple of four; rows follow
// each other without filler.
constexpr size_t ROW_BYTES = 200;
// The fake disk is keyed by the directory form of a name: eight characters of name filled up with
// spaces, then the extension without the dot.
const std::string DIR_NAME = "FREQ003 BMP";

class BitmapTest : public ::testing::Test {
protected:
    // The file writer outlives each test, so a refused open is used to bring it to its closed
    // state. The second reset then removes the refusal and the recorded calls.
    void SetUp() override {
        fake::reset();
        fake::fail_open(true);
        _fopen_wr("CLOSED");
        fake::reset();
    }

    // Writes the screen to the fake disk and returns the file's bytes.
    const std::vector<uint8_t>& save() {
        // EXPECT lets the helper go on after a failed write, but at() throws if no such file was
        // created. The result refers to the entry on the fake disk, so the tests read it before
        // they reset the fake.
        EXPECT_TRUE(write_bitmap("FREQ003.BMP"));
        const auto& f = fake::files().at(DIR_NAME);
        EXPECT_TRUE(f.closed);
        EXPECT_EQ(f.closed_length, DISK_SIZE);
        EXPECT_EQ(f.data.size(), DISK_SIZE);
        return f.data;
    }
};

// Here x2 counts bytes, not pixels: byte 3 of a row holds pixels 6 and 7. Screen row 0 is the
// first row in the file, so x2 = 3 and y = 2 give the offset 118 + 400 + 3 = 521.
uint8_t pixel_byte(const std::vector<uint8_t>& data, int x2, int y) {
    return data.at(118 + static_cast<size_t>(y) * ROW_BYTES + static_cast<size_t>(x2));
}

TEST_F(BitmapTest, HeaderAndColourTableByteForByte) {
    const auto& data = save();
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 118), HEADER_AND_TABLE);
}

TEST_F(BitmapTest, UniformScreensAndThePaddingAfterTheDeclaredSize) {
    // The expected bytes hold the colour index twice, once per pixel. White has index 1, so a pair
    // of white pixels is 0x11.
    struct Case {
        const char* what;
        uint16_t left, right;  // x 0..199 and 200..399
        uint8_t left_byte, right_byte;
    } cases[] = {
        {"black", 0x0000, 0x0000, 0x00, 0x00},
        {"white", 0xFFFF, 0xFFFF, 0x11, 0x11},
        {"left half white", 0xFFFF, 0x0000, 0x11, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        for (int y = 0; y < SCREEN_HEIGHT; ++y)
            for (int x = 0; x < SCREEN_WIDTH; ++x) fake::set_pixel(x, y, x < 200 ? c.left : c.right);
        const auto& data = save();
        std::vector<uint8_t> row(ROW_BYTES, c.right_byte);
        // The left half is 200 pixels, hence 100 bytes; the rest of the row keeps the value of the
        // right half.
        std::fill(row.begin(), row.begin() + 100, c.left_byte);
        for (size_t y = 0; y < 240; ++y)
            ASSERT_EQ(std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(118 + y * ROW_BYTES),
                                           data.begin() + static_cast<std::ptrdiff_t>(118 + (y + 1) * ROW_BYTES)),
                      row)
                << "row " << y;
        // The 10 bytes between the declared end and the end of the last sector are spaces, because
        // the bitmap goes through the same padding writer as text files.
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + FILE_SIZE, data.end()), std::vector<uint8_t>(10, 0x20));
    }
}

// Gives an index from 0 to 15. Within a run of 7 columns neighbours differ by 5 modulo 16, so
// swapped nibbles change the byte there, and the product term makes the pattern vary between
// blocks. For x = 8 and y = 12 it is (40 + 36 + 1) % 16 = 13.
int pattern_index(int x, int y) { return (x * 5 + y * 3 + (x / 7) * (y / 11)) % 16; }

// Paints only colours of the table, which quantize maps to their own index, so the expected nibble
// is the pattern index itself.
void paint_pattern() {
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x) fake::set_pixel(x, y, PALETTE[static_cast<size_t>(pattern_index(x, y))]);
}

TEST_F(BitmapTest, BottomRowFirstLeftPixelInTheUpperNibble) {
    paint_pattern();
    // Single marks that tell the corners apart.
    fake::set_pixel(0, 0, PALETTE[1]);
    fake::set_pixel(1, 0, PALETTE[2]);
    // These two pixels share the last byte of the pixel data. Pixel 398 has index 4 and goes to
    // the upper nibble, pixel 399 has index 3, which makes 0x43.
    fake::set_pixel(399, 239, PALETTE[3]);
    fake::set_pixel(398, 239, PALETTE[4]);
    const auto& data = save();
    // The first pixel byte belongs to screen row 0: pixel 0 with index 1 above pixel 1 with index
    // 2.
    EXPECT_EQ(data[118], 0x12);
    EXPECT_EQ(data[FILE_SIZE - 1], 0x43);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int j = 0; j < 200; ++j) {
            // The first and the last byte were overpainted by the marks; every other byte must
            // still match the pattern.
            int hi = (y == 0 && j == 0) ? 1 : (y == 239 && j == 199) ? 4 : pattern_index(2 * j, y);
            int lo = (y == 0 && j == 0) ? 2 : (y == 239 && j == 199) ? 3 : pattern_index(2 * j + 1, y);
            ASSERT_EQ(pixel_byte(data, j, y), (hi << 4) | lo) << "byte " << j << " of row " << y;
        }
}

TEST_F(BitmapTest, ReadsEveryPixelOnceInFileOrderAndDrawsNothing) {
    ASSERT_TRUE(write_bitmap("FREQ003.BMP"));
    std::vector<std::pair<uint32_t, uint32_t>> points;
    const auto& calls = fake::calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_NE(calls[i].name, "LCD_SetPixl");
        if (calls[i].name != "Point_SCR") continue;
        points.push_back({calls[i].args[0], calls[i].args[1]});
        // Guards the look at the following call, which must be the read that belongs to this
        // point.
        ASSERT_LT(i + 1, calls.size());
        EXPECT_EQ(calls[i + 1].name, "LCD_GetPixl");
    }
    ASSERT_EQ(points.size(), 96000u);
    size_t k = 0;
    // The index k runs on across rows, so this fixes the order as well as the number: x runs
    // fastest, and row 1 begins at point 400.
    for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t x = 0; x < 400; ++x, ++k) ASSERT_EQ(points[k], std::make_pair(x, y)) << k;
}

TEST_F(BitmapTest, DecodesAsA400By240PictureOfTheScreen) {
    paint_pattern();
    // Screen row 230 comes out as decoded row 239 - 230 = 9. A picture that was mirrored or upside
    // down would show this mark elsewhere.
    for (int x = 0; x < 40; ++x) fake::set_pixel(x, 230, PALETTE[5]);  // a mark near the top left
    const auto& data = save();
    // Both as declared (48118 bytes) and as on the disk, with the padding after it.
    for (size_t size : {FILE_SIZE, DISK_SIZE}) {
        SCOPED_TRACE(size);
        int w = 0, h = 0, channels = 0;
        // Asks for three channels per pixel, in the order red, green, blue, whatever the file
        // stores. The returned memory belongs to the caller until stbi_image_free.
        stbi_uc* rgb = stbi_load_from_memory(data.data(), static_cast<int>(size), &w, &h, &channels, 3);
        ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, 400);
        EXPECT_EQ(h, 240);
        EXPECT_EQ(channels, 3);
        int wrong = 0;
        // The reader's first row is the top of the picture, screen row 239.
        for (int row = 0; row < h && wrong < 10; ++row)
            for (int x = 0; x < w; ++x) {
                uint16_t c = fake::pixel(x, 239 - row);
                const stbi_uc* p = rgb + (static_cast<size_t>(row) * 400 + static_cast<size_t>(x)) * 3;
                // In the screen's 16-bit word red is in the low five bits, green in the middle six
                // and blue in the top five. The unused low bits of each channel stay zero, so
                // 0xFFFF is (248, 252, 248) and 0x8410 is (128, 128, 128).
                int r = (c << 3) & 0xFF, g = (c & 0x7E0) >> 3, b = (c & 0xF800) >> 8;
                if (p[0] != r || p[1] != g || p[2] != b) {
                    ADD_FAILURE() << "pixel (" << x << ", " << 239 - row << ")";
                    // Ten reports are enough to show a pattern; the row loop tests the same
                    // counter, so it stops as well.
                    if (++wrong == 10) break;
                }
            }
        stbi_image_free(rgb);
    }
}

TEST_F(BitmapTest, FailuresMakeItReturnFalse) {
    // With the open refused, neither a sector nor a close may reach the BIOS.
    fake::fail_open(true);
    EXPECT_FALSE(write_bitmap("FREQ003.BMP"));
    EXPECT_EQ(fake::calls_named("ProgFileSec").size(), 0u);
    EXPECT_EQ(fake::calls_named("CloseFile").size(), 0u);

    fake::reset();
    // Sectors count from 0, so 40 succeed and the 41st call is the failing one. Nothing may be
    // handed over after it, and the BIOS close is skipped.
    fake::fail_sector(40);
    EXPECT_FALSE(write_bitmap("FREQ003.BMP"));
    EXPECT_EQ(fake::calls_named("ProgFileSec").size(), 41u);
    EXPECT_EQ(fake::calls_named("CloseFile").size(), 0u);

    fake::reset();
    // 93 full sectors hold 47616 bytes; the remaining 502 and 10 spaces make up this one. Its
    // failure appears only while the file is being closed and must still reach the result.
    fake::fail_sector(93);  // the padded last one
    EXPECT_FALSE(write_bitmap("FREQ003.BMP"));
    EXPECT_EQ(fake::calls_named("ProgFileSec").size(), 94u);
    EXPECT_EQ(fake::calls_named("CloseFile").size(), 0u);

    fake::reset();
    // All sectors were written here, so the result depends on the BIOS close alone, which is tried
    // once.
    fake::fail_close(true);
    EXPECT_FALSE(write_bitmap("FREQ003.BMP"));
    EXPECT_EQ(fake::calls_named("CloseFile").size(), 1u);
}

// Ties go to the lower index, so this would also fail if two entries of the table were equal.
TEST(Quantize, EveryPaletteColourIsItsOwnIndex) {
    for (size_t i = 0; i < PALETTE.size(); ++i) EXPECT_EQ(quantize(PALETTE[i]), static_cast<int>(i)) << i;
}

TEST(Quantize, NearestColourAndTiesToTheLowerIndex) {
    // The distance is the sum of the absolute differences of red, green and blue on the 8-bit
    // scale. For 0x4208, which is (64, 64, 64), entry 14 is (96, 188, 96): 32 + 124 + 32 = 188,
    // less than the 3 * 64 = 192 to black or to grey.
    const std::pair<uint16_t, int> cases[] = {
        {0x67EC, 12},  // distance 64 from 12 and 14
        {0x67FF, 13},  // distance 32
        {0x0008, 0},   // red 64: distance 64 from black and from dark red
        {0x0200, 0},   // green 64: distance 64 from black and from dark green
        {0x0018, 3},   // red 192: nearer to 248 than to 128
        {0x0014, 9},   // red 160: nearer to 128
        {0xF7DE, 1},   // nearly white
        {0x4208, 14},  // (64, 64, 64): the grey-green 14 (188) beats black and grey (192 each)
        {0x6B4D, 2},   // (104, 104, 104): grey
    };
    for (const auto& [colour, index] : cases) EXPECT_EQ(quantize(colour), index) << std::hex << colour;
}

}  // namespace
