// Native stand-ins for the compiler's single-precision soft-float helpers. Each gives the helper's
// result to the bit for ordinary numbers; for NaN operands or results, and for conversions out of
// range, it declines, and the helper's own code runs on the emulated core instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ds203 {

struct NativeHelper {
    const char* name;  // the helper's symbol
    // r0 of the helper for the arguments r0, r1; nothing when the emulated helper must run.
    std::optional<uint32_t> (*compute)(uint32_t a, uint32_t b);
    // Modelled duration in cycles: the helper's typical instruction count on the core.
    uint32_t cycles;
};

// Every helper that can run natively, by symbol name.
const std::vector<NativeHelper>& native_helpers();

}  // namespace ds203
