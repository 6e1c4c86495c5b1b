// Host tests of the extended image's sweep: a scripted measurement of one point in place of
// plus/point_measurement.cpp.
#pragma once

#include <functional>
#include <vector>

#include "plus/point_measurement.h"

namespace fake {

// Forgets the measurements; every point is then 0 dB, 0 degrees against B, without marks.
void reset_points();
// The point measured at a real frequency; `index` counts the measurements since the reset, from 0.
void set_point(std::function<point_t(int frequency, int index)> point);

const std::vector<int>& point_frequencies();                // the frequencies measured, in order
const std::vector<point_settings_t>& point_settings_given();  // the settings of each measurement

}  // namespace fake
