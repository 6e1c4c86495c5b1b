// A device for the machine's own tests: it records every BIOS call with its time, answers a few
// readings, and models only the DMA transfer counter (for the poll loops), so that what a test
// checks is the machine and not the device model.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "device.h"

namespace ds203::test {

// BIOS kinds that only the test images use: kind MARK records a value with its time, kind FINISH
// ends the run; __Get of kind CASE returns the case a test chose.
constexpr uint32_t KIND_MARK = 200, KIND_FINISH = 201, KIND_CASE = 202;

struct BiosCall {
    int slot;
    uint32_t args[5];
    Cycles time;
    std::string text;  // __Display_Str's text
    bool operator==(const BiosCall&) const = default;
};

struct Mark {
    uint32_t value;
    Cycles time;
    bool operator==(const Mark&) const = default;
};

class StubDevice : public Device {
public:
    // The DMA counter: `entries` per pass, one entry every `cycles_per_entry`, from the write that
    // sets CCR bit 0.
    uint32_t entries = 100;
    Cycles cycles_per_entry = 720;
    uint32_t test_case = 0;
    bool tells_values = false;

    std::vector<BiosCall> calls;
    std::vector<Mark> marks;
    std::vector<std::string> texts;
    std::vector<std::pair<uint32_t, Cycles>> register_reads;  // (address, time)
    bool done = false;

    CallResult bios_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now) override;
    std::optional<uint32_t> read_register(uint32_t address, unsigned size, Cycles now, GuestMemory&) override;
    bool write_register(uint32_t address, uint32_t value, unsigned size, Cycles now, GuestMemory&) override;
    Cycles next_register_change(uint32_t address, Cycles now, GuestMemory&) override;
    // Answers only when `tells_values` is set (a test sets it to compare the two ways).
    std::optional<Cycles> next_register_value(uint32_t address, unsigned size, Cycles now, Cycles until,
                                              const std::function<bool(uint32_t)>& leaves, GuestMemory&) override;
    bool finished(Cycles) const override { return done; }
    const std::vector<uint16_t>& screen() const override { return screen_; }

    uint32_t cndtr(Cycles now) const;
    // The texts drawn, joined by line feeds.
    std::string all_text() const;

private:
    std::vector<uint16_t> screen_ = std::vector<uint16_t>(400 * 240, 0);
    uint32_t ccr_ = 0, psc_ = 0;
    Cycles started_ = 0;
};

}  // namespace ds203::test
