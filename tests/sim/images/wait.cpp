// Test image: a 1000 ms wait on the tick, synchronisation to the DMA counter, and functions that
// the tests call directly (arguments on the stack, scratch data, the tick during a call, floats).
#include <cstdint>

#include "BIOS.h"
#include "Interrupt.h"
#include "stm32f10x.h"
#include "test_bios.h"

extern "C" {
float __aeabi_fadd(float, float);
float __aeabi_fsub(float, float);
float __aeabi_frsub(float, float);
float __aeabi_fmul(float, float);
float __aeabi_fdiv(float, float);
float __aeabi_i2f(int);
float __aeabi_ui2f(unsigned);
int __aeabi_f2iz(float);
unsigned __aeabi_f2uiz(float);
int __aeabi_fcmpeq(float, float);
int __aeabi_fcmplt(float, float);
int __aeabi_fcmple(float, float);
int __aeabi_fcmpge(float, float);
int __aeabi_fcmpgt(float, float);
int __aeabi_fcmpun(float, float);
}

// Keeps the soft-float helpers in the image, for the test that compares them with the native ones.
[[gnu::used]] void* const soft_float_helpers[] = {
    reinterpret_cast<void*>(__aeabi_fadd),   reinterpret_cast<void*>(__aeabi_fsub),
    reinterpret_cast<void*>(__aeabi_frsub),  reinterpret_cast<void*>(__aeabi_fmul),
    reinterpret_cast<void*>(__aeabi_fdiv),   reinterpret_cast<void*>(__aeabi_i2f),
    reinterpret_cast<void*>(__aeabi_ui2f),   reinterpret_cast<void*>(__aeabi_f2iz),
    reinterpret_cast<void*>(__aeabi_f2uiz),  reinterpret_cast<void*>(__aeabi_fcmpeq),
    reinterpret_cast<void*>(__aeabi_fcmplt), reinterpret_cast<void*>(__aeabi_fcmple),
    reinterpret_cast<void*>(__aeabi_fcmpge), reinterpret_cast<void*>(__aeabi_fcmpgt),
    reinterpret_cast<void*>(__aeabi_fcmpun)};

extern "C" [[gnu::noinline, gnu::used]] int sum5(int a, int b, int c, int d, int e) { return a + 2 * b + 3 * c + 4 * d + 5 * e; }

extern "C" [[gnu::noinline, gnu::used]] uint32_t sum_words(const uint32_t* p, int n) {
    uint32_t s = 0;
    for (int i = 0; i < n; ++i) s += p[i];
    return s;
}

// Ticks counted while waiting `ms` milliseconds.
extern "C" [[gnu::noinline, gnu::used]] uint32_t ticks_during(uint32_t ms) {
    const uint32_t t0 = vu32Tick;
    Delay_Cnt = static_cast<uint16_t>(ms);
    while (Delay_Cnt) {
    }
    return vu32Tick - t0;
}

// A read of unmapped memory: the fault handler's report and halt, for the command line's test.
extern "C" [[gnu::noinline, gnu::used]] uint32_t crash(void) { return *reinterpret_cast<volatile uint32_t*>(0x30000000u); }

extern "C" [[gnu::noinline, gnu::used]] float scaled_sum(float a, float b) { return (a + b) * 0.5f; }

// A save that never ends: FREQ000.CSV opened for writing, one sector written, then a count in RAM
// for ever (no poll that fast-forwarding could skip), for the tests that end the run by a signal.
extern "C" [[gnu::noinline, gnu::used]] uint32_t save_for_ever(void) {
    static u8 sector[512];
    static const u8 name[11] = {'F', 'R', 'E', 'Q', '0', '0', '0', ' ', 'C', 'S', 'V'};
    static volatile uint32_t count;
    static u16 cluster[3];  // where the BIOS keeps the file's state
    static u32 dir;
    if (__OpenFileWr(sector, name, cluster, &dir) != 0 || __ProgFileSec(sector, cluster) != 0) return 1;
    for (;;) count = count + 1;
}

int main() {
    mark(1);
    Delay_Cnt = 1000;
    while (Delay_Cnt) {
    }
    mark(2);
    DMA2_Channel4->CCR = DMA2_Channel4->CCR | DMA_CCR_EN;
    for (uint32_t i = 0; i < 5; ++i) {
        while (DMA2_Channel4->CNDTR != 1) {
        }
        while (DMA2_Channel4->CNDTR == 1) {
        }
        mark(100 + i);
    }
    Delay_Cnt = 3;
    while (Delay_Cnt) {
    }
    mark(3);
    finish();
    for (;;) {
    }
}
