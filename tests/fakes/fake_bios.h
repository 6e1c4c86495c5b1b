// Fake device BIOS for host tests: records every call, keeps a 400 x 240 framebuffer, a scripted
// key state, settable readings, a capture FIFO fed by the test and an in-memory disk with faults.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BIOS.h"

namespace fake {

struct Call {
    std::string name;            // the entry's name without underscores, e.g. "Set", "Display_Str"
    std::vector<uint32_t> args;  // integer arguments in order (pointers omitted)
    std::string text;            // the text of __Display_Str, the 11-byte name of the file calls
};

struct Text {
    int x, y;
    uint16_t color;
    uint8_t mode;
    std::string text;
};

struct File {
    std::vector<uint8_t> data;  // every sector handed over, 512 bytes each
    bool closed = false;
    uint32_t closed_length = 0;
};

// Forgets every call, clears the screen, the disk, the scripts and the faults.
void reset();

const std::vector<Call>& calls();
std::vector<Call> calls_named(const std::string& name);
void clear_calls();

// Screen: y 0 is the bottom row. Positions off the screen are ignored by the BIOS entries.
uint16_t pixel(int x, int y);
void set_pixel(int x, int y, uint16_t color);
void fill_screen(uint16_t color);
const std::vector<Text>& texts();

// Successive __Get(GET_KEYS) readings; the last one repeats. Empty: always KEYS_IDLE.
void script_keys(std::vector<uint16_t> words);
int key_reads();  // how many times the keys were read
// After this many key reads the next one aborts the test binary with a message: a guard for code
// that would otherwise poll the keys for ever. 0 (the default) means no limit.
void limit_key_reads(int reads);
// Called on every key read, with the number of the read (1 for the first), before it returns.
void on_key_read(std::function<void(int read)> observer);

// The value of the last __Set of a kind (0 when never set) and every value set for it, in order.
uint32_t last_set(uint8_t kind);
std::vector<uint32_t> sets_of(uint8_t kind);

// __Get of a kind other than the keys returns what the function gives (default: 1 for
// GET_CAPTURE_READY, the address of the Y_attr table for GET_Y_ATTR, 0 otherwise).
void set_reading(uint8_t kind, std::function<uint32_t()> reading);

// __Read_FIFO returns what the function gives (default 128).
void set_fifo(std::function<uint32_t()> source);
int fifo_reads();

// The eight Y_attr records behind GET_Y_ATTR; tests may change SCALE.
Y_attr* y_attr_table();

// Disk, keyed by the 11-byte directory name.
std::map<std::string, File>& files();
void fail_open(bool refuse);       // __OpenFileWr returns non-zero
void fail_sector(int index);       // the index-th __ProgFileSec of the open file fails (0-based); -1: none
void fail_close(bool refuse);      // __CloseFile returns non-zero

}  // namespace fake
