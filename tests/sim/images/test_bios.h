// What the machine's test images tell the stub device: marks with their time, the end of the run,
// and the case a test chose.
#pragma once

#include "BIOS.h"

inline void mark(u32 value) { __Set(200, value); }
inline void finish() { __Set(201, 0); }
inline u32 test_case() { return __Get(202); }
