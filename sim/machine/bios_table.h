// The BIOS jump table as the machine provides it: its place in flash and the entries the image may
// call, made from the BIOS's one list (DS203/BIOS_list.h).
#pragma once

#include <cstdint>

namespace ds203 {

constexpr uint32_t BIOS_TABLE = 0x08004200, BIOS_SLOTS = 64;

// The entry's symbol in the image (for messages) for a slot the BIOS provides, else null.
const char* bios_entry_name(unsigned slot);

}  // namespace ds203
