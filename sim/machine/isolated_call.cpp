// A function run alone in the interpreter.
#include "isolated_call.h"

#include <algorithm>
#include <cstring>

#include "memory.h"

namespace ds203 {
namespace {

// The stack of an isolated call: in the scratch RAM, below the BIOS's own data there.
constexpr uint32_t STACK_TOP = SCRATCH_BASE + 0x2000, STACK_FLOOR = SCRATCH_BASE;

}  // namespace

IsolatedCall::IsolatedCall(const ElfImage& image)
    : flash_(FLASH_SIZE, 0xFF),
      ram_(RAM_SIZE, 0),
      interpreter_(DirectMemory{flash_.data(), FLASH_BASE, FLASH_SIZE, ram_.data(), RAM_BASE, RAM_SIZE}) {
    for (const ElfSegment& s : image.segments()) {
        const size_t n = s.bytes.size();
        if (s.load_address - FLASH_BASE < FLASH_SIZE && n <= FLASH_SIZE - (s.load_address - FLASH_BASE))
            std::memcpy(flash_.data() + (s.load_address - FLASH_BASE), s.bytes.data(), n);
        if (s.run_address - RAM_BASE < RAM_SIZE && n <= RAM_SIZE - (s.run_address - RAM_BASE))
            std::memcpy(ram_.data() + (s.run_address - RAM_BASE), s.bytes.data(), n);
    }
    initial_ = ram_;
}

std::optional<IsolatedCall::Result> IsolatedCall::call(uint32_t entry, const std::array<uint32_t, 4>& args,
                                                       uint64_t limit) {
    CoreState s;
    for (size_t i = 0; i < 4; ++i) s.r[i] = args[i];
    s.r[13] = STACK_TOP;
    s.r[14] = CALL_RETURN | 1u;
    s.r[15] = entry & ~1u;
    Result r;
    const std::optional<uint64_t> n =
        interpreter_.run_call(s, CALL_RETURN, limit, STACK_FLOOR, STACK_TOP, r.wrote_memory);
    if (r.wrote_memory) ram_ = initial_;
    if (!n || s.r[13] != STACK_TOP) return std::nullopt;
    r.r0 = s.r[0];
    r.r1 = s.r[1];
    r.instructions = *n;
    return r;
}

}  // namespace ds203
