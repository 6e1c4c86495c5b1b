// The device BIOS boundary: the sixteen entries of the BIOS jump table that the image calls, the
// calibration record of the input ranges, and the names of every setting, reading and key bit used.
#pragma once

#include <cstdint>

typedef uint8_t u8;
typedef int8_t s8;
typedef uint16_t u16;
typedef int16_t s16;
typedef uint32_t u32;
typedef int32_t s32;

// Per-range calibration record of the input channels; the BIOS keeps one per range, record i for
// range i, and channels A and B take the same ranges.
struct Y_attr {
    u8 STR[8];
    s16 KA1;
    u16 KA2;
    s16 KB1;
    u16 KB2;
    u32 SCALE;  // microvolts per sample count
};
static_assert(sizeof(Y_attr) == 20, "Y_attr is the BIOS's 20-byte record");
static_assert(__builtin_offsetof(Y_attr, SCALE) == 16, "SCALE sits at offset 16");

// Slot n of the jump table is called at 0x08004200 + 4 * n. On the target the symbols below are
// absolute Thumb addresses (DS203/BIOS_entries.S); host builds link a fake in their place. The
// slots and kinds come from the one list of the BIOS (BIOS_list.h).
constexpr u32 BIOS_TABLE_BASE = 0x08004200u;
enum BiosSlot : u8 {
#define BIOS_ENTRY(symbol, slot, NAME, result, parameters) SLOT_##NAME = (slot),
#include "BIOS_list.h"
#undef BIOS_ENTRY
};
constexpr u32 bios_entry_address(u8 slot) { return BIOS_TABLE_BASE + 4u * slot; }

// __Set kinds, by the role their callers give them.
enum SetKind : u8 {
#define BIOS_SET_KIND(NAME, kind) SET_##NAME = (kind),
#include "BIOS_list.h"
#undef BIOS_SET_KIND
};

// __Get kinds.
enum GetKind : u8 {
#define BIOS_GET_KIND(NAME, kind) GET_##NAME = (kind),
#include "BIOS_list.h"
#undef BIOS_GET_KIND
};

// Key-state word: exactly KEYS_IDLE while no key is held; a held key changes its bit.
constexpr u16 KEYS_IDLE = 0xFF48;
constexpr u16 KEY_LEFT = 0x0008;
constexpr u16 KEY_RIGHT = 0x8000;
constexpr u16 KEY_CHOOSE = 0x0040;

constexpr int SCREEN_WIDTH = 400;
constexpr int SCREEN_HEIGHT = 240;

extern "C" {
#define BIOS_ENTRY(symbol, slot, NAME, result, parameters) result symbol parameters;
#include "BIOS_list.h"
#undef BIOS_ENTRY
}
