// Screen text, the key-driven menu, dotted lines, the millisecond wait, antialiased lines, the
// sector-buffered file writer on the BIOS disk and the screenshot bitmap. All state is static.
#include "ds203_io.h"

#include <array>
#include <cstdarg>
#include <cstring>

#include "BIOS.h"
#include "Interrupt.h"
#include "compact_printf.h"

namespace {

// Colour words carry red in bits 0-4, green in 5-10, blue in 11-15. Mixing and saving work on
// 8-bit channels made by shifting: red and blue 0..248, green 0..252.
constexpr int expand_red(u16 c) { return (c << 3) & 0xFF; }
constexpr int expand_green(u16 c) { return (c & 0x7E0) >> 3; }
constexpr int expand_blue(u16 c) { return (c & 0xF800) >> 8; }

}  // namespace

namespace {

constexpr u32 TEXT_BUFFER_SIZE = 55;
// The text of the last lcd_printf: at most 54 characters and a NUL.
char buffer[TEXT_BUFFER_SIZE];

constexpr u16 MENU_KEYS = KEY_LEFT | KEY_RIGHT | KEY_CHOOSE;
constexpr u16 MENU_PAUSE_MS = 100;
// Blanks the menu row: through the text buffer 54 of the 71 spaces show, 432 pixels, wider than
// the screen.
constexpr char MENU_BLANK[] = "                                                                       ";
static_assert(sizeof(MENU_BLANK) == 72, "71 spaces");

}  // namespace

int lcd_printf(uint16_t x0, uint16_t y0, uint16_t color, uint8_t mode, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    int count = vsnprintf(buffer, TEXT_BUFFER_SIZE, fmt, va);
    va_end(va);
    __Display_Str(x0, y0, color, mode, buffer);
    return count;
}

namespace {

// One key press of the menu: waits 100 ms, for a menu key, for every key to be released and
// 100 ms more; returns the key word (XOR the idle word) seen at the press. Inlined into each user.
[[gnu::always_inline]] inline u32 take_menu_key() {
    Delay_Cnt = MENU_PAUSE_MS;
    while (Delay_Cnt != 0) {
    }

    u32 key;
    do {
        key = __Get(GET_KEYS) ^ KEYS_IDLE;
    } while ((key & MENU_KEYS) == 0);

    while (__Get(GET_KEYS) != KEYS_IDLE) {
    }

    Delay_Cnt = MENU_PAUSE_MS;
    while (Delay_Cnt != 0) {
    }
    return key;
}

}  // namespace

uint32_t menu_key_press() { return take_menu_key(); }

// Blocks until the choose key is released over an item. Each pass blanks the row from x 0, draws
// the prompt and the items (the current one highlighted), then takes one key press: it waits
// 100 ms, for a menu key, for every key to be released and 100 ms more before acting on it.
int show_menu(uint16_t x0, uint16_t y0, uint16_t color, const char* prompt, ...) {
    int current_selection = 0;
    for (;;) {
        lcd_printf(0, y0, 0, 0, MENU_BLANK);
        __Display_Str(x0, y0, color, 0, prompt);

        int item_count = 0;
        u32 x = x0 + 16u + 8u * static_cast<u32>(std::strlen(prompt));
        va_list items;
        va_start(items, prompt);
        for (const char* item = va_arg(items, const char*); item != nullptr;
             item = va_arg(items, const char*)) {
            __Display_Str(static_cast<u16>(x), y0, color, item_count == current_selection ? 1 : 0, item);
            x += 8u * (static_cast<u32>(std::strlen(item)) + 2u);
            ++item_count;
        }
        va_end(items);

        const u32 key = take_menu_key();
        if ((key & KEY_LEFT) && current_selection > 0) {
            --current_selection;
        } else if ((key & KEY_RIGHT) && current_selection < item_count - 1) {
            ++current_selection;
        } else if (key & KEY_CHOOSE) {
            return current_selection;
        }
    }
}

// The pixel count is taken from the unsigned distance, so the walk ends even when x2 lies near
// the top of the int range (stepping x past x2 would overflow).
void horizdots(int x1, int x2, int y, uint16_t color) {
    if (x1 > x2) return;
    u32 steps = (static_cast<u32>(x2) - static_cast<u32>(x1)) / 2u;
    for (u32 i = 0;; ++i) {
        __Point_SCR(static_cast<u16>(static_cast<u32>(x1) + 2u * i), static_cast<u16>(y));
        __LCD_SetPixl(color);
        if (i == steps) break;
    }
}

void vertdots(int x, int y1, int y2, uint16_t color) {
    if (y1 > y2) return;
    u32 steps = (static_cast<u32>(y2) - static_cast<u32>(y1)) / 2u;
    for (u32 i = 0;; ++i) {
        __Point_SCR(static_cast<u16>(x), static_cast<u16>(static_cast<u32>(y1) + 2u * i));
        __LCD_SetPixl(color);
        if (i == steps) break;
    }
}

// Returns after about ms milliseconds of the tick: the first count may come at any point of the
// current millisecond. One 16-bit store, then only reads, which the tick counts down to 0.
void DelayMs(uint16_t ms) {
    Delay_Cnt = ms;
    while (Delay_Cnt != 0) {
    }
}

// Antialiased lines: Wu's algorithm in 24.8 fixed point (256 is one pixel). The helpers live in
// a namespace of their own so that round never meets the C library's.
namespace {
namespace fixed {

constexpr int ipart(int v) { return v & ~0xFF; }
constexpr int round(int v) { return ipart(v + 128); }
constexpr int fpart(int v) { return v & 0xFF; }
constexpr int rfpart(int v) { return 256 - fpart(v); }
constexpr void swap(int& a, int& b) {
    int t = a;
    a = b;
    b = t;
}

// The line that drawline is drawing: its colour, and whether x and y were exchanged (steep line).
u16 line_color;
bool reverse_xy;

// Blends the line colour with coverage c (0..256) into the pixel at (x, y), 24.8 in the line's
// own frame.
void plot(int x, int y, int c) {
    if (reverse_xy) swap(x, y);
    __Point_SCR(static_cast<u16>(x >> 8), static_cast<u16>(y >> 8));
    u16 old = __LCD_GetPixl();
    __LCD_SetPixl(adjust_alpha(line_color, old, c));
}

}  // namespace fixed
}  // namespace

// Blends newcolor over oldcolor. Coverage 0..256 becomes a weight of 86..256, so that a touched
// pixel always takes about a third of the line colour and every line shows two pixels wide.
uint16_t adjust_alpha(uint16_t newcolor, uint16_t oldcolor, int alpha) {
    alpha = 256 - ((256 - alpha) * 2) / 3;
    int invalpha = 256 - alpha;
    int r = (expand_red(newcolor) * alpha + expand_red(oldcolor) * invalpha) / 256;
    int g = (expand_green(newcolor) * alpha + expand_green(oldcolor) * invalpha) / 256;
    int b = (expand_blue(newcolor) * alpha + expand_blue(oldcolor) * invalpha) / 256;
    return static_cast<u16>((r >> 3) | ((g >> 2) << 5) | ((b >> 3) << 11));
}

// Pixels go out in this order: the two of the first end, the two of the second end, then the
// inner columns from the first end on; in each column the ipart row first, then the row above it
// in the line's own frame.
void drawline(float fx1, float fy1, float fx2, float fy2, uint16_t color) {
    using namespace fixed;
    int x1 = static_cast<int>(fx1 * 256.0f);
    int y1 = static_cast<int>(fy1 * 256.0f);
    int x2 = static_cast<int>(fx2 * 256.0f);
    int y2 = static_cast<int>(fy2 * 256.0f);
    int dx = x2 - x1;
    int dy = y2 - y1;

    line_color = color;
    reverse_xy = false;
    if ((dx < 0 ? -dx : dx) < (dy < 0 ? -dy : dy)) {
        fixed::swap(x1, y1);
        fixed::swap(x2, y2);
        fixed::swap(dx, dy);
        reverse_xy = true;
    }
    if (x2 < x1) {
        fixed::swap(x1, x2);
        fixed::swap(y1, y2);
    }

    // Both ends on the same 24.8 point: no slope, and no division by zero.
    int gradient = dx == 0 ? 0 : (dy * 256) / dx;

    int xend = fixed::round(x1);
    int yend = y1 + (gradient * (xend - x1)) / 256;
    int xgap = rfpart(x1 + 128);
    int xpxl1 = xend;
    int ypxl1 = ipart(yend);
    plot(xpxl1, ypxl1, (rfpart(yend) * xgap) >> 8);
    plot(xpxl1, ypxl1 + 256, (fpart(yend) * xgap) >> 8);
    int intery = yend + gradient;

    xend = fixed::round(x2);
    yend = y2 + (gradient * (xend - x2)) / 256;
    xgap = fpart(x2 + 128);
    int xpxl2 = xend;
    int ypxl2 = ipart(yend);
    plot(xpxl2, ypxl2, (rfpart(yend) * xgap) >> 8);
    plot(xpxl2, ypxl2 + 256, (fpart(yend) * xgap) >> 8);

    for (int x = xpxl1 + 256; x < xpxl2; x += 256) {
        plot(x, ipart(intery), rfpart(intery));
        plot(x, ipart(intery) + 256, fpart(intery));
        intery += gradient;
    }
}

// File writer: one file at a time, handed to the BIOS in whole 512-byte sectors.

namespace {

constexpr u32 SECTOR_SIZE = 512;

// Every BIOS file call gets the whole 600-byte buffer; the writer fills only the first 512.
u8 SecBuff[600];
// The BIOS's own state of the file, handed back to it on every call; never read here.
u16 pCluster[3];
u32 pDirAddr[1];

u32 file_length;   // bytes accepted since the open, padding included
u32 secbuff_pos;   // bytes in SecBuff, 0..511 between calls
u32 sector_count;  // sectors handed to the BIOS since the open
bool file_ok;      // open and no sector write has failed

// The 11-byte directory form returned by fix_filename.
u8 dir_name[11];

constexpr u32 FILENAME_SIZE = 13;
char filename[FILENAME_SIZE];

}  // namespace

// The 8.3 directory form: name in bytes 0-7, extension in 8-10, space padded, no dot, no NUL,
// characters unchanged. Whatever does not fit the form is dropped: name characters past the
// eighth, extension characters past the third, and every dot after the first (a trailing dot adds
// nothing). Reads stop at the terminator; writes stay inside the 11 bytes.
const uint8_t* fix_filename(const char* name) {
    u32 i = 0;
    u32 limit = 8;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '.') {
            if (limit == 8) {
                while (i < 8) dir_name[i++] = ' ';
                limit = 11;
            }
            continue;
        }
        if (i < limit) dir_name[i++] = static_cast<u8>(*p);
    }
    while (i < 11) dir_name[i++] = ' ';
    return dir_name;
}

// Not while a file is open: the look-up shares the writer's buffers.
bool _fexists(const char* name) { return __OpenFileRd(SecBuff, fix_filename(name), pCluster, pDirAddr) == 0; }

// Opening while another file is open starts over; the earlier file is left unclosed.
bool _fopen_wr(const char* name) {
    u8 status = __OpenFileWr(SecBuff, fix_filename(name), pCluster, pDirAddr);
    file_ok = status == 0;
    file_length = 0;
    secbuff_pos = 0;
    sector_count = 0;
    return file_ok;
}

// Dropped while no file is open or after a failed sector write. The 512th byte of a sector hands
// it to the disk inside this call.
void _fputc(uint8_t byte) {
    if (!file_ok) return;
    SecBuff[secbuff_pos] = byte;
    ++secbuff_pos;
    ++file_length;
    if (secbuff_pos == SECTOR_SIZE) {
        secbuff_pos = 0;
        ++sector_count;
        if (__ProgFileSec(SecBuff, pCluster) != 0) file_ok = false;
    }
}

void file_putp(void* /*state*/, char c) { _fputc(static_cast<u8>(c)); }

// Pads the last sector with spaces and closes the file with its length in whole sectors. False
// when the open failed, any sector write failed (the BIOS close is then not called) or the close
// failed.
bool _fclose() {
    if (!file_ok) return false;
    while (secbuff_pos != 0) _fputc(' ');
    if (!file_ok) return false;
    file_ok = false;
    return __CloseFile(SecBuff, sector_count * SECTOR_SIZE, pCluster, pDirAddr) == 0;
}

// As _fclose, the sectors going to the disk whole, but the length recorded is the bytes written
// before the padding.
bool _fclose_exact() {
    const u32 content_length = file_length;
    if (!file_ok) return false;
    while (secbuff_pos != 0) _fputc(' ');
    if (!file_ok) return false;
    file_ok = false;
    return __CloseFile(SecBuff, content_length, pCluster, pDirAddr) == 0;
}

// Returns the bytes the file accepted: 0 while no file is open.
int _fprintf(const char* fmt, ...) {
    u32 first_length = file_length;
    va_list va;
    va_start(va, fmt);
    tfp_format(nullptr, file_putp, fmt, va);
    va_end(va);
    return static_cast<int>(file_length - first_length);
}

// format takes one integer, the numbers 0..999 are tried in order. When all are taken the name
// for 999 is returned, although it exists. Not while a file is open.
char* select_filename(const char* format) {
    for (int i = 0; i < 1000; ++i) {
        snprintf(filename, FILENAME_SIZE, format, i);
        if (!_fexists(filename)) break;
    }
    return filename;
}

// Screenshot: the 400 x 240 screen as a 4-bit Windows bitmap with a fixed 16-colour table.

namespace {

constexpr u32 BMP_COLOURS = 16;
constexpr u32 BMP_ROW_BYTES = SCREEN_WIDTH / 2;
constexpr u32 BMP_PIXEL_BYTES = BMP_ROW_BYTES * SCREEN_HEIGHT;
constexpr u32 BMP_DATA_OFFSET = 54 + 4 * BMP_COLOURS;

constexpr std::array<u8, 54> BMP_HEADER = {
    0x42, 0x4D, 0xF6, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // "BM", file size, reserved
    0x76, 0x00, 0x00, 0x00,                                      // pixel data offset
    0x28, 0x00, 0x00, 0x00,                                      // info header size
    0x90, 0x01, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00,              // width, height (bottom row first)
    0x01, 0x00, 0x04, 0x00,                                      // planes, bits per pixel
    0x00, 0x00, 0x00, 0x00,                                      // no compression
    0x80, 0xBB, 0x00, 0x00,                                      // pixel data size
    0x70, 0x17, 0x00, 0x00, 0x70, 0x17, 0x00, 0x00,              // 6000 pixels per metre
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // colours used, important
};
static_assert(sizeof(BMP_HEADER) == 54, "file header and info header of a bitmap are 54 bytes");

constexpr u32 le32(u32 offset) {
    return static_cast<u32>(BMP_HEADER[offset]) | (static_cast<u32>(BMP_HEADER[offset + 1]) << 8) |
           (static_cast<u32>(BMP_HEADER[offset + 2]) << 16) | (static_cast<u32>(BMP_HEADER[offset + 3]) << 24);
}
static_assert(le32(2) == BMP_DATA_OFFSET + BMP_PIXEL_BYTES, "file size");
static_assert(le32(10) == BMP_DATA_OFFSET, "pixel data follow the colour table");
static_assert(le32(18) == SCREEN_WIDTH && le32(22) == SCREEN_HEIGHT, "the whole screen");
static_assert(le32(34) == BMP_PIXEL_BYTES, "pixel data size");
static_assert(le32(46) == BMP_COLOURS, "colour table size");

constexpr std::array<u16, BMP_COLOURS> palette = {
    0x0000, 0xFFFF, 0x8410, 0x001F, 0x07E0, 0xF800, 0x07FF, 0xFFE0,
    0xF81F, 0x0010, 0x0400, 0x8000, 0x87F0, 0x87FF, 0x65EC, 0x65F7,
};

constexpr int distance(int a, int b) { return a > b ? a - b : b - a; }

u16 read_pixel(int x, int y) {
    __Point_SCR(static_cast<u16>(x), static_cast<u16>(y));
    return __LCD_GetPixl();
}

}  // namespace

// The nearest palette entry by the sum of channel distances on 8-bit channels; among equal
// distances the lowest index wins.
int quantize(uint16_t color) {
    int r = expand_red(color);
    int g = expand_green(color);
    int b = expand_blue(color);
    int min_delta = 0x7FFFFFFF;
    int closest = 0;
    for (u32 i = 0; i < BMP_COLOURS; ++i) {
        int delta = distance(r, expand_red(palette[i])) + distance(g, expand_green(palette[i])) +
                    distance(b, expand_blue(palette[i]));
        if (delta < min_delta) {
            min_delta = delta;
            closest = static_cast<int>(i);
        }
    }
    return closest;
}

namespace {

// Header, colour table and the rows from the bottom screen row up, two pixels a byte (the left one
// in the upper nibble), into the open file. The steps run even when the open failed; the writer
// then drops every byte and the close reports the failure. Inlined into each writer.
[[gnu::always_inline]] inline void put_bitmap() {
    for (u8 byte : BMP_HEADER) _fputc(byte);
    for (u16 word : palette) {
        _fputc(static_cast<u8>(expand_blue(word)));
        _fputc(static_cast<u8>(expand_green(word)));
        _fputc(static_cast<u8>(expand_red(word)));
        _fputc(0);
    }
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; x += 2) {
            int colorH = quantize(read_pixel(x, y));
            int colorL = quantize(read_pixel(x + 1, y));
            _fputc(static_cast<u8>((colorH << 4) | colorL));
        }
    }
}

}  // namespace

bool write_bitmap(const char* name) {
    _fopen_wr(name);
    put_bitmap();
    return _fclose();
}

// The header's file size, 48118, is then the file's length too.
bool write_bitmap_exact(const char* name) {
    _fopen_wr(name);
    put_bitmap();
    return _fclose_exact();
}
