// The functions of the shared units that analyzer-plus has in plus/ instead. The build compiles
// main.cpp, signal_generator.cpp and rms_measurement.cpp for analyzer-plus with this header first
// (-include): there these definitions are weak, so plus/'s own take their place at the link, and
// no caller in those units is compiled on what it knows of the body beside it (weak functions are
// neither inlined nor analysed across). analyzer itself is built from the units as they are. The
// extended sweep measures its points with plus/point_measurement.cpp, so analyzer's measure_vrms
// and what it calls are left out of the image with the shared sweep_point that calls it.
#pragma once

#include <cstdint>

// plus/sine_fill.cpp: the integer table fill.
[[gnu::weak]] void generate_sine(uint16_t* buffer, int size, int repeats);
// plus/app.cpp: the application with the settings, the cursor and the extended files.
#ifdef FIRMWARE_HOST_BUILD
[[gnu::weak]] int firmware_main();
#else
[[gnu::weak]] int main();
#endif
