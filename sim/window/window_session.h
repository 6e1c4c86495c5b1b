// A run of the simulated instrument in a desktop window: the screen shown live, the keyboard as
// the instrument's keys, virtual time paced to real time or, at a key, left to run as fast as the
// host can. PacedDevice puts it between the machine and the device model.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "key_state.h"
#include "pacer.h"
#include "screen_window.h"

namespace ds203 {

class WindowSession {
public:
    // How often events are fetched and how often the window is redrawn, in real time.
    static constexpr double PUMP_INTERVAL = 0.005;
    static constexpr double FRAME_INTERVAL = 1.0 / 60;

    // Opens the window (`scale` screen pixels a side per instrument pixel). `report` gets the key
    // help and the notes on speed (may be null). Null, with `error`, when no window can be opened.
    static std::unique_ptr<WindowSession> open(int scale, std::FILE* report, std::string& error);

    // The key help, as the window's title and the report show it.
    static const char* key_help();

    // At each access of the device, with its virtual time: fetches the window's events, redraws
    // `screen` when due, and waits until `now` is due in real time (unless running fast). Does
    // nothing once the window is closed.
    void at(Cycles now, const std::vector<uint16_t>& screen);
    // The instrument keys held down at `now` (the bits the firmware sees cleared).
    uint16_t held_keys(Cycles now) { return keys_.held(now); }
    // The user closed the window (or asked the program to end, e.g. with Ctrl-C in its terminal).
    bool closed() const { return closed_; }
    // For a run that stopped on its own (a fault, the time limit): shows the last screen, says
    // why in the title and waits until the window is closed.
    void wait_for_close(const std::vector<uint16_t>& screen, const std::string& why);

private:
    WindowSession(std::unique_ptr<ScreenWindow> window, std::FILE* report);
    double seconds() const;
    void pump(Cycles now, const std::vector<uint16_t>& screen, double t);
    void update_title();

    std::unique_ptr<ScreenWindow> window_;
    std::FILE* report_;
    std::chrono::steady_clock::time_point start_;
    Pacer pacer_;
    KeyState keys_;
    bool closed_ = false;
    double next_pump_ = 0;
    double next_frame_ = 0;
    unsigned seen_windows_ = 0;
    unsigned fast_since_ = 0;  // the speed windows measured before fast mode was last switched on
    bool said_behind_ = false;
    std::string title_;
};

// The device model as the machine sees it in a window run: every access goes first through the
// session (events, redraw, pacing), then to the model; the run is finished when the window is
// closed, not when the scripted user is done (the keyboard takes over from it).
class PacedDevice final : public Device {
public:
    PacedDevice(Device& inner, WindowSession& session) : inner_(inner), session_(session) {}

    CallResult bios_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now) override {
        session_.at(now, inner_.screen());
        return inner_.bios_call(slot, args, memory, now);
    }
    std::optional<uint32_t> read_register(uint32_t address, unsigned size, Cycles now,
                                          GuestMemory& memory) override {
        session_.at(now, inner_.screen());
        return inner_.read_register(address, size, now, memory);
    }
    bool write_register(uint32_t address, uint32_t value, unsigned size, Cycles now, GuestMemory& memory) override {
        session_.at(now, inner_.screen());
        return inner_.write_register(address, value, size, now, memory);
    }
    Cycles next_register_change(uint32_t address, Cycles now, GuestMemory& memory) override {
        return inner_.next_register_change(address, now, memory);
    }
    std::optional<Cycles> next_register_value(uint32_t address, unsigned size, Cycles now, Cycles until,
                                              const std::function<bool(uint32_t)>& leaves,
                                              GuestMemory& memory) override {
        return inner_.next_register_value(address, size, now, until, leaves, memory);
    }
    bool finished(Cycles) const override { return session_.closed(); }
    const std::vector<uint16_t>& screen() const override { return inner_.screen(); }

private:
    Device& inner_;
    WindowSession& session_;
};

}  // namespace ds203
