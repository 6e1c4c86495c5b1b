// The trace: one line per BIOS call and register access, with its arguments, result and the
// virtual time in seconds (truncated to the nanosecond), e.g.
//   t=0.012345678 Display_Str x=0 y=0 color=0xFFFF mode=0 "Menu:"
//   t=0.012400000 Get kind=4 -> 0xFF48
//   t=0.012400013 read CNDTR size=32 -> 0x00000001
//   t=1.500000000 CloseFile handle=1 length=512 -> 0 (FREQ000.CSV closed, 512 bytes)
// Entries without a result (void in the BIOS) have no "->". Texts are quoted with \" \\ and
// \xNN escapes; nothing else in a line contains a double quote.
#pragma once

#include <cstdio>
#include <string>

#include "device.h"

namespace ds203 {

class Trace {
public:
    explicit Trace(std::FILE* out) : out_(out) {}
    bool on() const { return out_ != nullptr; }
    // One line: the time, then `what` as given.
    void line(Cycles now, const std::string& what);

    static std::string quote(const std::string& text);
    static std::string hex(uint32_t value, int digits = 0);

private:
    std::FILE* out_;
};

}  // namespace ds203
