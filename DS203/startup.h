// The image's entry: the vector table at the start of the flash image, the reset entry and the
// preparation of RAM that runs before main.
#pragma once

#include <cstdint>

// A code address, as the vector table holds it (slot 0 holds the stack top instead).
typedef void (*intfunc)(void);

constexpr unsigned VECTOR_SLOTS = 76;  // 16 processor exceptions, then 60 interrupts

extern "C" {
extern const intfunc g_pfnVectors[VECTOR_SLOTS];
[[noreturn]] void Reset_Handler(void);
// Copies the initial values of the initialised data from flash (unless they already sit at their
// RAM addresses) and zeroes the zero-initialised data; word by word, all bounds multiples of 4.
void __Init_Data(void);
}

#ifdef FIRMWARE_HOST_BUILD
// Host builds only: the link layout's bounds, which a test points at arrays of its own. The target
// takes them from the link (_sidata, _sdata, _edata, _sbss, _ebss).
struct host_link_layout_t {
    const uint32_t* sidata;
    uint32_t* sdata;
    uint32_t* edata;
    uint32_t* sbss;
    uint32_t* ebss;
};
extern host_link_layout_t host_link_layout;
#endif
