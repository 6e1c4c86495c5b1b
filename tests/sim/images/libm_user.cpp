// Test image: keeps sinf and cosf (and the helpers they call) for the tests that call them, linked
// against whichever sinf and cosf the build gives it (the library's, newlib's source compiled at
// another optimisation level, or a deliberately different sinf).
#include <math.h>

#include "test_bios.h"

[[gnu::used]] float (*const math_functions[])(float) = {sinf, cosf};

int main() {
    mark(1);
    finish();
    for (;;) {
    }
}
