// The machine: its parts wired together, the image's load and reset, and calls of its functions.
#include "machine.h"

#include <bit>

#include "clock.h"
#include "engine.h"
#include "executor.h"
#include "interpreter.h"
#include "native_calls.h"
#include "profile.h"

namespace ds203 {

// Holds the parts of the emulated machine and wires them together, with Machine's methods as thin
// forwards to it. A load fills the memory, checks the native functions while the parts are built,
// hands the parts to a new executor and resets the core from the vector table. Until a load has
// got as far as making the executor, runs and calls are refused. Runs and calls both go through
// the executor and share its stop address; a call also borrows the core's registers and puts them
// back once the function has returned.
class Machine::Impl {
public:
    // The initializers use the parameter `device`, since device_ is declared last and is not yet
    // bound when mmio and polls are made. exceptions, memory and clock must stay declared before
    // mmio and polls, which take them.
    Impl(Device& device, MachineOptions machine_options)
        : options(machine_options),
          mmio(device, exceptions.scb(), memory),
          polls(device, clock, memory, machine_options.fast_forward),
          device_(device) {
        // The two hooks tell the poll skipper what a loop does: Mmio reports each peripheral read
        // that was answered, and every write, even one that it then refuses.
        mmio.on_read = [this](uint32_t address) { polls.register_read(address); };
        mmio.on_write = [this] { polls.write_seen(); };
    }

    bool load(const ElfImage& image, std::string& error);
    std::optional<uint32_t> call(uint32_t address, const std::vector<uint32_t>& args, std::string& error);

    MachineOptions options;
    Memory memory;
    VirtualClock clock;
    Exceptions exceptions{clock, memory};
    Mmio mmio;
    PollSkipper polls;
    Engine engine;
    NativeCalls natives;
    std::unique_ptr<Interpreter> interpreter;
    std::optional<Profile> profile;
    std::optional<CostMeter> meter;
    std::unique_ptr<Executor> executor;
    std::optional<ElfImage> image;
    std::vector<std::string> notes;
    std::string error;  // of the load, when nothing else ran

private:
    Device& device_;
};

bool Machine::Impl::load(const ElfImage& loaded, std::string& failure) {
    // The old executor goes first, because it was handed the interpreter, profile and meter that
    // are replaced below. It also means that after a failed memory load, run() gives an error
    // instead of running a half-loaded image.
    executor.reset();
    if (!memory.load(loaded, failure)) return false;
    image = loaded;
    notes.clear();
    // The parts are made while the native calls' self-check runs on the other threads; none of
    // them looks at the native calls before the run.
    bool opened = false;
    // Native calls are off both for emulate_all and for measure_costs, since a cost can be
    // measured only where the image's own code runs. NativeCalls::load calls the lambda once in
    // either case, so the executor exists when it returns.
    natives.load(loaded, !options.emulate_all && !options.measure_costs, notes, 0, [&] {
        interpreter.reset();
        if (options.interpret) interpreter = std::make_unique<Interpreter>(memory.direct());
        profile.reset();
        if (options.profile) {
            profile.emplace();
            profile->load(loaded);
        }
        meter.reset();
        if (options.measure_costs) meter.emplace(natives);
        const Executor::Parts parts{device_, memory, mmio, engine, clock, exceptions, polls, natives, interpreter.get(),
                                    profile ? &*profile : nullptr, meter ? &*meter : nullptr, options.trace};
        executor = std::make_unique<Executor>(parts);
        opened = engine.open(memory, *executor, failure);
    });
    for (const std::string& note : notes)
        if (options.trace) std::fprintf(options.trace, "0.000000 machine note: %s\n", note.c_str());
    if (!opened) return false;

    // Reset as the instrument starts the image: SP and PC from its vector table.
    const uint32_t sp = memory.word(APP_VECTORS), pc = memory.word(APP_VECTORS + 4);
    // SP is the address just past the stack, so the word below it is tested: 0x20010000, the end
    // of RAM, is valid because 0x2000FFFC is writable. The entry needs its Thumb bit set and a
    // readable halfword behind it.
    if (!memory.host(sp - 4, 4, true) || !(pc & 1) || !memory.host(pc & ~1u, 2, false)) {
        failure = "the vector table at 0x08024000 holds no valid stack top (" + hex(sp) + ") and reset entry (" +
                  hex(pc) + ")";
        return false;
    }
    engine.set_reg(UC_ARM_REG_MSP, sp);
    CoreState s;
    s.r[13] = sp;
    s.r[14] = 0xFFFFFFFF;
    s.r[15] = pc & ~1u;
    engine.write_core(s);
    // The clock is reset by assignment to the same object, because exceptions and polls were
    // constructed with it. A limit of 0 becomes the largest cycle count, which amounts to none.
    clock = VirtualClock{};
    clock.limit = options.time_limit ? options.time_limit : ~Cycles(0);
    exceptions.reset();
    executor->reset();
    return true;
}

std::optional<uint32_t> Machine::Impl::call(uint32_t address, const std::vector<uint32_t>& args, std::string& failure) {
    if (!executor || !engine.is_open()) {
        failure = "no image loaded";
        return std::nullopt;
    }
    // Tested before the registers are saved or changed, so a refused call leaves the core as it
    // was.
    if (exceptions.active()) {
        failure = "the core is inside an exception handler";
        return std::nullopt;
    }
    engine.save();
    CoreState s;
    engine.read_core(s);
    const size_t stacked = args.size() > 4 ? args.size() - 4 : 0;
    // Leaves 64 bytes below the current stack and rounds down to the 8-byte alignment that AAPCS
    // wants at a call. With SP at 0x20010000 and five arguments, 0x20010000 - 4 - 64 = 0x2000FFBC
    // becomes 0x2000FFB8, and args[4] goes exactly there, where the callee looks for its first
    // stacked argument.
    uint32_t sp = (s.r[13] - uint32_t(4 * stacked) - 64) & ~7u;
    for (size_t i = 0; i < stacked; ++i) memory.write(sp + uint32_t(4 * i), &args[4 + i], 4);
    // Each argument is one raw register word: a caller passing a 64-bit value must split and align
    // it itself. Registers without an argument are set to 0.
    for (size_t i = 0; i < 4; ++i) s.r[i] = i < args.size() ? args[i] : 0;
    s.r[13] = sp;
    s.r[14] = CALL_RETURN | 1u;
    s.r[15] = address & ~1u;
    s.set_xpsr(XPSR_T);
    engine.write_core(s);
    // The previous stop address is kept and put back, so that a call does not cancel one that was
    // already set.
    const uint32_t old_stop = executor->stop_address;
    executor->stop_address = CALL_RETURN;
    const StopReason r = executor->run();
    executor->stop_address = old_stop;
    // The stop alone is not enough: PC must also stand at CALL_RETURN, the address that LR was
    // given.
    if (r == StopReason::Breakpoint && engine.reg(UC_ARM_REG_PC) == CALL_RETURN) {
        // r0 has to be read before restore(), which brings back the registers saved at the start.
        const uint32_t result = engine.reg(UC_ARM_REG_R0);
        engine.restore();
        return result;
    }
    failure = std::string("the call did not return: ") + describe(r) +
              (executor->error.empty() ? "" : ": " + executor->error);
    return std::nullopt;
}

Machine::Machine(Device& device, MachineOptions options) : impl_(std::make_unique<Impl>(device, options)) {}
// Defined here and not in the header, because unique_ptr needs the complete Impl to delete it.
Machine::~Machine() = default;

bool Machine::load(const ElfImage& image, std::string& error) { return impl_->load(image, error); }

StopReason Machine::run() {
    if (!impl_->executor) return StopReason::Error;
    return impl_->executor->run();
}

StopReason Machine::run_to(uint32_t address) {
    if (!impl_->executor) return StopReason::Error;
    impl_->executor->stop_address = address & ~1u;
    const StopReason r = impl_->executor->run();
    // Cleared after the run, whatever ended it, so that a later run() does not stop at this
    // address.
    impl_->executor->stop_address = Executor::NO_STOP_ADDRESS;
    return r;
}

bool Machine::run_to_symbol(const std::string& name, std::string& error) {
    const std::optional<uint32_t> address = symbol_address(name);
    if (!address) {
        error = "the image has no function " + name;
        return false;
    }
    const StopReason r = run_to(*address);
    if (r != StopReason::Breakpoint) {
        error = "the image did not reach " + name + ": " + describe(r) +
                (this->error().empty() ? "" : ": " + this->error());
        return false;
    }
    return true;
}

std::optional<uint32_t> Machine::symbol_address(const std::string& name) const {
    if (!impl_->image) return std::nullopt;
    const ElfSymbol* s = impl_->image->find(name);
    if (!s) return std::nullopt;
    // The value is returned as the symbol table has it, Thumb bit included; run_to() and call()
    // mask that bit themselves.
    return s->value;
}

std::optional<uint32_t> Machine::call(const std::string& name, const std::vector<uint32_t>& args, std::string& error) {
    const std::optional<uint32_t> address = symbol_address(name);
    if (!address) {
        error = "the image has no function " + name;
        return std::nullopt;
    }
    return call(*address, args, error);
}

std::optional<uint32_t> Machine::call(uint32_t address, const std::vector<uint32_t>& args, std::string& error) {
    return impl_->call(address, args, error);
}

uint32_t Machine::place(const void* data, size_t size) { return impl_->memory.place(data, size); }
void Machine::reset_scratch() { impl_->memory.reset_scratch(); }
GuestMemory& Machine::memory() { return impl_->memory; }
uint32_t Machine::read_word(uint32_t address) { return impl_->memory.word(address); }
uint32_t Machine::register_value(int unicorn_register) { return impl_->engine.reg(unicorn_register); }
const ElfImage* Machine::image() const { return impl_->image ? &*impl_->image : nullptr; }
Cycles Machine::now() const { return impl_->clock.now; }
uint64_t Machine::instructions() const { return impl_->clock.instructions; }
uint64_t Machine::interpreted_instructions() const {
    // Instructions that the poll skipper counted as skipped BIOS ones are taken off the executor's
    // figure.
    return impl_->executor ? impl_->executor->interpreted_instructions() - impl_->polls.skipped_bios_instructions() : 0;
}
uint64_t Machine::native_calls() const { return impl_->natives.calls(); }
uint64_t Machine::engine_resumes() const { return impl_->executor ? impl_->executor->engine_resumes() : 0; }
uint64_t Machine::ticks() const { return impl_->exceptions.ticks(); }
const std::string& Machine::error() const { return impl_->executor ? impl_->executor->error : impl_->error; }
const std::optional<FaultRecord>& Machine::fault() const { return impl_->exceptions.fault(); }
const std::vector<std::string>& Machine::notes() const { return impl_->notes; }

void Machine::write_profile(std::FILE* out) const {
    if (impl_->profile) impl_->profile->write(out);
}

void Machine::write_costs(std::FILE* out, const std::string& command) const {
    if (impl_->meter && impl_->image) impl_->meter->write(out, command, *impl_->image);
}

// Reinterprets the bits without converting the number: 0x3F800000 gives 1.0f, which is how a float
// travels in a core register.
float Machine::bits_to_float(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t Machine::float_to_bits(float value) { return std::bit_cast<uint32_t>(value); }

const char* describe(StopReason reason) {
    switch (reason) {
        case StopReason::Finished: return "finished";
        case StopReason::Halted: return "the firmware faulted and halted in its fault handler";
        case StopReason::Lockup: return "the core locked up";
        case StopReason::TimeLimit: return "the time limit was reached";
        case StopReason::Error: return "stopped by an error";
        case StopReason::Breakpoint: return "reached the stop address";
    }
    // Reached only for a value that is none of the enumerators; the switch has no default, so a
    // compiler can warn when a new reason lacks its text.
    return "?";
}

}  // namespace ds203
