// The profile of --profile: the cycles of the core charged to each function of the image (its
// instructions, the passes of its poll loops skipped, and the costs of the native calls made in its
// place).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "elf_image.h"

namespace ds203 {

class Profile {
public:
    void load(const ElfImage& image);
    // The function that holds `address`: an index for add(); the last index for none.
    int function_of(uint32_t address) const;
    void add(int function, uint64_t cycles) { counts_[size_t(function)] += cycles; }
    void add_native(int function, uint64_t cycles) {
        counts_[size_t(function)] += cycles;
        ++native_calls_[size_t(function)];
    }
    // Largest first: cycles, share, name, and the native calls among them.
    void write(std::FILE* out) const;

private:
    std::vector<std::string> names_;
    std::vector<uint32_t> starts_, ends_;  // sorted by start
    std::vector<uint64_t> counts_, native_calls_;
};

}  // namespace ds203
