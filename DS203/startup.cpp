// Start-up of the image: the vector table, the reset entry and the preparation of RAM before main.
// The device BIOS enters Reset_Handler with its own stack and vector table still in force.
#include "startup.h"

#include "BIOS.h"
#include "Interrupt.h"
#include "core_cm3.h"

namespace {

// Copies the initial values unless they already sit at their run address, then zeroes the rest.
void init_ram(const uint32_t* src, uint32_t* dst, uint32_t* edata, uint32_t* sbss, uint32_t* ebss) {
    if (src != dst)
        while (dst < edata) *dst++ = *src++;
    for (uint32_t* p = sbss; p < ebss; ++p) *p = 0;
}

}  // namespace

#ifdef FIRMWARE_HOST_BUILD

host_link_layout_t host_link_layout;

void __Init_Data(void) {
    const host_link_layout_t& l = host_link_layout;
    init_ram(l.sidata, l.sdata, l.edata, l.sbss, l.ebss);
}

#else

// Symbols of the link layout (DS203/analyzer.ld); only their addresses mean anything.
extern "C" uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
// The part of the reset path that may use the stack; Reset_Handler calls it once the stack is ours.
extern "C" [[gnu::used]] void Reset_Prepare(void);

extern "C" [[gnu::section(".isr_vector"), gnu::used]] const intfunc g_pfnVectors[VECTOR_SLOTS] = {
    // Processor exceptions, slots 0 to 15: the stack top, then the entries.
    reinterpret_cast<intfunc>(_estack), Reset_Handler, NMIException, HardFaultException,
    MemManageException, BusFaultException, UsageFaultException, 0,
    0, 0, 0, 0,
    0, 0, 0, 0,
    // Interrupts 0 to 15 (slots 16 to 31).
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // Interrupts 16 to 31 (slots 32 to 47): 19 USB high priority, 20 USB low priority, 29 timer 3.
    0, 0, 0, USB_HP_CAN_TX_IRQHandler, USB_LP_CAN_RX0_IRQHandler, 0, 0, 0,
    0, 0, 0, 0, 0, TIM3_IRQHandler, 0, 0,
    // Interrupts 32 to 59 (slots 48 to 75).
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
static_assert(sizeof(g_pfnVectors) == 76 * 4, "the vector table is 76 words");

// Naked: the stack pointer holds the stack top before anything touches the stack. main is entered
// from here and never returns; should it, the loop holds the processor.
extern "C" [[gnu::naked]] void Reset_Handler(void) {
    __asm__ volatile(
        "movw r0, #:lower16:_estack\n\t"
        "movt r0, #:upper16:_estack\n\t"
        "mov sp, r0\n\t"
        "bl Reset_Prepare\n\t"
        "bl main\n\t"
        "1: b 1b\n\t");
}

void Reset_Prepare(void) {
    SCB->VTOR = reinterpret_cast<uint32_t>(g_pfnVectors);
    __Init_Data();
    __USB_Init();
}

void __Init_Data(void) { init_ram(_sidata, _sdata, _edata, _sbss, _ebss); }

// The math library reports range and domain errors through errno, which nothing here reads. The
// image keeps that one word itself, so the C library's per-thread state (over 1 KiB of RAM and as
// much flash for its initial values) stays out of the link.
extern "C" int* __errno(void) {
    static int errno_word;
    return &errno_word;
}

#endif
