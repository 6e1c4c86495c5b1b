// Host tests of the sweep application: the stand-in screen and file library; see fake_sweep_io.h.
#include "fake_sweep_io.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>

#include "BIOS.h"
#include "compact_printf.h"
#include "ds203_io.h"

namespace fake {
namespace {

struct IoState {
    std::vector<std::string> events;
    std::vector<Segment> segments;
    std::vector<Dots> dots;
    std::vector<MenuCall> menus;
    std::vector<int> menu_script;
    size_t menu_pos = 0;
};

IoState& io() {
    static IoState s;
    return s;
}

// The file writer's state: one file at a time, sectors of 512 bytes.
struct Writer {
    std::array<uint8_t, 600> sector{};
    uint16_t cluster[3] = {};
    uint32_t dir_addr = 0;
    uint32_t pos = 0;
    uint32_t sectors = 0;
    bool ok = false;
};
Writer g_writer;
std::array<uint8_t, 11> g_dir_name;
char g_filename[13];
uint32_t g_written = 0;  // bytes accepted by the open file

}  // namespace

// Replaces both states whole. g_written runs on across resets, which does no harm because _fprintf
// uses only differences of it.
void reset_sweep_io() {
    io() = IoState{};
    g_writer = Writer{};
}

// Returned mutable because the signal fakes append their own lines here, so one list shows the
// order across both files.
std::vector<std::string>& events() { return io().events; }
const std::vector<Segment>& segments() { return io().segments; }
const std::vector<Dots>& dots() { return io().dots; }
const std::vector<MenuCall>& menu_calls() { return io().menus; }

// Recovers the waits from the log: "delay 20" has the six-character prefix cut off and gives 20.
std::vector<int> delays() {
    std::vector<int> out;
    for (const auto& e : io().events)
        if (e.rfind("delay ", 0) == 0) out.push_back(std::stoi(e.substr(6)));
    return out;
}

// A new script starts from its first choice, however far the old one had got.
void script_menu(std::vector<int> choices) {
    io().menu_script = std::move(choices);
    io().menu_pos = 0;
}

}  // namespace fake

using fake::io;

// Through the firmware's formatter into 55 bytes: 54 characters are shown, the full length returned.
int lcd_printf(uint16_t x0, uint16_t y0, uint16_t color, uint8_t mode, const char* fmt, ...) {
    char shown[55];
    va_list va;
    va_start(va, fmt);
    int length = compact::vsnprintf(shown, sizeof shown, fmt, va);
    va_end(va);
    io().events.push_back(std::string("print ") + shown);
    __Display_Str(x0, y0, color, mode, shown);
    return length;
}

// The item arguments must end with a null pointer, which stops the va_arg loop. With the script
// {2, 0}, the first two calls return 2 and 0 and the third throws; that third menu is still in the
// records, since recording comes before the check.
int show_menu(uint16_t, uint16_t, uint16_t, const char* prompt, ...) {
    fake::MenuCall call{prompt, {}};
    va_list va;
    va_start(va, prompt);
    while (const char* item = va_arg(va, const char*)) call.items.push_back(item);
    va_end(va);
    io().menus.push_back(call);
    io().events.push_back("menu");
    if (io().menu_pos >= io().menu_script.size()) throw fake::MenuScriptEnd{};
    return io().menu_script[io().menu_pos++];
}

// Logs one event per line, not per pixel. Every second pixel is set from x1 on, so 10 to 15 lights
// 10, 12 and 14; x2 itself is lit only at an even distance from x1.
void horizdots(int x1, int x2, int y, uint16_t color) {
    io().dots.push_back(fake::Dots{false, y, x1, x2, color});
    io().events.push_back("hdots");
    for (int x = x1; x <= x2; x += 2) {
        __Point_SCR(static_cast<u16>(x), static_cast<u16>(y));
        __LCD_SetPixl(color);
    }
}

void vertdots(int x, int y1, int y2, uint16_t color) {
    io().dots.push_back(fake::Dots{true, x, y1, y2, color});
    io().events.push_back("vdots");
    for (int y = y1; y <= y2; y += 2) {
        __Point_SCR(static_cast<u16>(x), static_cast<u16>(y));
        __LCD_SetPixl(color);
    }
}

void DelayMs(uint16_t ms) { io().events.push_back("delay " + std::to_string(ms)); }

void drawline(float fx1, float fy1, float fx2, float fy2, uint16_t color) {
    io().segments.push_back(fake::Segment{fx1, fy1, fx2, fy2, color});
    io().events.push_back("line");
}

// The 11-byte directory form: name and extension padded with spaces, no dot.
const uint8_t* fix_filename(const char* filename) {
    auto& out = fake::g_dir_name;
    out.fill(' ');
    const char* dot = std::strchr(filename, '.');
    size_t name_len = dot ? static_cast<size_t>(dot - filename) : std::strlen(filename);
    std::memcpy(out.data(), filename, std::min<size_t>(name_len, 8));
    if (dot) std::memcpy(out.data() + 8, dot + 1, std::min<size_t>(std::strlen(dot + 1), 3));
    return out.data();
}

// Passes the writer's own sector, cluster and dir_addr to the read, so call it before _fopen_wr,
// not while a file is being written.
bool _fexists(const char* filename) {
    auto& w = fake::g_writer;
    return __OpenFileRd(w.sector.data(), fix_filename(filename), w.cluster, &w.dir_addr) == 0;
}

// After a failed open ok stays false, so _fputc drops its bytes and _fclose returns false.
bool _fopen_wr(const char* filename) {
    auto& w = fake::g_writer;
    w.ok = __OpenFileWr(w.sector.data(), fix_filename(filename), w.cluster, &w.dir_addr) == 0;
    w.pos = 0;
    w.sectors = 0;
    return w.ok;
}

void _fputc(uint8_t byte) {
    auto& w = fake::g_writer;
    if (!w.ok) return;
    w.sector[w.pos++] = byte;
    ++fake::g_written;
    if (w.pos == 512) {
        // Set back before the sector is written, so that the padding loop in _fclose ends even
        // when this write fails.
        w.pos = 0;
        ++w.sectors;
        if (__ProgFileSec(w.sector.data(), w.cluster) != 0) w.ok = false;
    }
}

void file_putp(void*, char c) { _fputc(static_cast<uint8_t>(c)); }

// Pads the last sector through _fputc, which also writes it out; hence the second look at ok. 700
// bytes leave 188 in the buffer, get 324 spaces and close with a size of 1024. An exact multiple
// of 512 gets no padding.
bool _fclose() {
    auto& w = fake::g_writer;
    if (!w.ok) return false;
    while (w.pos != 0) _fputc(' ');
    if (!w.ok) return false;
    // Cleared before closing, so later bytes are dropped and a second _fclose returns false.
    w.ok = false;
    return __CloseFile(w.sector.data(), w.sectors * 512, w.cluster, &w.dir_addr) == 0;
}

// Returns the bytes the writer accepted, which is less than the formatted length once a sector
// write fails, and 0 with no file open.
int _fprintf(const char* fmt, ...) {
    uint32_t before = fake::g_written;
    va_list va;
    va_start(va, fmt);
    compact::tfp_format(nullptr, file_putp, fmt, va);
    va_end(va);
    return static_cast<int>(fake::g_written - before);
}

// Tries numbers 0 to 999 and stops at the first name that does not exist; if all exist, the name
// for 999 is returned. The buffer is reused by the next call.
char* select_filename(const char* format) {
    io().events.push_back(std::string("select ") + format);
    for (int i = 0; i < 1000; ++i) {
        compact::snprintf(fake::g_filename, sizeof fake::g_filename, format, i);
        if (!_fexists(fake::g_filename)) break;
    }
    return fake::g_filename;
}

// A small file in place of the screenshot, so that the disk's faults reach it as they would.
bool write_bitmap(const char* filename) {
    io().events.push_back(std::string("bitmap ") + filename);
    // The result can be ignored here because _fclose reports a failed open too.
    _fopen_wr(filename);
    _fputc('B');
    _fputc('M');
    return _fclose();
}
