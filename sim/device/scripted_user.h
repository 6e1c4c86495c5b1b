// The scripted user: follows the --actions list by watching the texts that the firmware draws
// (menu, status line, messages) and pressing and releasing keys as a person would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "device.h"

namespace ds203 {

// A key outside the menu's three, used to abort a sweep: its bit clears while it is held.
constexpr uint16_t KEY_ABORT_BIT = 0x0100;

enum class ActionKind { Fast, Slow, DrawOver, SaveBmp, SaveCsv, Abort };

struct Action {
    ActionKind kind;
    int point = 0;     // abort: the point of the sweep from which the key is held (1 = first)
    std::string name;  // as written in the list, e.g. "abort:3"
};

// Parses "fast,slow,draw-over,save-bmp,save-csv,abort:N" lists; an empty list is no action. An
// abort must have a sweep to act on: first in the list (the power-up sweep), right after a sweep
// action, or right before one.
std::optional<std::vector<Action>> parse_actions(const std::string& list, std::string& error);

class ScriptedUser {
public:
    // Timing of a press: the user reacts this long after the menu starts waiting for a key, and
    // holds the key this long.
    static constexpr Cycles REACTION = CORE_HZ * 15 / 100;
    static constexpr Cycles HOLD = CORE_HZ / 10;

    ScriptedUser(std::vector<Action> actions, std::FILE* report);

    // Every text that __Display_Str draws, at the moment it is drawn.
    void on_text(uint16_t x, uint16_t y, uint8_t mode, const std::string& text, Cycles now);
    // The key-state word read at `now` (__Get kind 4).
    uint16_t read_keys(Cycles now);

    bool finished() const { return finished_; }
    // Non-empty once the script cannot go on (the menu lacks an entry it needs).
    const std::string& error() const { return error_; }
    // The lines reported so far, e.g. "save-csv: FREQ000.CSV written".
    const std::vector<std::string>& reports() const { return reports_; }

private:
    struct MenuItem {
        std::string text;
        uint8_t mode;
    };
    void report(const std::string& line);
    void end_sweep(bool aborted);
    void menu_waiting(Cycles now);

    std::vector<Action> actions_;
    std::FILE* out_;
    std::vector<std::string> reports_;
    std::string error_;
    bool finished_ = false;

    size_t cursor_ = 0;           // the action the user is working on
    bool in_menu_ = false;        // a menu has been drawn and not yet left
    bool menu_planned_ = false;   // a press is planned for the menu on screen
    std::vector<MenuItem> items_;
    uint16_t menu_y_ = 0;

    Cycles press_start_ = 0;
    Cycles press_end_ = 0;
    uint16_t press_bits_ = 0;
    std::optional<size_t> chosen_;  // the action whose menu entry was chosen, awaiting its effect

    bool sweep_running_ = false;
    int sweep_points_ = 0;
    int sweeps_started_ = 0;
    std::string sweep_owner_;     // "power-up sweep" or the action that started it
    std::optional<size_t> abort_; // an armed abort action
    bool abort_on_next_ = false;  // armed for the next sweep rather than the running one
    bool abort_held_ = false;
    std::optional<size_t> file_action_;
    std::string file_name_;
};

}  // namespace ds203
