// The 400 x 240 screen of 16-bit colour words, row 0 at the bottom, with the BIOS's pixel
// position, fills and text cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ds203 {

constexpr int SCREEN_W = 400;
constexpr int SCREEN_H = 240;

class Screen {
public:
    Screen() : pixels_(size_t(SCREEN_W) * SCREEN_H, 0) {}

    // The position of the next pixel read, write or fill.
    void point(uint16_t x, uint16_t y);
    // Writes the pixel at the position; the position stays. Off the screen: ignored.
    void set_pixel(uint16_t color);
    // The pixel at the position (0 off the screen).
    uint16_t get_pixel() const;
    // Writes `count` pixels of `color` from the position on, left to right and then on the row
    // above; the position ends after the last, so a second fill goes on where this one ended.
    // Pixels past the top row are dropped.
    void fill(uint16_t color, uint32_t count);
    void clear(uint16_t color);
    // Draws `text` with (x, y) the lower-left corner of its first 8 x 14 cell. Mode 0: the colour
    // on black; any other mode the inverse (black on the colour). Cut at the right edge; cells
    // off the bottom or top are clipped; a position off the screen draws nothing.
    void draw_text(uint16_t x, uint16_t y, uint16_t color, uint8_t mode, const std::string& text);

    uint16_t at(int x, int y) const { return pixels_[size_t(y) * SCREEN_W + size_t(x)]; }
    const std::vector<uint16_t>& pixels() const { return pixels_; }

private:
    std::vector<uint16_t> pixels_;
    uint32_t x_ = 0;
    uint32_t y_ = 0;
};

}  // namespace ds203
