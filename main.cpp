// Provisional sweep driver until the sweep application lands: shows one line and waits.
#include "BIOS.h"

int main() {
    __Display_Str(0, 0, 0xFFFF, 0, "DS203 frequency response: start-up");
    for (;;) {
    }
}
