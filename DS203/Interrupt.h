// The 1 ms tick, the USB interrupts, the fault entries and the counters shared with the tick.
#pragma once

#include <cstdint>

#ifdef FIRMWARE_HOST_BUILD
#include "host_register.h"
#define SHARED_COUNTER(T) host_volatile<T>
#else
#define SHARED_COUNTER(T) volatile T
#endif

// Every counter starts at zero. A countdown is loaded by its user with one store and counted down
// to zero by the tick, which never takes it below zero.
extern SHARED_COUNTER(uint32_t) vu32Tick;
extern SHARED_COUNTER(uint16_t) Delay_Cnt;
extern SHARED_COUNTER(uint8_t) Cnt_mS;
extern SHARED_COUNTER(uint32_t) Wait_Cnt;
extern SHARED_COUNTER(uint16_t) Beep_mS;
extern SHARED_COUNTER(uint8_t) Cnt_20mS;
extern SHARED_COUNTER(uint16_t) Sec_Cnt;
extern SHARED_COUNTER(uint16_t) PD_Cnt;
extern SHARED_COUNTER(uint8_t) Cursor_Cnt;
extern SHARED_COUNTER(uint8_t) Twink;
extern SHARED_COUNTER(uint8_t) Blink;
extern SHARED_COUNTER(uint8_t) Key_Wait_Cnt;
extern SHARED_COUNTER(uint8_t) Key_Repeat_Cnt;

extern "C" {
void TIM3_IRQHandler(void);
void USB_HP_CAN_TX_IRQHandler(void);
void USB_LP_CAN_RX0_IRQHandler(void);
void NMIException(void);
// Takes the main stack pointer as the faulting context, then paints the report; never returns.
[[noreturn]] void HardFaultException(void);
[[noreturn]] void _HardFaultException(void);
[[noreturn]] void MemManageException(void);
[[noreturn]] void BusFaultException(void);
[[noreturn]] void UsageFaultException(void);

// The report's text output. _putc buffers a line of up to 63 characters; a line feed draws it at
// x 10 and moves one text row (14 pixels) down the screen, starting at row 220. A 64th character
// draws the 63 as a line first and then starts the next line, so no character is lost.
void _putc(char c);
void putstring(const char* text);
// count bytes from p + count - 1 down to p, two hex digits each: with count 4, a word's value.
void puthex(const void* p, int count);
char hexnibble(unsigned n);  // 0..15 to "0".."9", "A".."F"
}

#ifdef FIRMWARE_HOST_BUILD
// Host builds only: what stands in for the core when a test raises a hard fault.
struct host_fault_t {
    uint32_t* msp;        // the main stack pointer at the fault: the eight stacked words and beyond
    uint32_t* stack_top;  // the image's stack top; stack words from here up are not read
    void (*halt)();       // the report's final loop; must leave by throwing (abort when null)
};
extern host_fault_t host_fault;
// The report's statics back to their initial values, so that one process can raise several faults.
void host_fault_reset();
#endif
