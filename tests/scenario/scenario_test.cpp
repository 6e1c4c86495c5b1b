// The scenario against a stand-in for the firmware's menu, sweep and save, drawn with the
// firmware's own texts (screen_texts.h) through the device model: which entries it chooses, how it
// holds and releases keys, aborts, when the run is finished, and how it stops a run that does not
// show what it waits for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BIOS.h"
#include "harness.h"
#include "scenario_device.h"
#include "screen_texts.h"

using namespace ds203;

namespace {

constexpr Cycles MS = CORE_HZ / 1000;
const std::vector<std::string> ENTRIES = {texts::MENU_FAST, texts::MENU_SLOW, texts::MENU_DRAW_OVER,
                                          texts::MENU_SAVE_BMP, texts::MENU_SAVE_CSV};

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char s[128];
    std::snprintf(s, sizeof s, fmt, args...);
    return s;
}

// Draws texts and reads keys through the device as the firmware does, with its timings. The
// fields before the constructor's run change how it behaves.
class FirmwareStandIn {
public:
    explicit FirmwareStandIn(const std::string& actions, int points_per_sweep = 44,
                             std::vector<std::string> entries = ENTRIES)
        : points_(points_per_sweep), entries_(std::move(entries)) {
        DeviceOptions device;
        device.dut = "through";
        device.disk_dir = testing::TempDir() + "/scenario-disk";
        ScenarioOptions scenario;
        scenario.actions = actions;
        scenario.report = report_.file();
        std::string why;
        dev_ = ScenarioDevice::make(device, scenario, why);
        EXPECT_TRUE(dev_) << why;
    }

    // Texts that this firmware draws differently (a format's text is its format).
    std::map<std::string, std::string> changed;
    Cycles point_time = 20 * MS;   // the firmware's work for one point
    Cycles save_time = 300 * MS;   // and for a save, before its outcome
    bool silent_after_choice = false;  // after a choice the firmware works on without a text
    bool choose_redraws = false;       // the choose key only redraws the menu

    const char* shown(const char* text) const {
        const auto it = changed.find(text);
        return it == changed.end() ? text : it->second.c_str();
    }
    void text(uint16_t x, uint16_t y, uint8_t mode, const std::string& s) {
        promised_ = 0;  // a text is news to the scenario
        ram_.put_text(0x20006000, s);
        simtest::Args a{x, y, 0xFFFF, mode, 0x20006000};
        note(dev_->bios_call(SLOT_DISPLAY_STR, a, ram_, t));
    }
    void status(const std::string& s) { text(0, 0, 0, s); }
    uint16_t keys() {
        simtest::Args a{GET_KEYS};
        const Cycles at = t;
        const auto r = dev_->bios_call(SLOT_GET, a, ram_, t);
        keep_promise(at, r);
        note(r);
        if (r.r0 != KEYS_IDLE) {
            if (!held_) first_held_.push_back(t);
            held_ = true;
        } else if (held_) {
            held_ = false;
            released_.push_back(t);
        }
        return uint16_t(r.r0);
    }
    // Work without texts for `duration`: a poll of the capture every millisecond.
    void work(Cycles duration) {
        const Cycles end = t + duration;
        for (Cycles at = t; at < end && error.empty(); at += MS) {
            promised_ = 0;  // another call comes between the key reads
            t = std::max(t, at);
            simtest::Args a{GET_CAPTURE_READY};
            note(dev_->bios_call(SLOT_GET, a, ram_, t));
        }
        t = std::max(t, end);
    }

    // The menu: draw, wait 100 ms, wait for a menu key (a minute at most), wait for release,
    // wait 100 ms, act.
    int menu() {
        int current = 0;
        for (int pass = 0; pass < 50 && error.empty(); ++pass) {
            status(std::string(54, ' '));
            status(shown(texts::MENU_PROMPT));
            uint16_t x = 56;
            for (size_t i = 0; i < entries_.size(); ++i) {
                text(x, 0, int(i) == current ? 1 : 0, entries_[i]);
                x = uint16_t(x + 8 * (entries_[i].size() + 2));
            }
            t += 100 * MS;
            uint16_t key = 0;
            for (Cycles limit = t + 60000 * MS; t < limit && error.empty() && !dev_->finished(t); t += MS / 10)
                if ((key = keys() ^ KEYS_IDLE) & 0x8048) break;
            if (!(key & 0x8048)) return -1;  // nobody pressed anything
            while (keys() != KEYS_IDLE && error.empty()) t += MS / 10;
            t += 100 * MS;
            if ((key & 0x0008) && current > 0) --current;
            else if ((key & 0x8000) && current < int(entries_.size()) - 1) ++current;
            else if ((key & 0x0040) && !choose_redraws) return current;
        }
        return -1;
    }

    // A sweep of points_ points, aborted by a held key; returns the points measured.
    int sweep() {
        status(std::string(54, ' '));
        sweep_starts.push_back(t);
        status(shown(texts::MEASURING));
        for (int p = 1; p <= points_ && error.empty(); ++p) {
            work(point_time);
            point_times.push_back(t);
            status(format(shown(texts::POINT_STATUS), 10 * p, 657, "", -3, 1, -45));
            if (keys() != KEYS_IDLE) {
                status(std::string(54, ' '));
                status(shown(texts::ABORTED));
                t += 2000 * MS;
                return p;
            }
        }
        return points_;
    }

    // Power-up, the first sweep and the main loop, until the run is finished or stopped.
    void run(bool saves_fail = false) {
        work(1000 * MS);
        sweeps.push_back(sweep());
        int bmp = 0, csv = 0;
        while (!dev_->finished(t) && error.empty() && choices.size() < 20) {
            const int choice = menu();
            if (choice < 0) break;
            choices.push_back(choice);
            if (silent_after_choice) work(60000 * MS);
            const std::string& entry = entries_[size_t(choice)];
            if (entry == texts::MENU_FAST || entry == texts::MENU_SLOW || entry == texts::MENU_DRAW_OVER) {
                sweeps.push_back(sweep());
            } else if (entry == texts::MENU_SAVE_BMP || entry == texts::MENU_SAVE_CSV) {
                const bool bitmap = entry == texts::MENU_SAVE_BMP;
                const std::string name = format(bitmap ? "FREQ%03d.BMP" : "FREQ%03d.CSV", bitmap ? bmp++ : csv++);
                status(std::string(54, ' '));
                status(format(shown(texts::WRITING), name.c_str()));
                work(save_time);
                status(saves_fail ? shown(texts::WRITE_ERROR) : format(shown(texts::WRITTEN), name.c_str()));
                t += 1000 * MS;
            }
        }
        if (!dev_->finished(t) && error.empty()) menu_after_ = menu();  // the menu shows once more
    }

    std::string report() { return report_.text(); }
    bool finished() const { return dev_->finished(t); }

    Cycles t = 0;
    std::vector<int> choices, sweeps;
    std::vector<Cycles> first_held_, released_, sweep_starts, point_times;
    std::string error;
    Cycles error_at = 0;  // the time of the call that returned the error
    int menu_after_ = 0;
    int promised_reads = 0;  // key reads made before a promised change

private:
    // The machine skips the passes of a loop that only reads the keys up to the device's next
    // change of them, as if each read returned what the last one did and changed nothing else:
    // every read before that change must do so.
    void keep_promise(Cycles at, const CallResult& r) {
        if (at < promised_) {
            EXPECT_EQ(r.r0, promised_keys_) << "a key read at " << at << ", before the change promised at " << promised_;
            EXPECT_EQ(r.error, "") << "a key read at " << at << ", before the change promised at " << promised_;
            EXPECT_EQ(dev_->finished(at), promised_finished_) << "at " << at << ", promised " << promised_;
            ++promised_reads;
        }
        promised_ = dev_->next_reading_change(SLOT_GET, GET_KEYS, at);
        promised_keys_ = r.r0;
        promised_finished_ = dev_->finished(at);
    }

    void note(const CallResult& r) {
        t += r.cost;
        if (!r.error.empty() && error.empty()) {
            error = r.error;
            error_at = t;
        }
    }

    int points_;
    std::vector<std::string> entries_;
    simtest::Report report_;
    std::unique_ptr<ScenarioDevice> dev_;
    simtest::Ram ram_;
    bool held_ = false;
    Cycles promised_ = 0;  // the device's next change of the key reads, after the last read
    uint32_t promised_keys_ = 0;
    bool promised_finished_ = false;
};

bool has(const std::string& report, const std::string& line) { return report.find(line + "\n") != std::string::npos; }

}  // namespace

TEST(Scenario, ChoosesEachEntryWithTheKeysAndFinishesAtTheMenu) {
    struct Case {
        const char* actions;
        std::vector<int> choices;
        std::vector<const char*> reports;
    };
    const Case cases[] = {
        {"save-csv,save-bmp", {4, 3}, {"power-up sweep: sweep of 44 points", "save-csv: FREQ000.CSV written", "save-bmp: FREQ000.BMP written"}},
        {"fast,slow,draw-over", {0, 1, 2}, {"fast: sweep of 44 points", "slow: sweep of 44 points", "draw-over: sweep of 44 points"}},
        {"menu:Save CSV,menu:Fast,menu:Draw over,menu:Save BMP",
         {4, 0, 2, 3},
         {"menu:Save CSV: FREQ000.CSV written", "menu:Fast: sweep of 44 points", "menu:Draw over: sweep of 44 points",
          "menu:Save BMP: FREQ000.BMP written"}},
        {"", {}, {"power-up sweep: sweep of 44 points"}},
    };
    for (const Case& c : cases) {
        FirmwareStandIn fw(c.actions);
        fw.run();
        EXPECT_EQ(fw.error, "") << c.actions;
        EXPECT_EQ(fw.choices, c.choices) << c.actions;
        EXPECT_TRUE(fw.finished()) << c.actions;
        for (const char* line : c.reports) EXPECT_TRUE(has(fw.report(), line)) << c.actions << ": " << line << "\n" << fw.report();
    }
}

// An entry the scenario does not know (of another image) is chosen by its text and done once the
// menu is back; whatever sweep it starts is followed like any other.
TEST(Scenario, AnEntryOfAnotherImageIsDoneWhenTheMenuIsBack) {
    std::vector<std::string> entries = ENTRIES;
    entries.insert(entries.begin() + 2, "Options");
    FirmwareStandIn fw("menu:Options,save-csv", 44, entries);
    fw.run();
    EXPECT_EQ(fw.error, "");
    EXPECT_EQ(fw.choices, (std::vector<int>{2, 5}));
    EXPECT_TRUE(fw.finished());
    EXPECT_TRUE(has(fw.report(), "menu:Options: chosen, the menu is back")) << fw.report();
}

// The key reads that poll skipping would pass over do come in a menu wait (each read of every test
// here is held to the promise; this shows the promise is not always "now").
TEST(Scenario, PromisesTheKeysUntilThePlannedPress) {
    FirmwareStandIn fw("save-csv");
    fw.run();
    EXPECT_EQ(fw.error, "");
    EXPECT_GT(fw.promised_reads, 1000);
}

TEST(Scenario, PressesAreHeldAbout100msWithPausesBetween) {
    FirmwareStandIn fw("save-csv");
    fw.run();
    ASSERT_EQ(fw.first_held_.size(), 5u);  // four steps right, then choose
    ASSERT_EQ(fw.released_.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const double held_ms = double(fw.released_[i] - fw.first_held_[i]) / double(MS);
        EXPECT_GT(held_ms, 80.0) << i;
        EXPECT_LT(held_ms, 150.0) << i;
        if (i > 0) {
            EXPECT_GT(double(fw.first_held_[i] - fw.released_[i - 1]) / double(MS), 100.0) << i;
        }
    }
}

TEST(Scenario, AbortHoldsTheKeyFromThePointUntilAbortedShows) {
    struct Case {
        const char* actions;
        std::vector<int> sweeps;  // points measured by each sweep
        std::vector<int> choices;
        std::vector<const char*> reports;
    };
    const Case cases[] = {
        {"abort:3", {3}, {}, {"power-up sweep: sweep aborted after 3 points", "abort:3: Aborted! after 3 points"}},
        {"abort:1,save-csv", {1}, {4}, {"abort:1: Aborted! after 1 point", "save-csv: FREQ000.CSV written"}},
        {"abort:44", {44}, {}, {"abort:44: Aborted! after 44 points"}},
        {"fast,abort:2,slow", {44, 2, 44}, {0, 1}, {"fast: sweep aborted after 2 points", "abort:2: Aborted! after 2 points"}},
        {"save-csv,abort:5,menu:Slow", {44, 5}, {4, 1}, {"menu:Slow: sweep aborted after 5 points", "abort:5: Aborted! after 5 points"}},
    };
    for (const Case& c : cases) {
        FirmwareStandIn fw(c.actions);
        fw.run();
        EXPECT_EQ(fw.error, "") << c.actions;
        EXPECT_EQ(fw.sweeps, c.sweeps) << c.actions;
        EXPECT_EQ(fw.choices, c.choices) << c.actions;
        EXPECT_TRUE(fw.finished()) << c.actions;
        for (const char* line : c.reports) EXPECT_TRUE(has(fw.report(), line)) << c.actions << ": " << line << "\n" << fw.report();
    }
}

TEST(Scenario, AFailedSaveIsReported) {
    FirmwareStandIn fw("save-bmp");
    fw.run(true);
    EXPECT_EQ(fw.error, "");
    EXPECT_TRUE(has(fw.report(), "save-bmp: Error writing file. (FREQ000.BMP)")) << fw.report();
    EXPECT_TRUE(fw.finished());
}

TEST(Scenario, NotFinishedBeforeTheMenuIsBack) {
    FirmwareStandIn fw("fast");
    fw.work(1000 * MS);
    fw.sweep();
    EXPECT_FALSE(fw.finished());
    EXPECT_EQ(fw.menu(), 0);
    EXPECT_FALSE(fw.finished());  // the chosen sweep has not run yet
    fw.sweep();
    EXPECT_FALSE(fw.finished());
    fw.status(texts::MENU_PROMPT);
    fw.text(56, 0, 1, texts::MENU_FAST);
    fw.keys();                    // the menu is back and reads the keys: nothing more to press
    EXPECT_TRUE(fw.finished());
    EXPECT_EQ(fw.error, "");
}

TEST(Scenario, ActionListErrors) {
    struct Case {
        const char* actions;
        const char* says;
    };
    const Case cases[] = {
        {"save-png", "unknown action \"save-png\""},
        {"fast,,slow", "unknown action \"\""},
        {"menu:", "menu:TEXT needs the text of a menu entry"},
        {"abort:0", "abort:N needs a point number N from 1 to 100000"},
        {"abort:x", "abort:N needs a point number"},
        {"abort:+3", "abort:N needs a point number"},
        {"abort: 3", "abort:N needs a point number"},
        {"abort:100001", "abort:N needs a point number"},
        {"save-csv,abort:3", "has no sweep to abort"},
        {"menu:Save CSV,abort:3", "has no sweep to abort"},
        {"fast,save-bmp,abort:2,save-csv", "has no sweep to abort"},
        {"menu:Setup,abort:3", "has no sweep to abort"},
        {"set:Level", "set:NAME=VALUE needs"},
        {"set:=10 %", "set:NAME=VALUE needs"},
        {"set:Level=", "set:NAME=VALUE needs"},
        {"cursor:0", "cursor:N needs"},
        {"cursor:1001", "cursor:N needs"},
        {"cursor:+2", "cursor:N needs"},
        {"cursor:-", "cursor:N needs"},
    };
    for (const Case& c : cases) {
        ScenarioOptions o;
        o.actions = c.actions;
        std::string error;
        EXPECT_FALSE(Scenario::make(o, error)) << c.actions;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.actions << ": " << error;
    }
    for (const char* good : {"menu:Options,abort:3", "abort:3,menu:Sweep", "abort:100000", "menu:Save CSV",
                             "set:Level=10 %,cursor:-3,menu:Back"}) {
        ScenarioOptions o;
        o.actions = good;
        std::string error;
        EXPECT_TRUE(Scenario::make(o, error)) << good << ": " << error;
    }
}

// What the scenario cannot carry out stops the run at once with a message that says why: an
// entry that the menu lacks, an abort past the sweep's end, a text of the firmware that differs
// from the one awaited.
TEST(Scenario, WhatItCannotCarryOutStopsTheRunWithAMessage) {
    struct Case {
        const char* name;
        const char* actions;
        std::map<std::string, std::string> changed;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"entry missing", "fast,menu:Setup", {},
         {"menu:Setup: the menu has no entry \"Setup\"; it offered \"Fast\", \"Slow\", \"Draw over\", \"Save BMP\", \"Save CSV\""}},
        {"abort past the end", "abort:45,save-csv", {}, {"abort:45: the sweep had only 44 points, so no key was held from point 45"}},
        {"abort on a later sweep past its end", "fast,abort:50", {}, {"abort:50: the sweep had only 44 points"}},
        {"other abort message", "abort:3", {{texts::ABORTED, "Stopped!"}},
         {"abort:3: the abort key was held from point 3, but the sweep ended without \"Aborted!\"",
          "did not expect were \"Stopped!\""}},
        {"other save message", "save-csv", {{texts::WRITTEN, "%s saved!      "}},
         {"save-csv: after \"Writing FREQ000.CSV...\" the menu came back without \"FREQ000.CSV written!    \" or "
          "\"Error writing file.  \"",
          "did not expect were \"FREQ000.CSV saved!\""}},
        {"other sweep text", "abort:3,save-csv", {{texts::MEASURING, "Sweeping... hold a key to stop"}},
         {"a sweep's point (\"10 Hz: Vrms 657 mV  dB -3.01  phase -45\") showed, but no sweep was seen to start "
          "(\"Measuring... hold key to abort...   \")",
          "row 0 reads \"10 Hz: Vrms 657 mV  dB -3.01  phase -45\"",
          "did not expect were \"Sweeping... hold a key to stop\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareStandIn fw(c.actions);
        fw.changed = c.changed;
        fw.run();
        EXPECT_FALSE(fw.finished());
        EXPECT_LT(fw.error_at, 60 * CORE_HZ) << "stopped at once, not after a wait";
        for (const std::string& s : c.says) EXPECT_NE(fw.error.find(s), std::string::npos) << s << "\nin: " << fw.error;
    }
}

// Each wait ends at its deadline when what it waits for does not come: the run stops at the first
// call of the firmware past it, with a message naming the awaited text and what the row reads.
TEST(Scenario, EachWaitEndsAtItsDeadline) {
    struct Case {
        const char* name;
        const char* actions;
        void (*set_up)(FirmwareStandIn&);
        Cycles (*since)(const FirmwareStandIn&);  // when the wait began
        Cycles wait;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"a point", "save-csv", [](FirmwareStandIn& f) { f.point_time = 40 * CORE_HZ; },
         [](const FirmwareStandIn& f) { return f.sweep_starts[0]; }, Scenario::POINT_WAIT,
         {"waited 30.000 s of virtual time (1.001 s to 31.001 s) for point 1 of the power-up sweep (\"%d Hz: Vrms %d mV  "
          "dB %s%d.%02d  phase %d    \") or the sweep's end (\"Menu:\" or \"Aborted!\")",
          "row 0 reads \"Measuring... hold key to abort...\""}},
        {"the menu's prompt", "save-csv", [](FirmwareStandIn& f) { f.changed[texts::MENU_PROMPT] = "Mode:"; },
         [](const FirmwareStandIn& f) { return f.point_times.back(); }, Scenario::POINT_WAIT,
         {"for point 45 of the power-up sweep", "row 0 reads \"Mode: [Fast] Slow Draw over Save BMP Save CSV\""}},
        {"a sweep's start", "fast", [](FirmwareStandIn& f) { f.silent_after_choice = true; },
         [](const FirmwareStandIn& f) { return f.released_.back(); }, Scenario::ENTRY_WAIT,
         {"for \"Measuring... hold key to abort...   \" after choosing \"Fast\"", "row 0 reads \"Menu: [Fast] Slow"}},
        {"a save's start", "save-bmp", [](FirmwareStandIn& f) { f.silent_after_choice = true; },
         [](const FirmwareStandIn& f) { return f.released_.back(); }, Scenario::ENTRY_WAIT,
         {"for \"Writing %s...\" after choosing \"Save BMP\""}},
        {"a save's outcome", "save-csv", [](FirmwareStandIn& f) { f.save_time = 20 * CORE_HZ; },
         [](const FirmwareStandIn& f) { return f.released_.back() + 100 * MS; }, Scenario::SAVE_WAIT,
         {"for \"FREQ000.CSV written!    \" or \"Error writing file.  \" after \"Writing FREQ000.CSV...\"",
          "row 0 reads \"Writing FREQ000.CSV...\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareStandIn fw(c.actions);
        c.set_up(fw);
        fw.run();
        ASSERT_NE(fw.error, "");
        for (const std::string& s : c.says) EXPECT_NE(fw.error.find(s), std::string::npos) << s << "\nin: " << fw.error;
        const double late_ms = (double(fw.error_at) - double(c.since(fw) + c.wait)) / double(MS);
        EXPECT_GE(late_ms, -1.0) << fw.error;  // the stand-in's time steps are at most 1 ms
        EXPECT_LT(late_ms, 2.0) << fw.error;
    }
}

// A firmware whose keys do not do what the menu shows: the scenario gives up after a bounded
// number of presses instead of pressing for ever.
TEST(Scenario, AMenuThatIgnoresTheChoiceStopsTheRun) {
    FirmwareStandIn fw("fast");
    fw.choose_redraws = true;
    fw.run();
    EXPECT_NE(fw.error.find("fast: \"Fast\" was chosen 3 times and the menu came back each time without it taking "
                            "effect"),
              std::string::npos)
        << fw.error;
}
