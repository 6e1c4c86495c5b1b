// The library functions that the machine can run natively in place of the image's own code: the
// compiler's soft-float helpers with the host's IEEE arithmetic, and the math library's functions
// from the host build of the image's very newlib (sim/libm). Each gives the bits that the image's
// code gives, or declines the call (the image's code then runs) where the host cannot promise
// that: NaN operands and results, whose payloads differ, conversions out of range, and math
// functions that set errno (the image's code sets the image's errno).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ds203 {

// The C type of an argument or a result, which says where it sits in the registers (AAPCS: 32-bit
// values in one register, 64-bit ones in an even-odd pair, low word first).
enum class Value : uint8_t { Float, Double, Int, Unsigned, Long, UnsignedLong };

constexpr unsigned words_of(Value v) {
    return v == Value::Double || v == Value::Long || v == Value::UnsignedLong ? 2 : 1;
}

struct NativeFunction {
    const char* name;  // the symbol in the image
    Value result;
    std::array<Value, 2> arguments;
    unsigned argument_count;
    // The result for the arguments in r[0..3] into out[0] (r0) and out[1] (r1, for 64-bit
    // results); false when the call is declined.
    bool (*run)(const uint32_t r[4], uint32_t out[2]);
};

// Every function that can run natively, by symbol; an image links a few of them.
const std::vector<NativeFunction>& native_functions();

}  // namespace ds203
