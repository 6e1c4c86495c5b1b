// The extended image's settings page and, reached from it, the check page.
#pragma once

#include <cstdint>

// What the user chose to leave the settings page by.
enum page_exit : uint8_t {
    PAGE_EXIT_MENU,       // "Back": the graph of the last sweep and the menu again
    PAGE_EXIT_SWEEP,      // "Sweep": a new graph and a sweep at the settings
    PAGE_EXIT_CALIBRATE,  // "Calibrate": a new graph and a thru calibration sweep
};

// The settings page, drawn in the graph's style over the whole screen: left and right move the
// highlight from line to line (round), choose steps the highlighted setting to its next value or
// takes the entry. Under the lines the sweep's size and estimated duration at the settings shown;
// on the bottom row how the keys work, or that a change cleared the thru calibration.
page_exit run_settings_page();

// The check page: live, the key-state word, the last capture of A and of B (1 kHz from the
// generator at the level set) as small traces with their peak-to-peak and ranges, and the image's
// version. Both channels start at range 4; left steps A's range, right B's (round, 0 to 7); choose
// leaves, and the measurement starts its ranges again from the power-up ones.
void run_check_page();
