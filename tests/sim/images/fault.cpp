// Test image: one deliberate fault, chosen by the test, taken by the real fault handler.
#include <cstdint>

#include "BIOS.h"
#include "test_bios.h"

int main() {
    mark(1);
    uint32_t v = 0;
    switch (test_case()) {
        case 1:  // read of unmapped memory, after other instructions of the same block
            __asm__ volatile(
                "movs r2, #7\n\t"
                "adds r2, r2, #1\n\t"
                ".global fault_read\n"
                "fault_read: ldr %0, [%1]\n\t"
                : "=r"(v)
                : "r"(0x30000000u)
                : "r2");
            break;
        case 2:  // undefined instruction
            __asm__ volatile(".global fault_udf\nfault_udf: udf #0\n\t");
            break;
        case 3: {  // call through a null function pointer
            void (*volatile f)(void) = nullptr;
            f();
            break;
        }
        case 4:  // write to the flash
            __asm__ volatile(
                ".global fault_flash\n"
                "fault_flash: str %0, [%1]\n\t"
                :
                : "r"(5u), "r"(0x08024000u)
                : "memory");
            break;
        case 5:  // read of a peripheral register that nothing answers
            v = *reinterpret_cast<volatile uint32_t*>(0x40000000u);
            break;
        case 6:  // a BIOS slot that the BIOS does not provide
            reinterpret_cast<void (*)(void)>(0x08004209u)();
            break;
        default:
            break;
    }
    mark(2 + v);
    finish();
    for (;;) {
    }
}
