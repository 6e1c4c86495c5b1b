// Native models of the soft-float helpers that a sweep spends most of its instructions in. Each
// follows the helper's own instructions path by path, so it leaves the registers and flags as the
// helper does and counts the instructions it passes; on a path it does not follow (special
// operands, overflow, results below the normal range) it declines and the helper is interpreted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "interpreter.h"

namespace ds203 {

// Where the functions that the models of compiled library code call sit in the image; 0 for
// one the image lacks. The models check each call they follow against these.
struct ModelLinks {
    uint32_t fadd = 0, fsub = 0, fmul = 0, f2iz = 0, i2f = 0, fabsf = 0;
    uint32_t rem_pio2f = 0, kernel_sinf = 0, kernel_cosf = 0;
    uint64_t generation = 0;  // a new number for every set of links (the checks remembered go with it)
};

// A function whose code a model follows besides the helper's own, by symbol: its bytes with the
// offsets of calls and the addresses in its literals masked (see masked_code_hash).
struct ModelPart {
    const char* symbol;
    uint32_t size;
    uint64_t code_hash;
};

struct HelperModel {
    const char* symbol;   // the helper's entry
    int32_t from;         // where the code that the model follows starts, from the entry
    uint32_t size;        // and its bytes
    uint64_t code_hash;   // of those bytes: the model applies only to exactly this code
    // Runs the helper on `state` and `memory` (registers, flags, the stack below SP; the return
    // through LR) and sets `instructions` to the instructions passed; false, with `state` and
    // memory as they were, when it declines or when the call would pass more than `limit`.
    bool (*run)(CoreState& state, const DirectMemory& memory, uint32_t& instructions, uint32_t limit);
    // Models of compiled library code: the functions they follow (the entry's own among them,
    // when `size` is 0), and the links they need.
    const ModelPart* parts = nullptr;
    size_t part_count = 0;
};

const std::vector<HelperModel>& helper_models();

// The quick paths that the models of compiled code take for the addition, subtraction and
// multiplication helpers they call: r0 and the instruction count that the helper's model gives
// for operands a (r0) and b (r1), or false where only the whole model will do.
struct QuickHelper {
    const char* symbol;
    bool (*run)(uint32_t a, uint32_t b, uint32_t& result, uint32_t& instructions);
};
const std::vector<QuickHelper>& quick_helpers();

// FNV-1a over the bytes.
uint64_t code_hash(const uint8_t* code, size_t size);

// The same with what the linker chooses masked: the offsets of BL and B.W instructions (read as
// Thumb code from the start) and the aligned words that hold flash addresses; `address` is
// where the code sits.
uint64_t masked_code_hash(const uint8_t* code, size_t size, uint32_t address);

// The links the models of compiled code use; set before those models run (by the machine, or
// by a test) and read by them through thread-local storage, since the models are plain functions.
void set_model_links(const ModelLinks* links);

// The links from the image's symbols: `entry_of` gives a function's entry by name, 0 if none.
ModelLinks find_model_links(const std::function<uint32_t(const char*)>& entry_of);

}  // namespace ds203
