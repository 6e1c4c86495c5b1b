// Formatting of the trace lines.
#include "trace.h"

#include <cinttypes>

namespace ds203 {

// Splitting off the whole seconds first keeps the product in 64 bits: the remainder is below
// CORE_HZ, while now * 1e9 would overflow after about 256 s at 72 MHz. One cycle shows as
// .000000013.
void Trace::stamp(Cycles now) {
    const uint64_t whole = now / CORE_HZ;
    const uint64_t nanos = (now % CORE_HZ) * 1'000'000'000ull / CORE_HZ;
    std::fprintf(out_, "t=%" PRIu64 ".%09" PRIu64 " ", whole, nanos);
}

void Trace::flush_repeats() {
    if (!out_ || repeats_ == 0) return;
    stamp(last_time_);
    std::fprintf(out_, "(the line above %" PRIu64 " more times, up to here)\n", repeats_);
    repeats_ = 0;
}

void Trace::line(Cycles now, const std::string& what) {
    if (!out_) return;
    if (what == last_ && what.rfind("Display_Str", 0) != 0) {
        ++repeats_;
        last_time_ = now;
        return;
    }
    // The count of the folded lines belongs to the line before, so it must go out ahead of this
    // one.
    flush_repeats();
    stamp(now);
    std::fprintf(out_, "%s\n", what.c_str());
    last_ = what;
}

std::string Trace::quote(const std::string& text) {
    std::string out = "\"";
    for (const char t : text) {
        // Unsigned, since a negative char would widen and print as \xFFFFFFE9 instead of \xE9.
        const auto c = uint8_t(t);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string Trace::hex(uint32_t value, int digits) {
    char buf[16];
    // With digits 0 nothing is padded; hex(0x1F, 4) gives 0x001F.
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

}  // namespace ds203
