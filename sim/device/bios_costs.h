// The modelled duration of each BIOS entry, in cycles of the 72 MHz core, added to virtual time
// after the call. One table, so the model's pace can be read and changed in one place.
//
//   entry            cost                          why
//   __Point_SCR      1 us                          one LCD address command
//   __LCD_SetPixl    1 us                          one LCD data write
//   __LCD_GetPixl    1 us                          one LCD data read
//   __Clear_Screen   9.6 ms                        96000 pixels at 0.1 us
//   __LCD_Fill       2 us + 0.1 us per pixel       a burst of data writes
//   __Display_Str    2 us + 11.2 us per character  a cell of 8 x 14 pixels at 0.1 us
//   __Read_FIFO      0.5 us                        one word from the capture FIFO
//   __Set            2 us                          a register write in the front end
//   __Get            1 us                          a register read
//   __CTR_HP, __USB_Istr  1 us                     nothing connected to service
//   __USB_Init       1 ms                          the USB block's set-up
//   __OpenFileRd     2 ms                          a directory search
//   __OpenFileWr     5 ms                          a directory search and a new entry
//   __ProgFileSec    3 ms                          one flash sector write
//   __CloseFile      5 ms                          the directory entry and the FAT update
#pragma once

#include "device.h"

namespace ds203::cost {

constexpr Cycles US = CORE_HZ / 1'000'000;  // 72 cycles
constexpr Cycles POINT_SCR = 1 * US;
constexpr Cycles SET_PIXEL = 1 * US;
constexpr Cycles GET_PIXEL = 1 * US;
constexpr Cycles CLEAR_SCREEN = 9600 * US;
constexpr Cycles FILL_BASE = 2 * US;
constexpr Cycles FILL_PIXEL_TENTHS_US = 1;  // per pixel, in tenths of a microsecond
constexpr Cycles TEXT_BASE = 2 * US;
constexpr Cycles TEXT_CHAR_TENTHS_US = 112;
constexpr Cycles READ_FIFO = US / 2;
constexpr Cycles SET = 2 * US;
constexpr Cycles GET = 1 * US;
constexpr Cycles USB_SERVICE = 1 * US;
constexpr Cycles USB_INIT = 1000 * US;
constexpr Cycles OPEN_READ = 2000 * US;
constexpr Cycles OPEN_WRITE = 5000 * US;
constexpr Cycles PROG_SECTOR = 3000 * US;
constexpr Cycles CLOSE_FILE = 5000 * US;

constexpr Cycles tenths_us(Cycles tenths) { return tenths * US / 10; }

}  // namespace ds203::cost
