// The desktop keyboard as the instrument's keys: which host key does what, and the bits that the
// firmware sees held, with presses too short for it to notice stretched to a minimum.
#pragma once

#include <cstdint>
#include <vector>

#include "device.h"

namespace ds203 {

// What a host key does in the window.
enum class HostKey { None, Left, Right, Choose, Abort, ToggleFast };

// Left/Right arrows move, Enter (either) or Space chooses, Escape or A is the abort key, F or Tab
// toggles running as fast as the host can. `sdl_keycode` is an SDL_Keycode.
HostKey host_key(int32_t sdl_keycode);

// The key-state bit (as held bits, before the firmware's idle word is applied) of an instrument
// key; 0 for ToggleFast and None.
uint16_t instrument_bit(HostKey key);

// The instrument keys held, in virtual time. A host key counts as held from its press until its
// release, but at least MIN_HOLD of virtual time: the window hands on events only every few
// milliseconds of real time, and a press and its release that arrive together would otherwise
// never be seen by a firmware that polls the keys (running fast, milliseconds of real time are
// long stretches of virtual time the other way round, so a tap on the abort key still has to
// outlast a sweep point, as on the instrument).
class KeyState {
public:
    static constexpr Cycles MIN_HOLD = CORE_HZ / 50;  // 20 ms

    // `code` identifies the host key (several may press the same instrument bit). A repeated press
    // of a key already held changes nothing.
    void press(int32_t code, uint16_t bit, Cycles now);
    void release(int32_t code, Cycles now);
    // The window lost the keyboard: every key counts as released now.
    void release_all(Cycles now);
    // The bits held at `now` (0: none).
    uint16_t held(Cycles now);

private:
    struct Held {
        int32_t code;
        uint16_t bit;
        Cycles since;
    };
    struct Lingering {
        uint16_t bit;
        Cycles until;
    };
    std::vector<Held> held_;
    std::vector<Lingering> lingering_;
};

}  // namespace ds203
