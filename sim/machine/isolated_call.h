// One function of an image run alone, every instruction in the machine's interpreter, on memory of
// its own: the flash as linked (erased outside the image, so that nothing of the BIOS can run)
// and the RAM as the start-up code leaves it (.data copied, the rest zero), with the stack in the
// scratch RAM below the image's. The native calls' self-check, their cost measurement and the
// differential tests run the image's own code so.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "elf_image.h"
#include "interpreter.h"

namespace ds203 {

class IsolatedCall {
public:
    explicit IsolatedCall(const ElfImage& image);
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
    std::vector<uint8_t> flash_, ram_, initial_;
    Interpreter interpreter_;
};

}  // namespace ds203
