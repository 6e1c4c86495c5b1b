/* Link layout of the image: the application slot of the flash from 0x08024000 and the RAM the
   BIOS leaves to applications, 0x20003000 up to the stack top 0x2000C000. The link fails when code
   or data do not fit, and when any static object would need a run-time constructor. */
ENTRY(Reset_Handler)

MEMORY
{
    /* One application slot of 32 KiB (0x08024000 to 0x0802BFFF). */
    FLASH (rx) : ORIGIN = 0x08024000, LENGTH = 32K
    RAM (rwx)  : ORIGIN = 0x20003000, LENGTH = 36K
}

_estack = ORIGIN(RAM) + LENGTH(RAM);   /* 0x2000C000 */

SECTIONS
{
    .isr_vector ORIGIN(FLASH) :
    {
        KEEP(*(.isr_vector))
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

    .preinit_array : { KEEP(*(.preinit_array*)) } > FLASH
    .init_array : { KEEP(*(.init_array*)) } > FLASH
    .fini_array : { KEEP(*(.fini_array*)) } > FLASH

    . = ALIGN(4);
    _etext = .;

    /* Run in RAM, loaded right after the code: the flash region counts the initial values too. */
    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > FLASH
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM

    /DISCARD/ : { *(.init) *(.fini) *(.eh_frame) }

    .ARM.attributes 0 : { *(.ARM.attributes) }
}

ASSERT(_sdata == 0x20003000, "initialised data must start at 0x20003000")
ASSERT(SIZEOF(.preinit_array) == 0 && SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0,
       "a static object needs a run-time constructor or destructor, and start-up runs none")
ASSERT(_sidata == _etext, "initial values must follow the code directly")
/* At least 2 KiB of RAM must stay free for the stack. */
ASSERT(_ebss + 2048 <= _estack, "static data leave less than 2 KiB of stack")
