// The scenario's list of actions (ds203-sim --actions): what the user does after power-up, in
// order, and what each chosen menu entry is expected to start.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ds203 {

// What choosing a menu entry starts, as far as the scenario knows the application's entries.
enum class EntryEffect {
    Sweep,    // "Measuring...", points, then the menu
    Save,     // "Writing NAME...", the outcome, then the menu
    Page,     // analyzer-plus's settings page ("Setup" in the menu)
    Cursor,   // analyzer-plus's cursor ("Cursor" in the menu)
    Check,    // analyzer-plus's check page ("Check" on the settings page)
    Menu,     // back to the menu ("Back" on the settings page)
    Unknown,  // an entry of another image: whatever it starts, it is done when the menu is back
};

// The effect of the entry with this text ("Fast" a sweep, "Save CSV" a save, ...).
EntryEffect effect_of(const std::string& entry);

struct Action {
    enum class Kind {
        Choose,  // step to the menu entry `entry` and choose it
        Abort,   // hold the abort key from point `point` of a sweep until "Aborted!" shows
        Set,     // on the settings page, change the setting `entry` until it shows `value`
        Cursor,  // move the cursor by `point` points (left when negative)
    };
    Kind kind = Kind::Choose;
    std::string entry;
    EntryEffect effect = EntryEffect::Unknown;
    int point = 0;      // 1 = the first point; the cursor's steps
    std::string value;  // the value a Set wants
    std::string name;   // as written in the list, e.g. "abort:3", "menu:Save CSV"
};

// A sweep entry, or one the scenario does not know (it may start a sweep).
bool may_start_sweep(const Action& a);

// Parses a comma-joined list of fast, slow, draw-over, save-bmp, save-csv (the entries "Fast",
// "Slow", "Draw over", "Save BMP", "Save CSV"), menu:TEXT (the entry whose text is TEXT, in the
// menu or on the settings page; TEXT is not empty and holds no comma), abort:N (N decimal, 1 to
// 100000), set:NAME=VALUE (on the settings page, the setting NAME stepped until it shows VALUE;
// neither empty) and cursor:N (the cursor moved N points, N from -1000 to 1000, not 0). An empty
// list is no action.
// An abort needs a sweep to act on: it stands first (the power-up sweep), or right after or
// before an action that may start one (a sweep entry, or an entry the scenario does not know).
std::optional<std::vector<Action>> parse_actions(const std::string& list, std::string& error);

}  // namespace ds203
