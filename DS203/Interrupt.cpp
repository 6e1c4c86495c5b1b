// The 1 ms tick and its shared counters, the two USB interrupts, and the fault entries with the
// hard-fault report screen.
#include "Interrupt.h"

#include <cstdint>
#ifdef FIRMWARE_HOST_BUILD
#include <cstdlib>
#endif

#include "BIOS.h"
#include "core_cm3.h"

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

#ifdef FIRMWARE_HOST_BUILD
// The real handler is what runs the counters here: nothing needs to see their reads.
void (*host_volatile_read_hook)(const void*) = nullptr;
#endif

// One tick per millisecond. Every 21st tick (the first one included) makes a slow pass, and every
// 51st slow pass a seconds step; countdowns stop at zero. At most three BIOS calls per tick.
extern "C" void TIM3_IRQHandler(void) {
    vu32Tick = vu32Tick + 1;
    __Set(SET_TICK_ACK, 0);
    if (Delay_Cnt != 0) Delay_Cnt = Delay_Cnt - 1;

    if (Cnt_mS != 0) {
        Cnt_mS = Cnt_mS - 1;
        return;
    }
    Cnt_mS = 20;
    if (Wait_Cnt != 0) Wait_Cnt = Wait_Cnt - 1;
    if (Beep_mS >= 20)
        Beep_mS = Beep_mS - 20;
    else
        __Set(SET_BEEPER, 0);

    if (Cnt_20mS <= 49) {
        Cnt_20mS = Cnt_20mS + 1;
    } else {
        Cnt_20mS = 0;
        __Set(SET_SECONDS_STEP, 1);
        Sec_Cnt = Sec_Cnt + 1;
        if (PD_Cnt != 0) PD_Cnt = PD_Cnt - 1;
    }

    Cursor_Cnt = Cursor_Cnt + 1;
    if (Cursor_Cnt >= 12) {
        Cursor_Cnt = 0;
        Twink = Twink == 0 ? 1 : 0;
        Blink = 1;
    }
    if (Key_Wait_Cnt != 0) Key_Wait_Cnt = Key_Wait_Cnt - 1;
    if (Key_Repeat_Cnt != 0) Key_Repeat_Cnt = Key_Repeat_Cnt - 1;
}

// The BIOS's USB service, started at reset, runs from these two interrupts.
extern "C" void USB_HP_CAN_TX_IRQHandler(void) { __CTR_HP(); }
extern "C" void USB_LP_CAN_RX0_IRQHandler(void) { __USB_Istr(); }

extern "C" void NMIException(void) {}

extern "C" void MemManageException(void) {
    for (;;) {
    }
}
extern "C" void BusFaultException(void) {
    for (;;) {
    }
}
extern "C" void UsageFaultException(void) {
    for (;;) {
    }
}

// The fault report: its own line-buffered text, drawn once from the top of the screen down.
static char linebuf[64];
static int32_t pos = 0;
static int32_t y = 220;
static uint16_t color = 0x001F;
// The stack pointer at the fault, pointing at the stacked r0, r1, r2, r3, r12, LR, PC, xPSR. The
// naked entry stores it by its assembler name.
static uint32_t* sp __asm__("hardfault_sp") __attribute__((used)) = nullptr;

#ifdef FIRMWARE_HOST_BUILD

host_fault_t host_fault;

void host_fault_reset() {
    for (char& c : linebuf) c = 0;
    pos = 0;
    y = 220;
    color = 0x001F;
    sp = nullptr;
}

static uintptr_t stack_top() { return reinterpret_cast<uintptr_t>(host_fault.stack_top); }

extern "C" void HardFaultException(void) {
    sp = host_fault.msp;
    _HardFaultException();
}

[[noreturn]] static void halt() {
    if (host_fault.halt) host_fault.halt();
    std::abort();
}

#else

extern "C" uint32_t _estack[];
static uintptr_t stack_top() { return reinterpret_cast<uintptr_t>(_estack); }

// Naked: the main stack pointer is saved before anything is pushed on that stack.
extern "C" [[gnu::naked]] void HardFaultException(void) {
    __asm__ volatile(
        "mrs r0, msp\n\t"
        "movw r1, #:lower16:hardfault_sp\n\t"
        "movt r1, #:upper16:hardfault_sp\n\t"
        "str r0, [r1]\n\t"
        "b _HardFaultException\n\t");
}

[[noreturn]] static void halt() {
    for (;;) {
    }
}

#endif

// A line feed, or a 64th character, draws the buffered line at x 10 on row y in white and moves y
// one text row down. A line feed is never stored; a 64th character starts the next line.
extern "C" void _putc(char c) {
    if (c == '\n' || pos == 63) {
        linebuf[pos] = 0;
        __Display_Str(10, static_cast<u16>(y), 0xFFFF, 0, linebuf);
        pos = 0;
        y -= 14;
        if (c == '\n') return;
    }
    linebuf[pos++] = c;
}

extern "C" void putstring(const char* text) {
    while (*text) _putc(*text++);
}

extern "C" char hexnibble(unsigned n) { return static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10); }

extern "C" void puthex(const void* p, int count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    for (int i = count - 1; i >= 0; --i) {
        _putc(hexnibble(bytes[i] >> 4));
        _putc(hexnibble(bytes[i] & 0xF));
    }
}

// Word i from the captured stack pointer up. Words at or above the stack top lie outside the
// image's RAM, where a read would fault again and lock the core, so they show as eight dashes.
static void put_stack_word(int i) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(sp) + 4u * static_cast<unsigned>(i);
    if (address >= stack_top() || address < reinterpret_cast<uintptr_t>(sp)) {
        putstring("--------");
        return;
    }
    const uint32_t word = *reinterpret_cast<const uint32_t*>(address);
    puthex(&word, 4);
}

extern "C" void _HardFaultException(void) {
    // Two fills of 48000: the 96000 pixels of the screen, as one count is limited to 16 bits.
    __Point_SCR(0, 0);
    __LCD_Fill(&color, 48000);
    __LCD_Fill(&color, 48000);
    __Set(SET_BEEPER, 0);

    putstring("                    HARDFAULT                ");
    putstring("\nSP: ");
    const uint32_t sp_value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sp));
    puthex(&sp_value, 4);
    putstring("  PC: ");
    put_stack_word(6);
    putstring("  LR: ");
    put_stack_word(5);
    putstring("\nREGS: r0 ");
    put_stack_word(0);
    putstring(", r1 ");
    put_stack_word(1);
    putstring("\n      r2 ");
    put_stack_word(2);
    putstring(", r3 ");
    put_stack_word(3);
    putstring(", r12 ");
    put_stack_word(4);
    putstring("\nSCB HFSR: ");
    const uint32_t hfsr = SCB->HFSR;
    puthex(&hfsr, 4);
    putstring("\nSCB CFSR: ");
    const uint32_t cfsr = SCB->CFSR;
    puthex(&cfsr, 4);
    putstring("\nSTACK DUMP:\n");
    for (int i = 0; i < 32; ++i) {
        put_stack_word(i);
        putstring(i % 4 == 3 ? "\n" : " ");
    }
    putstring("\n");
    halt();
}
