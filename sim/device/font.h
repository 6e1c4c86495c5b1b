// The screen's text font: 256 glyphs of 8 x 14 pixels, generated at build time from a Debian
// bitmap font package (make_font.py). Row 0 of a glyph is its top row; bit 7 the leftmost pixel.
#pragma once

#include <cstdint>

namespace ds203 {

constexpr int FONT_CELL_WIDTH = 8;
constexpr int FONT_CELL_HEIGHT = 14;
extern const uint8_t FONT_GLYPHS[256][FONT_CELL_HEIGHT];

}  // namespace ds203
