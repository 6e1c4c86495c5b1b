@ Binds the device BIOS entries to their jump-table slots as absolute Thumb function symbols, one for
@ each entry of the BIOS's list (BIOS_list.h).
    .syntax unified
    .thumb

    .macro bios_entry name, slot
    .global \name
    .thumb_set \name, 0x08004200 + 4 * \slot
    .endm

#define BIOS_ENTRY(symbol, slot, NAME, result, parameters) bios_entry symbol, slot
#include "BIOS_list.h"
#undef BIOS_ENTRY
