// The bench of single firmware calls on the simulated DS203 (signal_bench.h).
#include "signal_bench.h"

#include <cxxabi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "BIOS.h"
#include "scenario_device.h"
#include "sim_run.h"

namespace sigbench {

using ds203::Cycles;

// Brings the copy up to `now` by running it through every period since the last call. The copy
// advances whether or not recording is on, so its counter stays current; the flag only decides
// whether the code changes are kept.
void Probe::play(Cycles now, ds203::GuestMemory& memory) {
    copy_.advance(now, memory, [this](Cycles start, uint16_t code) {
        if (recording_) changes_.push_back({start, code});
    });
}

// The copy is played up to `now` before a setting reaches it, so the codes already due go out
// under the old timer, table and count. The settings are recorded here and the call is then
// forwarded unchanged to the device model.
ds203::CallResult Probe::bios_call(int slot, ds203::CallArgs& args, ds203::GuestMemory& memory, Cycles now) {
    play(now, memory);
    if (slot == SLOT_SET) {
        // Only the low byte of the first argument selects the kind; the value is kept at full
        // width.
        const uint32_t kind = args.arg(0) & 0xFF, value = args.arg(1);
        sets.push_back({now, kind, value});
        if (kind == SET_OUT_TIMER) copy_.set_timer(value);
        if (kind == SET_OUT_TABLE) copy_.set_table(value);
        if (kind == SET_OUT_COUNT) copy_.set_count(value), count_ = value;
        if (kind == SET_CAPTURE_START) {
            // The entry playing now is count - CNDTR; entry 0 of this pass went out that many
            // periods before the current entry's start.
            const Cycles entry = count_ - copy_.cndtr();
            // The next boundary is the end of the current entry, so going back entry + 1 periods
            // reaches the start of entry 0. With a count of 72 and CNDTR at 70, entry 2 is playing
            // and the pass began three periods before the boundary.
            captures.push_back({now, copy_.next_boundary() - (entry + 1) * copy_.period()});
        }
    }
    // Copied before the call is forwarded, so this is the screen as it stood when the image asked
    // for the file.
    if (slot == SLOT_OPEN_FILE_WR) screens_at_open.push_back(inner_->screen());
    return inner_->bios_call(slot, args, memory, now);
}

std::optional<uint32_t> Probe::read_register(uint32_t address, unsigned size, Cycles now,
                                             ds203::GuestMemory& memory) {
    play(now, memory);
    const std::optional<uint32_t> value = inner_->read_register(address, size, now, memory);
    if (value && address == ds203::DMA2_CH4_CNDTR_ADDRESS) {
        ++cndtr_reads;
        // A halfword read returns only the low 16 bits, so the copy's counter is cut to the same
        // width before the two are compared.
        const uint32_t mask = size == 2 ? 0xFFFF : 0xFFFFFFFF;
        if (*value != (copy_.cndtr() & mask)) ++cndtr_mismatches;
    }
    return value;
}

bool Probe::write_register(uint32_t address, uint32_t value, unsigned size, Cycles now,
                           ds203::GuestMemory& memory) {
    play(now, memory);
    // A write that the model refuses leaves the copy untouched, which keeps the two in step.
    if (!inner_->write_register(address, value, size, now, memory)) return false;
    if (size == 2) value &= 0xFFFF;
    if (address == ds203::TIM7_PSC_ADDRESS) copy_.write_psc(value);
    if (address == ds203::DMA2_CH4_CCR_ADDRESS)
        copy_.write_ccr(value, now, memory, [this](Cycles start, uint16_t code) {
            if (recording_) changes_.push_back({start, code});
        });
    if (address == ds203::DMA2_CH4_CNDTR_ADDRESS) copy_.write_cndtr(value);
    return true;
}

Cycles Probe::next_register_change(uint32_t address, Cycles now, ds203::GuestMemory& memory) {
    play(now, memory);
    return inner_->next_register_change(address, now, memory);
}

// Builds in stages: image check, disk folder, ELF, device, probe, machine. A failed stage returns
// with the reason in error_ and the later members still null, so error() has to be checked before
// the accessors that dereference them.
Bench::Bench(const std::string& dut, double noise, const std::string& actions, bool profile,
             const std::string& image, const ds203::Wiring& wiring) {
    const std::string missing = image.empty() ? e2e::missing_image() : e2e::missing_image_at(image);
    if (!missing.empty()) {
        error_ = missing;
        return;
    }
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/ds203-signal-XXXXXX";
    if (!::mkdtemp(dir)) {
        error_ = std::string("cannot make a disk folder: ") + std::strerror(errno);
        return;
    }
    disk_ = dir;
    image_ = ds203::ElfImage::load(image.empty() ? e2e::firmware_path() : image, error_);
    if (!image_) return;
    ds203::DeviceOptions device_options;
    device_options.dut = dut;
    device_options.wiring = wiring;
    device_options.disk_dir = disk_;
    device_options.noise_counts = noise;
    // Without actions nobody is at the keys: the image runs only the calls that the test makes.
    std::unique_ptr<ds203::Device> device;
    if (actions.empty()) {
        device = ds203::make_device(device_options, error_);
    } else {
        ds203::ScenarioOptions scenario;
        scenario.actions = actions;
        device = ds203::ScenarioDevice::make(device_options, scenario, error_);
    }
    if (!device) return;
    probe_ = std::make_unique<Probe>(std::move(device));
    ds203::MachineOptions machine_options;
    // Ten minutes of virtual time. At 72 MHz that is 43.2 billion cycles, more than 32 bits hold,
    // so the multiplication is done in Cycles.
    machine_options.time_limit = Cycles(600) * ds203::CORE_HZ;
    machine_options.profile = profile;
    machine_ = std::make_unique<ds203::Machine>(*probe_, machine_options);
    if (!machine_->load(*image_, error_)) return;
    if (actions.empty() && !machine_->run_to_symbol("main", error_)) return;
    error_.clear();
}

Bench::~Bench() {
    // The machine was built on a reference to the probe, so it goes first; the folder is deleted
    // only after the device that used it is gone.
    machine_.reset();
    probe_.reset();
    if (!disk_.empty() && !std::getenv("E2E_KEEP")) {
        // With an error_code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(disk_, ec);
    }
}

// The plain name of a function symbol: "measure_rms" for _Z11measure_rmsiPiPfS0_.
static std::string plain_name(const std::string& symbol) {
    // A name that is not a mangled C++ one gives a nonzero status and is returned as it stands.
    // Otherwise the buffer comes from malloc and has to be freed here.
    int status = 0;
    char* demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !demangled) return symbol;
    std::string s = demangled;
    std::free(demangled);
    const size_t paren = s.find('(');
    return paren == std::string::npos ? s : s.substr(0, paren);
}

// Parameters are dropped from the compared names, so overloads look alike and the first in symbol
// order is taken.
static const ds203::ElfSymbol* find_symbol(const ds203::ElfImage& image, const std::string& name, bool function) {
    for (const ds203::ElfSymbol& s : image.symbols())
        if (s.function == function && plain_name(s.name) == name) return &s;
    return nullptr;
}

bool Bench::has_function(const std::string& name) const { return image_ && find_symbol(*image_, name, true); }

std::optional<uint32_t> Bench::variable(const std::string& name) const {
    const ds203::ElfSymbol* s = image_ ? find_symbol(*image_, name, false) : nullptr;
    if (!s) return std::nullopt;
    return s->value;
}

std::optional<uint32_t> Bench::call(const std::string& name, const std::vector<uint32_t>& args) {
    if (!machine_) return std::nullopt;
    const ds203::ElfSymbol* s = find_symbol(*image_, name, true);
    if (!s) {
        error_ = "the image has no function " + name;
        return std::nullopt;
    }
    auto r = machine_->call(s->value, args, error_);
    // The copy of the output plays up to the end of the call, as far as the image has run.
    probe_->play(machine_->now(), machine_->memory());
    return r;
}

std::optional<float> Bench::call_float(const std::string& name, const std::vector<uint32_t>& args) {
    const auto r = call(name, args);
    if (!r) return std::nullopt;
    // The returned word is reinterpreted, not converted: 0x3F800000 becomes 1.0.
    return ds203::Machine::bits_to_float(*r);
}

bool Bench::wait_ms(unsigned ms) {
    while (ms > 0) {
        // Long waits are split into calls of at most 60000 ms: 150000 becomes 60000, 60000 and
        // 30000. A wait of 0 makes no call and succeeds.
        const unsigned step = ms > 60000 ? 60000 : ms;
        if (!call("DelayMs", {step})) return false;
        ms -= step;
    }
    return true;
}

uint32_t Bench::place_words(const std::vector<uint32_t>& words) {
    return machine_->place(words.data(), words.size() * sizeof(uint32_t));
}

// The machine writes its profile only to a stream, so it goes through a temporary file that is
// rewound and parsed back.
std::vector<std::pair<std::string, uint64_t>> Bench::profile() {
    std::vector<std::pair<std::string, uint64_t>> rows;
    std::FILE* f = std::tmpfile();
    if (!f) return rows;
    machine_->write_profile(f);
    std::rewind(f);
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long count = 0;
        double share = 0;
        char name[400];
        // Lines without a count, a percentage and a name are skipped. The name runs to the end of
        // the line, so spaces in it survive.
        if (std::sscanf(line, " %llu %lf%% %399[^\n]", &count, &share, name) == 3)
            rows.emplace_back(name, uint64_t(count));
    }
    std::fclose(f);
    return rows;
}

}  // namespace sigbench
