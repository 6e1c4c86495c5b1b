// What the screen's text rows read as the firmware's texts overwrite and blank each other: for
// saying what the screen showed when an awaited text did not come.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device.h"

namespace ds203 {

class ScreenRows {
public:
    static constexpr int CELL_WIDTH = 8;  // pixels a character takes

    void draw(const DrawnText& text);
    // Row y as it reads now: its texts from left to right joined by a space, a highlighted one
    // (mode 1) in brackets, e.g. "Menu: [Fast] Slow"; empty when the row is blank.
    std::string reads(uint16_t y) const;

private:
    struct Piece {
        int left, right;  // the pixels of its characters from the first to the last that is not a space
        std::string text;
        bool highlighted;
    };
    std::map<uint16_t, std::vector<Piece>> rows_;  // pieces by left edge
};

}  // namespace ds203
