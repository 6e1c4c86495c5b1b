// Screen text, the key-driven menu, dotted lines, the millisecond wait, antialiased lines, the
// sector-buffered file writer on the BIOS disk and the screenshot bitmap.
#pragma once

#include <cstdint>

int lcd_printf(uint16_t x0, uint16_t y0, uint16_t color, uint8_t mode, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
// The variable arguments are the item texts, ended by a null pointer; returns the chosen index.
int show_menu(uint16_t x0, uint16_t y0, uint16_t color, const char* prompt, ...);
// One press as the menu takes it (its pauses, the wait for a left, right or choose key and for
// every key's release); returns the key-state word XOR the idle word seen at the press.
uint32_t menu_key_press();
void horizdots(int x1, int x2, int y, uint16_t color);
void vertdots(int x, int y1, int y2, uint16_t color);
void DelayMs(uint16_t ms);

void drawline(float fx1, float fy1, float fx2, float fy2, uint16_t color);
uint16_t adjust_alpha(uint16_t newcolor, uint16_t oldcolor, int alpha);

// The 11-byte directory form (no NUL) in a static array that the next call overwrites.
const uint8_t* fix_filename(const char* filename);
bool _fexists(const char* filename);
bool _fopen_wr(const char* filename);
void _fputc(uint8_t byte);
void file_putp(void* state, char c);
// False when the open, any sector write or the close failed. The last sector is padded with spaces;
// _fclose records the file's length in whole sectors, _fclose_exact the bytes written before the
// padding.
bool _fclose();
bool _fclose_exact();
int _fprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The first name of format with 0..999 that is not on the disk (999 when all are), in a static
// 13-character array. _fexists and select_filename must not run while a file is open.
char* select_filename(const char* format);

// The screen as a 4-bit bitmap of 48118 bytes, closed by _fclose (48128 bytes on the disk) or by
// _fclose_exact (48118).
bool write_bitmap(const char* filename);
bool write_bitmap_exact(const char* filename);
int quantize(uint16_t color);
