// Keys on the simulated instrument: a key held through a sweep, contact bounce on every press and
// release, and 1 ms presses in the menu. The firmware tests the abort key once per point and
// debounces the menu with its 100 ms pauses and its wait for every key to be released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "BIOS.h"
#include "app_texts.h"
#include "device.h"
#include "reliability_machine.h"
#include "screen_texts.h"
#include "sim_run.h"

namespace {

struct HeldCase {
    const char* name;
    const char* actions;
    size_t rows;    // rows of the CSV saved at the end: the points of the last sweep
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name << " (" << c.actions << ")"; }

// The scripted user holds the key from the status line of point N until "Aborted!" shows.
const HeldCase HELD[] = {
    {"FromTheFirstPoint", "abort:1,save-csv", 1},
    {"FromTheLastPoint", "abort:44,save-csv", 44},
    {"OnLaterSweeps", "fast,abort:1,draw-over,abort:2,save-csv", 2},
};

class KeyHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(KeyHeld, SweepEndsAfterTheCurrentPointAndTheMenuComesBack) {
    E2E_REQUIRE_IMAGE();
    const HeldCase& c = GetParam();
    e2e::SimRun run({"--actions", c.actions});
    ASSERT_EQ(run.exit_code, 0) << run.output();
    const e2e::Csv csv = e2e::parse_csv(run.file("FREQ000.CSV"));
    ASSERT_EQ(csv.error, "");
    EXPECT_EQ(csv.rows.size(), c.rows);

    // "Aborted!" for 2 s, then the menu.
    size_t aborts = 0;
    for (size_t i = 0; i < run.texts.size(); ++i) {
        if (run.texts[i].text != texts::ABORTED) continue;
        ++aborts;
        size_t j = i + 1;
        while (j < run.texts.size() && run.texts[j].text != texts::MENU_PROMPT) ++j;
        ASSERT_LT(j, run.texts.size()) << "no menu after \"Aborted!\"";
        EXPECT_GE(run.texts[j].t - run.texts[i].t, 1.999);  // the first tick may come at once
        EXPECT_LT(run.texts[j].t - run.texts[i].t, 2.1);
    }
    size_t expected = 0;
    for (const char* p = c.actions; (p = std::strstr(p, "abort:")); ++p) ++expected;
    EXPECT_EQ(aborts, expected);
}

INSTANTIATE_TEST_SUITE_P(Reliability, KeyHeld, ::testing::ValuesIn(HELD),
                         [](const ::testing::TestParamInfo<HeldCase>& p) { return std::string(p.param.name); });

// An abort from a point that the sweep never reaches holds no key: the run stops with the
// sweep's length, not as if it had aborted, and before the actions after it.
TEST(KeyHeldBeyondTheLastPoint, StopsTheRunSayingHowManyPointsTheSweepHad) {
    E2E_REQUIRE_IMAGE();
    e2e::SimRun run({"--actions", "abort:45,save-csv"});
    EXPECT_EQ(run.exit_code, 2) << run.output();
    EXPECT_NE(run.stderr_text.find("ds203-sim: scenario: abort:45: the sweep had only 44 points, so no key was held "
                                   "from point 45\n"),
              std::string::npos)
        << run.output();
    EXPECT_EQ(e2e::find_text(run.texts, texts::ABORTED), -1);
    EXPECT_FALSE(run.has_file("FREQ000.CSV")) << "the run went on after the abort that did not happen";
}

// Menus of every kind (after the power-up sweep, an abort, each save), two aborts.
constexpr const char* KEY_SCRIPT = "save-csv,fast,abort:3,save-bmp,draw-over,abort:5,save-csv";

// Each drawing of the menu: when it began and which entry it highlighted (0 for "Fast").
struct MenuDraw {
    ds203::Cycles t;
    int highlighted;
};

std::vector<MenuDraw> menu_draws(const std::vector<reliability::DrawnText>& texts) {
    std::vector<MenuDraw> out;
    int item = -1;
    for (const auto& t : texts) {
        if (t.text == "Menu:") {
            out.push_back({t.t, -1});
            item = 0;
        } else if (item >= 0 && t.y == 0 && item < 5) {
            if (t.mode == 1) out.back().highlighted = item;
            ++item;
        }
    }
    return out;
}

struct Outcome {
    ds203::StopReason stop;
    std::string report;
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<MenuDraw> menus;
    std::vector<ds203::Cycles> glitches;
    size_t bounced_reads;
    std::string message;
};

Outcome run_keys(const reliability::Tamper& tamper) {
    reliability::RunOptions options;
    options.actions = KEY_SCRIPT;
    // Bounce and glitches move the moments the menu acts (a bounced press ends at its first
    // flip): without converter noise the sweeps' results do not depend on those moments.
    options.noise = 0;
    options.tamper = tamper;
    reliability::Run run(options);
    if (!run.setup_error().empty()) return {ds203::StopReason::Error, {}, {}, {}, {}, 0, run.setup_error()};
    const ds203::StopReason stop = run.run();
    return {stop, run.report(), reliability::read_folder(run.disk()), menu_draws(run.texts()), run.glitches(),
            run.bounced_reads(), run.stop_message()};
}

void expect_same_outcome(const Outcome& clean, const Outcome& tampered) {
    ASSERT_EQ(clean.stop, ds203::StopReason::Finished) << clean.message;
    ASSERT_EQ(tampered.stop, ds203::StopReason::Finished) << tampered.message;
    EXPECT_EQ(tampered.report, clean.report);
    ASSERT_EQ(tampered.files.size(), 3u);
    for (const auto& [name, bytes] : clean.files) {
        ASSERT_EQ(tampered.files.count(name), 1u) << name;
        EXPECT_TRUE(tampered.files.at(name) == bytes) << name << " differs";
    }
}

// A key held from power-up (one outside the menu's three): the power-up sweep stops after its
// first point, and the menu, which acts on a key only once every key is released, waits for it.
// Once it is let go the user's press is taken and the script goes on. (The key is let go 8 s after
// the user's first press: the scenario gives the menu 10 s to react to each press.)
TEST(KeyHeldFromPowerUp, SweepStopsAfterOnePointAndTheMenuWaitsForTheRelease) {
    E2E_REQUIRE_IMAGE();
    reliability::RunOptions options;
    options.actions = "save-csv";
    options.tamper.hold_bits = ds203::KEY_ABORT_BIT;
    options.tamper.hold_until = 12 * ds203::CORE_HZ;
    reliability::Run run(options);
    ASSERT_EQ(run.setup_error(), "");
    ASSERT_EQ(run.run(), ds203::StopReason::Finished) << run.stop_message();
    const std::string report = run.report();
    EXPECT_NE(report.find("power-up sweep: sweep aborted after 1 point\n"), std::string::npos) << report;
    EXPECT_NE(report.find("save-csv: FREQ000.CSV written"), std::string::npos) << report;
    const auto files = reliability::read_folder(run.disk());
    ASSERT_EQ(files.count("FREQ000.CSV"), 1u);
    EXPECT_EQ(e2e::parse_csv(files.at("FREQ000.CSV")).rows.size(), 1u);

    const std::vector<MenuDraw> menus = menu_draws(run.texts());
    ASSERT_GE(menus.size(), 2u);
    EXPECT_LT(menus[0].t, 10 * ds203::CORE_HZ);  // the menu came after one point
    EXPECT_GT(menus[1].t, options.tamper.hold_until) << "the menu acted while a key was held";
    EXPECT_LT(menus[1].t, options.tamper.hold_until + ds203::CORE_HZ / 2);
}

// Every change of the key word (the user's presses and releases, the abort key) bounces: five
// flips of 1 ms before it settles. Each press still counts once: the same choices, sweeps, aborts
// and files as with clean keys, and not one menu redraw more.
TEST(KeyBounce, EachPressCountsOnce) {
    E2E_REQUIRE_IMAGE();
    const Outcome clean = run_keys({});
    reliability::Tamper bounce;
    bounce.bounce_flips = 5;
    const Outcome bounced = run_keys(bounce);
    expect_same_outcome(clean, bounced);
    EXPECT_GT(bounced.bounced_reads, 0u) << "the image never read a bouncing key";
    std::printf("%zu key reads saw a bounce\n", bounced.bounced_reads);
    EXPECT_EQ(bounced.menus.size(), clean.menus.size());
}

// A 1 ms press of "right" in every menu, before the user's own press: the menu takes it as a
// press (one step and a redraw) and the user, who goes by what the menu shows, still gets the
// choices it wants.
TEST(KeyGlitch, OneMillisecondMenuKeyPressIsAPress) {
    E2E_REQUIRE_IMAGE();
    const Outcome clean = run_keys({});
    reliability::Tamper glitch;
    glitch.menu_glitch_bits = KEY_RIGHT;
    const Outcome glitched = run_keys(glitch);
    expect_same_outcome(clean, glitched);
    EXPECT_GE(glitched.glitches.size(), 5u);
    // The menu drawn next after each glitch highlights the entry to the right of the one before.
    for (ds203::Cycles g : glitched.glitches) {
        const MenuDraw* before = nullptr;
        const MenuDraw* after = nullptr;
        for (const MenuDraw& m : glitched.menus) {
            if (m.t < g) before = &m;
            if (m.t > g && !after) after = &m;
        }
        ASSERT_TRUE(before && after) << "glitch at cycle " << g;
        EXPECT_EQ(after->highlighted, std::min(before->highlighted + 1, 4)) << "glitch at cycle " << g;
    }
}

// A 1 ms press of a key outside the menu's three: the menu does not react at all.
TEST(KeyGlitch, OneMillisecondOtherKeyPressIsIgnoredByTheMenu) {
    E2E_REQUIRE_IMAGE();
    const Outcome clean = run_keys({});
    reliability::Tamper glitch;
    glitch.menu_glitch_bits = ds203::KEY_ABORT_BIT;
    const Outcome glitched = run_keys(glitch);
    expect_same_outcome(clean, glitched);
    EXPECT_GE(glitched.glitches.size(), 5u);
    EXPECT_EQ(glitched.menus.size(), clean.menus.size());
}

}  // namespace
