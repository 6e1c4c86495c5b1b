// ds203-sim --window end to end: the real image in the window on a private Xvfb server, driven
// with xdotool as a person at the keyboard drives it, the window's pixels read back from the X
// server and checked against what the instrument's screen must show.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "sim_run.h"
#include "window_x11.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* TITLE = "DS203 simulator";

// Colours of the screen, as the window shows them (channels widened by shifting).
struct Rgb {
    int r, g, b;
};
constexpr Rgb rgb(uint16_t w) { return {(w & 0x1F) << 3, ((w >> 5) & 0x3F) << 2, (w >> 11) << 3}; }
constexpr Rgb WHITE = rgb(0xFFFF), GAIN = rgb(0x67EC), PHASE = rgb(0x67FF);

// Screen coordinates of the graph (y from the bottom row), from the firmware's layout: frame
// columns 35 and 370, rows 40 and 220; 0 dB at row 198, 0 degrees at row 130, -90 at row 85.
constexpr int FRAME_LEFT = 35, FRAME_RIGHT = 370, FRAME_BOTTOM = 40, FRAME_TOP = 220;
constexpr int ZERO_DB_Y = 198, ZERO_DEG_Y = 130, MINUS_90_DEG_Y = 85;

// The window's picture read as the instrument's screen at `scale` window pixels a side.
class Shot {
public:
    Shot(e2e::Image image, int scale) : image_(std::move(image)), scale_(scale) {}
    bool sized() const { return image_.width == 400 * scale_ && image_.height == 240 * scale_; }
    // The window pixel at the centre of screen pixel (x, y), y from the bottom.
    Rgb at(int x, int y) const {
        const int wx = x * scale_ + scale_ / 2, wy = (239 - y) * scale_ + scale_ / 2;
        const uint8_t* p = &image_.rgb[(size_t(wy) * size_t(image_.width) + size_t(wx)) * 3];
        return {p[0], p[1], p[2]};
    }
    bool is(int x, int y, Rgb c) const {
        const Rgb p = at(x, y);
        return p.r == c.r && p.g == c.g && p.b == c.b;
    }
    // Near a curve's colour: the curves are drawn with blended edges, so their pixels are that
    // colour scaled down, keeping its hue.
    bool near(int x, int y, Rgb c) const {
        const Rgb p = at(x, y);
        const int m = std::max({p.r, p.g, p.b});
        if (m < 100) return false;
        auto close = [&](int v, int want) { return std::abs(v * 252 / m - want) <= 40; };
        return close(p.r, c.r) && close(p.g, c.g) && close(p.b, c.b);
    }
    // Rows of column x (inside the frame) near colour c.
    std::vector<int> rows_near(int x, Rgb c) const {
        std::vector<int> rows;
        for (int y = FRAME_BOTTOM + 1; y < FRAME_TOP; ++y)
            if (near(x, y, c)) rows.push_back(y);
        return rows;
    }
    // Whether the bottom row shows the menu with "Fast" highlighted (black on white).
    bool menu_shown() const {
        int white = 0;
        for (int y = 0; y < 14; ++y)
            for (int x = 56; x < 88; ++x) white += is(x, y, WHITE);
        return white > 32 * 14 * 6 / 10;
    }
    const e2e::Image& image() const { return image_; }
    int scale() const { return scale_; }

private:
    e2e::Image image_;
    int scale_;
};

// Window pixels that differ from the simulator's own PNG of the screen, scaled up.
size_t differences(const Shot& shot, const e2e::Image& png) {
    if (png.width != 400 || png.height != 240 || !shot.sized()) return size_t(-1);
    const e2e::Image& w = shot.image();
    size_t wrong = 0;
    for (int y = 0; y < w.height; ++y)
        for (int x = 0; x < w.width; ++x) {
            const uint8_t* a = &w.rgb[(size_t(y) * size_t(w.width) + size_t(x)) * 3];
            const uint8_t* b = &png.rgb[(size_t(y / shot.scale()) * 400 + size_t(x / shot.scale())) * 3];
            wrong += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
        }
    return wrong;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class WindowRun : public ::testing::Test {
protected:
    void SetUp() override {
        E2E_REQUIRE_IMAGE();
        // A missing tool fails the test: the test command must not pass without the window's test.
        using Tool = std::pair<const char*, const char*>;
        for (const auto& [tool, package] : {Tool{"Xvfb", "xvfb"}, Tool{"xdotool", "xdotool"}})
            if (e2e::find_program(tool).empty())
                GTEST_FAIL() << tool << " is not installed, so the window cannot be driven: install the Debian "
                             << "package " << package << " (scripts/setup does)";
        display_ = std::make_unique<e2e::VirtualDisplay>();
        if (!display_->ok()) GTEST_SKIP() << "no private X server: " << display_->error();
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/ds203-window-XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        sim_.reset();
        if (!dir_.empty() && !std::getenv("E2E_KEEP")) std::filesystem::remove_all(dir_);
        else if (!dir_.empty()) std::printf("run folder kept: %s\n", dir_.c_str());
    }

    // Starts the simulator in a window and waits for it; the window id, or nothing.
    std::optional<unsigned long> start(const std::vector<std::string>& options) {
        std::vector<std::string> command{e2e::sim_path(), "--window", "--disk", dir_ + "/disk", "--noise", "0"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(e2e::firmware_path());
        sim_ = std::make_unique<e2e::Background>(command, display_->name(), dir_);
        const auto w = display_->find_window(TITLE, 30s);
        if (w) display_->xdotool({"windowfocus", "--sync", std::to_string(*w)});
        return w;
    }
    std::string output() const { return sim_ ? "stdout:\n" + sim_->out() + "stderr:\n" + sim_->err() : ""; }
    // Captures until `ready` holds for the picture (the window redraws within a frame of a change).
    Shot capture_when(unsigned long window, int scale, const std::function<bool(const Shot&)>& ready,
                      std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            Shot s(display_->capture(window), scale);
            if ((s.sized() && ready(s)) || std::chrono::steady_clock::now() > deadline) return s;
            std::this_thread::sleep_for(100ms);
        }
    }
    // Taps keys as a person does: not at the very moment the menu appears (it starts reading the
    // keys 100 ms after it is drawn) and half a second apart, so that each falls into the menu's
    // wait for a key.
    bool press(const std::vector<std::string>& keys) {
        std::this_thread::sleep_for(500ms);
        std::vector<std::string> args{"key", "--delay", "500"};
        args.insert(args.end(), keys.begin(), keys.end());
        return display_->xdotool(args);
    }
    // The window's title once it holds `text` (the title changes with the speed), or as it is then.
    std::string title_with(unsigned long window, const std::string& text, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string t = display_->title(window);
        while (t.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            t = display_->title(window);
        }
        return t;
    }
    void save(const Shot& s, const std::string& name) {
        const auto& img = s.image();
        if (!img.empty())
            stbi_write_png((dir_ + "/" + name).c_str(), img.width, img.height, 3, img.rgb.data(), img.width * 3);
    }

    std::unique_ptr<e2e::VirtualDisplay> display_;
    std::unique_ptr<e2e::Background> sim_;
    std::string dir_;
};

// A person at the keyboard: runs fast, draws a sweep over the power-up one and aborts it with
// the abort key held, saves the CSV, sees the graph, closes the window.
TEST_F(WindowRun, DrivenFromTheKeyboardShowsTheGraphAndKeepsTheFilesOnClose) {
    const auto window = start({});
    ASSERT_TRUE(window) << "no window titled \"" << TITLE << "\" appeared\n" << output();
    const std::string title = title_with(*window, "real speed", 10s);
    EXPECT_NE(title.find("real speed"), std::string::npos) << title;
    EXPECT_NE(title.find("Esc"), std::string::npos) << "the title carries the key help: " << title;

    ASSERT_TRUE(display_->xdotool({"key", "f"}));
    ASSERT_TRUE(sim_->wait_for_output("window: running as fast as the host can", 20s)) << output();
    ASSERT_TRUE(sim_->wait_for_output("power-up sweep: sweep of 44 points", 300s)) << output();
    EXPECT_NE(title_with(*window, "fast", 10s).find("fast"), std::string::npos) << display_->title(*window);

    // "Draw over" is two to the right; once the sweep has started (the menu is gone: a key still
    // held would keep the menu waiting for its release), hold the abort key until the sweep gives up.
    ASSERT_TRUE(press({"Right", "Right", "Return"}));
    const Shot sweeping = capture_when(*window, 2, [](const Shot& s) { return !s.menu_shown(); }, 60s);
    ASSERT_FALSE(sweeping.menu_shown()) << output();
    ASSERT_TRUE(display_->xdotool({"keydown", "Escape"}));
    const bool aborted = sim_->wait_for_output("sweep: sweep aborted after", 120s);
    ASSERT_TRUE(display_->xdotool({"keyup", "Escape"}));
    ASSERT_TRUE(aborted) << output();
    static const std::regex re(R"(\nsweep: sweep aborted after (\d+) points?\n)");
    std::smatch points;
    const std::string out = sim_->out();
    ASSERT_TRUE(std::regex_search(out, points, re)) << output();
    const int aborted_points = std::stoi(points[1]);
    EXPECT_GE(aborted_points, 1);
    EXPECT_LT(aborted_points, 44);

    // The menu comes back two seconds after "Aborted!"; "Save CSV" is four to the right.
    Shot menu = capture_when(*window, 2, [](const Shot& s) { return s.menu_shown(); }, 60s);
    ASSERT_TRUE(menu.menu_shown()) << output();
    ASSERT_TRUE(press({"Right", "Right", "Right", "Right", "Return"}));
    ASSERT_TRUE(sim_->wait_for_output("disk: FREQ000.CSV written", 60s)) << output();
    const Shot shot = capture_when(*window, 2, [](const Shot& s) { return s.menu_shown(); }, 60s);
    save(shot, "window.png");
    ASSERT_TRUE(shot.sized()) << "the window is " << shot.image().width << " x " << shot.image().height;
    ASSERT_TRUE(shot.menu_shown());

    // The title text: white pixels in its row of cells, none above it.
    int title_white = 0, above_white = 0;
    for (int x = 80; x < 80 + 31 * 8; ++x) {
        for (int y = 221; y < 235; ++y) title_white += shot.is(x, y, WHITE);
        for (int y = 236; y < 240; ++y) above_white += shot.is(x, y, WHITE);
    }
    EXPECT_GT(title_white, 300);
    EXPECT_EQ(above_white, 0);
    // The frame, solid white, but where the curves start on its left side and run into its right.
    auto crossings = [&](int x) {
        std::vector<int> rows = shot.rows_near(x, GAIN);
        for (int y : shot.rows_near(x, PHASE)) rows.push_back(y);
        return rows;
    };
    const std::vector<int> crossing_left = crossings(FRAME_LEFT + 1), crossing_right = crossings(FRAME_RIGHT - 1);
    auto crossed = [&](const std::vector<int>& rows, int y) {
        for (int c : rows)
            if (std::abs(c - y) <= 3) return true;
        return false;
    };
    std::string frame_wrong;
    auto frame = [&](int x, int y) {
        if (!shot.is(x, y, WHITE)) frame_wrong += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    };
    for (int y = FRAME_BOTTOM + 1; y < FRAME_TOP; ++y) {
        if (!crossed(crossing_left, y)) frame(FRAME_LEFT, y);
        if (!crossed(crossing_right, y)) frame(FRAME_RIGHT, y);
    }
    for (int x = FRAME_LEFT + 2; x < FRAME_RIGHT; ++x) {
        frame(x, FRAME_BOTTOM);
        frame(x, FRAME_TOP);
    }
    EXPECT_EQ(frame_wrong, "") << "frame pixels not white";
    EXPECT_LE(crossing_left.size() + crossing_right.size(), 24u) << "the curves cross the frame only at their ends";
    // Both curves across the graph in their colours: a 1 kHz low-pass passes low frequencies at
    // 0 dB and 0 degrees, and falls towards -90 degrees and far below 0 dB at the top.
    int gain_columns = 0, phase_columns = 0, columns = 0;
    for (int x = FRAME_LEFT + 4; x < 360; ++x, ++columns) {
        gain_columns += !shot.rows_near(x, GAIN).empty();
        phase_columns += !shot.rows_near(x, PHASE).empty();
    }
    EXPECT_GT(gain_columns, columns * 9 / 10);
    EXPECT_GT(phase_columns, columns * 9 / 10);
    // Rows of column x near colour c within `within` of row y.
    auto rows_by = [&](int x, Rgb c, int y, int within) {
        int n = 0;
        for (int r : shot.rows_near(x, c)) n += std::abs(r - y) <= within;
        return n;
    };
    EXPECT_GT(rows_by(45, GAIN, ZERO_DB_Y, 2), 0);
    EXPECT_GT(rows_by(45, PHASE, ZERO_DEG_Y, 2), 0);
    EXPECT_EQ(rows_by(45, PHASE, MINUS_90_DEG_Y, 10), 0);
    EXPECT_GT(rows_by(355, PHASE, MINUS_90_DEG_Y, 5), 0);
    EXPECT_EQ(rows_by(355, PHASE, ZERO_DEG_Y, 10), 0);
    EXPECT_EQ(rows_by(355, GAIN, ZERO_DB_Y, 60), 0);

    // Closing the window ends the run cleanly; the files stay and the screen is saved as shown.
    ASSERT_TRUE(display_->close(*window));
    ASSERT_EQ(sim_->wait_exit(30s), 0) << output();
    EXPECT_NE(sim_->out().find("screen: " + dir_ + "/disk/screen.png"), std::string::npos) << output();
    const e2e::Image png = e2e::decode_image(read_bytes(dir_ + "/disk/screen.png"));
    EXPECT_EQ(differences(shot, png), 0u) << "the window must show the screen pixel for pixel";
    const e2e::Csv csv = e2e::parse_csv(read_bytes(dir_ + "/disk/FREQ000.CSV"));
    EXPECT_TRUE(csv.error.empty()) << csv.error;
    EXPECT_EQ(int(csv.rows.size()), aborted_points) << "the CSV holds the aborted sweep's points";
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/disk"))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "left over: " << entry.path();
}

// Left alone at real speed, virtual time never runs ahead of real time; the window has the size
// asked for and shows the screen as it is when closed.
TEST_F(WindowRun, PacedToRealTimeAtAnyScale) {
    const auto window = start({"--scale", "3"});
    ASSERT_TRUE(window) << output();
    std::this_thread::sleep_for(4s);
    const Shot shot(display_->capture(*window), 3);
    ASSERT_TRUE(display_->close(*window));
    ASSERT_EQ(sim_->wait_exit(30s), 0) << output();
    EXPECT_TRUE(shot.sized()) << shot.image().width << " x " << shot.image().height;

    static const std::regex re(R"(virtual time: ([0-9.]+) s, real time: ([0-9.]+) s)");
    std::smatch m;
    const std::string out = sim_->out();
    ASSERT_TRUE(std::regex_search(out, m, re)) << output();
    const double virtual_s = std::stod(m[1]), real_s = std::stod(m[2]);
    EXPECT_GT(virtual_s, 0.0) << output();
    EXPECT_LE(virtual_s, real_s + 0.05) << output();
    // No sweep has finished in these seconds: the power-up sweep is still running.
    EXPECT_EQ(out.find("power-up sweep:"), std::string::npos) << output();
    EXPECT_FALSE(shot.menu_shown());
    const e2e::Image png = e2e::decode_image(read_bytes(dir_ + "/disk/screen.png"));
    EXPECT_LT(differences(shot, png), size_t(-1)) << "the window and the PNG must both be readable";
}

// With --actions the scripted user goes first; the run does not end with the script, the
// keyboard takes over from it.
TEST_F(WindowRun, ActionsRunFirstThenTheKeyboardTakesOver) {
    const auto window = start({"--actions", "save-csv"});
    ASSERT_TRUE(window) << output();
    ASSERT_TRUE(display_->xdotool({"key", "f"}));
    ASSERT_TRUE(sim_->wait_for_output("save-csv: FREQ000.CSV written", 300s)) << output();
    ASSERT_TRUE(capture_when(*window, 2, [](const Shot& s) { return s.menu_shown(); }, 60s).menu_shown()) << output();
    EXPECT_TRUE(sim_->running()) << "the run must wait for the window to close\n" << output();
    ASSERT_TRUE(press({"Right", "Right", "Right", "Return"}));
    ASSERT_TRUE(sim_->wait_for_output("disk: FREQ000.BMP written", 60s)) << output();
    ASSERT_TRUE(display_->close(*window));
    ASSERT_EQ(sim_->wait_exit(30s), 0) << output();
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/disk/FREQ000.CSV"));
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/disk/FREQ000.BMP"), 48128u);
}

// A run that stops on its own (here at its time limit) leaves the window open on its last screen,
// saying why, and ends with the run's own exit status once the window is closed.
TEST_F(WindowRun, ARunThatStopsWaitsForTheWindowToClose) {
    const auto window = start({"--time-limit", "1"});
    ASSERT_TRUE(window) << output();
    const std::string title = title_with(*window, "stopped", 30s);
    EXPECT_NE(title.find("stopped: the time limit was reached"), std::string::npos) << title;
    EXPECT_TRUE(sim_->running());
    ASSERT_TRUE(display_->close(*window));
    EXPECT_EQ(sim_->wait_exit(30s), 4) << output();
    EXPECT_NE(sim_->err().find("the time limit of 1 s of virtual time was reached"), std::string::npos) << output();
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/disk/screen.png"));
}

// Without a display, or without a loadable SDL2, the window cannot be opened: a clear message and
// the exit status of a bad argument, not an invisible run.
TEST(WindowWithoutDisplay, ExitsWithAMessage) {
    E2E_REQUIRE_IMAGE();
    struct Case {
        const char* name;
        bool broken_sdl;  // a file that is no library found first as SDL2
        const char* message;
    };
    const Case cases[] = {
        {"no display", false, "cannot open a window: no display found"},
        {"SDL2 not loadable", true, "cannot open a window: SDL2 cannot be loaded ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* base = std::getenv("TMPDIR");
        std::string dir = std::string(base && *base ? base : "/tmp") + "/ds203-window-XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        std::vector<std::string> command = {e2e::sim_path(), "--window", "--disk", dir + "/disk", e2e::firmware_path()};
        if (c.broken_sdl) {
            std::filesystem::create_directory(dir + "/lib");
            std::ofstream(dir + "/lib/" DS203_SDL2_SONAME) << "not a library";
            command.insert(command.begin(), {"/usr/bin/env", "LD_LIBRARY_PATH=" + dir + "/lib"});
        }
        int status = -1;
        std::string err;
        {
            e2e::Background sim(command, "", dir);
            status = sim.wait_exit(60s);
            err = sim.err();
        }
        std::filesystem::remove_all(dir);
        EXPECT_EQ(status, 2) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

}  // namespace
