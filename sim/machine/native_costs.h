// The cost in cycles of each native call (native_calls.h): the mean instructions of a call of
// the image's own code, emulated at one cycle an instruction, as the virtual clock counts it.
// Made by scripts/measure-costs on 2026-12-24 from build/firmware/analyzer.elf of commit 005ec40:
//   ds203-sim --measure-costs FILE --seed 1 --actions save-csv,slow,save-csv analyzer.elf
// over the calls that the image makes of each function in a Fast and a Slow sweep (not those
// from inside another function that runs natively); a function the sweeps never call, over 1000
// calls of ordinary arguments run alone. Another build of the library keeps these costs: the
// results do not depend on them, virtual time does a little.
#pragma once

#include "device.h"

namespace ds203 {

struct NativeCost {
    const char* name;
    Cycles cycles;
};

inline constexpr NativeCost NATIVE_COSTS[] = {
    {"__aeabi_d2f", 14},  // 260 calls in the sweeps, 14 to 14
    {"__aeabi_dadd", 64},  // 1000 ordinary calls alone, 56 to 88
    {"__aeabi_ddiv", 576},  // 260 calls in the sweeps, 574 to 576
    {"__aeabi_dmul", 49},  // 1000 ordinary calls alone, 48 to 51
    {"__aeabi_drsub", 66},  // 1000 ordinary calls alone, 58 to 90
    {"__aeabi_dsub", 65},  // 1000 ordinary calls alone, 57 to 93
    {"__aeabi_f2d", 9},  // 260 calls in the sweeps, 9 to 9
    {"__aeabi_f2iz", 12},  // 4568 calls in the sweeps, 5 to 13
    {"__aeabi_f2uiz", 10},  // 3104 calls in the sweeps, 6 to 11
    {"__aeabi_fadd", 49},  // 3927939 calls in the sweeps, 18 to 60
    {"__aeabi_fcmpeq", 33},  // 2732 calls in the sweeps, 33 to 33
    {"__aeabi_fcmpge", 37},  // 2472 calls in the sweeps, 37 to 37
    {"__aeabi_fcmpgt", 37},  // 1940519 calls in the sweeps, 37 to 37
    {"__aeabi_fcmple", 33},  // 520 calls in the sweeps, 33 to 33
    {"__aeabi_fcmplt", 33},  // 4422 calls in the sweeps, 33 to 33
    {"__aeabi_fcmpun", 8},  // 1298 calls in the sweeps, 8 to 8
    {"__aeabi_fdiv", 148},  // 1806 calls in the sweeps, 148 to 148
    {"__aeabi_fmul", 32},  // 2985972 calls in the sweeps, 19 to 32
    {"__aeabi_frsub", 47},  // 1000 ordinary calls alone, 21 to 62
    {"__aeabi_fsub", 59},  // 43833 calls in the sweeps, 19 to 61
    {"__aeabi_i2d", 27},  // 1000 ordinary calls alone, 4 to 34
    {"__aeabi_i2f", 25},  // 1986084 calls in the sweeps, 6 to 25
    {"__aeabi_l2d", 43},  // 1000 ordinary calls alone, 3 to 46
    {"__aeabi_l2f", 29},  // 1000 ordinary calls alone, 3 to 30
    {"__aeabi_ui2d", 25},  // 1000 ordinary calls alone, 4 to 32
    {"__aeabi_ui2f", 19},  // 1000 ordinary calls alone, 5 to 24
    {"__aeabi_ul2d", 42},  // 1000 ordinary calls alone, 3 to 44
    {"__aeabi_ul2f", 28},  // 1000 ordinary calls alone, 3 to 28
    {"atan2f", 1451},  // 260 calls in the sweeps, 980 to 1787
    {"atanf", 1016},  // 1000 ordinary calls alone, 734 to 1489
    {"cosf", 1267},  // 992074 calls in the sweeps, 22 to 1640
    {"fabsf", 2},  // 1000 ordinary calls alone, 2 to 2
    {"floorf", 78},  // 1000 ordinary calls alone, 16 to 82
    {"log10f", 1355},  // 630 calls in the sweeps, 296 to 1637
    {"powf", 4474},  // 2 calls in the sweeps, 4472 to 4476
    {"scalbnf", 39},  // 1000 ordinary calls alone, 19 to 67
    {"sinf", 1262},  // 995178 calls in the sweeps, 24 to 1643
    {"sqrtf", 317},  // 260 calls in the sweeps, 317 to 317
};

}  // namespace ds203
