// Decimal texts of the extended image's readouts, cursor and CSV: the compact formatter has
// integer conversions only.
#pragma once

constexpr int NUMBER_TEXT_SIZE = 16;  // the largest text below and its NUL

// `value` with `places` (1 to 3) decimals, truncated toward zero as analyzer's texts are; a value
// between -1 and 0 keeps its minus sign, and with `plus_sign` a value of 0 or more gets a plus. A
// value without digits (NaN, an infinity) gives the empty text. Returns `out`.
char* fixed_text(char* out, float value, int places, bool plus_sign = false);

// A frequency in three significant digits, truncated: "905", "1.00k", "12.3k", "199k".
char* hz_text(char* out, float hz);
