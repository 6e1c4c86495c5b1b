// The few STM32F10x peripheral registers the analyser programs itself: timer 7's prescaler and
// DMA2 channel 4, which plays the output table. Written from the chip's documented register map.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef FIRMWARE_HOST_BUILD
#include "host_register.h"
typedef host_reg32 reg32_t;
#else
typedef volatile uint32_t reg32_t;
#endif

// Basic/general-purpose timer block (registers are 16 bits wide, each in its own 32-bit word).
struct TIM_TypeDef {
    reg32_t CR1;
    reg32_t CR2;
    reg32_t SMCR;
    reg32_t DIER;
    reg32_t SR;
    reg32_t EGR;
    reg32_t CCMR1;
    reg32_t CCMR2;
    reg32_t CCER;
    reg32_t CNT;
    reg32_t PSC;
    reg32_t ARR;
};
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24);
static_assert(offsetof(TIM_TypeDef, PSC) == 0x28);
static_assert(offsetof(TIM_TypeDef, ARR) == 0x2C);

// One channel of a DMA controller.
struct DMA_Channel_TypeDef {
    reg32_t CCR;    // configuration; bit 0 enables the channel
    reg32_t CNDTR;  // transfers left in the current pass
    reg32_t CPAR;
    reg32_t CMAR;
};
static_assert(offsetof(DMA_Channel_TypeDef, CCR) == 0x00);
static_assert(offsetof(DMA_Channel_TypeDef, CNDTR) == 0x04);
static_assert(sizeof(DMA_Channel_TypeDef) == 0x10);

constexpr uint32_t DMA_CCR_EN = 0x0001;

constexpr uintptr_t TIM7_BASE = 0x40001400;
constexpr uintptr_t DMA2_BASE = 0x40020400;
// Channel n of a DMA controller sits at base + 0x08 + 0x14 * (n - 1).
constexpr uintptr_t DMA2_Channel4_BASE = DMA2_BASE + 0x08 + 0x14 * 3;
static_assert(DMA2_Channel4_BASE == 0x40020444);

#ifdef FIRMWARE_HOST_BUILD
// Host tests keep the register blocks in RAM (tests/fakes/fake_registers.cpp).
extern TIM_TypeDef host_TIM7;
extern DMA_Channel_TypeDef host_DMA2_Channel4;
#define TIM7 (&host_TIM7)
#define DMA2_Channel4 (&host_DMA2_Channel4)
#else
#define TIM7 (reinterpret_cast<TIM_TypeDef*>(TIM7_BASE))
#define DMA2_Channel4 (reinterpret_cast<DMA_Channel_TypeDef*>(DMA2_Channel4_BASE))
#endif
