/* The device BIOS as one list: every jump-table entry that the image calls and every __Set and
   __Get kind it uses. DS203/BIOS.h, the entry symbols (DS203/BIOS_entries.S), the image check
   (tests/image/check_image.py) and the simulator's table (sim/machine/bios_table.cpp) are all made
   from it, so a new entry or kind is one line here. It defines nothing itself: an includer
   defines the macros it wants and includes the list (no include guard, by design).
     BIOS_ENTRY(symbol, slot, NAME, return type, (parameters)): slot n is called at 0x08004200 + 4 n
     BIOS_SET_KIND(NAME, kind), BIOS_GET_KIND(NAME, kind): with the role their callers give them
   One item a line and C comments only: the assembler and the Python check read it too. */

#ifdef BIOS_ENTRY
BIOS_ENTRY(__CTR_HP, 0, CTR_HP, void, (void))
BIOS_ENTRY(__USB_Istr, 1, USB_ISTR, void, (void))
BIOS_ENTRY(__Point_SCR, 3, POINT_SCR, void, (u16 x, u16 y))
BIOS_ENTRY(__LCD_SetPixl, 4, LCD_SETPIXL, void, (u16 color))
BIOS_ENTRY(__Clear_Screen, 5, CLEAR_SCREEN, void, (u16 color))
BIOS_ENTRY(__LCD_Fill, 10, LCD_FILL, void, (u16* color, u16 count))
BIOS_ENTRY(__Read_FIFO, 13, READ_FIFO, u32, (void))
BIOS_ENTRY(__Display_Str, 18, DISPLAY_STR, void, (u16 x, u16 y, u16 color, u8 mode, const char* text))
BIOS_ENTRY(__Set, 19, SET, u32, (u8 kind, u32 value))
BIOS_ENTRY(__Get, 21, GET, u32, (u8 kind))
BIOS_ENTRY(__LCD_GetPixl, 26, LCD_GETPIXL, u16, (void))
BIOS_ENTRY(__USB_Init, 27, USB_INIT, void, (void))
BIOS_ENTRY(__OpenFileWr, 34, OPEN_FILE_WR, u8, (u8* buffer, const u8* name, u16* cluster, u32* dir_addr))
BIOS_ENTRY(__OpenFileRd, 35, OPEN_FILE_RD, u8, (u8* buffer, const u8* name, u16* cluster, u32* dir_addr))
BIOS_ENTRY(__ProgFileSec, 37, PROG_FILE_SEC, u8, (u8* buffer, u16* cluster))
BIOS_ENTRY(__CloseFile, 38, CLOSE_FILE, u8, (u8* buffer, u32 length, u16* cluster, u32* dir_addr))
#endif

#ifdef BIOS_SET_KIND
BIOS_SET_KIND(CH_A_ZERO, 0)          /* 128 before every capture: mid-scale is the zero level */
BIOS_SET_KIND(CH_B_ZERO, 1)          /* channel B's zero level, as kind 0 is A's */
BIOS_SET_KIND(BEEPER, 3)             /* 0: beeper off */
BIOS_SET_KIND(SECONDS_STEP, 4)       /* 1 at every seconds step of the tick */
BIOS_SET_KIND(STARTUP_5, 5)          /* 0 at start-up */
BIOS_SET_KIND(CAPTURE_START, 6)      /* 1: start a capture into the FIFO now */
BIOS_SET_KIND(SAMPLE_CLOCK_MODE, 7)  /* 0: sample clock from the 72 MHz divider of kind 8 */
BIOS_SET_KIND(SAMPLE_CLOCK_DIV, 8)   /* n: 72 MHz / (n + 1) samples per second */
BIOS_SET_KIND(STARTUP_9, 9)          /* 1 at start-up */
BIOS_SET_KIND(CH_A_RANGE, 10)        /* input range 0 (most sensitive) to 7 */
BIOS_SET_KIND(CH_B_COUPLING, 11)     /* channel B's coupling, as kind 9 is A's */
BIOS_SET_KIND(CH_B_RANGE, 12)        /* channel B's range, 0 to 7 as kind 10 for A */
BIOS_SET_KIND(OUT_TIMER, 13)         /* n: one output entry every n + 1 cycles of 72 MHz */
BIOS_SET_KIND(OUT_TABLE, 14)         /* address of the output table */
BIOS_SET_KIND(OUT_COUNT, 15)         /* entries per output pass, at most 8000 */
BIOS_SET_KIND(SQUARE_MODE, 16)       /* 0 for the square wave */
BIOS_SET_KIND(SQUARE_PERIOD, 17)     /* d - 1: period of d cycles */
BIOS_SET_KIND(SQUARE_DUTY, 18)       /* d / 2: equal halves */
BIOS_SET_KIND(TICK_ACK, 19)          /* 0: acknowledge the 1 ms tick */
BIOS_SET_KIND(CAPTURE_MODE, 32)      /* 32 before every capture */
BIOS_SET_KIND(STARTUP_36, 36)        /* 1 at start-up, first */
#endif

#ifdef BIOS_GET_KIND
BIOS_GET_KIND(CAPTURE_READY, 3)      /* non-zero once the capture can be read */
BIOS_GET_KIND(KEYS, 4)               /* key-state word */
BIOS_GET_KIND(Y_ATTR, 7)             /* address of the Y_attr table */
#endif
