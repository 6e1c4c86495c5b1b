// Host tests of the sweep application: the scripted generator and measurement; see
// fake_sweep_signal.h.
#include "fake_sweep_signal.h"

#include <string>

#include "fake_sweep_io.h"
#include "rms_measurement.h"
#include "signal_generator.h"

namespace fake {
namespace {

// The scripted callbacks and the arguments received. An empty callback selects the default
// behaviour in set_sine_frequency or measure_vrms.
struct SignalState {
    std::function<int(int)> generator;
    std::function<Reading(int, int)> measurement;
    std::vector<int> requested;
    std::vector<int> measured;
};

SignalState& signal() {
    static SignalState s;
    return s;
}

}  // namespace

void reset_signal() { signal() = SignalState{}; }
void set_generator(std::function<int(int)> real) { signal().generator = std::move(real); }
void set_measurement(std::function<Reading(int, int)> reading) { signal().measurement = std::move(reading); }
const std::vector<int>& requested_frequencies() { return signal().requested; }
const std::vector<int>& measured_frequencies() { return signal().measured; }

}  // namespace fake

// Logs the requested frequency, not the one produced: if the generator maps 1000 to 1001, the list
// and the event hold 1000 and the caller gets 1001.
int set_sine_frequency(int frequency) {
    auto& s = fake::signal();
    s.requested.push_back(frequency);
    fake::events().push_back("sine " + std::to_string(frequency));
    return s.generator ? s.generator(frequency) : frequency;
}

float measure_vrms(int frequency, float* phase) {
    auto& s = fake::signal();
    // Taken before the push, so the first measurement after a reset has index 0.
    int index = static_cast<int>(s.measured.size());
    s.measured.push_back(frequency);
    fake::events().push_back("measure " + std::to_string(frequency));
    fake::Reading r = s.measurement ? s.measurement(frequency, index) : fake::Reading{0.93f, 0.0f};
    // The phase is optional: a caller that passes null gets only the voltage, though the reading
    // is still made and recorded.
    if (phase) *phase = r.phase;
    return r.vrms;
}
