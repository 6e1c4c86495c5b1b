// The SDL window, renderer and texture of the screen.
#include "screen_window.h"

#include <cstdlib>

#include "screen.h"
#include "sdl_library.h"

namespace ds203 {

// Owns the SDL objects behind the window and tears them down in reverse order of creation,
// skipping those never made. Opening fills this struct step by step, so a failure halfway releases
// just what exists. Afterwards show converts a screen into the pixel buffer and presents it
// through the texture, while poll translates SDL's events and marks the picture dirty when the
// window needs drawing again; the redraw itself waits for the next show.
struct ScreenWindow::Sdl {
    explicit Sdl(const SdlLibrary& library) : api(library) {}
    const SdlLibrary& api;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    ~Sdl() {
        if (texture) api.SDL_DestroyTexture(texture);
        if (renderer) api.SDL_DestroyRenderer(renderer);
        if (window) api.SDL_DestroyWindow(window);
        api.SDL_QuitSubSystem(SDL_INIT_VIDEO);
        api.SDL_Quit();
    }
};

std::unique_ptr<ScreenWindow> ScreenWindow::open(int scale, const std::string& title, std::string& error) {
    const SdlLibrary* api = SdlLibrary::shared(error);
    if (!api) {
        error = "cannot open a window: " + error;
        return nullptr;
    }
    // Whole screen pixels, never blurred.
    api->SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (api->SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window: ") + api->SDL_GetError() +
                " (is there a display? --window needs one, e.g. DISPLAY under X11)";
        return nullptr;
    }
    // From here on an early return destroys this object, which also shuts SDL down.
    auto sdl = std::make_unique<Sdl>(*api);
    // Without a display SDL falls back to drawing off screen, where nobody could see the window or
    // close it; that driver is taken only when asked for by name (SDL_VIDEODRIVER).
    const char* current = api->SDL_GetCurrentVideoDriver();
    const std::string driver = current ? current : "";
    if ((driver == "offscreen" || driver == "dummy") && !std::getenv("SDL_VIDEODRIVER")) {
        error = "cannot open a window: no display found (--window needs one: DISPLAY for X11 or WAYLAND_DISPLAY)";
        return nullptr;
    }
    sdl->window = api->SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, SCREEN_W * scale,
                                   SCREEN_H * scale, SDL_WINDOW_SHOWN);
    if (sdl->window) sdl->renderer = api->SDL_CreateRenderer(sdl->window, -1, 0);
    // Second attempt, with the software renderer, when SDL's own choice of driver fails.
    if (sdl->window && !sdl->renderer) sdl->renderer = api->SDL_CreateRenderer(sdl->window, -1, SDL_RENDERER_SOFTWARE);
    if (sdl->renderer)
        sdl->texture = api->SDL_CreateTexture(sdl->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                         SCREEN_W, SCREEN_H);
    // One check covers all three steps: without a window or a renderer the texture stays null too.
    if (!sdl->texture) {
        error = std::string("cannot open a window: ") + api->SDL_GetError();
        return nullptr;
    }
    api->SDL_RenderSetLogicalSize(sdl->renderer, SCREEN_W, SCREEN_H);
    api->SDL_RenderSetIntegerScale(sdl->renderer, SDL_TRUE);
    return std::unique_ptr<ScreenWindow>(new ScreenWindow(std::move(sdl)));
}

ScreenWindow::ScreenWindow(std::unique_ptr<Sdl> sdl)
    : sdl_(std::move(sdl)), pixels_(size_t(SCREEN_W) * SCREEN_H, 0) {}

// Defined here because the header only declares Sdl, and unique_ptr needs the complete type to
// delete it.
ScreenWindow::~ScreenWindow() = default;

void ScreenWindow::set_title(const std::string& title) { sdl_->api.SDL_SetWindowTitle(sdl_->window, title.c_str()); }

void ScreenWindow::show(const std::vector<uint16_t>& screen) {
    // The loops below index a full SCREEN_W by SCREEN_H screen, so one of another size is ignored.
    if (screen.size() != pixels_.size()) return;
    // dirty_ starts out true, so the first screen is drawn whatever it holds.
    if (!dirty_ && screen == shown_) return;
    shown_ = screen;
    dirty_ = false;
    for (int y = 0; y < SCREEN_H; ++y) {
        const uint16_t* from = &screen[size_t(y) * SCREEN_W];
        // Turns the picture over: source row 0 is the bottom one, while the texture's first row is
        // the top.
        uint32_t* to = &pixels_[size_t(SCREEN_H - 1 - y) * SCREEN_W];
        for (int x = 0; x < SCREEN_W; ++x) {
            const uint32_t w = from[x];
            // Red moves to the top byte of the 24 bits and blue to the lowest: 0x001F gives
            // 0xF80000, 0x07E0 gives 0x00FC00 and 0xF800 gives 0x0000F8. The low bits stay zero,
            // so 0xFFFF becomes 0xF8FCF8.
            to[x] = ((w & 0x1F) << 19) | (((w >> 5) & 0x3F) << 10) | ((w >> 11) << 3);
        }
    }
    // The pitch is in bytes, four for each pixel.
    sdl_->api.SDL_UpdateTexture(sdl_->texture, nullptr, pixels_.data(), SCREEN_W * 4);
    sdl_->api.SDL_SetRenderDrawColor(sdl_->renderer, 0, 0, 0, 255);
    sdl_->api.SDL_RenderClear(sdl_->renderer);
    sdl_->api.SDL_RenderCopy(sdl_->renderer, sdl_->texture, nullptr, nullptr);
    sdl_->api.SDL_RenderPresent(sdl_->renderer);
}

bool ScreenWindow::poll(Event& event) {
    SDL_Event e;
    // Events of no interest are used up here, so false means that the queue is empty.
    while (sdl_->api.SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: event = {Event::Kind::Close, 0}; return true;
            case SDL_KEYDOWN:
                // Leaves only the switch; the loop goes on to the next event.
                if (e.key.repeat) break;
                event = {Event::Kind::KeyDown, e.key.keysym.sym};
                return true;
            case SDL_KEYUP: event = {Event::Kind::KeyUp, e.key.keysym.sym}; return true;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    event = {Event::Kind::Close, 0};
                    return true;
                }
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    event = {Event::Kind::FocusLost, 0};
                    return true;
                }
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    dirty_ = true;
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace ds203
