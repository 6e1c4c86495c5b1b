// The scripted user's reading of the screen texts and its key presses.
#include "scripted_user.h"

#include <cctype>
#include <cstdlib>

#include "BIOS.h"

namespace ds203 {
namespace {

bool is_sweep(ActionKind k) { return k == ActionKind::Fast || k == ActionKind::Slow || k == ActionKind::DrawOver; }

// The strings must equal the drawn menu texts exactly, since menu_waiting compares whole entries.
// It steps past aborts first, so the empty string is never its target.
const char* menu_entry(ActionKind k) {
    switch (k) {
        case ActionKind::Fast: return "Fast";
        case ActionKind::Slow: return "Slow";
        case ActionKind::DrawOver: return "Draw over";
        case ActionKind::SaveBmp: return "Save BMP";
        case ActionKind::SaveCsv: return "Save CSV";
        case ActionKind::Abort: break;
    }
    return "";
}

// A text of blanks alone gives an empty string, which on_text drops.
std::string trim_right(const std::string& s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string::npos ? "" : s.substr(0, e + 1);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The status line of a sweep point: the frequency, then " Hz: Vrms".
bool is_point_status(const std::string& s) {
    // At least one digit is required, and a text that ends early simply compares unequal: "1000
    // Hz: Vrms" matches with i = 4.
    size_t i = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > 0 && s.compare(i, 9, " Hz: Vrms") == 0;
}

}  // namespace

// Works in two passes, because whether an abort has a sweep depends on the actions on both sides
// of it. Failure is nullopt with `error` set; an empty vector is a success.
std::optional<std::vector<Action>> parse_actions(const std::string& list, std::string& error) {
    std::vector<Action> actions;
    if (list.empty()) return actions;
    size_t begin = 0;
    for (;;) {
        const size_t comma = list.find(',', begin);
        // An empty word, as after the comma in "fast,", is kept and ends as an unknown action.
        const std::string word = list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        Action a{ActionKind::Fast, 0, word};
        if (word == "fast") a.kind = ActionKind::Fast;
        else if (word == "slow") a.kind = ActionKind::Slow;
        else if (word == "draw-over") a.kind = ActionKind::DrawOver;
        else if (word == "save-bmp") a.kind = ActionKind::SaveBmp;
        else if (word == "save-csv") a.kind = ActionKind::SaveCsv;
        else if (starts_with(word, "abort:")) {
            const std::string n = word.substr(6);
            char* end = nullptr;
            const long v = std::strtol(n.c_str(), &end, 10);
            // Trailing characters as in "abort:3x" leave `end` short of the terminator, and strtol
            // clamps an overflowing number to a limit outside the range, so the later conversion
            // to int loses nothing.
            if (n.empty() || *end != '\0' || v < 1 || v > 100000) {
                error = "action \"" + word + "\": abort:N needs a point number N of 1 or more";
                return std::nullopt;
            }
            a.kind = ActionKind::Abort;
            a.point = int(v);
        } else {
            error = "unknown action \"" + word + "\" (fast, slow, draw-over, save-bmp, save-csv, abort:N)";
            return std::nullopt;
        }
        actions.push_back(a);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    for (size_t i = 0; i < actions.size(); ++i) {
        if (actions[i].kind != ActionKind::Abort) continue;
        // The first place counts as running because of the power-up sweep. So
        // "save-bmp,abort:3,save-csv" is refused, while "save-bmp,abort:3,slow" passes through
        // `next`.
        const bool running = i == 0 || is_sweep(actions[i - 1].kind);
        const bool next = i + 1 < actions.size() && is_sweep(actions[i + 1].kind);
        if (!running && !next) {
            error = "action \"" + actions[i].name +
                    "\" has no sweep to abort: put it first, or right after or before fast, slow or draw-over";
            return std::nullopt;
        }
    }
    return actions;
}

ScriptedUser::ScriptedUser(std::vector<Action> actions, std::FILE* report)
    : actions_(std::move(actions)), out_(report) {}

void ScriptedUser::report(const std::string& line) {
    reports_.push_back(line);
    if (out_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }
}

// Closes the running sweep and settles an abort armed for it, whether the key took effect or the
// sweep ended first. Clearing abort_held_ releases the key.
void ScriptedUser::end_sweep(bool aborted) {
    sweep_running_ = false;
    const std::string points = std::to_string(sweep_points_) + (sweep_points_ == 1 ? " point" : " points");
    report(sweep_owner_ + (aborted ? ": sweep aborted after " : ": sweep of ") + points);
    // An abort armed for the next sweep must survive the end of this one.
    if (abort_ && !abort_on_next_) {
        const Action& a = actions_[*abort_];
        if (aborted && abort_held_)
            report(a.name + ": Aborted! after " + points);
        else
            report(a.name + ": the sweep ended after " + points + ", before point " + std::to_string(a.point));
        abort_.reset();
    }
    abort_held_ = false;
}

// Drives the user's whole state from the drawn texts; read_keys only acts on what is recorded
// here. cursor_ passes a chosen action only when its effect appears, as "Measuring..." or "Writing
// ...", so a lost key press is retried from the next menu.
void ScriptedUser::on_text(uint16_t /*x*/, uint16_t y, uint8_t mode, const std::string& raw, Cycles /*now*/) {
    const std::string text = trim_right(raw);
    if (text.empty()) return;  // a blanking row

    if (text == "Menu:") {
        // A menu during a sweep means it ran to its end; an abort has already cleared
        // sweep_running_ through "Aborted!".
        if (sweep_running_) end_sweep(false);
        in_menu_ = true;
        menu_planned_ = false;
        menu_y_ = y;
        items_.clear();
        chosen_.reset();  // a choice that took no effect is made again from this menu
        return;
    }
    if (starts_with(text, "Measuring...")) {
        in_menu_ = false;
        sweep_running_ = true;
        sweep_points_ = 0;
        if (chosen_ && is_sweep(actions_[*chosen_].kind)) {
            sweep_owner_ = actions_[*chosen_].name;
            cursor_ = *chosen_ + 1;
            chosen_.reset();
        } else {
            // Only the first sweep starts unbidden; a later one was chosen at the keyboard.
            sweep_owner_ = sweeps_started_ == 0 ? "power-up sweep" : "sweep";
        }
        ++sweeps_started_;
        // An abort armed at the menu now applies to the sweep just started. Otherwise an abort at
        // the cursor is armed: for "fast,abort:3" the cursor moves to 1 above, the abort is taken,
        // and the cursor becomes 2.
        if (abort_) abort_on_next_ = false;
        if (!abort_ && cursor_ < actions_.size() && actions_[cursor_].kind == ActionKind::Abort) {
            abort_ = cursor_++;
            abort_on_next_ = false;
        }
        return;
    }
    if (is_point_status(text)) {
        if (!sweep_running_) return;
        ++sweep_points_;
        // The key goes down once the status of point N is drawn, and stays down until end_sweep.
        if (abort_ && !abort_on_next_ && sweep_points_ >= actions_[*abort_].point) abort_held_ = true;
        return;
    }
    if (text == "Aborted!") {
        if (sweep_running_) end_sweep(true);
        return;
    }
    if (starts_with(text, "Writing ") && text.size() > 11 && text.compare(text.size() - 3, 3, "...") == 0) {
        in_menu_ = false;
        // Drops the 8 characters of "Writing " and the 3 dots: "Writing FREQ000.CSV..." has 22,
        // leaving 11 for the name.
        file_name_ = text.substr(8, text.size() - 11);
        if (chosen_) {
            file_action_ = *chosen_;
            cursor_ = *chosen_ + 1;
            chosen_.reset();
        }
        return;
    }
    const std::string written = " written!";
    if (text.size() > written.size() && text.compare(text.size() - written.size(), written.size(), written) == 0) {
        // file_action_ stays set from "Writing" until success or error is drawn, which keeps
        // menu_waiting from finishing early.
        if (file_action_) {
            report(actions_[*file_action_].name + ": " + text.substr(0, text.size() - written.size()) + " written");
            file_action_.reset();
        }
        return;
    }
    if (starts_with(text, "Error writing file.")) {
        if (file_action_) {
            report(actions_[*file_action_].name + ": Error writing file. (" + file_name_ + ")");
            file_action_.reset();
        }
        return;
    }
    // Entries share the row of "Menu:" and are kept in drawing order, which menu_waiting takes as
    // left to right.
    if (in_menu_ && y == menu_y_) items_.push_back({text, mode});
}

// Plans a single key press per drawn menu; menu_planned_ blocks another until "Menu:" appears
// again.
void ScriptedUser::menu_waiting(Cycles now) {
    menu_planned_ = true;
    while (cursor_ < actions_.size() && actions_[cursor_].kind == ActionKind::Abort) {
        // No sweep runs: the abort waits for the sweep that the next action starts.
        abort_ = cursor_++;
        abort_on_next_ = true;
    }
    if (cursor_ >= actions_.size()) {
        // The script is finished only at a menu with no abort, file or sweep still pending.
        if (!abort_ && !file_action_ && !sweep_running_) finished_ = true;
        return;
    }
    const std::string target = menu_entry(actions_[cursor_].kind);
    // items_.size() stands for "not found"; without a highlighted entry, index 0 is assumed.
    size_t want = items_.size(), highlighted = 0;
    bool found_highlight = false;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].text == target && want == items_.size()) want = i;
        if (items_[i].mode != 0 && !found_highlight) {
            highlighted = i;
            found_highlight = true;
        }
    }
    if (want == items_.size()) {
        error_ = "scripted user: the menu has no entry \"" + target + "\" for action " + actions_[cursor_].name;
        return;
    }
    // Moves one step per menu. With the highlight at 1 and the target at 3, it presses right,
    // reads the highlight afresh from the redrawn menu, and chooses only when both indices agree.
    if (highlighted < want) {
        press_bits_ = KEY_RIGHT;
    } else if (highlighted > want) {
        press_bits_ = KEY_LEFT;
    } else {
        press_bits_ = KEY_CHOOSE;
        chosen_ = cursor_;
    }
    press_start_ = now + REACTION;
    press_end_ = press_start_ + HOLD;
}

uint16_t ScriptedUser::read_keys(Cycles now) {
    // Planning waits for a key read after entries were drawn, so the reaction time counts from
    // when the firmware polls.
    if (in_menu_ && !menu_planned_ && !items_.empty()) menu_waiting(now);
    uint16_t held = 0;
    // The end is exclusive, so the initial 0 to 0 window holds no key. The abort key ignores this
    // window.
    if (now >= press_start_ && now < press_end_) held |= press_bits_;
    if (abort_held_) held |= KEY_ABORT_BIT;
    return uint16_t(KEYS_IDLE ^ held);
}

}  // namespace ds203
