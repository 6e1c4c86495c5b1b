// Host tests of the sweep application: a stand-in for the screen and file library. Text goes
// through the firmware's compact formatter into the fake BIOS's __Display_Str, dotted lines set
// pixels through the fake BIOS, antialiased lines are only recorded, the menu answers from a
// script, waits are logged, and the file writer hands whole sectors, padded with spaces, to the
// fake BIOS disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct Segment {
    float x1, y1, x2, y2;
    uint16_t color;
};

struct Dots {
    bool vertical;  // vertdots(x, y1, y2) when true, horizdots(x1, x2, y) otherwise
    int at;         // x of a column, y of a row
    int from, to;
    uint16_t color;
};

struct MenuCall {
    std::string prompt;
    std::vector<std::string> items;
};

// Thrown by show_menu once its script is used up: the way out of the firmware's endless loop.
struct MenuScriptEnd {};

// Forgets everything recorded and scripted; write_bitmap succeeds again.
void reset_sweep_io();

// One line per call, in order: "print <text>" (every lcd_printf), "delay <ms>", "menu",
// "line", "vdots", "hdots", "bitmap <name>", "select <format>"; the signal fakes add theirs.
std::vector<std::string>& events();
const std::vector<Segment>& segments();
const std::vector<Dots>& dots();
const std::vector<MenuCall>& menu_calls();
std::vector<int> delays();

// The choices show_menu returns, one per call.
void script_menu(std::vector<int> choices);

}  // namespace fake
