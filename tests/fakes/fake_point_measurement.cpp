// Host tests of the extended image's sweep: the scripted point measurement; see
// fake_point_measurement.h.
#include "fake_point_measurement.h"

#include <string>

#include "fake_sweep_io.h"

namespace fake {
namespace {

// Replaces the measurement of a point: measure_point notes the frequency and settings of each
// call, adds an entry to events(), and answers from the test's function or, without one, with a
// fixed point at the given frequency. reset_points() clears the notes and the function but not
// events().
struct PointState {
    std::function<point_t(int, int)> point;
    std::vector<int> frequencies;
    std::vector<point_settings_t> settings;
};

PointState& state() {
    static PointState s;
    return s;
}

}  // namespace

void reset_points() { state() = PointState{}; }
void set_point(std::function<point_t(int, int)> point) { state().point = std::move(point); }
const std::vector<int>& point_frequencies() { return state().frequencies; }
const std::vector<point_settings_t>& point_settings_given() { return state().settings; }

}  // namespace fake

point_t measure_point(int frequency, const point_settings_t& settings) {
    auto& s = fake::state();
    // Taken before the push, so the first measurement after a reset has index 0.
    const int index = static_cast<int>(s.frequencies.size());
    s.frequencies.push_back(frequency);
    s.settings.push_back(settings);
    fake::events().push_back("point " + std::to_string(frequency));
    if (s.point) return s.point(frequency, index);
    return point_t{frequency, 0.0f, 0.0f, 0.93f, 0.93f, REFERENCE_B, 0, 4, 4};
}
