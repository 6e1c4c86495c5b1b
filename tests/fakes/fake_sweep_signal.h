// Host tests of the sweep application: a scripted sine generator and measurement.
#pragma once

#include <functional>
#include <vector>

namespace fake {

struct Reading {
    float vrms;
    float phase;  // degrees, NaN for none
};

// Forgets the requests; the generator produces what is asked and every reading is 0.93 V, 0 deg.
void reset_signal();
// The frequency the generator really produces for a request.
void set_generator(std::function<int(int requested)> real);
// The reading at a real frequency; `index` counts the measurements since the reset, from 0.
void set_measurement(std::function<Reading(int frequency, int index)> reading);

const std::vector<int>& requested_frequencies();  // arguments of set_sine_frequency
const std::vector<int>& measured_frequencies();   // arguments of measure_vrms

}  // namespace fake
