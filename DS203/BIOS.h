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
// absolute Thumb addresses (DS203/BIOS_entries.S); host builds link a fake in their place.
constexpr u32 BIOS_TABLE_BASE = 0x08004200u;
enum BiosSlot : u8 {
    SLOT_CTR_HP = 0,
    SLOT_USB_ISTR = 1,
    SLOT_POINT_SCR = 3,
    SLOT_LCD_SETPIXL = 4,
    SLOT_CLEAR_SCREEN = 5,
    SLOT_LCD_FILL = 10,
    SLOT_READ_FIFO = 13,
    SLOT_DISPLAY_STR = 18,
    SLOT_SET = 19,
    SLOT_GET = 21,
    SLOT_LCD_GETPIXL = 26,
    SLOT_USB_INIT = 27,
    SLOT_OPEN_FILE_WR = 34,
    SLOT_OPEN_FILE_RD = 35,
    SLOT_PROG_FILE_SEC = 37,
    SLOT_CLOSE_FILE = 38,
};
constexpr u32 bios_entry_address(u8 slot) { return BIOS_TABLE_BASE + 4u * slot; }

// __Set kinds, by the role their callers give them.
enum SetKind : u8 {
    SET_CH_A_ZERO = 0,          // 128 before every capture: mid-scale is the zero level
    SET_CH_B_ZERO = 1,          // channel B's zero level, as kind 0 is A's
    SET_BEEPER = 3,             // 0: beeper off
    SET_SECONDS_STEP = 4,       // 1 at every seconds step of the tick
    SET_STARTUP_5 = 5,          // 0 at start-up
    SET_CAPTURE_START = 6,      // 1: start a capture into the FIFO now
    SET_SAMPLE_CLOCK_MODE = 7,  // 0: sample clock from the 72 MHz divider of kind 8
    SET_SAMPLE_CLOCK_DIV = 8,   // n: 72 MHz / (n + 1) samples per second
    SET_STARTUP_9 = 9,          // 1 at start-up
    SET_CH_A_RANGE = 10,        // input range 0 (most sensitive) to 7
    SET_CH_B_COUPLING = 11,     // channel B's coupling, as kind 9 is A's
    SET_CH_B_RANGE = 12,        // channel B's range, 0 to 7 as kind 10 for A
    SET_OUT_TIMER = 13,         // n: one output entry every n + 1 cycles of 72 MHz
    SET_OUT_TABLE = 14,         // address of the output table
    SET_OUT_COUNT = 15,         // entries per output pass, at most 8000
    SET_SQUARE_MODE = 16,       // 0 for the square wave
    SET_SQUARE_PERIOD = 17,     // d - 1: period of d cycles
    SET_SQUARE_DUTY = 18,       // d / 2: equal halves
    SET_TICK_ACK = 19,          // 0: acknowledge the 1 ms tick
    SET_CAPTURE_MODE = 32,      // 32 before every capture
    SET_STARTUP_36 = 36,        // 1 at start-up, first
};

// __Get kinds.
enum GetKind : u8 {
    GET_CAPTURE_READY = 3,  // non-zero once the capture can be read
    GET_KEYS = 4,           // key-state word
    GET_Y_ATTR = 7,         // address of the Y_attr table
};

// Key-state word: exactly KEYS_IDLE while no key is held; a held key changes its bit.
constexpr u16 KEYS_IDLE = 0xFF48;
constexpr u16 KEY_LEFT = 0x0008;
constexpr u16 KEY_RIGHT = 0x8000;
constexpr u16 KEY_CHOOSE = 0x0040;

constexpr int SCREEN_WIDTH = 400;
constexpr int SCREEN_HEIGHT = 240;

extern "C" {
void __CTR_HP(void);
void __USB_Istr(void);
void __Point_SCR(u16 x, u16 y);
void __LCD_SetPixl(u16 color);
void __Clear_Screen(u16 color);
void __LCD_Fill(u16* color, u16 count);
u32 __Read_FIFO(void);
void __Display_Str(u16 x, u16 y, u16 color, u8 mode, const char* text);
u32 __Set(u8 kind, u32 value);
u32 __Get(u8 kind);
u16 __LCD_GetPixl(void);
void __USB_Init(void);
u8 __OpenFileWr(u8* buffer, const u8* name, u16* cluster, u32* dir_addr);
u8 __OpenFileRd(u8* buffer, const u8* name, u16* cluster, u32* dir_addr);
u8 __ProgFileSec(u8* buffer, u16* cluster);
u8 __CloseFile(u8* buffer, u32 length, u16* cluster, u32* dir_addr);
}
