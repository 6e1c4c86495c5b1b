// Decimal texts of the extended image; see text_format.h.
#include "text_format.h"

#include <cmath>
#include <cstdint>

#include "compact_printf.h"
#include "main.h"

namespace {

// Both tables are indexed by places - 1; the padded width must equal the zeros of the scale, or
// 1.05 would lose the 0 after its point.
constexpr const char* FRACTION_FORMATS[] = {"%s%d.%01d", "%s%d.%02d", "%s%d.%03d"};
constexpr int SCALES[] = {10, 100, 1000};

}  // namespace

char* fixed_text(char* out, float value, int places, bool plus_sign) {
    out[0] = '\0';
    if (!std::isfinite(value)) return out;
    const int scale = SCALES[places - 1];
    const int whole = trunc_to_int(value);
    const int scaled = trunc_to_int(value * static_cast<float>(scale));
    // Negated as unsigned, because negating the smallest int would overflow.
    const uint32_t magnitude = scaled < 0 ? 0u - static_cast<uint32_t>(scaled) : static_cast<uint32_t>(scaled);
    // A nonzero whole part prints its own minus through %d, but -0.5 truncates to 0: with one
    // place, scaled is -5 and the text "-0.5" takes its sign from here.
    const char* sign = value < 0.0f && whole == 0 ? "-" : (plus_sign && value >= 0.0f ? "+" : "");
    snprintf(out, NUMBER_TEXT_SIZE, FRACTION_FORMATS[places - 1], sign, whole,
             static_cast<int>(magnitude % static_cast<uint32_t>(scale)));
    return out;
}

char* hz_text(char* out, float hz) {
    const int h = trunc_to_int(hz);
    // Integer division does the truncating: 12345 gives 12 and 123 % 10 = 3, so "12.3k".
    if (h < 1000)
        snprintf(out, NUMBER_TEXT_SIZE, "%d", h);
    else if (h < 10000)
        snprintf(out, NUMBER_TEXT_SIZE, "%d.%02dk", h / 1000, h / 10 % 100);
    else if (h < 100000)
        snprintf(out, NUMBER_TEXT_SIZE, "%d.%dk", h / 1000, h / 100 % 10);
    else
        snprintf(out, NUMBER_TEXT_SIZE, "%dk", h / 1000);
    return out;
}
