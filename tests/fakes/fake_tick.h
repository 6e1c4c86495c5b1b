// Host tests that do not link the real tick handler: the shared counters, and a tick that passes
// one millisecond each time the main program polls Delay_Cnt.
#pragma once

#include <cstdint>

#include "Interrupt.h"

namespace fake {

// Zeroes the counters and the elapsed time; polling Delay_Cnt then counts it down by one per read.
void reset_tick();
// Milliseconds that the fake tick has passed since reset_tick().
uint32_t elapsed_ms();

}  // namespace fake
