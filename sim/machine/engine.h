// The binding to Unicorn's Cortex-M3 (QEMU's translator): the memory mapped onto the machine's
// buffers, the hooks that report each block start, BIOS slot, MMIO access, unmapped access and
// core exception to the machine, and the core's registers.
//
// Unicorn is kept in thread mode throughout; the machine stacks and unstacks exception frames
// itself (exceptions.h) between runs of the engine, and sees a branch to an exception return as a
// block start there. A write of PC through Unicorn also sets the Thumb state from bit 0, so PC is
// always written with it.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>

#include "interpreter.h"
#include "memory.h"

namespace ds203 {

// What the engine reports, from inside its run.
class EngineEvents {
public:
    virtual ~EngineEvents() = default;
    virtual void on_block(uint32_t address, uint32_t size) = 0;   // before the block runs
    virtual void on_bios(uint32_t address) = 0;                   // a slot of the BIOS table runs
    virtual uint64_t on_mmio_read(uint32_t address, unsigned size) = 0;
    virtual void on_mmio_write(uint32_t address, unsigned size, uint64_t value) = 0;
    virtual void on_unmapped(uint32_t address) = 0;               // the engine then stops with an error
    virtual void on_interrupt(uint32_t number) = 0;               // QEMU's exception number
};

// Unicorn's exception numbers (QEMU's EXCP_*) that reach on_interrupt.
constexpr uint32_t EXCP_SWI = 2, EXCP_PREFETCH_ABORT = 3, EXCP_DATA_ABORT = 4, EXCP_BKPT = 7;
constexpr uint32_t EXCP_EXCEPTION_EXIT = 8, EXCP_NOCP = 17, EXCP_INVSTATE = 18;

class Engine {
public:
    Engine() = default;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A new core over `memory`, reporting to `events`; false with `error` when Unicorn refuses.
    bool open(Memory& memory, EngineEvents& events, std::string& error);
    bool is_open() const { return uc_ != nullptr; }

    uint32_t reg(int id);
    void set_reg(int id, uint32_t value);
    // The core's registers r0..r15 and flags into `s`; returns the Thumb bit.
    bool read_core(CoreState& s);
    // `s` into the core, PC with the Thumb bit of `thumb`. Inside a hook, a write of PC makes the
    // engine go on there at once (and cancels a stop): `with_pc` false leaves PC for afterwards.
    void write_core(const CoreState& s, bool thumb = true, bool with_pc = true);

    // Runs from the core's PC until a hook stops it; Unicorn's error, if any.
    uc_err run();
    void stop() { uc_emu_stop(uc_); }

    // The whole register state, kept and put back around a call.
    void save();
    void restore();

private:
    uc_engine* uc_ = nullptr;
    uc_context* saved_ = nullptr;
    std::vector<uint8_t> exc_return_page_ = std::vector<uint8_t>(0x1000, 0);
};

}  // namespace ds203
