// Reading formatted texts back: the firmware's own formats and the printf corners they use.
#include <gtest/gtest.h>

#include <cstdio>

#include "screen_texts.h"
#include "text_match.h"

using ds203::match_format;

namespace {

using Fields = std::vector<std::string>;

TEST(TextMatch, FormatsMatchWhatPrintfGivesAndNothingElse) {
    struct Case {
        const char* format;
        const char* text;
        std::optional<Fields> fields;
    };
    const Case cases[] = {
        {texts::POINT_STATUS, "1000 Hz: Vrms 657 mV  dB -3.00  phase -45    ", Fields{"1000", "657", "", "-3", "00", "-45"}},
        {texts::POINT_STATUS, "10 Hz: Vrms 930 mV  dB -0.25  phase 0    ", Fields{"10", "930", "-", "0", "25", "0"}},
        {texts::POINT_STATUS, "10 Hz: Vrms 930 mV  dB 0.5  phase 0    ", std::nullopt},      // %02d is two digits
        {texts::POINT_STATUS, "10 Hz: Vrms 930 mV  dB -3.00  phase -45", std::nullopt},       // trailing spaces
        {texts::POINT_STATUS, "10 Hz - Vrms 930 mV  dB -3.00  phase -45    ", std::nullopt},
        {texts::POINT_STATUS_NO_DIGITS, "200 Hz: Vrms 0 mV  dB -inf  phase 0    ", Fields{"200", "0", "-inf", "0"}},
        {texts::WRITTEN, "FREQ000.CSV written!    ", Fields{"FREQ000.CSV"}},
        {texts::WRITTEN, "FREQ000.CSV written!", std::nullopt},
        {texts::WRITING, "Writing FREQ012.BMP...", Fields{"FREQ012.BMP"}},
        {texts::WRITING, "Writing ...", Fields{""}},
        {"%3d", " 10", Fields{" 10"}},
        {"%3d", "10", std::nullopt},    // printf pads to the width
        {"%3d", "1000", Fields{"1000"}},
        {"%3d", "  10", std::nullopt},   // padded wider than the width
        {"%-4d|", "7   |", Fields{"7   "}},
        {"%03d", "007", Fields{"007"}},
        {"%03d", "07", std::nullopt},
        {"%d", "007", std::nullopt},     // leading zeros only as padding
        {"%d", "-", std::nullopt},
        {"%d", "-0", std::nullopt},     // no int prints so
        {"%03d", "-05", Fields{"-05"}},
        {"%d%%", "50%", Fields{"50"}},
        {"%s and %s", "a and b and c", Fields{"a", "b and c"}},  // the first %s the shortest
        {"%5s", "ab", std::nullopt},
        {"%x", "ff", std::nullopt},      // a conversion the matcher does not read never matches
        {"%", "%", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(match_format(c.format, c.text), c.fields) << c.format << " / \"" << c.text << "\"";
        // Where it matches, printf with the fields read as arguments gives the text again.
        if (c.fields && std::string(c.format) == texts::POINT_STATUS) {
            const Fields& f = *c.fields;
            char again[80];
            std::snprintf(again, sizeof again, texts::POINT_STATUS, std::stoi(f[0]), std::stoi(f[1]), f[2].c_str(),
                          std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5]));
            EXPECT_STREQ(again, c.text);
        }
    }
}

}  // namespace
