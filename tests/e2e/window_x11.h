// What the window's end-to-end test needs of X: a private Xvfb server, programs started on it,
// the window found by its title, its pixels read back, keys sent with xdotool, and a close as a
// window manager's close button sends it (WM_DELETE_WINDOW).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim_run.h"

namespace e2e {

// The full path of a program found on PATH; empty if none.
std::string find_program(const std::string& name);

// An Xvfb server of its own (display number chosen by the server), stopped on destruction.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    bool ok() const { return display_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }  // e.g. ":3"

    // The first top-level window whose title starts with `prefix`, waiting up to `timeout`.
    std::optional<unsigned long> find_window(const std::string& prefix, std::chrono::milliseconds timeout);
    std::string title(unsigned long window);
    // The window's inside as RGB, top row first; empty if it cannot be read.
    Image capture(unsigned long window);
    // Asks the window to close, as a window manager's close button does.
    bool close(unsigned long window);
    // Runs xdotool with these arguments on this display; true when it exits with 0.
    bool xdotool(const std::vector<std::string>& args);

private:
    pid_t server_ = -1;
    std::string name_;
    std::string error_;
    void* display_ = nullptr;  // Display*
};

// A program started in the background with DISPLAY set (empty: without any display), its
// stdout and stderr in files.
class Background {
public:
    Background(const std::vector<std::string>& command, const std::string& display, const std::string& dir);
    ~Background();  // kills the program if it still runs
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    std::string out() const;
    std::string err() const;
    // Waits until stdout holds `text`, the program ends, or `timeout` passes.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the exit; its status, or -1 when it did not end in time (or died of a signal).
    int wait_exit(std::chrono::milliseconds timeout);
    bool running();

private:
    pid_t pid_ = -1;
    std::string out_path_, err_path_;
    std::optional<int> status_;
};

}  // namespace e2e
