// The device as the machine sees it in a scripted run: the instrument's model with a scenario at
// its keys. The run is finished when the scenario is; a scenario that cannot go on (a deadline
// passed, an entry missing) stops the run at the next BIOS call with its message.
#pragma once

#include <memory>
#include <string>

#include "device.h"
#include "scenario.h"

namespace ds203 {

class ScenarioDevice final : public Device {
public:
    // The model of `device` with the scenario of `scenario` as its panel user (device.user is
    // set here). Null, with `error`, on a bad action list, circuit or fault description.
    static std::unique_ptr<ScenarioDevice> make(DeviceOptions device, const ScenarioOptions& scenario,
                                                std::string& error);

    CallResult bios_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now) override;
    std::optional<uint32_t> read_register(uint32_t address, unsigned size, Cycles now, GuestMemory& memory) override {
        const auto value = model_->read_register(address, size, now, memory);
        scenario_->check(now);
        return value;
    }
    bool write_register(uint32_t address, uint32_t value, unsigned size, Cycles now, GuestMemory& memory) override {
        const bool known = model_->write_register(address, value, size, now, memory);
        scenario_->check(now);
        return known;
    }
    Cycles next_register_change(uint32_t address, Cycles now, GuestMemory& memory) override {
        return model_->next_register_change(address, now, memory);
    }
    std::optional<Cycles> next_register_value(uint32_t address, unsigned size, Cycles now, Cycles until,
                                              const std::function<bool(uint32_t)>& leaves,
                                              GuestMemory& memory) override {
        return model_->next_register_value(address, size, now, until, leaves, memory);
    }
    Cycles next_reading_change(int slot, uint32_t argument, Cycles now) override {
        return model_->next_reading_change(slot, argument, now);
    }
    void repeat_last_call(uint64_t times, Cycles last) override { model_->repeat_last_call(times, last); }
    bool finished(Cycles) const override { return scenario_->finished(); }
    const std::vector<uint16_t>& screen() const override { return model_->screen(); }

    Scenario& scenario() { return *scenario_; }
    Device& model() { return *model_; }

private:
    ScenarioDevice(std::unique_ptr<Scenario> scenario, std::unique_ptr<Device> model)
        : scenario_(std::move(scenario)), model_(std::move(model)) {}

    std::unique_ptr<Scenario> scenario_;  // outlives the model, which holds a pointer to it
    std::unique_ptr<Device> model_;
};

}  // namespace ds203
