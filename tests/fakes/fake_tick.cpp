// Host tests: the shared counters, with a tick that runs whenever Delay_Cnt is polled.
#include "fake_tick.h"

SHARED_COUNTER(uint32_t) vu32Tick;
SHARED_COUNTER(uint16_t) Delay_Cnt;
SHARED_COUNTER(uint8_t) Cnt_mS;
SHARED_COUNTER(uint32_t) Wait_Cnt;
SHARED_COUNTER(uint16_t) Beep_mS;
SHARED_COUNTER(uint8_t) Cnt_20mS;
SHARED_COUNTER(uint16_t) Sec_Cnt;
SHARED_COUNTER(uint16_t) PD_Cnt;
SHARED_COUNTER(uint8_t) Cursor_Cnt;
SHARED_COUNTER(uint8_t) Twink;
SHARED_COUNTER(uint8_t) Blink;
SHARED_COUNTER(uint8_t) Key_Wait_Cnt;
SHARED_COUNTER(uint8_t) Key_Repeat_Cnt;

void (*host_volatile_read_hook)(const void*) = nullptr;

namespace fake {
namespace {

uint32_t g_elapsed = 0;

// One millisecond passes per poll of Delay_Cnt: the tick counts it down before the read.
void tick_on_poll(const void* counter) {
    if (counter != &Delay_Cnt) return;
    ++g_elapsed;
    if (Delay_Cnt.value != 0) --Delay_Cnt.value;
}

}  // namespace

void reset_tick() {
    vu32Tick.value = 0;
    Delay_Cnt.value = 0;
    Cnt_mS.value = 0;
    Wait_Cnt.value = 0;
    Beep_mS.value = 0;
    Cnt_20mS.value = 0;
    Sec_Cnt.value = 0;
    PD_Cnt.value = 0;
    Cursor_Cnt.value = 0;
    Twink.value = 0;
    Blink.value = 0;
    Key_Wait_Cnt.value = 0;
    Key_Repeat_Cnt.value = 0;
    g_elapsed = 0;
    host_volatile_read_hook = tick_on_poll;
}

uint32_t elapsed_ms() { return g_elapsed; }

}  // namespace fake
