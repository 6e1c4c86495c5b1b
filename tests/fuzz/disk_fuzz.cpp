// Fuzz target of the simulated instrument's disk inputs: the fault plan (--fail) from any text,
// and the host name that any 11-byte directory name from the firmware maps to. A refused plan has
// a message; an accepted one has only sensible numbers. A host name is never empty and holds only
// 8.3 characters and at most one dot between name and extension, so it can never leave the disk's
// folder ("..", "/" and NUL cannot appear).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "disk fuzz: %s for \"%s\"\n", what, text.c_str());
    std::abort();
}

bool in_83_set(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 11) {
        const std::string raw(reinterpret_cast<const char*>(data), 11);
        if (const auto name = ds203::host_name(data)) {
            if (name->empty() || name->front() == '.') fail("empty name part", raw);
            if (name->size() > 12) fail("host name longer than 8.3", raw);
            const size_t dot = name->find('.');
            if (dot != std::string::npos && (dot > 8 || name->size() - dot - 1 > 3 || dot + 1 == name->size()))
                fail("host name outside 8.3", raw);
            for (size_t i = 0; i < name->size(); ++i)
                if (i != dot && !in_83_set((*name)[i])) fail("host name with a character outside 8.3", raw);
        }
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto faults = ds203::parse_faults(text, error);
    if (!faults) {
        if (error.empty()) fail("fault plan refused without a message", text);
        return 0;
    }
    if (text.empty() != faults->empty()) fail("fault count does not match the plan", text);
    for (const auto& f : *faults) {
        if (f.kind == ds203::DiskFault::Sector && f.n == 0) fail("sector fault numbered 0", text);
        if ((f.kind == ds203::DiskFault::Open || f.kind == ds203::DiskFault::Close) && f.n != 0)
            fail("open or close fault with a count", text);
    }
    return 0;
}
