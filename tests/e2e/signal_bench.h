// A bench for calling single functions of the real firmware image on the simulated DS203: the
// device model behind a probe that records the BIOS settings, copies the screen when a file is
// opened for writing, and plays the output table a second time to expose the codes that go out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "elf_image.h"
#include "machine.h"
#include "signal_output.h"

namespace sigbench {

// One __Set call as the image made it.
struct SetCall {
    ds203::Cycles t;
    uint32_t kind;
    uint32_t value;
};

// The moment a capture started and the start of the output table's pass that it followed.
struct CaptureStart {
    ds203::Cycles t;
    ds203::Cycles pass_start;  // when entry 0 of the pass playing at t went out
};

// Forwards everything to the device model. Beside it, a second SignalOutput of the same model
// gets the same register writes and output settings at the same moments, so its code changes
// are the ones the model plays (the model keeps its own to itself).
class Probe final : public ds203::Device {
public:
    explicit Probe(std::unique_ptr<ds203::Device> inner) : inner_(std::move(inner)) {}

    ds203::CallResult bios_call(int slot, ds203::CallArgs& args, ds203::GuestMemory& memory,
                                ds203::Cycles now) override;
    std::optional<uint32_t> read_register(uint32_t address, unsigned size, ds203::Cycles now,
                                          ds203::GuestMemory& memory) override;
    bool write_register(uint32_t address, uint32_t value, unsigned size, ds203::Cycles now,
                        ds203::GuestMemory& memory) override;
    ds203::Cycles next_register_change(uint32_t address, ds203::Cycles now,
                                       ds203::GuestMemory& memory) override;
    bool finished(ds203::Cycles now) const override { return inner_->finished(now); }
    const std::vector<uint16_t>& screen() const override { return inner_->screen(); }

    // Plays the copy of the output up to `now` (the image may have run without touching the
    // device since the last call).
    void play(ds203::Cycles now, ds203::GuestMemory& memory);

    // Code changes are kept only while recording; start_recording drops the earlier ones.
    void start_recording() { changes_.clear(), recording_ = true; }
    void stop_recording() { recording_ = false; }
    const std::vector<ds203::CodeChange>& changes() const { return changes_; }

    std::vector<SetCall> sets;               // every __Set, in order
    std::vector<CaptureStart> captures;      // every __Set kind 6
    std::vector<std::vector<uint16_t>> screens_at_open;  // the screen at each file opened for writing
    // CNDTR reads, and those where the copy's counter differed from the model's: the copy
    // stands for the model's output only while this stays 0.
    uint64_t cndtr_reads = 0, cndtr_mismatches = 0;

private:
    std::unique_ptr<ds203::Device> inner_;
    ds203::SignalOutput copy_;
    uint32_t count_ = 0;  // the last kind-15 entry count
    bool recording_ = false;
    std::vector<ds203::CodeChange> changes_;
};

// One simulated instrument with the image loaded and run to the start of main (the reset path
// done, nothing of main yet), ready for calls. Its disk is a fresh folder under /tmp, removed at
// the end unless E2E_KEEP is set in the environment.
class Bench {
public:
    // `dut` the circuit (ds203-sim's --dut), `noise` the converter's in counts rms, `actions`
    // the scenario's (none for direct calls: the image then stops at main), `profile` counts
    // instructions per function, `image` the firmware (e2e::firmware_path() when empty), `wiring`
    // the generator's resistance, the load and channel B (ds203-sim's options of those names).
    explicit Bench(const std::string& dut, double noise = 0.3, const std::string& actions = "",
                   bool profile = false, const std::string& image = "", const ds203::Wiring& wiring = {});
    ~Bench();

    // Empty when the bench is ready; otherwise what went wrong.
    const std::string& error() const { return error_; }

    // Calls the image's function of that (unmangled) name; nothing, with error(), when the image
    // lacks it or the call does not return.
    std::optional<uint32_t> call(const std::string& name, const std::vector<uint32_t>& args);
    std::optional<float> call_float(const std::string& name, const std::vector<uint32_t>& args);
    // Lets `ms` milliseconds of virtual time pass in the image's own wait (DelayMs).
    bool wait_ms(unsigned ms);
    // Whether the image has a function of that name.
    bool has_function(const std::string& name) const;
    // The address of the image's variable of that (unmangled) name, file statics included.
    std::optional<uint32_t> variable(const std::string& name) const;
    // Reads guest memory; false when it is not mapped.
    bool read(uint32_t address, void* out, size_t size) { return machine_->memory().read(address, out, size); }

    // Scratch RAM: words placed for the image to write into, and read back.
    uint32_t place_words(const std::vector<uint32_t>& words);
    uint32_t word(uint32_t address) { return machine_->read_word(address); }
    float float_at(uint32_t address) { return ds203::Machine::bits_to_float(word(address)); }

    // Instructions per function so far (with Options::profile).
    std::vector<std::pair<std::string, uint64_t>> profile();

    ds203::Machine& machine() { return *machine_; }
    Probe& probe() { return *probe_; }
    const std::string& disk() const { return disk_; }

private:
    std::string error_;
    std::string disk_;
    std::optional<ds203::ElfImage> image_;
    std::unique_ptr<Probe> probe_;
    std::unique_ptr<ds203::Machine> machine_;
};

// The rms volts of the generator's full-scale sine: 0 dB of the analyser.
constexpr double FULL_SCALE_RMS = 0.93;

}  // namespace sigbench
