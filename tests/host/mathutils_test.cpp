// The unsigned rounding divisions of the clock arithmetic.
#include <gtest/gtest.h>

#include "mathutils.h"

namespace {

struct DivCase {
    uint32_t x, y, up, nearest;
};

TEST(MathUtils, RoundsUpAndToNearest) {
    const DivCase cases[] = {
        {1, 1, 1, 1},
        {5, 4, 2, 1},
        {6, 4, 2, 2},  // an exact half goes up
        {7, 2, 4, 4},
        {8, 2, 4, 4},
        {1, 2, 1, 1},
        {1, 3, 1, 0},
        {8000, 1'000'000, 1, 0},
        {1'000'000, 1'000'000, 1, 1},
        {1'000'001, 1'000'000, 2, 1},
        {72'000'000, 7, 10'285'715, 10'285'714},
        {72'000'000, 72'986, 987, 986},
        {0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0xFFFE8000u, 0x10000u, 0xFFFFu, 0xFFFFu},  // a half near the top of the range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(div_round_up(c.x, c.y), c.up) << c.x << " / " << c.y;
        EXPECT_EQ(div_round(c.x, c.y), c.nearest) << c.x << " / " << c.y;
    }
}

}  // namespace
