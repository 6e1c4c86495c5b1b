// Fake device BIOS for host tests; see fake_bios.h.
#include "fake_bios.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake {
namespace {

// Plays the device's BIOS for code under test: the extern "C" entries act on one shared State,
// which the functions in namespace fake script beforehand and inspect afterwards. Apart from
// __Read_FIFO, which is only counted, the entries log their call before they act. A test should
// start with reset(), because the state outlives a single test and the Y_attr table gets its
// scales only there.
struct State {
    std::vector<Call> calls;
    std::vector<Text> texts;
    std::array<uint16_t, SCREEN_WIDTH * SCREEN_HEIGHT> screen{};
    int px = 0, py = 0;
    std::vector<uint16_t> keys;
    size_t key_pos = 0;
    int key_reads = 0;
    int key_read_limit = 0;
    std::function<void(int)> key_observer;
    std::map<uint8_t, std::vector<uint32_t>> sets;
    std::map<uint8_t, std::function<uint32_t()>> readings;
    std::function<uint32_t()> fifo;
    int fifo_reads = 0;
    std::map<std::string, File> files;
    std::string open_name;
    int sectors_written = 0;
    bool refuse_open = false;
    int failing_sector = -1;
    bool refuse_close = false;
};

// Built on first use, so it is ready even for calls made during static initialisation.
State& state() {
    static State s;
    return s;
}

// Static storage, so that its address fits the 32-bit reading of a non-PIE test binary.
Y_attr g_y_attr[8];

// Rewrites the whole table, so a SCALE changed by one test is back to its default after the next
// reset.
void init_y_attr() {
    static const u32 scales[8] = {2000, 4000, 8000, 20000, 40000, 80000, 200000, 400000};
    for (int i = 0; i < 8; ++i) {
        std::memset(&g_y_attr[i], 0, sizeof(Y_attr));
        g_y_attr[i].SCALE = scales[i];
    }
}

// __Get can return only 32 bits. Aborting here shows a pointer that does not fit at once, where a
// truncated one would fail later, at its first use.
uint32_t address_of(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (a > 0xFFFFFFFFu) std::abort();  // test binaries are linked without PIE
    return static_cast<uint32_t>(a);
}

void record(std::string name, std::vector<uint32_t> args, std::string text = {}) {
    state().calls.push_back(Call{std::move(name), std::move(args), std::move(text)});
}

bool on_screen(int x, int y) { return x >= 0 && x < SCREEN_WIDTH && y >= 0 && y < SCREEN_HEIGHT; }

}  // namespace

// The State object is assigned in place, so references obtained from calls(), texts() or files()
// stay valid and show the emptied content.
void reset() {
    state() = State{};
    init_y_attr();
}

const std::vector<Call>& calls() { return state().calls; }

// Returns copies, which survive a later clear_calls().
std::vector<Call> calls_named(const std::string& name) {
    std::vector<Call> out;
    for (const auto& c : state().calls)
        if (c.name == name) out.push_back(c);
    return out;
}

void clear_calls() { state().calls.clear(); }

// Rows are stored one after another from the bottom: at width 400, pixel (3, 2) is element 2 * 400
// + 3 = 803. Off the screen the colour reads as 0.
uint16_t pixel(int x, int y) { return on_screen(x, y) ? state().screen[size_t(y * SCREEN_WIDTH + x)] : 0; }
void set_pixel(int x, int y, uint16_t color) {
    if (on_screen(x, y)) state().screen[size_t(y * SCREEN_WIDTH + x)] = color;
}
void fill_screen(uint16_t color) { state().screen.fill(color); }
const std::vector<Text>& texts() { return state().texts; }

// Restarts the script but not the read count, so a limit or an observer keeps counting from the
// earlier reads.
void script_keys(std::vector<uint16_t> words) {
    state().keys = std::move(words);
    state().key_pos = 0;
}
int key_reads() { return state().key_reads; }
void limit_key_reads(int reads) { state().key_read_limit = reads; }
void on_key_read(std::function<void(int)> observer) { state().key_observer = std::move(observer); }

uint32_t last_set(uint8_t kind) {
    auto it = state().sets.find(kind);
    return it == state().sets.end() || it->second.empty() ? 0 : it->second.back();
}
std::vector<uint32_t> sets_of(uint8_t kind) {
    auto it = state().sets.find(kind);
    return it == state().sets.end() ? std::vector<uint32_t>{} : it->second;
}

void set_reading(uint8_t kind, std::function<uint32_t()> reading) { state().readings[kind] = std::move(reading); }
void set_fifo(std::function<uint32_t()> source) { state().fifo = std::move(source); }
int fifo_reads() { return state().fifo_reads; }
Y_attr* y_attr_table() { return g_y_attr; }

std::map<std::string, File>& files() { return state().files; }
void fail_open(bool refuse) { state().refuse_open = refuse; }
void fail_sector(int index) { state().failing_sector = index; }
void fail_close(bool refuse) { state().refuse_close = refuse; }

}  // namespace fake

using fake::record;
using fake::state;

extern "C" {

void __CTR_HP(void) { record("CTR_HP", {}); }
void __USB_Istr(void) { record("USB_Istr", {}); }
void __USB_Init(void) { record("USB_Init", {}); }

// The position is stored unchecked and tested only when a pixel is used. A coordinate of -1
// arrives as 65535 and so falls off the screen.
void __Point_SCR(u16 x, u16 y) {
    record("Point_SCR", {x, y});
    state().px = x;
    state().py = y;
}

void __LCD_SetPixl(u16 color) {
    record("LCD_SetPixl", {color});
    fake::set_pixel(state().px, state().py, color);
}

u16 __LCD_GetPixl(void) {
    record("LCD_GetPixl", {});
    return fake::pixel(state().px, state().py);
}

void __Clear_Screen(u16 color) {
    record("Clear_Screen", {color});
    fake::fill_screen(0);
}

// Fills count pixels from the position on, row by row upwards; the position advances.
void __LCD_Fill(u16* color, u16 count) {
    record("LCD_Fill", {*color, count});
    auto& s = state();
    for (u32 i = 0; i < count; ++i) {
        fake::set_pixel(s.px, s.py, *color);
        // A run wraps to column 0, not to the column it began in: from x 398, four pixels fill 398
        // and 399, then 0 and 1 of the row above, and leave x at 2.
        if (++s.px >= SCREEN_WIDTH) {
            s.px = 0;
            ++s.py;
        }
    }
}

u32 __Read_FIFO(void) {
    // Counted before the source runs, so a source that asks fifo_reads() sees 1 on its first call.
    ++state().fifo_reads;
    return state().fifo ? state().fifo() : 128u;
}

void __Display_Str(u16 x, u16 y, u16 color, u8 mode, const char* text) {
    record("Display_Str", {x, y, color, mode}, text);
    state().texts.push_back(fake::Text{x, y, color, mode, text});
}

u32 __Set(u8 kind, u32 value) {
    record("Set", {kind, value});
    // Kept apart from the call log, so clear_calls() does not affect last_set() or sets_of().
    state().sets[kind].push_back(value);
    return 0;
}

u32 __Get(u8 kind) {
    record("Get", {kind});
    auto& s = state();
    if (kind == GET_KEYS) {
        // With a limit of 3, reads 1 to 3 succeed and the fourth aborts.
        if (s.key_read_limit != 0 && s.key_reads >= s.key_read_limit) {
            std::fprintf(stderr, "fake BIOS: more than %d key reads\n", s.key_read_limit);
            std::abort();
        }
        ++s.key_reads;
        // Runs before the word is picked, so an observer may call script_keys() and decide what
        // this same read returns.
        if (s.key_observer) s.key_observer(s.key_reads);
        if (s.keys.empty()) return KEYS_IDLE;
        u16 word = s.keys[s.key_pos];
        // Stops at the last word: a script of two words A and B reads as A, B, B and so on.
        if (s.key_pos + 1 < s.keys.size()) ++s.key_pos;
        return word;
    }
    auto it = s.readings.find(kind);
    // A reading set by the test goes before the defaults below, even for GET_Y_ATTR.
    if (it != s.readings.end()) return it->second();
    if (kind == GET_CAPTURE_READY) return 1;
    if (kind == GET_Y_ATTR) return fake::address_of(fake::g_y_attr);
    return 0;
}

u8 __OpenFileRd(u8*, const u8* name, u16*, u32*) {
    // The name is a fixed 11 bytes without a terminator, so the length must be given.
    std::string n(reinterpret_cast<const char*>(name), 11);
    record("OpenFileRd", {}, n);
    return state().files.count(n) ? 0 : 1;
}

u8 __OpenFileWr(u8*, const u8* name, u16*, u32*) {
    std::string n(reinterpret_cast<const char*>(name), 11);
    record("OpenFileWr", {}, n);
    auto& s = state();
    // Refused before anything is touched, so an existing file of that name keeps its data.
    if (s.refuse_open) return 1;
    // Opening for writing replaces an existing file, and the sector count restarts so that
    // fail_sector() counts within each file.
    s.files[n] = fake::File{};
    s.open_name = n;
    s.sectors_written = 0;
    return 0;
}

u8 __ProgFileSec(u8* buffer, u16*) {
    auto& s = state();
    record("ProgFileSec", {static_cast<uint32_t>(s.sectors_written)}, s.open_name);
    // The number is compared before it goes up, and a failed sector counts too: with
    // fail_sector(1) the second write fails without storing data, and a retry is number 2 and
    // succeeds. The default -1 matches no sector.
    if (s.sectors_written++ == s.failing_sector) return 1;
    auto& data = s.files[s.open_name].data;
    data.insert(data.end(), buffer, buffer + 512);
    return 0;
}

u8 __CloseFile(u8*, u32 length, u16*, u32*) {
    auto& s = state();
    record("CloseFile", {length}, s.open_name);
    if (s.refuse_close) return 1;
    auto& f = s.files[s.open_name];
    f.closed = true;
    // The length is stored as given, while data holds whole sectors: a 600-byte file written in
    // two sectors has 1024 bytes of data and a closed_length of 600.
    f.closed_length = length;
    return 0;
}

}  // extern "C"
