// Pixel, fill and text drawing on the simulated screen.
#include "screen.h"

#include "font.h"

namespace ds203 {

// The position is stored unchecked, so it may lie off the screen; set_pixel, get_pixel and fill
// each test it before they index pixels_.
void Screen::point(uint16_t x, uint16_t y) {
    x_ = x;
    y_ = y;
}

void Screen::set_pixel(uint16_t color) {
    if (x_ < SCREEN_W && y_ < SCREEN_H) pixels_[size_t(y_) * SCREEN_W + x_] = color;
}

uint16_t Screen::get_pixel() const {
    if (x_ < SCREEN_W && y_ < SCREEN_H) return pixels_[size_t(y_) * SCREEN_W + x_];
    return 0;
}

void Screen::fill(uint16_t color, uint32_t count) {
    if (x_ >= SCREEN_W) {
        // A position right of the screen fills nothing and stays where it is.
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The row is tested for each pixel because the position must advance even where nothing is
        // written. From (399, 10) a count of 2 writes (399, 10) and (0, 11) and leaves the
        // position at (1, 11).
        if (y_ < SCREEN_H) pixels_[size_t(y_) * SCREEN_W + x_] = color;
        if (++x_ == SCREEN_W) {
            x_ = 0;
            ++y_;
        }
    }
}

void Screen::clear(uint16_t color) {
    for (uint16_t& p : pixels_) p = color;
}

void Screen::draw_text(uint16_t x, uint16_t y, uint16_t color, uint8_t mode, const std::string& text) {
    if (x >= SCREEN_W || y >= SCREEN_H) return;
    const uint16_t ink = mode == 0 ? color : 0;
    const uint16_t paper = mode == 0 ? 0 : color;
    int cx = x;
    for (const char c : text) {
        // Where char is signed, codes from 128 up would otherwise become negative indices into
        // FONT_GLYPHS.
        const auto ch = uint8_t(c);
        if (cx >= SCREEN_W) break;
        for (int row = 0; row < FONT_CELL_HEIGHT; ++row) {
            // At y = 230 glyph rows 0 to 3 land on 243 to 240 and are skipped.
            const int py = int(y) + FONT_CELL_HEIGHT - 1 - row;  // glyph row 0 is the cell's top
            if (py >= SCREEN_H) continue;
            const uint8_t bits = FONT_GLYPHS[ch][row];
            for (int col = 0; col < FONT_CELL_WIDTH && cx + col < SCREEN_W; ++col)
                pixels_[size_t(py) * SCREEN_W + size_t(cx + col)] = (bits & (0x80 >> col)) ? ink : paper;
        }
        cx += FONT_CELL_WIDTH;
    }
}

}  // namespace ds203
