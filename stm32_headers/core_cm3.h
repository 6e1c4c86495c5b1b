// The Cortex-M3 System Control Block registers the image uses: the vector table offset and the two
// fault status registers. Written from the core's documented register map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stm32f10x.h"

struct SCB_Type {
    reg32_t CPUID;  // 0x00
    reg32_t ICSR;   // 0x04
    reg32_t VTOR;   // 0x08 vector table offset
    reg32_t AIRCR;  // 0x0C
    reg32_t SCR;    // 0x10
    reg32_t CCR;    // 0x14
    reg32_t SHPR[3];
    reg32_t SHCSR;  // 0x24
    reg32_t CFSR;   // 0x28 configurable fault status
    reg32_t HFSR;   // 0x2C hard fault status
};
static_assert(offsetof(SCB_Type, VTOR) == 0x08);
static_assert(offsetof(SCB_Type, CFSR) == 0x28);
static_assert(offsetof(SCB_Type, HFSR) == 0x2C);

constexpr uintptr_t SCB_BASE = 0xE000ED00;

#ifdef FIRMWARE_HOST_BUILD
extern SCB_Type host_SCB;
#define SCB (&host_SCB)
#else
#define SCB (reinterpret_cast<SCB_Type*>(SCB_BASE))
#endif
