// Paces the instrument's virtual time to real time, or lets it run as fast as the host can, and
// measures the speed reached.
#pragma once

#include <functional>

#include "device.h"

namespace ds203 {

class Pacer {
public:
    // Seconds of a monotonic real-time clock.
    using Clock = std::function<double()>;

    // Falling further behind real time than this starts the pacing afresh from where the run
    // is: a slow stretch is not followed by a burst that catches up.
    static constexpr double MAX_LAG = 0.1;
    // The speed is measured over windows of this much real time.
    static constexpr double SPEED_WINDOW = 1.0;

    // Virtual time `start` is due at the clock's present time.
    Pacer(Clock clock, Cycles start = 0);

    // Real seconds to wait before virtual time `now` is due (0 when it is, or when running fast).
    // Call it with the run's virtual time as it goes on; it never goes back.
    double wait_for(Cycles now);

    // Running fast: virtual time is not held back. Turning it off paces again from `now`.
    void set_fast(bool fast, Cycles now);
    bool fast() const { return fast_; }

    // Virtual seconds per real second over the last complete window; 0 before the first.
    double speed() const { return speed_; }
    // Paced, the host could not keep up during the last complete window.
    bool behind() const { return behind_; }
    // The count of complete windows so far: lets a caller notice a new measurement.
    unsigned windows() const { return windows_; }

private:
    void restart_window(Cycles now, double t);

    Clock clock_;
    bool fast_ = false;
    Cycles anchor_virtual_ = 0;
    double anchor_real_ = 0;

    Cycles window_virtual_ = 0;
    double window_real_ = 0;
    bool lagged_ = false;  // fell behind in the window that runs
    double speed_ = 0;
    bool behind_ = false;
    unsigned windows_ = 0;
};

}  // namespace ds203
