// Runs the image, block by block. At each block start come the machine's checks, in this order:
// the run's end (after a BIOS call), the tick, the time limit, the stop address, the passes of a
// poll loop to skip, the halt in the fault handler, then a native call at a library function's
// entry; then the block runs on the engine or, in thread mode where it can, in the interpreter,
// which goes on from block to block with the same checks and charges (the tick's entry and return
// included) until it meets what only the engine does (a register access, a fault, a block the
// engine has not translated yet). Both give the same run to the cycle: the interpreter runs the
// engine's own blocks, and the native calls and their costs are the same on both.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock.h"
#include "engine.h"
#include "exceptions.h"
#include "interpreter.h"
#include "machine.h"
#include "memory.h"
#include "native_calls.h"
#include "profile.h"

namespace ds203 {

// ChainHooks first: the interpreter's chains call it millions of times a run, without a thunk.
class Executor : public ChainHooks, public EngineEvents {
public:
    struct Parts {
        Device& device;
        Memory& memory;
        Mmio& mmio;
        Engine& engine;
        VirtualClock& clock;
        Exceptions& exceptions;
        PollSkipper& polls;
        NativeCalls& natives;
        Interpreter* interpreter;  // null: everything on the engine
        Profile* profile;          // null: none kept
        CostMeter* meter;          // null: no costs measured
        std::FILE* trace;
    };
    explicit Executor(const Parts& parts);

    // Back to the state before a run: no stop, nothing pending.
    void reset();
    // Runs until the run must stop, from the engine's state.
    StopReason run();

    static constexpr uint32_t NO_STOP_ADDRESS = 0xFFFFFFFF;
    uint32_t stop_address = NO_STOP_ADDRESS;  // run_to's block start, or a call's return
    std::string error;

    uint64_t interpreted_instructions() const { return interpreted_; }
    uint64_t engine_resumes() const { return resumes_; }

    // EngineEvents.
    void on_block(uint32_t address, uint32_t size) override;
    void on_bios(uint32_t address) override;
    uint64_t on_mmio_read(uint32_t address, unsigned size) override;
    void on_mmio_write(uint32_t address, unsigned size, uint64_t value) override;
    void on_unmapped(uint32_t address) override;
    void on_interrupt(uint32_t number) override;
    // ChainHooks.
    bool bios_call(uint32_t pc, CoreState& state, uint64_t& now, uint64_t& skipped) override;
    bool read_register(uint32_t address, unsigned size, uint64_t at, uint32_t& value) override;
    uint64_t poll_pass(uint32_t pc, bool repeated, uint32_t instructions, uint64_t& now) override;

private:
    // What stopped the engine, as set by the hooks.
    enum class Stop {
        None, Tick, ExceptionReturn, Fault, Finished, Breakpoint, TimeLimit, Halted, Lockup, Error, Resume
    };

    // A block as the engine translated it, with what the machine knows of it.
    struct BlockInfo {
        uint32_t size = 0;
        uint32_t instructions = 0;
        bool poll = false;
        uint16_t poll_test = 0;      // 1 + the index of the loop's test in poll_tests_; 0: none
        bool self_branch = false;
        int function = -1;           // the profile's function, -1 for none
        int native = -1;             // the native call at a block that starts a library function
        uint8_t short_runs = 0;      // interpreter runs from here that ended soon: at the limit, never again
        int32_t compiled = -1;       // the interpreter's compiled block
        bool interpretable = false;  // not a poll loop: run_block may run it (a poll loop runs only in chains)
    };

    BlockInfo& block_info(uint32_t address, uint32_t size);
    // The record of the block at a flash address (FLASH_BASE <= address < FLASH_BASE + FLASH_SIZE).
    BlockInfo* flash_block(uint32_t address) const { return &flash_blocks_[(address - FLASH_BASE) / 2]; }
    const thumb::PollTest* poll_test(const BlockInfo& info) const {
        return info.poll_test > 0 ? &poll_tests_[info.poll_test - 1] : nullptr;
    }
    void charge(uint32_t address, const BlockInfo& info);
    void charge_cycles(const BlockInfo& info, uint64_t instructions);
    void interpret_from(uint32_t address, BlockInfo& first);
    void bios(uint32_t address, CoreState& s);
    // The tick at the block start s.r[15], or the fault of its entry; false when the core locks up.
    bool tick(CoreState& s, bool& thumb);
    bool fault(CoreState& s, const std::string& what, uint32_t pc, uint32_t cfsr, std::optional<uint32_t> address,
               bool thumb_state, bool& thumb);
    std::optional<StopReason> engine_error(uc_err err);
    uint32_t faulting_access(uint32_t block, uint32_t address, const CoreState& s);
    void request_stop(Stop why);
    void stop_before(uint32_t address, Stop why);
    void trace(const std::string& line);
    uint64_t thread_instructions() const { return clock_.instructions - clock_.handler_instructions; }

    Device& device_;
    Memory& memory_;
    Mmio& mmio_;
    Engine& engine_;
    VirtualClock& clock_;
    Exceptions& exceptions_;
    PollSkipper& polls_;
    NativeCalls& natives_;
    Interpreter* interpreter_;
    Profile* profile_;
    CostMeter* meter_;
    std::FILE* trace_;

    Stop stop_ = Stop::None;
    std::optional<uint32_t> stop_pc_;  // the block start at which the hook stopped the engine
    bool stop_thumb_ = true;           // the state there: false after a return or entry into ARM state
    uint32_t current_block_ = 0;       // the block that runs (or faults) now
    uint32_t last_block_ = 0;          // the block before, for telling a poll loop's repeated pass
    bool check_finished_ = false;      // a BIOS call was made: the next block start asks the device

    // Fault found by a hook, taken when the engine stops.
    std::string pending_what_;
    uint32_t pending_cfsr_ = 0;
    std::optional<uint32_t> pending_address_;
    bool unmapped_seen_ = false;
    uint32_t unmapped_address_ = 0;

    // Blocks: flash by halfword, elsewhere by address. The flash's table is zeroed memory from the
    // system, whose pages only the blocks seen touch (all zero: a block not seen yet).
    struct Free {
        void operator()(BlockInfo* p) const { std::free(p); }
    };
    std::unique_ptr<BlockInfo[], Free> flash_blocks_{
        static_cast<BlockInfo*>(std::calloc(FLASH_SIZE / 2, sizeof(BlockInfo)))};
    std::unordered_map<uint32_t, BlockInfo> other_blocks_;
    std::vector<thumb::PollTest> poll_tests_;  // of the poll loops seen

    // The block where the engine takes over from the interpreter, which it must not enter again.
    uint32_t resume_at_ = NO_STOP_ADDRESS;
    bool resume_inside_ = false;  // resume_at_ lies inside a block the interpreter charged and began
    uint64_t interpreted_ = 0, resumes_ = 0;
};

}  // namespace ds203
