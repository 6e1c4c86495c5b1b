// The rows' texts: a text covers the cells it is drawn over, spaces included, and what it shows
// is its characters from the first to the last that is not a space.
#include "screen_rows.h"

#include <algorithm>

namespace ds203 {

void ScreenRows::draw(const DrawnText& t) {
    std::vector<Piece>& row = rows_[t.y];
    const int x = int(t.x), covered = x + CELL_WIDTH * int(t.text.size());
    std::erase_if(row, [&](const Piece& p) { return p.left < covered && p.right > x; });
    const size_t first = t.text.find_first_not_of(' ');
    if (first == std::string::npos) return;
    const size_t last = t.text.find_last_not_of(' ');
    Piece piece{x + CELL_WIDTH * int(first), x + CELL_WIDTH * int(last + 1), t.text.substr(first, last - first + 1),
                t.mode == 1};
    row.insert(std::upper_bound(row.begin(), row.end(), piece, [](const Piece& a, const Piece& b) { return a.left < b.left; }),
               piece);
}

std::string ScreenRows::reads(uint16_t y) const {
    const auto it = rows_.find(y);
    if (it == rows_.end()) return {};
    std::string out;
    for (const Piece& p : it->second) {
        if (!out.empty()) out += ' ';
        out += p.highlighted ? "[" + p.text + "]" : p.text;
    }
    return out;
}

}  // namespace ds203
