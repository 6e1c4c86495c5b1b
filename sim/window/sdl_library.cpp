// SDL2 loaded with dlopen, each function of the list looked up by name.
#include "sdl_library.h"

#include <dlfcn.h>

namespace ds203 {

const char* const SdlLibrary::NAME = DS203_SDL2_SONAME;

std::unique_ptr<SdlLibrary> SdlLibrary::open(const char* name, std::string& error) {
    auto library = std::unique_ptr<SdlLibrary>(new SdlLibrary);
    library->handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library->handle_) {
        const char* why = ::dlerror();
        error = std::string("SDL2 cannot be loaded (") + (why ? why : name) +
                "): --window needs it, from the Debian package libsdl2-2.0-0";
        return nullptr;
    }
    // Each pointer has the function's own type, from SDL's header: a changed signature fails the
    // build.
#define DS203_SDL_LOAD(function)                                                                             \
    library->function = reinterpret_cast<decltype(library->function)>(::dlsym(library->handle_, #function)); \
    if (!library->function) {                                                                                \
        error = std::string("SDL2 (") + name + ") has no function " #function ", which --window needs";      \
        return nullptr;                                                                                      \
    }
    DS203_SDL_FUNCTIONS(DS203_SDL_LOAD)
#undef DS203_SDL_LOAD
    return library;
}

const SdlLibrary* SdlLibrary::shared(std::string& error) {
    static std::string failure;
    static const SdlLibrary* const library = open(NAME, failure).release();
    if (!library) error = failure;
    return library;
}

SdlLibrary::~SdlLibrary() {
    if (handle_) ::dlclose(handle_);
}

}  // namespace ds203
