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
void HardFaultException(void);
void MemManageException(void);
void BusFaultException(void);
void UsageFaultException(void);
}
