// A function run alone in the interpreter.
#include "isolated_call.h"

#include <algorithm>
#include <cstring>

#include "memory.h"

namespace ds203 {
namespace {

// The stack of an isolated call: in the scratch RAM, below the BIOS's own data there.
constexpr uint32_t STACK_TOP = SCRATCH_BASE + 0x2000, STACK_FLOOR = SCRATCH_BASE;
// The flash of an isolated call is whole pages of this size.
constexpr uint32_t PAGE = 0x1000;

}  // namespace

// Works in two passes: the first finds the page range that the segments in flash cover, so that
// flash can be sized and filled once, and the second copies the bytes in. With no segment in
// flash, the vector stays empty.
IsolatedImage::IsolatedImage(const ElfImage& image) : ram(RAM_SIZE, 0) {
    const auto in_flash = [](const ElfSegment& s) {
        // The subtraction is unsigned, so an address below FLASH_BASE wraps to a huge offset and
        // fails the same test.
        return s.load_address - FLASH_BASE < FLASH_SIZE && s.bytes.size() <= FLASH_SIZE - (s.load_address - FLASH_BASE);
    };
    uint32_t low = FLASH_BASE + FLASH_SIZE, high = FLASH_BASE;
    for (const ElfSegment& s : image.segments())
        if (in_flash(s) && !s.bytes.empty()) {
            // For example, 0x1000 bytes at 0x08024010 give the pages 0x08024000 to 0x08026000.
            low = std::min(low, s.load_address & ~(PAGE - 1));
            high = std::max(high, uint32_t(s.load_address + s.bytes.size() + PAGE - 1) & ~(PAGE - 1));
        }
    if (low < high) {
        flash_base = low;
        flash.assign(high - low, 0xFF);
    }
    for (const ElfSegment& s : image.segments()) {
        const size_t n = s.bytes.size();
        if (in_flash(s) && n > 0) std::memcpy(flash.data() + (s.load_address - flash_base), s.bytes.data(), n);
        if (s.run_address - RAM_BASE < RAM_SIZE && n <= RAM_SIZE - (s.run_address - RAM_BASE))
            std::memcpy(ram.data() + (s.run_address - RAM_BASE), s.bytes.data(), n);
    }
}

IsolatedCall::IsolatedCall(const ElfImage& image) : IsolatedCall(std::make_shared<const IsolatedImage>(image)) {}

// ram_ is copied from image_, and interpreter_ takes pointers into both, so the members must stay
// declared in this order.
IsolatedCall::IsolatedCall(std::shared_ptr<const IsolatedImage> image)
    : image_(std::move(image)),
      ram_(image_->ram),
      interpreter_(DirectMemory{image_->flash.data(), image_->flash_base, uint32_t(image_->flash.size()), ram_.data(),
                                RAM_BASE, RAM_SIZE}) {}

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
    // The interpreter was given ram_.data(), so ram_ must keep its buffer; both vectors hold
    // RAM_SIZE bytes, and the copy goes into the existing one.
    if (r.wrote_memory) ram_ = image_->ram;
    // AAPCS has a function return with SP as it was at entry; with any other SP, r0 and r1 are not
    // taken as a result.
    if (!n || s.r[13] != STACK_TOP) return std::nullopt;
    r.r0 = s.r[0];
    r.r1 = s.r[1];
    r.instructions = *n;
    return r;
}

}  // namespace ds203
