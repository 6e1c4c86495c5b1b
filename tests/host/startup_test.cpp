// Start-up's preparation of RAM: the initial values copied word by word, the rest zeroed.
#include <gtest/gtest.h>

#include <array>

#include "startup.h"

namespace {

constexpr uint32_t FILL = 0xA5A5A5A5u;

struct Layout {
    const char* what;
    bool in_place;  // the initial values already sit at their run address
    int data_words;
    int bss_words;
};

TEST(StartUp, CopiesInitialValuesAndZeroesTheRest) {
    const Layout cases[] = {
        {"data and bss", false, 5, 7},
        {"in place: no copy, bss still zeroed", true, 5, 7},
        {"no data", false, 0, 4},
        {"no bss", false, 3, 0},
        {"nothing at all", false, 0, 0},
    };
    for (const auto& c : cases) {
        std::array<uint32_t, 16> flash{};
        std::array<uint32_t, 32> ram{};
        for (size_t i = 0; i < flash.size(); ++i) flash[i] = 0x1000u + static_cast<uint32_t>(i);
        ram.fill(FILL);
        // RAM: one guard word, data, bss, guard words after.
        uint32_t* sdata = ram.data() + 1;
        uint32_t* edata = sdata + c.data_words;
        uint32_t* ebss = edata + c.bss_words;
        if (c.in_place)
            for (int i = 0; i < c.data_words; ++i) sdata[i] = 0x2000u + static_cast<uint32_t>(i);
        host_link_layout = {c.in_place ? sdata : flash.data(), sdata, edata, edata, ebss};

        __Init_Data();

        EXPECT_EQ(ram[0], FILL) << c.what << ": word below the data";
        for (int i = 0; i < c.data_words; ++i)
            EXPECT_EQ(sdata[i], (c.in_place ? 0x2000u : 0x1000u) + static_cast<uint32_t>(i)) << c.what;
        for (int i = 0; i < c.bss_words; ++i) EXPECT_EQ(edata[i], 0u) << c.what << ": bss word " << i;
        for (uint32_t* p = ebss; p < ram.data() + ram.size(); ++p)
            EXPECT_EQ(*p, FILL) << c.what << ": word above the bss";
    }
}

}  // namespace
