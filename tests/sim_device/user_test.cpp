// The scripted user against a stand-in for the firmware's menu, sweep and save texts: which
// entries it chooses, how it holds and releases keys, aborts, and when the run is finished.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"
#include "scripted_user.h"

using namespace ds203;

namespace {

// Simulated time is counted in core clock cycles; this is one millisecond of it, so 100 * MS is a
// 100 ms wait.
constexpr Cycles MS = CORE_HZ / 1000;

// Draws texts and reads keys through the device as the firmware does, with its timings.
class FirmwareStandIn {
public:
    explicit FirmwareStandIn(const std::string& actions, int points_per_sweep = 44)
        : points_(points_per_sweep) {
        // The memory stream sets report_buf_ and report_len_ when it is flushed or closed, so
        // report() flushes before it reads them.
        stream_ = open_memstream(&report_buf_, &report_len_);
        options_.actions = actions;
        options_.dut = "through";
        options_.disk_dir = testing::TempDir() + "/user-disk";
        options_.report = stream_;
        std::string why;
        dev_ = make_device(options_, why);
        EXPECT_TRUE(dev_) << why;
    }
    // The buffer belongs to the caller once the stream is closed. Closing may still write to it or
    // move it, so the free has to come second.
    ~FirmwareStandIn() {
        std::fclose(stream_);
        std::free(report_buf_);
    }

    void text(uint16_t x, uint16_t y, uint8_t mode, const std::string& s) {
        ram_.put_text(0x20006000, s);
        simtest::Args a{x, y, 0xFFFF, mode, 0x20006000};
        const auto r = dev_->bios_call(SLOT_DISPLAY_STR, a, ram_, t);
        t += r.cost;
    }
    // One key poll. Besides returning the raw word it notes the edges: the first read that is not
    // idle goes to first_held_, the first idle read after it to released_. These are times as the
    // firmware sees them, not when the user acts.
    uint16_t keys() {
        simtest::Args a{GET_KEYS};
        const auto r = dev_->bios_call(SLOT_GET, a, ram_, t);
        if (!r.error.empty()) error = r.error;
        t += r.cost;
        if (r.r0 != KEYS_IDLE) {
            if (!held_) first_held_.push_back(t);
            held_ = true;
        } else if (held_) {
            held_ = false;
            released_.push_back(t);
        }
        return uint16_t(r.r0);
    }

    // The menu: draw, wait 100 ms, wait for a menu key, wait for release, wait 100 ms, act.
    int menu() {
        const char* items[] = {"Fast", "Slow", "Draw over", "Save BMP", "Save CSV"};
        int current = 0;
        // Each pass redraws the line and takes one key press. The limit of 50 passes keeps a user
        // who never chooses from looping forever.
        for (int pass = 0; pass < 50 && error.empty(); ++pass) {
            text(0, 0, 0, std::string(54, ' '));
            text(0, 0, 0, "Menu:");
            // Entries are placed 8 per character with two characters between them: Fast at 56,
            // Slow at 56 + 8 * 6 = 104, Draw over at 152, Save BMP at 240, Save CSV at 320. Mode 1
            // marks the current entry.
            uint16_t x = 56;
            for (int i = 0; i < 5; ++i) {
                text(x, 0, i == current ? 1 : 0, items[i]);
                x = uint16_t(x + 8 * (std::strlen(items[i]) + 2));
            }
            t += 100 * MS;
            uint16_t key = 0;
            // Polls for up to 5 simulated seconds. The XOR with the idle word leaves a 1 for each
            // key that is down, and the mask keeps the three keys the menu knows.
            for (Cycles limit = t + 5000 * MS; t < limit && error.empty(); t += 72)
                if ((key = keys() ^ KEYS_IDLE) & 0x8048) break;
            if (!(key & 0x8048)) return -1;  // nobody pressed anything
            while (keys() != KEYS_IDLE) t += 72;
            t += 100 * MS;
            // 0x0008 steps left, 0x8000 right and 0x0040 chooses. A step beyond either end changes
            // nothing, as the list does not wrap.
            if ((key & 0x0008) && current > 0) --current;
            else if ((key & 0x8000) && current < 4) ++current;
            else if (key & 0x0040) return current;
        }
        return -1;
    }

    // A sweep of points_ points, aborted by a held key; returns the points measured.
    int sweep() {
        text(0, 0, 0, "Measuring... hold key to abort...   ");
        for (int p = 1; p <= points_; ++p) {
            t += 20 * MS;
            text(0, 0, 0, std::to_string(10 * p) + " Hz: Vrms 657 mV  dB -3.01  phase -45    ");
            // The keys are read once per point, after its text is drawn, so a user who reacts to
            // the third text stops the sweep with 3 points.
            if (keys() != KEYS_IDLE) {
                text(0, 0, 0, "Aborted!");
                t += 2000 * MS;
                return p;
            }
        }
        return points_;
    }

    // Runs the stand-in's main loop until the device says the run is finished.
    void run(bool saves_fail = false) {
        t += 1000 * MS;
        // The power-up sweep runs before any menu, so sweeps holds one entry more than the number
        // of sweep choices.
        sweeps.push_back(sweep());
        int bmp = 0, csv = 0;
        while (!dev_->finished(t) && choices.size() < 20) {
            const int choice = menu();
            if (choice < 0) break;
            choices.push_back(choice);
            if (choice <= 2) {
                sweeps.push_back(sweep());
            } else {
                // The two file kinds are numbered separately: the first of each is 000, whatever
                // was saved before it.
                const std::string name = choice == 3 ? "FREQ00" + std::to_string(bmp++) + ".BMP"
                                                     : "FREQ00" + std::to_string(csv++) + ".CSV";
                text(0, 0, 0, "Writing " + name + "...");
                t += 300 * MS;
                // The failure text has no file name, so a user who wants to report it must
                // remember the name from the "Writing" text.
                text(0, 0, 0, saves_fail ? "Error writing file.  " : name + " written!    ");
                t += 1000 * MS;
            }
        }
        if (!dev_->finished(t)) menu_after_ = menu();  // the menu shows once more
    }

    std::string report() {
        std::fflush(stream_);
        return std::string(report_buf_, report_len_);
    }
    bool finished() const { return dev_->finished(t); }

    // The one clock of the run. Waits and device calls add to it, and tests may move it forward
    // themselves.
    Cycles t = 0;
    std::vector<int> choices, sweeps;
    std::vector<Cycles> first_held_, released_;
    std::string error;
    int menu_after_ = 0;

private:
    int points_;
    DeviceOptions options_;
    std::unique_ptr<Device> dev_;
    simtest::Ram ram_;
    std::FILE* stream_ = nullptr;
    char* report_buf_ = nullptr;
    size_t report_len_ = 0;
    bool held_ = false;
};

// The newline ties the match to the end of a report line, so "after 1 point" does not match "after
// 1 points". The start is left open.
bool has(const std::string& report, const std::string& line) { return report.find(line + "\n") != std::string::npos; }

}  // namespace

TEST(ScriptedUser, ChoosesEachEntryWithTheKeysAndFinishesAtTheMenu) {
    struct Case {
        const char* actions;
        std::vector<int> choices;
        std::vector<const char*> reports;
    };
    // The menu begins at entry 0 each time, so save-csv takes four steps right and save-bmp three.
    // An empty list is valid: nothing is chosen and the run still finishes.
    const Case cases[] = {
        {"save-csv,save-bmp", {4, 3}, {"power-up sweep: sweep of 44 points", "save-csv: FREQ000.CSV written", "save-bmp: FREQ000.BMP written"}},
        {"fast,slow,draw-over", {0, 1, 2}, {"fast: sweep of 44 points", "slow: sweep of 44 points", "draw-over: sweep of 44 points"}},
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

TEST(ScriptedUser, PressesAreHeldAbout100msWithPausesBetween) {
    FirmwareStandIn fw("save-csv");
    fw.run();
    ASSERT_EQ(fw.first_held_.size(), 5u);  // four steps right, then choose
    ASSERT_EQ(fw.released_.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const double held_ms = double(fw.released_[i] - fw.first_held_[i]) / double(MS);
        EXPECT_GT(held_ms, 80.0) << i;
        EXPECT_LT(held_ms, 150.0) << i;
        // The first press has no release before it to measure a pause from.
        if (i > 0) {
            EXPECT_GT(double(fw.first_held_[i] - fw.released_[i - 1]) / double(MS), 100.0) << i;
        }
    }
}

TEST(ScriptedUser, AbortHoldsTheKeyFromThePointUntilAbortedShows) {
    struct Case {
        const char* actions;
        std::vector<int> sweeps;  // points measured by each sweep
        std::vector<int> choices;
        std::vector<const char*> reports;
    };
    // An abort that comes first hits the power-up sweep, and one right after a sweep action hits
    // that sweep. After a save it waits for the next sweep: in "save-csv,abort:5,slow" it is slow
    // that stops at 5.
    const Case cases[] = {
        {"abort:3", {3}, {}, {"power-up sweep: sweep aborted after 3 points", "abort:3: Aborted! after 3 points"}},
        {"abort:1,save-csv", {1}, {4}, {"abort:1: Aborted! after 1 point", "save-csv: FREQ000.CSV written"}},
        {"fast,abort:2,slow", {44, 2, 44}, {0, 1}, {"fast: sweep aborted after 2 points", "abort:2: Aborted! after 2 points"}},
        {"save-csv,abort:5,slow", {44, 5}, {4, 1}, {"slow: sweep aborted after 5 points", "abort:5: Aborted! after 5 points"}},
        {"abort:50", {44}, {}, {"abort:50: the sweep ended after 44 points, before point 50"}},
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

TEST(ScriptedUser, AFailedSaveIsReported) {
    FirmwareStandIn fw("save-bmp");
    fw.run(true);
    EXPECT_TRUE(has(fw.report(), "save-bmp: Error writing file. (FREQ000.BMP)")) << fw.report();
    EXPECT_TRUE(fw.finished());
}

TEST(ScriptedUser, NotFinishedBeforeTheMenuIsBack) {
    FirmwareStandIn fw("fast");
    // Takes the steps of run() by hand, so that finished() can be asked between them.
    fw.t += 1000 * MS;
    fw.sweep();
    EXPECT_FALSE(fw.finished());
    EXPECT_EQ(fw.menu(), 0);
    EXPECT_FALSE(fw.finished());  // the chosen sweep has not run yet
    fw.sweep();
    EXPECT_FALSE(fw.finished());
    EXPECT_EQ(fw.menu(), -1);     // the menu is back: nothing more is pressed
    EXPECT_TRUE(fw.finished());
}

TEST(ScriptedUser, ActionListErrors) {
    struct Case {
        const char* actions;
        const char* says;
    };
    // An empty name between commas is an error, though a wholly empty list is not. An abort after
    // a save needs a later sweep, which the last two lists lack.
    const Case cases[] = {
        {"save-png", "unknown action \"save-png\""},
        {"fast,,slow", "unknown action \"\""},
        {"abort:0", "abort:N needs a point number"},
        {"abort:x", "abort:N needs a point number"},
        {"save-csv,abort:3", "has no sweep to abort"},
        {"fast,save-bmp,abort:2,save-csv", "has no sweep to abort"},
    };
    for (const Case& c : cases) {
        DeviceOptions o;
        o.actions = c.actions;
        o.disk_dir = testing::TempDir() + "/user-disk";
        std::string error;
        EXPECT_FALSE(make_device(o, error)) << c.actions;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.actions << ": " << error;
    }
}

TEST(ScriptedUser, AMenuWithoutTheEntryStopsTheRunWithAMessage) {
    // The lambda gives the error string somewhere to live while the list is parsed in the
    // constructor's argument.
    ScriptedUser user(*[] {
        std::string e;
        return parse_actions("save-csv", e);
    }(), nullptr);
    // Draws a menu that ends after Slow, at the positions menu() uses, then polls the keys at a
    // later time.
    user.on_text(0, 0, 0, "Menu:", 0);
    user.on_text(56, 0, 1, "Fast", 0);
    user.on_text(104, 0, 0, "Slow", 0);
    user.read_keys(1000);
    EXPECT_NE(user.error().find("no entry \"Save CSV\""), std::string::npos) << user.error();
}
