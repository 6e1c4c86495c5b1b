// Pacing of virtual time against the real-time clock.
#include "pacer.h"

#include <algorithm>

namespace ds203 {

// Derives each wait from an anchor, a virtual and a real time taken to coincide, and measures
// speed over a separate window of real time. Both restart when the mode changes, so no measurement
// mixes fast and paced running.
Pacer::Pacer(Clock clock, Cycles start) : clock_(std::move(clock)) {
    const double t = clock_();
    anchor_virtual_ = start;
    anchor_real_ = t;
    restart_window(start, t);
}

void Pacer::restart_window(Cycles now, double t) {
    window_virtual_ = now;
    window_real_ = t;
    lagged_ = false;
}

double Pacer::wait_for(Cycles now) {
    const double t = clock_();
    double wait = 0;
    if (!fast_) {
        const Cycles ahead = now > anchor_virtual_ ? now - anchor_virtual_ : 0;
        // With one second's worth of cycles past the anchor and 0.4 s of real time gone, the wait
        // is 0.6 s.
        wait = anchor_real_ + double(ahead) / double(CORE_HZ) - t;
        if (wait < -MAX_LAG) {
            anchor_virtual_ = now;
            anchor_real_ = t;
            lagged_ = true;
        }
    }
    if (t - window_real_ >= SPEED_WINDOW) {
        const Cycles advanced = now > window_virtual_ ? now - window_virtual_ : 0;
        speed_ = double(advanced) / double(CORE_HZ) / (t - window_real_);
        // Must be read before restart_window clears lagged_.
        behind_ = !fast_ && lagged_;
        ++windows_;
        restart_window(now, t);
    }
    return std::max(0.0, wait);
}

void Pacer::set_fast(bool fast, Cycles now) {
    if (fast == fast_) return;
    fast_ = fast;
    const double t = clock_();
    anchor_virtual_ = now;
    anchor_real_ = t;
    restart_window(now, t);
}

}  // namespace ds203
