// The scenario of a run (ds203-sim --actions): a scripted user outside the device model that reads
// the firmware's texts (screen_texts.h) as they are drawn and presses keys as a person would. Each
// thing it waits for has a deadline in virtual time; a text that does not come in time, a menu
// without the entry it needs, or an abort that finds no point to act on stops the run with a
// message naming what it waited for and what the screen showed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions.h"
#include "device.h"
#include "screen_rows.h"

namespace ds203 {

struct ScenarioOptions {
    std::string actions = "save-csv,save-bmp";  // --actions, parsed by parse_actions
    std::FILE* report = nullptr;                // gets each sweep's and each action's outcome
    // A person at the keyboard (--window): the key bits held at a time. They join the scenario's
    // presses once it has no action left. With no actions the person is the user from power-up:
    // the scenario then only reports what happens, waits for nothing and never finishes the run.
    std::function<uint16_t(Cycles)> keyboard;
};

class Scenario final : public PanelUser {
public:
    // Timing of a press: the user reacts this long after the menu starts reading the keys, and
    // holds the key this long.
    static constexpr Cycles REACTION = CORE_HZ * 15 / 100;
    static constexpr Cycles HOLD = CORE_HZ / 10;

    // How long each wait may take, in virtual time from its start; several times the longest
    // measured on the analyser image (ds203-sim --trace on the default circuit, open, gain:40,
    // gain:-60, notch:1000:10, delay:1, lowpass:10 and through, Slow sweeps at --noise 3):
    // - the first sweep or menu after power-up (measured 1.1 s);
    static constexpr Cycles POWER_UP_WAIT = 10 * CORE_HZ;
    // - a sweep's next point or its end, from its start or its last point (5.4 s: the 10 Hz point
    //   of gain:40, which tries every input range); a whole Slow sweep took 80 to 223 s;
    static constexpr Cycles POINT_WAIT = 30 * CORE_HZ;
    // - what a chosen entry starts ("Measuring...", "Writing NAME..." after a search of up to
    //   1000 names at 2 ms each), or the menu drawn again after a step (0.2 s);
    static constexpr Cycles ENTRY_WAIT = 10 * CORE_HZ;
    // - a save's outcome (a bitmap 1.2 s, a CSV 0.05 s);
    static constexpr Cycles SAVE_WAIT = 10 * CORE_HZ;
    // - the menu after a message (1 s, 2 s after "Aborted!"), and its first key read (0.1 s).
    static constexpr Cycles MENU_WAIT = 10 * CORE_HZ;
    // A chosen entry whose effect does not come is chosen again from the menu drawn next (a key
    // glitch may have moved the highlight instead), this many times at most.
    static constexpr int MAX_CHOICES = 3;

    // Null, with `error`, on a bad action list.
    static std::unique_ptr<Scenario> make(const ScenarioOptions& options, std::string& error);
    Scenario(std::vector<Action> actions, std::FILE* report, std::function<uint16_t(Cycles)> keyboard);

    void on_text(const DrawnText& text) override;
    uint16_t held_keys(Cycles now) override;
    // The next planned press's start or end, or the deadline of the wait passing, whichever comes
    // first; `now` while a person may be at the keys, or a read would act on what it sees.
    Cycles next_key_change(Cycles now) const override;
    // Stops the run (error()) when `now` is past the deadline of what the scenario waits for.
    // Called at every access of the firmware: a wait within its deadline returns inline.
    void check(Cycles now) {
        if (wait_.active && now > wait_.deadline) missed();
    }

    // Every action is done and the menu reads the keys again.
    bool finished() const { return finished_; }
    // Non-empty once the scenario cannot go on: the run must stop with this message.
    const std::string& error() const { return error_; }
    // The lines reported so far, e.g. "save-csv: FREQ000.CSV written".
    const std::vector<std::string>& reports() const { return reports_; }

private:
    struct MenuItem {
        std::string text;
        uint8_t mode;
    };
    // What the scenario waits for, and until when.
    struct Wait {
        bool active = false;
        std::string what;
        Cycles since = 0, deadline = 0;
    };

    // analyzer-plus's screens: which one reads the keys, so that a press goes to the right place.
    enum class Screen { Other, Menu, Page, Cursor, Check };
    struct PageLine {
        std::string name, value;
        uint16_t y;
        bool highlighted;
    };

    void missed();  // check() past the deadline: the run stops
    void menu_drawn(const DrawnText& t);
    void screen_opened(Screen screen, EntryEffect effect, const std::string& what, Cycles now);
    void page_text(const DrawnText& t);
    void page_waiting(Cycles now);
    void cursor_waiting(Cycles now);
    void check_waiting(Cycles now);
    // Queues the abort actions at the cursor for the next sweep; false when the run cannot go on.
    bool queue_aborts();
    void plan_press(uint16_t bits, Cycles now);
    void action_done(const std::string& line);
    void sweep_started(const DrawnText& t);
    void point_measured(Cycles now);
    void end_sweep(bool aborted);
    void save_started(const std::string& name, const std::string& text, Cycles now);
    // `written`: the name in the "written!" message; empty for the error message.
    void save_ended(const std::string& text, const std::string& written, Cycles now);
    void menu_waiting(Cycles now);
    bool menu_done();
    void await(std::string what, Cycles now, Cycles within);
    void await_point(Cycles now);
    void fail(const std::string& message, bool show_screen);
    void report(const std::string& line);
    std::string sweep_end_texts() const;

    std::vector<Action> actions_;
    std::FILE* out_;
    std::function<uint16_t(Cycles)> keyboard_;
    bool watch_only_;  // the keyboard is the user from power-up
    std::vector<std::string> reports_;
    std::string error_;
    bool finished_ = false;
    Wait wait_;
    ScreenRows rows_;
    uint16_t status_y_ = 0;  // the rows of the last sweep's status line and of the last menu
    // The last texts on those rows that the scenario could not place, each once: a text of the
    // firmware that differs from the expected one shows here (the analyser's are all known).
    static constexpr size_t UNEXPECTED_KEPT = 6;
    std::deque<std::string> unexpected_;

    size_t cursor_ = 0;           // the action the scenario is working on
    bool in_menu_ = false;        // a menu has been drawn and not yet left
    bool menu_planned_ = false;   // a press is planned for the menu on screen
    std::vector<MenuItem> items_;
    uint16_t menu_y_ = 0;
    size_t presses_for_ = SIZE_MAX;  // the action that the counts below are for
    size_t presses_ = 0;
    int choices_ = 0;

    Cycles press_start_ = 0;
    Cycles press_end_ = 0;
    uint16_t press_bits_ = 0;
    std::optional<size_t> chosen_;  // the action whose entry was chosen, awaiting its effect

    Screen screen_ = Screen::Other;
    bool more_left_ = false, more_right_ = false;  // the menu's arrows
    std::vector<std::string> offered_;              // the entries the menu showed for this action
    std::vector<PageLine> lines_;                   // the settings page as drawn last
    bool page_planned_ = false;
    size_t set_for_ = SIZE_MAX;  // the Set action whose values below were seen
    std::vector<std::string> values_seen_;
    bool cursor_ready_ = false;  // the cursor showed a point since the last press began
    size_t cursor_for_ = SIZE_MAX;
    int cursor_moved_ = 0;
    std::string cursor_reads_;
    bool check_planned_ = false;
    std::optional<EntryEffect> nav_;  // a press on the way to an action's screen, awaiting it

    bool sweep_running_ = false;
    int sweep_points_ = 0;
    int sweeps_started_ = 0;
    std::string sweep_owner_;      // "power-up sweep", "sweep" or the action that started it
    std::optional<size_t> abort_;  // an armed abort action
    bool abort_on_next_ = false;   // armed for the sweep that action abort_target_ starts
    size_t abort_target_ = 0;
    bool abort_held_ = false;
    std::optional<size_t> file_action_;
    std::string file_name_;
};

}  // namespace ds203
