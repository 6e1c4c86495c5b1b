// The scenario's reading of the screen texts, its key presses and its deadlines.
#include "scenario.h"

#include <algorithm>
#include <limits>

#include "BIOS.h"
#include "screen_texts.h"
#include "text_match.h"

namespace ds203 {
namespace {

std::string trim_right(const std::string& s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string::npos ? "" : s.substr(0, e + 1);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string seconds(Cycles c) {
    char s[32];
    std::snprintf(s, sizeof s, "%.3f s", double(c) / double(CORE_HZ));
    return s;
}

std::string points(int n) { return std::to_string(n) + (n == 1 ? " point" : " points"); }

// The names of the settings page's lines: its settings, then its entries.
const char* const PAGE_LINES[] = {texts::SETTING_REFERENCE, texts::SETTING_LEVEL,   texts::SETTING_DENSITY,
                                  texts::SETTING_START,     texts::SETTING_STOP,    texts::SETTING_AVERAGES,
                                  texts::SETTING_THRU_CAL,  texts::PAGE_CALIBRATE,  texts::PAGE_CHECK,
                                  texts::PAGE_SWEEP,        texts::PAGE_BACK};

bool is_page_line(const std::string& text) {
    return std::find(std::begin(PAGE_LINES), std::end(PAGE_LINES), text) != std::end(PAGE_LINES);
}

// A point of either image: analyzer's line, or the extended image's with its reference and marks.
bool is_point_status(const std::string& text) {
    for (const char* format : {texts::POINT_STATUS, texts::POINT_STATUS_NO_DIGITS, texts::PLUS_POINT_STATUS,
                               texts::PLUS_POINT_STATUS_NO_DIGITS})
        if (match_format(format, text)) return true;
    return false;
}

}  // namespace

std::unique_ptr<Scenario> Scenario::make(const ScenarioOptions& options, std::string& error) {
    auto actions = parse_actions(options.actions, error);
    if (!actions) return nullptr;
    return std::make_unique<Scenario>(std::move(*actions), options.report, options.keyboard);
}

// The initialisers run in the order the members are declared, so watch_only_ tests the members
// that have just taken over the arguments. It must not test the parameters of the same purpose,
// which have been moved from by then.
Scenario::Scenario(std::vector<Action> actions, std::FILE* report, std::function<uint16_t(Cycles)> keyboard)
    : actions_(std::move(actions)),
      out_(report),
      keyboard_(std::move(keyboard)),
      watch_only_(keyboard_ && actions_.empty()) {
    await(quoted(texts::MEASURING) + " or the menu (" + quoted(texts::MENU_PROMPT) + ") after power-up", 0,
          POWER_UP_WAIT);
}

void Scenario::report(const std::string& line) {
    reports_.push_back(line);
    if (out_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }
}

// The first failure stands: once error_ is set, a later call returns without changing the message,
// so a follow-on problem cannot hide the cause. The wait is switched off as well, so check() does
// not go on to report a missed deadline for it.
void Scenario::fail(const std::string& message, bool show_screen) {
    if (!error_.empty()) return;
    error_ = "scenario: " + message;
    if (show_screen) {
        error_ += "; the screen's row " + std::to_string(status_y_) + " reads " + quoted(rows_.reads(status_y_));
        if (menu_y_ != status_y_) error_ += ", its row " + std::to_string(menu_y_) + " " + quoted(rows_.reads(menu_y_));
        if (!unexpected_.empty()) {
            error_ += "; the texts there that the scenario did not expect were";
            for (size_t i = 0; i < unexpected_.size(); ++i) error_ += (i ? ", " : " ") + quoted(unexpected_[i]);
        }
    }
    wait_.active = false;
}

// One wait is held at a time, and a new one replaces the last. `now` may lie in the future:
// callers that have planned a press pass press_end_, so the allowed time counts from the release
// of the key. Nothing is armed while the keyboard is the sole user or once the actions are done,
// so those runs cannot time out.
void Scenario::await(std::string what, Cycles now, Cycles within) {
    if (watch_only_ || finished_) return;
    wait_ = Wait{true, std::move(what), now, now + within};
}

void Scenario::missed() {
    fail("waited " + seconds(wait_.deadline - wait_.since) + " of virtual time (" + seconds(wait_.since) + " to " +
             seconds(wait_.deadline) + ") for " + wait_.what + ", which did not come",
         true);
}

std::string Scenario::sweep_end_texts() const {
    return quoted(texts::MENU_PROMPT) + " or " + quoted(texts::ABORTED);
}

void Scenario::await_point(Cycles now) {
    await("point " + std::to_string(sweep_points_ + 1) + " of the " + sweep_owner_ + " (" +
              quoted(texts::POINT_STATUS) + ") or the sweep's end (" + sweep_end_texts() + ")",
          now, POINT_WAIT);
}

void Scenario::on_text(const DrawnText& t) {
    // The rows take the text before it is interpreted, so that a failure raised further down
    // quotes the screen with this text already on it.
    rows_.draw(t);
    const std::string& text = t.text;
    if (text.find_first_not_of(' ') == std::string::npos) return;  // a blanking row
    if (text == texts::MENU_PROMPT) return menu_drawn(t);
    if (text == texts::MEASURING) return sweep_started(t);
    // The arrows count only on the row of the menu's prompt, so they must be drawn after it:
    // menu_drawn sets that row and clears both flags for each new drawing.
    if (in_menu_ && t.y == menu_y_ && (text == texts::MENU_MORE_LEFT || text == texts::MENU_MORE_RIGHT)) {
        (text == texts::MENU_MORE_LEFT ? more_left_ : more_right_) = true;
        return;
    }
    if (text == texts::SETUP_TITLE) return screen_opened(Screen::Page, EntryEffect::Page, "the settings page", t.time);
    if (text == texts::CHECK_TITLE) return screen_opened(Screen::Check, EntryEffect::Check, "the check page", t.time);
    if (match_format(texts::CURSOR_STATUS, text)) {
        if (screen_ != Screen::Cursor) screen_opened(Screen::Cursor, EntryEffect::Cursor, "the cursor", t.time);
        cursor_reads_ = trim_right(text);
        // A status drawn before the planned press begins still shows the old point. Taking it as
        // the answer would count a step that the firmware has not yet seen, so the next step waits
        // for a status drawn at or after press_start_.
        if (t.time >= press_start_) cursor_ready_ = true;
        return;
    }
    // While the settings page is up, its other rows belong to page_text, so this comes before the
    // tests for points, saves and menu entries. The prompt, "Measuring..." and the screen titles
    // are tested earlier, which is how leaving the page is noticed.
    if (screen_ == Screen::Page && t.y != 0) return page_text(t);
    if (is_point_status(text)) {
        if (sweep_running_) return point_measured(t.time);
        // A person at the keyboard may start what the scenario does not follow; a script may not.
        if (!watch_only_)
            fail("a sweep's point (" + quoted(trim_right(text)) + ") showed, but no sweep was seen to start (" +
                     quoted(texts::MEASURING) + ")",
                 true);
        return;
    }
    if (text == texts::ABORTED) {
        // Without a running sweep there is nothing to end. Otherwise end_sweep clears
        // sweep_running_, so the menu that follows does not end the same sweep a second time as a
        // complete one.
        if (!sweep_running_) return;
        end_sweep(true);
        await("the menu (" + quoted(texts::MENU_PROMPT) + ") after " + quoted(texts::ABORTED), t.time, MENU_WAIT);
        return;
    }
    if (const auto f = match_format(texts::WRITING, text)) return save_started((*f)[0], text, t.time);
    if (const auto f = match_format(texts::WRITTEN, text)) return save_ended(text, (*f)[0], t.time);
    // The empty name tells save_ended that the write failed; a successful save passes the name
    // taken from the message.
    if (text == texts::WRITE_ERROR) return save_ended(text, "", t.time);
    if (in_menu_ && t.y == menu_y_) return items_.push_back({trim_right(text), t.mode});
    const std::string shown = trim_right(text);
    // Kept for fail(), which lists these texts: each is stored once, and the oldest goes when
    // there are more than six.
    if ((t.y == status_y_ || t.y == menu_y_) && std::find(unexpected_.begin(), unexpected_.end(), shown) == unexpected_.end()) {
        unexpected_.push_back(shown);
        if (unexpected_.size() > UNEXPECTED_KEPT) unexpected_.pop_front();
    }
}

void Scenario::menu_drawn(const DrawnText& t) {
    // The menu coming back is what ends a sweep that was not aborted. end_sweep can fail over an
    // abort that did not act, hence the test of error_ right after it.
    if (sweep_running_) end_sweep(false);
    if (!error_.empty()) return;
    if (file_action_) {
        return fail(actions_[*file_action_].name + ": after " + quoted(format_text(texts::WRITING, file_name_)) +
                        " the menu came back without " + quoted(format_text(texts::WRITTEN, file_name_)) + " or " +
                        quoted(texts::WRITE_ERROR),
                    true);
    }
    // Each drawing of the prompt starts the menu afresh. The entries drawn next on the same row
    // refill items_, and the first held_keys call that finds any plans one press for this drawing.
    in_menu_ = true;
    menu_planned_ = false;
    menu_y_ = t.y;
    items_.clear();
    more_left_ = more_right_ = false;
    screen_ = Screen::Menu;
    if (nav_ == EntryEffect::Menu) nav_.reset();
    if (chosen_) {
        // An entry the scenario does not know, or one that goes back, is done once the menu is
        // back; a sweep, a save or a screen that did not start is chosen again from this menu.
        const Action& a = actions_[*chosen_];
        // Leaving cursor_ alone is what makes the retry work: for another effect, menu_waiting
        // finds the same action again and chooses it again, up to MAX_CHOICES. A sweep or save
        // that did start has already cleared chosen_ and moved cursor_ on.
        if (a.effect == EntryEffect::Unknown || a.effect == EntryEffect::Menu) {
            report(a.name + ": chosen, the menu is back");
            cursor_ = *chosen_ + 1;
        }
        chosen_.reset();
    }
    await("the menu (" + quoted(texts::MENU_PROMPT) + ") to read the keys", t.time, MENU_WAIT);
}

void Scenario::sweep_started(const DrawnText& t) {
    in_menu_ = false;
    screen_ = Screen::Other;
    nav_.reset();
    status_y_ = t.y;
    if (chosen_) {
        const Action& a = actions_[*chosen_];
        if (a.effect == EntryEffect::Save)
            return fail(a.name + ": " + quoted(a.entry) + " was chosen, but a sweep started (" +
                            quoted(texts::MEASURING) + ")",
                        true);
        sweep_owner_ = a.name;
        cursor_ = *chosen_ + 1;
        chosen_.reset();
    } else {
        // Only the first sweep starts unbidden; a later one was chosen at the keyboard.
        sweep_owner_ = sweeps_started_ == 0 ? "power-up sweep" : "sweep";
    }
    // Counted after the owner is named, because that naming tests for zero to recognise the
    // power-up sweep.
    ++sweeps_started_;
    sweep_running_ = true;
    sweep_points_ = 0;
    abort_held_ = false;
    // An abort queued before this sweep by queue_aborts now applies to it; with the flag cleared,
    // point_measured and end_sweep act on it.
    if (abort_) abort_on_next_ = false;
    // Otherwise an abort listed right after the action that started the sweep is taken up. With
    // "fast,abort:3", cursor_ has just moved to 1, so abort_ becomes 1 and cursor_ 2. An abort
    // that heads the list attaches to the power-up sweep in the same way, with cursor_ still 0.
    if (!abort_ && cursor_ < actions_.size() && actions_[cursor_].kind == Action::Kind::Abort) {
        abort_ = cursor_++;
        abort_on_next_ = false;
    }
    await_point(t.time);
}

// Counts the points as their status lines appear and gives the next one a full POINT_WAIT. With
// abort:3, the third status makes the count 3 and sets abort_held_; held_keys then keeps the key
// down until end_sweep lets go.
void Scenario::point_measured(Cycles now) {
    ++sweep_points_;
    if (abort_ && !abort_on_next_ && sweep_points_ >= actions_[*abort_].point) abort_held_ = true;
    await_point(now);
}

void Scenario::end_sweep(bool aborted) {
    sweep_running_ = false;
    report(sweep_owner_ + (aborted ? ": sweep aborted after " : ": sweep of ") + points(sweep_points_));
    // An abort still waiting for a later sweep is left armed. One meant for this sweep has three
    // outcomes: held and "Aborted!" seen is success; never held is a failure, such as abort:5 on a
    // sweep of 3 points; held while the sweep ran to its end is a failure too.
    if (abort_ && !abort_on_next_) {
        const Action& a = actions_[*abort_];
        abort_.reset();
        if (aborted && abort_held_) {
            report(a.name + ": " + texts::ABORTED + " after " + points(sweep_points_));
        } else if (!abort_held_) {
            return fail(a.name + ": the sweep had only " + points(sweep_points_) + ", so no key was held from point " +
                            std::to_string(a.point),
                        false);
        } else {
            return fail(a.name + ": the abort key was held from point " + std::to_string(a.point) +
                            ", but the sweep ended without " + quoted(texts::ABORTED),
                        true);
        }
    }
    abort_held_ = false;
}

void Scenario::save_started(const std::string& name, const std::string& text, Cycles now) {
    in_menu_ = false;
    screen_ = Screen::Other;
    file_name_ = name;
    if (chosen_) {
        const Action& a = actions_[*chosen_];
        if (a.effect == EntryEffect::Sweep)
            return fail(a.name + ": " + quoted(a.entry) + " was chosen, but a save started (" + quoted(text) + ")", true);
        // From here the action is past: cursor_ moves on now, and file_action_ remembers which
        // action the outcome belongs to. If the menu comes back while file_action_ is still set,
        // menu_drawn fails the run. A save that no action chose leaves it empty, and its outcome
        // is not reported.
        file_action_ = *chosen_;
        cursor_ = *chosen_ + 1;
        chosen_.reset();
    }
    await(quoted(format_text(texts::WRITTEN, name)) + " or " + quoted(texts::WRITE_ERROR) + " after " + quoted(text),
          now, SAVE_WAIT);
}

void Scenario::save_ended(const std::string& text, const std::string& written, Cycles now) {
    // A write error is reported as the action's outcome and does not stop the run or repeat the
    // save, since save_started has already moved on to the next action.
    if (file_action_) {
        const std::string& name = actions_[*file_action_].name;
        if (written.empty())
            report(name + ": " + trim_right(texts::WRITE_ERROR) + " (" + file_name_ + ")");
        else
            report(name + ": " + written + " written");
        file_action_.reset();
    }
    await("the menu (" + quoted(texts::MENU_PROMPT) + ") after " + quoted(text), now, MENU_WAIT);
}

// True when nothing is left to do: the run is finished (or fails with an abort that never acted).
bool Scenario::menu_done() {
    // The action after the abort has completed without a sweep. In "menu:X,abort:2,menu:Y" the
    // abort waits for action 2; if menu:Y merely returns to the menu, cursor_ becomes 3, which is
    // past the target. A sweep would have cleared abort_on_next_ in sweep_started.
    if (abort_ && abort_on_next_ && cursor_ > abort_target_) {
        const std::string after = abort_target_ < actions_.size() ? actions_[abort_target_].name : "the last action";
        fail(actions_[*abort_].name + ": " + after + " started no sweep to abort", false);
        return true;
    }
    if (cursor_ < actions_.size()) return false;
    // An abort that closes the list and is still armed has no later action that could start its
    // sweep. True is returned here as well, so that the caller plans no press.
    if (abort_) {
        fail(actions_[*abort_].name + ": no sweep followed to abort", false);
    } else if (!file_action_ && !sweep_running_) {
        finished_ = true;
        wait_.active = false;
    }
    return true;
}

bool Scenario::queue_aborts() {
    while (cursor_ < actions_.size() && actions_[cursor_].kind == Action::Kind::Abort) {
        // No sweep runs: the abort waits for the sweep that the next action starts. One meant for
        // the power-up sweep that has nothing after it to wait for: that sweep never showed.
        if (cursor_ == 0 && sweeps_started_ == 0 && !(actions_.size() > 1 && may_start_sweep(actions_[1]))) {
            // For example, "abort:3,save-csv" stops here, as a save starts no sweep, while
            // "abort:3,fast" goes on and the abort waits for the sweep of fast.
            fail(actions_[0].name + ": the menu came, but no sweep (" + quoted(texts::MEASURING) + ") after power-up",
                 true);
            return false;
        }
        // The index is taken before the increment and the target after it, so the target is the
        // action that follows the abort.
        abort_ = cursor_++;
        abort_on_next_ = true;
        abort_target_ = cursor_;
    }
    return true;
}

// The key is down from 0.15 s to 0.25 s after `now`, and held_keys derives its state from these
// times. There is one planned press at a time; a new plan replaces the old one.
void Scenario::plan_press(uint16_t bits, Cycles now) {
    press_start_ = now + REACTION;
    press_end_ = press_start_ + HOLD;
    press_bits_ = bits;
}

// Finishes an action whose result can be read off the current screen. The screen stays up, so the
// caller plans again at once for the action that cursor_ now names.
void Scenario::action_done(const std::string& line) {
    report(line);
    ++cursor_;
}

void Scenario::menu_waiting(Cycles now) {
    // Set before anything can return, so that one drawing of the menu is acted on once, however
    // often the firmware reads the keys.
    menu_planned_ = true;
    if (!queue_aborts() || menu_done()) return;
    const Action& a = actions_[cursor_];
    // A setting, the cursor, or an entry of the settings page that the menu lacks is reached
    // through the entry that opens its screen.
    std::string wanted = a.entry;
    std::optional<EntryEffect> through;
    // Entries seen in earlier drawings count too, because a step past an arrow can take an entry
    // off the screen although the menu still has it.
    const auto in_menu = [&](const std::string& text) {
        return std::any_of(items_.begin(), items_.end(), [&](const MenuItem& m) { return m.text == text; }) ||
               std::find(offered_.begin(), offered_.end(), text) != offered_.end();
    };
    if (a.kind == Action::Kind::Set || (a.kind == Action::Kind::Choose && is_page_line(a.entry) && !in_menu(a.entry))) {
        wanted = texts::MENU_SETUP;
        through = EntryEffect::Page;
    } else if (a.kind == Action::Kind::Cursor) {
        wanted = texts::MENU_CURSOR;
        through = EntryEffect::Cursor;
    }
    // The counts belong to an action, not to a drawing: they survive each redraw, so an action
    // that gets nowhere runs into the limits below.
    if (presses_for_ != cursor_) {
        presses_for_ = cursor_;
        presses_ = 0;
        choices_ = 0;
        offered_.clear();
    }
    // Gathers every entry the action has been shown, for the error text and for the limit on
    // presses. Five entries allow 2 * (5 + 2) + 4 = 18 presses; a nineteenth fails the run.
    for (const MenuItem& item : items_)
        if (std::find(offered_.begin(), offered_.end(), item.text) == offered_.end()) offered_.push_back(item.text);
    // An index equal to the number of entries means "not on screen". If no entry is drawn
    // highlighted, the first one is taken to be.
    size_t want = items_.size(), highlighted = 0;
    bool found_highlight = false;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].text == wanted && want == items_.size()) want = i;
        if (items_[i].mode != 0 && !found_highlight) {
            highlighted = i;
            found_highlight = true;
        }
    }
    // Each step moves one entry closer; a step may be lost to a glitch and taken again. An entry
    // beyond an arrow is sought that way.
    if (++presses_ > 2 * (offered_.size() + 2) + 4)
        return fail(a.name + ": " + std::to_string(presses_ - 1) + " presses in the menu did not reach " + quoted(wanted),
                    true);
    if (want == items_.size()) {
        // With no arrow the whole menu is on screen, so the entry does not exist and further steps
        // would be pointless.
        if (!more_left_ && !more_right_) {
            std::string offered;
            for (const std::string& item : offered_) offered += (offered.empty() ? "" : ", ") + quoted(item);
            return fail(a.name + ": the menu has no entry " + quoted(wanted) + "; it offered " + offered, false);
        }
        plan_press(more_right_ ? KEY_RIGHT : KEY_LEFT, now);
        await("the menu (" + quoted(texts::MENU_PROMPT) + ") drawn again after a step towards " + quoted(wanted) +
                  ", beyond the arrow",
              press_end_, ENTRY_WAIT);
        return;
    }
    // The direction comes from comparing positions in the row; unlike on the settings page, no way
    // round the end is considered.
    if (highlighted != want) {
        plan_press(highlighted < want ? KEY_RIGHT : KEY_LEFT, now);
        await("the menu (" + quoted(texts::MENU_PROMPT) + ") drawn again after a step " +
                  (highlighted < want ? "right" : "left") + " towards " + quoted(wanted),
              press_end_, ENTRY_WAIT);
        return;
    }
    // The way into a screen is counted here as well. The fourth attempt at the same action fails
    // the run.
    if (++choices_ > MAX_CHOICES)
        return fail(a.name + ": " + quoted(wanted) + " was chosen " + std::to_string(MAX_CHOICES) +
                        " times and the menu came back each time without it taking effect",
                    true);
    plan_press(KEY_CHOOSE, now);
    // This press merely opens the screen on which the action will be carried out. cursor_ and
    // chosen_ stay as they are, so the action is still due when that screen starts reading the
    // keys.
    if (through) {
        nav_ = through;
        await("the screen of " + quoted(wanted) + " after choosing it", press_end_, ENTRY_WAIT);
        return;
    }
    chosen_ = cursor_;
    std::string effect;
    switch (a.effect) {
        case EntryEffect::Sweep: effect = quoted(texts::MEASURING); break;
        case EntryEffect::Save: effect = quoted(texts::WRITING); break;
        case EntryEffect::Page: effect = "the settings page (" + quoted(texts::SETUP_TITLE) + ")"; break;
        case EntryEffect::Cursor: effect = "the cursor (" + quoted(texts::CURSOR_STATUS) + ")"; break;
        case EntryEffect::Check: effect = "the check page (" + quoted(texts::CHECK_TITLE) + ")"; break;
        case EntryEffect::Menu:
        case EntryEffect::Unknown:
            effect = "the menu (" + quoted(texts::MENU_PROMPT) + "), a sweep or a save";
            break;
    }
    await(effect + " after choosing " + quoted(a.entry), press_end_, ENTRY_WAIT);
}

void Scenario::screen_opened(Screen screen, EntryEffect effect, const std::string& what, Cycles now) {
    in_menu_ = false;
    screen_ = screen;
    lines_.clear();
    page_planned_ = false;
    check_planned_ = false;
    cursor_ready_ = true;
    // Arriving somewhere on the way ends the journey but completes nothing. An action that asked
    // for this very screen, held in chosen_, is completed just below.
    if (nav_ == effect) nav_.reset();
    if (chosen_ && actions_[*chosen_].effect == effect) {
        report(actions_[*chosen_].name + ": " + what + " shows");
        cursor_ = *chosen_ + 1;
        chosen_.reset();
    }
    await(what + " to read the keys", now, MENU_WAIT);
}

// A line's name starts it (the first line starts a new drawing of the page), its value follows
// on the same row.
void Scenario::page_text(const DrawnText& t) {
    const std::string shown = trim_right(t.text);
    if (is_page_line(shown)) {
        // The page is redrawn after each press, and its first line is the sign of that. Clearing
        // page_planned_ here lets held_keys plan the next press from the new highlight and values.
        if (shown == PAGE_LINES[0]) {
            lines_.clear();
            page_planned_ = false;
        }
        lines_.push_back({shown, "", t.y, t.mode != 0});
        return;
    }
    // The value is matched to its name by row, so the name has to be drawn first. Once a line has
    // a value, later text on that row does not replace it.
    for (PageLine& line : lines_)
        if (line.y == t.y && line.value.empty()) {
            line.value = shown;
            return;
        }
}

void Scenario::page_waiting(Cycles now) {
    page_planned_ = true;
    if (!queue_aborts() || menu_done()) return;
    const Action& a = actions_[cursor_];
    std::string wanted = texts::PAGE_BACK;  // the way to the menu, for what is not on this page
    // Whatever the page does not hold, such as a cursor action or a sweep from the menu, is
    // reached by choosing "Back" first.
    if (a.kind == Action::Kind::Set || (a.kind == Action::Kind::Choose && is_page_line(a.entry))) wanted = a.entry;
    size_t want = lines_.size(), highlighted = lines_.size();
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].name == wanted) want = i;
        if (lines_[i].highlighted && highlighted == lines_.size()) highlighted = i;
    }
    // Without a highlighted line neither the direction nor the number of steps is known, so this
    // fails just as an absent line does.
    if (want == lines_.size() || highlighted == lines_.size()) {
        std::string offered;
        for (const PageLine& line : lines_) offered += (offered.empty() ? "" : ", ") + quoted(line.name);
        return fail(a.name + ": the settings page has no " + (a.kind == Action::Kind::Set ? "setting " : "entry ") +
                        quoted(wanted) + (highlighted == lines_.size() ? " highlighted" : "") + "; it offered " +
                        offered,
                    false);
    }
    // An action that came here through the menu keeps the presses it made there, because
    // presses_for_ already names it.
    if (presses_for_ != cursor_) {
        presses_for_ = cursor_;
        presses_ = 0;
        choices_ = 0;
    }
    // With the page's 11 lines the limit is 4 * 11 + 16 = 60 presses.
    if (++presses_ > 4 * lines_.size() + 16)
        return fail(a.name + ": " + std::to_string(presses_ - 1) + " presses on the settings page did not get there",
                    true);
    if (highlighted != want) {
        // The highlight goes round: the shorter way.
        const size_t n = lines_.size();
        const bool right = (want + n - highlighted) % n <= (highlighted + n - want) % n;
        plan_press(right ? KEY_RIGHT : KEY_LEFT, now);
        await("the settings page drawn again after a step towards " + quoted(wanted), press_end_, ENTRY_WAIT);
        return;
    }
    if (a.kind == Action::Kind::Set) {
        const std::string& value = lines_[want].value;
        if (value == a.value) {
            action_done(a.name + ": " + a.entry + " shows " + value);
            // The page is not redrawn when the value already fits, so the next action has to be
            // planned from this same drawing.
            return page_waiting(now);
        }
        // Keyed by the action rather than the setting, so that a second Set of the same setting
        // starts with an empty list.
        if (set_for_ != cursor_) {
            set_for_ = cursor_;
            values_seen_.clear();
        }
        // A value that returns means the setting has gone through its choices. If it shows A, B, C
        // and then A again while D is wanted, the run fails and lists the three.
        if (std::find(values_seen_.begin(), values_seen_.end(), value) != values_seen_.end()) {
            std::string offered;
            for (const std::string& v : values_seen_) offered += (offered.empty() ? "" : ", ") + quoted(v);
            return fail(a.name + ": the setting " + quoted(a.entry) + " offered " + offered + ", never " +
                            quoted(a.value),
                        false);
        }
        values_seen_.push_back(value);
        plan_press(KEY_CHOOSE, now);
        await("the settings page drawn again after a change of " + quoted(a.entry), press_end_, ENTRY_WAIT);
        return;
    }
    plan_press(KEY_CHOOSE, now);
    // "Back" pressed on behalf of another action is a step on the way, so it is noted in nav_. The
    // action stays due and is taken up again from the menu.
    if (wanted == texts::PAGE_BACK && a.entry != texts::PAGE_BACK) {
        nav_ = EntryEffect::Menu;
        await("the menu (" + quoted(texts::MENU_PROMPT) + ") after " + quoted(texts::PAGE_BACK), press_end_, ENTRY_WAIT);
        return;
    }
    chosen_ = cursor_;
    await("what " + quoted(a.entry) + " starts", press_end_, ENTRY_WAIT);
}

void Scenario::cursor_waiting(Cycles now) {
    // Stays false until on_text sees the status drawn after the new press has begun, so each step
    // waits for the result of the one before.
    cursor_ready_ = false;
    if (!queue_aborts() || menu_done()) return;
    const Action& a = actions_[cursor_];
    if (a.kind == Action::Kind::Cursor) {
        if (cursor_for_ != cursor_) {
            cursor_for_ = cursor_;
            cursor_moved_ = 0;
        }
        // The size of `point` is the number of presses and its sign the direction: cursor:-3
        // presses left three times, and the call after the third new status reports the point
        // reached.
        if (cursor_moved_ == std::abs(a.point)) {
            action_done(a.name + ": " + cursor_reads_);
            cursor_ready_ = true;
            return cursor_waiting(now);
        }
        ++cursor_moved_;
        plan_press(a.point > 0 ? KEY_RIGHT : KEY_LEFT, now);
        await("the cursor's point after a step (" + quoted(texts::CURSOR_STATUS) + ")", press_end_, ENTRY_WAIT);
        return;
    }
    // Any other action needs the cursor closed first. nav_ records the way back, and cursor_ still
    // names the action for the menu to take up.
    plan_press(KEY_CHOOSE, now);
    nav_ = EntryEffect::Menu;
    await("the menu (" + quoted(texts::MENU_PROMPT) + ") after leaving the cursor", press_end_, ENTRY_WAIT);
}

// Nothing is carried out on the check page. If an action remains, the press leads back to the
// settings page, and page_waiting decides from there.
void Scenario::check_waiting(Cycles now) {
    check_planned_ = true;
    if (!queue_aborts() || menu_done()) return;
    plan_press(KEY_CHOOSE, now);
    nav_ = EntryEffect::Page;
    await("the settings page after leaving the check page", press_end_, ENTRY_WAIT);
}

// Has to agree with held_keys: every moment at which that function would plan something or change
// its answer must be covered here, or a caller relying on this time would miss it. Returning `now`
// means the keys may change at once.
Cycles Scenario::next_key_change(Cycles now) const {
    if (finished_ || !error_.empty() || watch_only_) return now;
    // What held_keys acts on at a read: a menu to plan at once, the other screens once the press
    // on screen has ended.
    if (in_menu_ && !menu_planned_ && !items_.empty()) return now;
    const bool acts_after_press = (screen_ == Screen::Page && !page_planned_ && !lines_.empty()) ||
                                  (screen_ == Screen::Cursor && cursor_ready_) ||
                                  (screen_ == Screen::Check && !check_planned_);
    if (acts_after_press && now >= press_end_) return now;
    Cycles next = std::numeric_limits<Cycles>::max();
    if (now < press_start_) next = std::min(next, press_start_);
    // The end of a press is also when the page, cursor and check screens may first be acted on, so
    // this time covers their planning too.
    if (now < press_end_) next = std::min(next, press_end_);
    // check() stops the run once a call comes after the deadline.
    if (wait_.active) next = wait_.deadline >= now ? std::min(next, wait_.deadline + 1) : now;
    return next;
}

uint16_t Scenario::held_keys(Cycles now) {
    // Planning happens inside the key read, which shows that the firmware has drawn its screen and
    // is listening. A menu is planned at once; the other screens wait for the end of the last
    // press, so that a new plan does not cut it short.
    if (error_.empty() && in_menu_ && !menu_planned_ && !items_.empty()) {
        menu_waiting(now);
    } else if (error_.empty() && !finished_ && !watch_only_) {
        if (screen_ == Screen::Page && !page_planned_ && !lines_.empty() && now >= press_end_) page_waiting(now);
        else if (screen_ == Screen::Cursor && cursor_ready_ && now >= press_end_) cursor_waiting(now);
        else if (screen_ == Screen::Check && !check_planned_ && now >= press_end_) check_waiting(now);
    }
    uint16_t held = 0;
    // The start is included and the end is not. A press planned by this very call begins later, so
    // it adds nothing to this result.
    if (now >= press_start_ && now < press_end_) held |= press_bits_;
    // The abort key does not follow the press window: it stays down at every read until the sweep
    // ends.
    if (abort_held_) held |= KEY_ABORT_BIT;
    if (keyboard_ && (watch_only_ || finished_)) held |= keyboard_(now);
    return held;
}

}  // namespace ds203
