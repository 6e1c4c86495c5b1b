// One function of an image run alone, every instruction in the machine's interpreter, on memory of
// its own: the flash as linked, only the pages that the image occupies (nothing of the BIOS can
// run, and an access outside them ends the call), and the RAM as the start-up code leaves it
// (.data copied, the rest zero), with the stack in the scratch RAM below the image's. The native
// calls' self-check, their cost measurement and the differential tests run the image's own code so.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "elf_image.h"
#include "interpreter.h"
#include "memory.h"

namespace ds203 {

// The flash and the starting RAM of an isolated call, made once from the image: any number of
// IsolatedCalls, on any threads, may share it (they only read it).
struct IsolatedImage {
    explicit IsolatedImage(const ElfImage& image);
    uint32_t flash_base = FLASH_BASE;
    std::vector<uint8_t> flash;  // from flash_base, whole pages, erased where the image has no bytes
    std::vector<uint8_t> ram;
};

class IsolatedCall {
public:
    explicit IsolatedCall(const ElfImage& image);
    explicit IsolatedCall(std::shared_ptr<const IsolatedImage> image);
    IsolatedCall(const IsolatedCall&) = delete;
    IsolatedCall& operator=(const IsolatedCall&) = delete;

    struct Result {
        uint32_t r0 = 0, r1 = 0;
        uint64_t instructions = 0;
        bool wrote_memory = false;  // stored outside its stack (errno, a global)
    };
    // Calls the function at `entry` with r0..r3 = `args` (AAPCS). Nothing when an instruction is
    // one that the interpreter leaves to the core, or the call runs past `limit` instructions.
    // The RAM is as before afterwards.
    std::optional<Result> call(uint32_t entry, const std::array<uint32_t, 4>& args, uint64_t limit = 2'000'000);

private:
    std::shared_ptr<const IsolatedImage> image_;
    std::vector<uint8_t> ram_;
    Interpreter interpreter_;
};

}  // namespace ds203
