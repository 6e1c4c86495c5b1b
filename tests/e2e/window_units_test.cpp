// The parts of ds203-sim's window that need no display: the keyboard's mapping and held keys,
// the pacing of virtual to real time, and the scenario's joining of the keyboard to its own
// presses.
#include <gtest/gtest.h>

#include <SDL_keycode.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BIOS.h"
#include "harness.h"
#include "key_state.h"
#include "pacer.h"
#include "scenario_device.h"
#include "screen_texts.h"
#include "sdl_library.h"

using namespace ds203;

namespace {

constexpr Cycles MS = CORE_HZ / 1000;

TEST(WindowKeys, EachInstrumentKeyHasHostKeysAndABitThatTheIdleWordHolds) {
    struct Case {
        int32_t code;
        HostKey key;
        uint16_t bit;
    };
    const Case cases[] = {
        {SDLK_LEFT, HostKey::Left, KEY_LEFT},         {SDLK_RIGHT, HostKey::Right, KEY_RIGHT},
        {SDLK_RETURN, HostKey::Choose, KEY_CHOOSE},   {SDLK_KP_ENTER, HostKey::Choose, KEY_CHOOSE},
        {SDLK_SPACE, HostKey::Choose, KEY_CHOOSE},    {SDLK_ESCAPE, HostKey::Abort, KEY_ABORT_BIT},
        {SDLK_a, HostKey::Abort, KEY_ABORT_BIT},      {SDLK_f, HostKey::ToggleFast, 0},
        {SDLK_TAB, HostKey::ToggleFast, 0},           {SDLK_UP, HostKey::None, 0},
        {SDLK_q, HostKey::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("SDL key code " + std::to_string(c.code));
        EXPECT_EQ(host_key(c.code), c.key);
        EXPECT_EQ(instrument_bit(host_key(c.code)), c.bit);
        // A held key changes its bit of the idle word: the bit must be one that idle has set.
        if (c.bit) {
            EXPECT_EQ(KEYS_IDLE & c.bit, c.bit);
        }
    }
}

TEST(WindowKeys, HeldFromPressToReleaseButAtLeastTheMinimumHold) {
    using K = KeyState;
    struct Step {
        enum { Press, Release, ReleaseAll, Check } what;
        int32_t code;
        uint16_t bit;
        Cycles at;
        uint16_t expect = 0;  // Check: the bits held at `at`
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Cycles hold = K::MIN_HOLD;
    const Case cases[] = {
        {"a long press ends at its release",
         {{Step::Press, SDLK_LEFT, KEY_LEFT, 0},
          {Step::Check, 0, 0, 50 * MS, KEY_LEFT},
          {Step::Release, SDLK_LEFT, 0, 100 * MS},
          {Step::Check, 0, 0, 100 * MS, 0}}},
        {"a tap lasts the minimum hold",
         {{Step::Press, SDLK_RETURN, KEY_CHOOSE, 10 * MS},
          {Step::Release, SDLK_RETURN, 0, 10 * MS},
          {Step::Check, 0, 0, 10 * MS, KEY_CHOOSE},
          {Step::Check, 0, 0, 10 * MS + hold - 1, KEY_CHOOSE},
          {Step::Check, 0, 0, 10 * MS + hold, 0}}},
        {"two host keys on one bit: it stays held until both are up",
         {{Step::Press, SDLK_RETURN, KEY_CHOOSE, 0},
          {Step::Press, SDLK_SPACE, KEY_CHOOSE, 5 * MS},
          {Step::Release, SDLK_RETURN, 0, 50 * MS},
          {Step::Check, 0, 0, 60 * MS, KEY_CHOOSE},
          {Step::Release, SDLK_SPACE, 0, 70 * MS},
          {Step::Check, 0, 0, 70 * MS, 0}}},
        {"a repeated press does not restart the hold",
         {{Step::Press, SDLK_a, KEY_ABORT_BIT, 0},
          {Step::Press, SDLK_a, KEY_ABORT_BIT, 15 * MS},
          {Step::Release, SDLK_a, 0, 16 * MS},
          {Step::Check, 0, 0, hold - 1, KEY_ABORT_BIT},
          {Step::Check, 0, 0, hold, 0}}},
        {"keys held together",
         {{Step::Press, SDLK_LEFT, KEY_LEFT, 0},
          {Step::Press, SDLK_ESCAPE, KEY_ABORT_BIT, 0},
          {Step::Check, 0, 0, 30 * MS, KEY_LEFT | KEY_ABORT_BIT},
          {Step::Release, SDLK_LEFT, 0, 40 * MS},
          {Step::Check, 0, 0, 40 * MS, KEY_ABORT_BIT}}},
        {"losing the keyboard releases everything",
         {{Step::Press, SDLK_LEFT, KEY_LEFT, 0},
          {Step::Press, SDLK_RIGHT, KEY_RIGHT, 0},
          {Step::ReleaseAll, 0, 0, 100 * MS},
          {Step::Check, 0, 0, 100 * MS, 0},
          {Step::Release, SDLK_RIGHT, 0, 110 * MS},
          {Step::Check, 0, 0, 110 * MS, 0}}},
        {"a release without a press and a key without a bit change nothing",
         {{Step::Release, SDLK_LEFT, 0, 0},
          {Step::Press, SDLK_f, 0, 0},
          {Step::Check, 0, 0, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyState keys;
        for (const Step& s : c.steps) {
            switch (s.what) {
                case Step::Press: keys.press(s.code, s.bit, s.at); break;
                case Step::Release: keys.release(s.code, s.at); break;
                case Step::ReleaseAll: keys.release_all(s.at); break;
                case Step::Check: EXPECT_EQ(keys.held(s.at), s.expect) << "at " << double(s.at) / MS << " ms"; break;
            }
        }
    }
}

// A real-time clock that the test sets.
struct FakeClock {
    double t = 100.0;
    Pacer::Clock clock() {
        return [this] { return t; };
    }
};

Cycles seconds(double s) { return Cycles(s * double(CORE_HZ)); }

TEST(WindowPacing, VirtualTimeWaitsForRealTime) {
    FakeClock c;
    Pacer p(c.clock());
    EXPECT_NEAR(p.wait_for(seconds(0.5)), 0.5, 1e-9);
    c.t += 0.2;
    EXPECT_NEAR(p.wait_for(seconds(0.5)), 0.3, 1e-9);
    c.t += 0.3;
    EXPECT_EQ(p.wait_for(seconds(0.5)), 0.0);
    // A little behind is made up, not forgotten.
    c.t += 0.05;
    EXPECT_EQ(p.wait_for(seconds(0.5)), 0.0);
    EXPECT_NEAR(p.wait_for(seconds(0.6)), 0.05, 1e-9);
}

TEST(WindowPacing, FastDoesNotWaitAndPacingAgainStartsFromWhereTheRunIs) {
    FakeClock c;
    Pacer p(c.clock());
    p.set_fast(true, 0);
    EXPECT_TRUE(p.fast());
    EXPECT_EQ(p.wait_for(seconds(10)), 0.0);
    c.t += 1.0;
    EXPECT_EQ(p.wait_for(seconds(30)), 0.0);
    c.t += 0.25;
    EXPECT_EQ(p.wait_for(seconds(40)), 0.0);
    EXPECT_EQ(p.windows(), 1u);
    EXPECT_NEAR(p.speed(), 30.0, 1e-6);
    EXPECT_FALSE(p.behind());
    p.set_fast(false, seconds(40));
    // 40 s of virtual time ran in 1.25 s: none of it is waited for afterwards.
    EXPECT_NEAR(p.wait_for(seconds(40.1)), 0.1, 1e-9);
}

TEST(WindowPacing, ASlowHostIsReportedAndNotFollowedByABurst) {
    FakeClock c;
    Pacer p(c.clock());
    // The host needs 0.5 s of real time for each 0.25 s of virtual time.
    for (int i = 1; i <= 4; ++i) {
        c.t += 0.5;
        EXPECT_EQ(p.wait_for(seconds(0.25 * i)), 0.0);
    }
    EXPECT_GE(p.windows(), 1u);
    EXPECT_TRUE(p.behind());
    EXPECT_NEAR(p.speed(), 0.5, 0.05);
    // Far behind: the next virtual millisecond is due a millisecond from now, not at once.
    EXPECT_NEAR(p.wait_for(seconds(1.001)), 0.001, 1e-6);

    // Keeping up again for a whole window clears the flag.
    const unsigned before = p.windows();
    Cycles v = seconds(1.001);
    while (p.windows() == before) {
        v += seconds(0.1);
        c.t += p.wait_for(v);
    }
    EXPECT_FALSE(p.behind());
    EXPECT_NEAR(p.speed(), 1.0, 0.15);
}

// The device's key word with a keyboard attached to the scenario, through __Get(4) as the
// firmware reads it.
struct KeyboardBench {
    uint16_t keyboard = 0;
    DeviceOptions options;
    simtest::Report report;
    std::unique_ptr<ScenarioDevice> dev;
    simtest::Ram ram;
    Cycles t = 1000;

    explicit KeyboardBench(const std::string& actions) {
        options.dut = "through";
        options.disk_dir = testing::TempDir() + "/window-keys-disk";
        ScenarioOptions scenario;
        scenario.actions = actions;
        scenario.report = report.file();
        scenario.keyboard = [this](Cycles) { return keyboard; };
        std::string error;
        dev = ScenarioDevice::make(options, scenario, error);
        EXPECT_TRUE(dev) << error;
    }
    uint16_t keys() {
        simtest::Args a{GET_KEYS};
        const CallResult r = dev->bios_call(SLOT_GET, a, ram, t);
        t += r.cost;
        return uint16_t(r.r0);
    }
    void text(uint8_t mode, const std::string& s, uint16_t y = 0) {
        ram.put_text(0x20006000, s);
        simtest::Args a{0, y, 0xFFFF, mode, 0x20006000};
        t += dev->bios_call(SLOT_DISPLAY_STR, a, ram, t).cost;
    }
    void menu(int highlighted = 0) {
        text(0, texts::MENU_PROMPT);
        const char* items[] = {texts::MENU_FAST, texts::MENU_SLOW, texts::MENU_DRAW_OVER, texts::MENU_SAVE_BMP,
                               texts::MENU_SAVE_CSV};
        for (int i = 0; i < 5; ++i) text(i == highlighted ? 1 : 0, items[i]);
    }
    std::string reported() { return report.text(); }
    // The status line of a point at `hz`, and a save's messages, as the firmware writes them.
    void point(int hz) {
        char s[64];
        std::snprintf(s, sizeof s, texts::POINT_STATUS, hz, 930, "", 0, 0, 0);
        text(0, s);
    }
    void save(const char* name) {
        char s[64];
        std::snprintf(s, sizeof s, texts::WRITING, name);
        text(0, s);
        std::snprintf(s, sizeof s, texts::WRITTEN, name);
        text(0, s);
    }
};

TEST(WindowDeviceKeys, WithoutActionsTheKeyboardIsTheUserFromPowerUp) {
    KeyboardBench b("");
    EXPECT_EQ(b.keys(), KEYS_IDLE);
    b.text(0, texts::MEASURING);
    b.keyboard = KEY_ABORT_BIT;
    EXPECT_EQ(b.keys(), KEYS_IDLE ^ KEY_ABORT_BIT);
    b.keyboard = KEY_LEFT | KEY_CHOOSE;
    EXPECT_EQ(b.keys(), KEYS_IDLE ^ (KEY_LEFT | KEY_CHOOSE));
    b.keyboard = 0;
    EXPECT_EQ(b.keys(), KEYS_IDLE);
}

TEST(WindowDeviceKeys, SweepsThatTheKeyboardStartsAreReportedAsSuch) {
    KeyboardBench b("");
    b.text(0, texts::MEASURING);
    b.point(10);
    b.menu();
    b.text(0, texts::MEASURING);
    b.point(10);
    b.point(13);
    b.text(0, texts::ABORTED);
    const std::string r = b.reported();
    EXPECT_NE(r.find("power-up sweep: sweep of 1 point\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\nsweep: sweep aborted after 2 points\n"), std::string::npos) << r;
}

TEST(WindowDeviceKeys, WithActionsTheKeyboardWaitsUntilTheyAreDone) {
    KeyboardBench b("save-csv");
    b.text(0, texts::MEASURING);
    b.keyboard = KEY_RIGHT;
    EXPECT_EQ(b.keys(), KEYS_IDLE) << "the keyboard must not disturb the script";
    b.keyboard = 0;
    // The script steps right four times to "Save CSV" and chooses it; the menu is drawn again
    // after each step, as the firmware does.
    int presses = 0;
    bool held = false;
    b.menu(0);
    for (int i = 0; i < 200000 && presses < 5; ++i) {
        const bool now_held = b.keys() != KEYS_IDLE;
        if (now_held && !held) ++presses;
        if (!now_held && held && presses < 5) b.menu(presses);
        held = now_held;
        b.t += MS / 10;
    }
    ASSERT_EQ(presses, 5);
    b.t += Scenario::HOLD;
    b.save("FREQ000.CSV");
    b.menu(4);
    EXPECT_EQ(b.keys(), KEYS_IDLE);
    ASSERT_TRUE(b.dev->finished(b.t));
    b.keyboard = KEY_LEFT;
    EXPECT_EQ(b.keys(), KEYS_IDLE ^ KEY_LEFT);
}

// SDL2 is loaded by name when a window opens: the build's library has every function the window
// calls, and a library that cannot be loaded is named in the error with the package to install.
TEST(WindowSdlLibrary, LoadsEveryFunctionOrSaysWhatIsMissing) {
    std::string error;
    const auto sdl = SdlLibrary::open(SdlLibrary::NAME, error);
    ASSERT_TRUE(sdl) << error;
#define DS203_SDL_LOADED(function) EXPECT_NE(sdl->function, nullptr) << #function;
    DS203_SDL_FUNCTIONS(DS203_SDL_LOADED)
#undef DS203_SDL_LOADED
    EXPECT_NE(SdlLibrary::shared(error), nullptr) << error;

    error.clear();
    EXPECT_FALSE(SdlLibrary::open("libSDL2-not-installed.so.0", error));
    EXPECT_NE(error.find("SDL2 cannot be loaded (libSDL2-not-installed.so.0"), std::string::npos) << error;
    EXPECT_NE(error.find("libsdl2-2.0-0"), std::string::npos) << error;
}

}  // namespace
