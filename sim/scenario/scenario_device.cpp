// The scenario's wiring to the model and its stop through the BIOS call's error.
#include "scenario_device.h"

namespace ds203 {

// Builds the scenario before the model, because the model's options carry a pointer to it, then
// runs BIOS calls through the model and reports a scenario's failure as the call's error.
std::unique_ptr<ScenarioDevice> ScenarioDevice::make(DeviceOptions device, const ScenarioOptions& scenario,
                                                     std::string& error) {
    std::unique_ptr<Scenario> s = Scenario::make(scenario, error);
    if (!s) return nullptr;
    device.user = s.get();
    std::unique_ptr<Device> model = make_device(device, error);
    if (!model) return nullptr;
    return std::unique_ptr<ScenarioDevice>(new ScenarioDevice(std::move(s), std::move(model)));
}

CallResult ScenarioDevice::bios_call(int slot, CallArgs& args, GuestMemory& memory, Cycles now) {
    CallResult r = model_->bios_call(slot, args, memory, now);
    scenario_->check(now);
    // An error from the model itself wins; the scenario's message only fills an empty one.
    if (r.error.empty() && !scenario_->error().empty()) r.error = scenario_->error();
    return r;
}

}  // namespace ds203
