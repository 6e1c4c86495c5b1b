// The window run's event handling, redraws, pacing and title.
#include "window_session.h"

#include <algorithm>
#include <thread>

namespace ds203 {

namespace {
constexpr const char* NAME = "DS203 simulator";
}

const char* WindowSession::key_help() {
    return "Left/Right move, Enter/Space choose, hold Esc or A to abort a sweep, F/Tab fast";
}

std::unique_ptr<WindowSession> WindowSession::open(int scale, std::FILE* report, std::string& error) {
    auto window = ScreenWindow::open(scale, NAME, error);
    if (!window) return nullptr;
    auto session = std::unique_ptr<WindowSession>(new WindowSession(std::move(window), report));
    if (report) {
        std::fprintf(report, "window: %s; close the window to end the run\n", key_help());
        // Flushed so that the line appears at once even when `report` is a buffered stream such as
        // a pipe.
        std::fflush(report);
    }
    return session;
}

// The pacer's clock captures `this` and reads `start_`, so `start_` must stay declared before
// `pacer_`, and the session must not move in memory; `open` keeps it on the heap.
WindowSession::WindowSession(std::unique_ptr<ScreenWindow> window, std::FILE* report)
    : window_(std::move(window)),
      report_(report),
      start_(std::chrono::steady_clock::now()),
      pacer_([this] { return seconds(); }) {
    update_title();
}

double WindowSession::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void WindowSession::update_title() {
    char speed[96];
    if (pacer_.fast()) {
        // A speed is shown only once a window has been measured since the switch to fast: with
        // `fast_since_` at 7, the title says plain "fast" until `windows()` reaches 8.
        if (pacer_.windows() > fast_since_)
            std::snprintf(speed, sizeof speed, "fast, %.1fx real speed", pacer_.speed());
        else
            std::snprintf(speed, sizeof speed, "fast");
    } else if (pacer_.behind()) {
        std::snprintf(speed, sizeof speed, "host too slow: %.2fx real speed", pacer_.speed());
    } else {
        std::snprintf(speed, sizeof speed, "real speed");
    }
    const std::string title = std::string(NAME) + " - " + speed + " - " + key_help();
    // Every pump comes through here, so the window is touched only when the text differs.
    if (title != title_) {
        title_ = title;
        window_->set_title(title_);
    }
}

void WindowSession::pump(Cycles now, const std::vector<uint16_t>& screen, double t) {
    next_pump_ = t + PUMP_INTERVAL;
    ScreenWindow::Event e;
    while (!closed_ && window_->poll(e)) {
        switch (e.kind) {
            case ScreenWindow::Event::Kind::Close: closed_ = true; break;
            // The key-up may go to another window once focus is lost, which would leave the key
            // held.
            case ScreenWindow::Event::Kind::FocusLost: keys_.release_all(now); break;
            case ScreenWindow::Event::Kind::KeyUp: keys_.release(e.key, now); break;
            case ScreenWindow::Event::Kind::KeyDown: {
                const HostKey k = host_key(e.key);
                if (k == HostKey::ToggleFast) {
                    pacer_.set_fast(!pacer_.fast(), now);
                    fast_since_ = pacer_.windows();
                    if (report_) {
                        std::fprintf(report_, "window: %s\n", pacer_.fast() ? "running as fast as the host can" : "real speed");
                        std::fflush(report_);
                    }
                } else {
                    // Filed under the host key, so that the release needs no mapping to an
                    // instrument key.
                    keys_.press(e.key, instrument_bit(k), now);
                }
                break;
            }
        }
    }
    // Tested only at pumps: with pumps every 5 ms, a frame shown at 0 is followed by one at 20 ms,
    // the first pump past 16.7 ms. Counting from `t` avoids a burst of redraws after a stall.
    if (t >= next_frame_) {
        next_frame_ = t + FRAME_INTERVAL;
        window_->show(screen);
    }
    if (pacer_.windows() != seen_windows_) {
        seen_windows_ = pacer_.windows();
        if (pacer_.behind() && !said_behind_ && report_) {
            said_behind_ = true;
            std::fprintf(report_, "window: this host is slower than the instrument: %.2fx real speed\n", pacer_.speed());
            std::fflush(report_);
        }
    }
    update_title();
}

void WindowSession::at(Cycles now, const std::vector<uint16_t>& screen) {
    if (closed_) return;
    double t = seconds();
    if (t >= next_pump_) pump(now, screen, t);
    // Sleeps are capped at 5 ms so that events are still fetched: a 12 ms wait takes about three.
    // `now` stands still meanwhile, and the wait is asked for again because a pump may switch to
    // fast or close the window.
    for (double wait = pacer_.wait_for(now); wait > 0 && !closed_; wait = pacer_.wait_for(now)) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, PUMP_INTERVAL)));
        t = seconds();
        if (t >= next_pump_) pump(now, screen, t);
    }
}

void WindowSession::wait_for_close(const std::vector<uint16_t>& screen, const std::string& why) {
    window_->set_title(std::string(NAME) + " - stopped: " + why + " - close the window to end");
    // Keys are drained but ignored here; a window already closed returns at once.
    while (!closed_) {
        ScreenWindow::Event e;
        while (window_->poll(e))
            if (e.kind == ScreenWindow::Event::Kind::Close) closed_ = true;
        window_->show(screen);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace ds203
