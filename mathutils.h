// Unsigned 32-bit rounding divisions of the clock arithmetic.
#pragma once

#include <cstdint>

// x / y rounded up; x must be 1 or more.
inline uint32_t div_round_up(uint32_t x, uint32_t y) { return (x - 1) / y + 1; }

// x / y rounded to the nearest integer, exact halves upwards.
inline uint32_t div_round(uint32_t x, uint32_t y) { return (x + y / 2) / y; }
