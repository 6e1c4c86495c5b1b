// Fuzz target of the simulator's ELF reader: any bytes through ElfImage::parse. A refusal has a
// message; an accepted image has at least one loadable segment, each with no more bytes than its
// memory size, all of them together no more than the file (a header cannot make the reader copy
// the file again and again), and symbols with names of their own that find() gives back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_image.h"

namespace {

[[noreturn]] void fail(const char* what, size_t size) {
    std::fprintf(stderr, "elf_image fuzz: %s for a file of %zu bytes\n", what, size);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    std::string error;
    const auto image = ds203::ElfImage::parse(file, error);
    if (!image) {
        if (error.empty()) fail("refused without a message", size);
        return 0;
    }
    if (image->segments().empty()) fail("accepted without a loadable segment", size);
    size_t loaded = 0;
    for (const ds203::ElfSegment& s : image->segments()) {
        if (s.bytes.size() > s.memory_size) fail("a segment with more bytes than memory", size);
        loaded += s.bytes.size();
    }
    if (loaded > size) fail("segments holding more bytes than the file", size);
    for (const ds203::ElfSymbol& s : image->symbols()) {
        if (s.name.empty() || s.name.size() > size || s.name.find('\0') != std::string::npos)
            fail("a symbol without a proper name", size);
        const ds203::ElfSymbol* found = image->find(s.name);
        if (!found || found->name != s.name) fail("find() misses a symbol", size);
    }
    return 0;
}
