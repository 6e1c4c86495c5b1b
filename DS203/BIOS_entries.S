@ Binds the device BIOS entries to their jump-table slots as absolute Thumb function symbols.
@ Keep the slot numbers in step with the BiosSlot enum of DS203/BIOS.h.
    .syntax unified
    .thumb

    .macro bios_entry name, slot
    .global \name
    .thumb_set \name, 0x08004200 + 4 * \slot
    .endm

    bios_entry __CTR_HP, 0
    bios_entry __USB_Istr, 1
    bios_entry __Point_SCR, 3
    bios_entry __LCD_SetPixl, 4
    bios_entry __Clear_Screen, 5
    bios_entry __LCD_Fill, 10
    bios_entry __Read_FIFO, 13
    bios_entry __Display_Str, 18
    bios_entry __Set, 19
    bios_entry __Get, 21
    bios_entry __LCD_GetPixl, 26
    bios_entry __USB_Init, 27
    bios_entry __OpenFileWr, 34
    bios_entry __OpenFileRd, 35
    bios_entry __ProgFileSec, 37
    bios_entry __CloseFile, 38
