// The keyboard's mapping to the instrument's keys and the held-key bookkeeping.
#include "key_state.h"

#include <SDL_keycode.h>

#include <algorithm>

#include "BIOS.h"

namespace ds203 {

// Maps host key codes to instrument bits and keeps two lists: the keys that are down, and the bits
// of keys let go too early, which stay on until their minimum hold has passed. Releasing needs
// only the code, since the bit was stored at the press, and reading the state merges both lists.
HostKey host_key(int32_t sdl_keycode) {
    switch (sdl_keycode) {
        case SDLK_LEFT: return HostKey::Left;
        case SDLK_RIGHT: return HostKey::Right;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE: return HostKey::Choose;
        case SDLK_ESCAPE:
        case SDLK_a: return HostKey::Abort;
        case SDLK_f:
        case SDLK_TAB: return HostKey::ToggleFast;
        default: return HostKey::None;
    }
}

uint16_t instrument_bit(HostKey key) {
    switch (key) {
        case HostKey::Left: return KEY_LEFT;
        case HostKey::Right: return KEY_RIGHT;
        case HostKey::Choose: return KEY_CHOOSE;
        case HostKey::Abort: return KEY_ABORT_BIT;
        case HostKey::ToggleFast:
        case HostKey::None: break;
    }
    return 0;
}

void KeyState::press(int32_t code, uint16_t bit, Cycles now) {
    if (bit == 0) return;
    // Keeps one entry per code, so a release can stop at the first match, and a repeat leaves the
    // time of the first press.
    for (const Held& h : held_)
        if (h.code == code) return;
    held_.push_back({code, bit, now});
}

void KeyState::release(int32_t code, Cycles now) {
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.code == code; });
    if (it == held_.end()) return;
    // The hold counts from the press, not from the release.
    if (now < it->since + MIN_HOLD) lingering_.push_back({it->bit, it->since + MIN_HOLD});
    held_.erase(it);
}

void KeyState::release_all(Cycles now) {
    while (!held_.empty()) release(held_.back().code, now);
}

uint16_t KeyState::held(Cycles now) {
    // The end is exclusive: at now == until the bit is gone.
    std::erase_if(lingering_, [&](const Lingering& l) { return now >= l.until; });
    uint16_t bits = 0;
    for (const Held& h : held_) bits |= h.bit;
    for (const Lingering& l : lingering_) bits |= l.bit;
    return bits;
}

}  // namespace ds203
