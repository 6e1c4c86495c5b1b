// The desktop window that shows the instrument's screen, scaled up by whole pixels, and hands on
// its keyboard and close events (SDL2; nothing here runs unless a window is opened).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ds203 {

class ScreenWindow {
public:
    struct Event {
        enum class Kind { KeyDown, KeyUp, FocusLost, Close };
        Kind kind = Kind::Close;
        int32_t key = 0;  // SDL_Keycode of a key event
    };

    // Initialises SDL's video and opens a window of the screen's size times `scale`; null, with
    // `error`, when there is no display or SDL cannot draw.
    static std::unique_ptr<ScreenWindow> open(int scale, const std::string& title, std::string& error);
    ~ScreenWindow();
    ScreenWindow(const ScreenWindow&) = delete;
    ScreenWindow& operator=(const ScreenWindow&) = delete;

    void set_title(const std::string& title);
    // Draws a screen of 400 x 240 colour words (row 0 at the bottom, red in bits 0-4, green 5-10,
    // blue 11-15, each widened by shifting as in the simulator's PNG). The window is redrawn only
    // when the screen has changed or the window was uncovered.
    void show(const std::vector<uint16_t>& screen);
    // The next event waiting, if any. Auto-repeated key presses are dropped.
    bool poll(Event& event);

private:
    struct Sdl;
    explicit ScreenWindow(std::unique_ptr<Sdl> sdl);
    std::unique_ptr<Sdl> sdl_;
    std::vector<uint16_t> shown_;
    std::vector<uint32_t> pixels_;
    bool dirty_ = true;
};

}  // namespace ds203
