// The SDL2 functions that the window uses, loaded from the shared library when a window is first
// opened: ds203-sim does not link SDL2, whose own dependencies (X11, Wayland, PulseAudio, codecs)
// would cost every run, window or not, some fifty libraries to load and relocate.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

namespace ds203 {

// Each function that the window calls: the one list that the members and the loader both follow.
#define DS203_SDL_FUNCTIONS(X)                                                                                   \
    X(SDL_SetHint)                                                                                               \
    X(SDL_Init) X(SDL_QuitSubSystem) X(SDL_Quit) X(SDL_GetError) X(SDL_GetCurrentVideoDriver) X(SDL_CreateWindow) \
    X(SDL_DestroyWindow) X(SDL_SetWindowTitle) X(SDL_CreateRenderer) X(SDL_DestroyRenderer)                      \
    X(SDL_RenderSetLogicalSize) X(SDL_RenderSetIntegerScale) X(SDL_CreateTexture) X(SDL_DestroyTexture)          \
    X(SDL_UpdateTexture) X(SDL_SetRenderDrawColor) X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderPresent)     \
    X(SDL_PollEvent)

class SdlLibrary {
public:
    // The library's name as the build linked against it (its SONAME).
    static const char* const NAME;

    // Loads `name` and every function of the list from it; null, with `error` naming the library
    // (or the function it lacks) and the package to install, when that fails.
    static std::unique_ptr<SdlLibrary> open(const char* name, std::string& error);
    // The library NAME, loaded at the first call and kept to the process's end (SDL's drivers may
    // leave handlers behind them). Null, with `error`, when it cannot be loaded.
    static const SdlLibrary* shared(std::string& error);

    ~SdlLibrary();
    SdlLibrary(const SdlLibrary&) = delete;
    SdlLibrary& operator=(const SdlLibrary&) = delete;

#define DS203_SDL_MEMBER(name) decltype(&::name) name = nullptr;
    DS203_SDL_FUNCTIONS(DS203_SDL_MEMBER)
#undef DS203_SDL_MEMBER

private:
    SdlLibrary() = default;
    void* handle_ = nullptr;
};

}  // namespace ds203
