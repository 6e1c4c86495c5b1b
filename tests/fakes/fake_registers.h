// Host tests: the register blocks in RAM, with optional behaviour on reads and writes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core_cm3.h"
#include "stm32f10x.h"

namespace fake {

// Zeroes every register block and removes the behaviours.
void reset_registers();

// Called on every read of the register; its result is what the firmware reads.
void on_read(const reg32_t& reg, std::function<uint32_t(uint32_t stored)> behaviour);
// Called after every write of the register.
void on_write(const reg32_t& reg, std::function<void(uint32_t value)> behaviour);

// Every register access in order: the register's name ("TIM7.PSC", "DMA2_CH4.CCR", ...), whether it
// was a write, and the value read or written.
struct RegisterAccess {
    const char* name;
    bool write;
    uint32_t value;
};
const std::vector<RegisterAccess>& register_accesses();

}  // namespace fake
