// The trace: one line per BIOS call and register access, with its arguments, result and the
// virtual time in seconds (truncated to the nanosecond), e.g.
//   t=0.012345678 Display_Str x=0 y=0 color=0xFFFF mode=0 "Menu:"
//   t=0.012400000 Get kind=4 -> 0xFF48
//   t=0.012400013 read CNDTR size=32 -> 0x00000001
//   t=1.500000000 CloseFile handle=1 length=512 -> 0 (FREQ000.CSV closed, 512 bytes)
// Entries without a result (void in the BIOS) have no "->". Texts are quoted with \" \\ and
// \xNN escapes; nothing else in a line contains a double quote. A run of lines alike but for the
// time (a polling loop such as "Get kind=3 -> 0") shows as its first line and then
//   t=0.012500000 (the line above 41 more times, up to here)
// Display_Str lines are never folded this way: every text drawn has its own line.
#pragma once

#include <cstdio>
#include <string>

#include "device.h"

namespace ds203 {

class Trace {
public:
    explicit Trace(std::FILE* out) : out_(out) {}
    ~Trace() { flush_repeats(); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    bool on() const { return out_ != nullptr; }
    // One line: the time, then `what` as given.
    void line(Cycles now, const std::string& what);
    // `times` more of the last line, the last of them at `last`.
    void repeat(uint64_t times, Cycles last) {
        if (!out_ || times == 0) return;
        repeats_ += times;
        last_time_ = last;
    }

    static std::string quote(const std::string& text);
    static std::string hex(uint32_t value, int digits = 0);

private:
    void stamp(Cycles now);
    void flush_repeats();

    std::FILE* out_;
    std::string last_;
    uint64_t repeats_ = 0;
    Cycles last_time_ = 0;
};

}  // namespace ds203
