// Native models of the soft-float helpers that a sweep spends most of its instructions in. Each
// follows the helper's own instructions path by path, so it leaves the registers and flags as the
// helper does and counts the instructions it passes; on a path it does not follow (special
// operands, overflow, results below the normal range) it declines and the helper is interpreted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interpreter.h"

namespace ds203 {

struct HelperModel {
    const char* symbol;   // the helper's entry
    int32_t from;         // where the code that the model follows starts, from the entry
    uint32_t size;        // and its bytes
    uint64_t code_hash;   // of those bytes: the model applies only to exactly this code
    // Runs the helper on `state` and `memory` (registers, flags, the stack below SP; the return
    // through LR) and sets `instructions` to the instructions passed; false, with `state` and
    // memory as they were, when it declines or when the call would pass more than `limit`.
    bool (*run)(CoreState& state, const DirectMemory& memory, uint32_t& instructions, uint32_t limit);
};

const std::vector<HelperModel>& helper_models();

// FNV-1a over the bytes.
uint64_t code_hash(const uint8_t* code, size_t size);

}  // namespace ds203
