// Fuzz target of the file writer's name conversion: any bytes as a name. fix_filename must read
// nothing past the name's terminator and write nothing past its 11 bytes (the name is a heap block
// of its exact size, the result a static of 11 bytes: ASan reports either overrun), and the
// result must be the directory form: the name part before the first dot, the rest without dots
// as the extension, cut to 8 and 3 characters and padded with spaces.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ds203_io.h"

namespace {

std::string directory_form(const std::string& name) {
    std::string base, ext;
    const size_t dot = name.find('.');
    base = name.substr(0, dot);
    if (dot != std::string::npos)
        for (char c : name.substr(dot + 1))
            if (c != '.') ext.push_back(c);
    base.resize(8 < base.size() ? 8 : base.size());
    ext.resize(3 < ext.size() ? 3 : ext.size());
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The name ends at the first NUL, and so does its block.
    const void* nul = std::memchr(data, 0, size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    char* name = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(name, data, length);
    name[length] = '\0';

    const uint8_t* form = fix_filename(name);
    const std::string expected = directory_form(std::string(name, length));
    if (std::memcmp(form, expected.data(), 11) != 0) {
        std::fprintf(stderr, "fix_filename fuzz: \"%s\" gave \"%.11s\", expected \"%s\"\n", name,
                     reinterpret_cast<const char*>(form), expected.c_str());
        std::abort();
    }
    std::free(name);
    return 0;
}
