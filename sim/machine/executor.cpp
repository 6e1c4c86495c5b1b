// The machine's run: block starts, the engine and the interpreter, BIOS calls, MMIO and faults.
#include "executor.h"

#include <algorithm>

#include "bios_table.h"
#include "thumb.h"

namespace ds203 {
namespace {

// Interpreter runs that advance the clock by fewer cycles than this count against their first
// block; after SHORT_RUNS_LIMIT of them the engine runs it (each hand-over costs a restart).
constexpr Cycles SHORT_RUN = 200;
constexpr uint8_t SHORT_RUNS_LIMIT = 4;

bool in_bios_table(uint32_t address) { return address - BIOS_TABLE < 4 * BIOS_SLOTS; }

// Arguments of a BIOS call: r0..r3, then the words at the caller's stack pointer.
class StackArgs : public CallArgs {
public:
    StackArgs(Memory& memory, const CoreState& s) : memory_(memory), s_(s) {}
    uint32_t arg(int index) override {
        if (index < 0) return 0;
        if (index < 4) return s_.r[size_t(index)];
        return memory_.word(s_.r[13] + 4u * uint32_t(index - 4));
    }

private:
    Memory& memory_;
    const CoreState& s_;
};

}  // namespace

Executor::Executor(const Parts& p)
    : device_(p.device),
      memory_(p.memory),
      mmio_(p.mmio),
      engine_(p.engine),
      clock_(p.clock),
      exceptions_(p.exceptions),
      polls_(p.polls),
      natives_(p.natives),
      interpreter_(p.interpreter),
      profile_(p.profile),
      meter_(p.meter),
      trace_(p.trace) {}

void Executor::reset() {
    stop_ = Stop::None;
    stop_pc_.reset();
    current_block_ = last_block_ = 0;
    check_finished_ = false;
    resume_at_ = NO_STOP_ADDRESS;
    resume_inside_ = false;
    error.clear();
}

void Executor::trace(const std::string& line) {
    if (trace_) std::fprintf(trace_, "%.6f machine %s\n", double(clock_.now) / double(CORE_HZ), line.c_str());
}

void Executor::request_stop(Stop why) {
    if (stop_ == Stop::None) stop_ = why;
    engine_.stop();
}

// A stop from the hook of a block that has not run. The engine's own PC after such a stop may name
// the block before it (when the two were chained), so the machine keeps the address.
void Executor::stop_before(uint32_t address, Stop why) {
    stop_pc_ = address;
    request_stop(why);
}

Executor::BlockInfo& Executor::block_info(uint32_t address, uint32_t size) {
    BlockInfo* info =
        address - FLASH_BASE < FLASH_SIZE ? flash_block(address) : &other_blocks_[address];
    if (info->size != size || info->instructions == 0) {
        if (interpreter_) interpreter_->forget(address);
        std::vector<uint8_t> code(size + 2, 0);
        memory_.read(address, code.data(), size);
        *info = BlockInfo{};
        info->size = size;
        info->instructions = std::max(1u, thumb::count_instructions(code.data(), size));
        info->poll = thumb::is_poll_loop(code.data(), size, address);
        if (const std::optional<thumb::PollTest> test = info->poll ? thumb::poll_test(code.data(), size, address)
                                                                    : std::nullopt;
            test && poll_tests_.size() < 0xFFFF) {
            poll_tests_.push_back(*test);
            info->poll_test = uint16_t(poll_tests_.size());
        }
        info->self_branch = thumb::is_branch_to_self(code.data(), size, address);
        info->function = profile_ ? profile_->function_of(address) : -1;
        info->native = natives_.at(address);
        info->interpretable = !info->poll;
    }
    return *info;
}

// A block's time, at its start: every BIOS call and register access in it sees the time at its end.
void Executor::charge(uint32_t address, const BlockInfo& info) {
    charge_cycles(info, info.instructions);
    last_block_ = current_block_ = address;
    polls_.block_started();
}

void Executor::charge_cycles(const BlockInfo& info, uint64_t instructions) {
    clock_.now += instructions;
    clock_.instructions += instructions;
    if (exceptions_.active()) clock_.handler_instructions += instructions;
    if (info.function >= 0) profile_->add(info.function, instructions);
}

void Executor::on_block(uint32_t address, uint32_t size) {
    if (stop_ != Stop::None) {
        stop_pc_ = address;  // the engine is on its way out; this block will not run
        return;
    }
    if (address >= EXC_RETURN_MIN) return stop_before(address, Stop::ExceptionReturn);
    if (check_finished_) {
        check_finished_ = false;
        if (device_.finished(clock_.now)) return stop_before(address, Stop::Finished);
    }
    BlockInfo& info = block_info(address, size);
    const bool resumed = address == resume_at_;
    resume_at_ = NO_STOP_ADDRESS;
    if (resumed && resume_inside_) {
        // The rest of a block that the interpreter began: its start made the checks and the charge.
        resume_inside_ = false;
        current_block_ = address;
        return;
    }
    for (;;) {
        if (exceptions_.tick_due()) return stop_before(address, Stop::Tick);
        if (clock_.now >= clock_.limit) return stop_before(address, Stop::TimeLimit);
        if (address == stop_address && !exceptions_.active()) return stop_before(address, Stop::Breakpoint);
        if (!info.poll) break;
        // A pass of a poll loop that follows a pass of the same loop: the passes before the next
        // event (a tick, the limit, a change of a polled register) are all alike; skip them.
        const uint64_t skipped = polls_.skip_loop(address == last_block_, info.instructions,
                                                  exceptions_.scb().vtor == 0 || !exceptions_.active(),
                                                  poll_test(info));
        if (skipped == 0) break;
        if (info.function >= 0) profile_->add(info.function, skipped);
    }
    if (info.self_branch && exceptions_.in_hard_fault()) return stop_before(address, Stop::Halted);
    if (meter_ || info.native >= 0) {
        CoreState s;
        engine_.read_core(s);
        if (meter_) meter_->at_block(address, s.r[13], s.r[14], exceptions_.depth(), thread_instructions());
        Cycles cost = 0;
        if (info.native >= 0 && natives_.call(info.native, s, cost)) {
            // The function's result now; its own code does not run, the engine goes on at the return.
            engine_.set_reg(UC_ARM_REG_R0, s.r[0]);
            engine_.set_reg(UC_ARM_REG_R1, s.r[1]);
            engine_.set_reg(UC_ARM_REG_PC, s.r[15] | 1u);
            clock_.now += cost;
            if (info.function >= 0) profile_->add_native(info.function, cost);
            last_block_ = 0;
            return;
        }
    }
    // Handlers run in the interpreter too (the tick's, every millisecond), all but the hard
    // fault's, whose halt the engine sees.
    if (interpreter_ && !resumed && !exceptions_.in_hard_fault() && info.short_runs < SHORT_RUNS_LIMIT &&
        address - FLASH_BASE < FLASH_SIZE && !in_bios_table(address)) {
        if (info.interpretable) return interpret_from(address, info);
        // A pass of a poll loop (the passes before it skipped above) runs in a chain, which makes
        // its register reads; chains that reach the loop later run it too.
        if (info.poll && !profile_ && !meter_) {
            if (info.compiled < 0) interpreter_->prepare(address, size, info.compiled, false, nullptr, true);
            return interpret_from(address, info);
        }
    }
    charge(address, info);
}

// Runs blocks in the interpreter from `address`, whose checks on_block has made, for as long as
// every block start passes the same checks and the interpreter completes the block; then the
// engine goes on at the block where that ended. Each block is charged as on_block charges it, at
// its start, and a block of the BIOS table makes its call after the charge, as the code hook does.
void Executor::interpret_from(uint32_t address, BlockInfo& first) {
    polls_.forget_bios_call();
    CoreState s;
    bool thumb = engine_.read_core(s);
    if (!thumb) {
        first.short_runs = SHORT_RUNS_LIMIT;
        return charge(address, first);
    }
    const bool watch_blocks = profile_ || meter_;
    const Cycles started = clock_.now;
    uint64_t ran = 0;  // instructions of the interpreted blocks
    bool progressed = false;
    uint32_t pc = address, last = address, last_instructions = 0;
    BlockInfo* info = &first;
    bool stopped_for_time = false;
    bool inside = false;  // the chain stopped inside a block, which the engine finishes
    for (bool first_block = true;; first_block = false) {
        if (!first_block) {
            // The checks of on_block for a block that would run on: anything else is the engine's.
            if (pc >= EXC_RETURN_MIN) {
                s.r[15] = pc;
                std::string refused;
                if (!exceptions_.leave(s, thumb, refused)) break;  // the engine's path reports it
                last_block_ = 0;
                pc = s.r[15];
                if (!thumb) break;
                continue;
            }
            if (pc - FLASH_BASE >= FLASH_SIZE) break;
            info = &flash_blocks_[(pc - FLASH_BASE) / 2];
            // A poll loop that on_block has prepared runs in a chain as well.
            const bool chained_poll = info->poll && info->compiled >= 0 && !watch_blocks;
            if (info->instructions == 0 || !(info->interpretable || chained_poll)) break;
            if (check_finished_) {
                if (device_.finished(clock_.now)) break;
                check_finished_ = false;
            }
            if (exceptions_.tick_due()) {
                s.r[15] = pc;
                if (!tick(s, thumb)) break;
                progressed = true;
                pc = s.r[15];
                if (!thumb) break;
                continue;
            }
            if (clock_.now >= clock_.limit) {
                stopped_for_time = true;
                break;
            }
            if (pc == stop_address) break;
        }
        s.r[15] = pc;
        // A poll loop's pass starts a chain at once.
        if (!info->poll) {
            // (on_block has shown the meter the first block.)
            if (meter_ && !first_block)
                meter_->at_block(pc, s.r[13], s.r[14], exceptions_.depth(), thread_instructions());
            const bool bios = in_bios_table(pc);
            if (info->native >= 0) {
                Cycles cost = 0;
                if (natives_.call(info->native, s, cost)) {
                    clock_.now += cost;
                    if (info->function >= 0) profile_->add_native(info->function, cost);
                    progressed = true;
                    last = pc;
                    last_instructions = 0;
                    // The chains take the next calls here.
                    if (info->compiled < 0)
                        interpreter_->prepare(pc, info->size, info->compiled, bios, natives_.target(info->native));
                    pc = s.r[15];
                    continue;
                }
            }
            if (interpreter_->run_block(s, info->size, info->compiled, bios, natives_.target(info->native)) !=
                BlockResult::Done)
                break;
            charge_cycles(*info, info->instructions);
            ran += info->instructions;
            progressed = true;
            last = pc;
            last_instructions = info->instructions;
            if (bios) {
                this->bios(pc, s);
                if (stop_ != Stop::None) {
                    pc = s.r[15];
                    break;
                }
            }
        }
        if (!watch_blocks && !check_finished_) {
            // The blocks that follow and passed these checks before, while nothing can differ.
            const Cycles before = clock_.now;
            const uint64_t n = interpreter_->run_chain(s, clock_.now, clock_.horizon(), stop_address, *this, last,
                                                       last_instructions, inside);
            clock_.instructions += n;
            ran += n;
            if (n > 0 || clock_.now != before) progressed = true;
            if (stop_ != Stop::None || inside) {
                pc = s.r[15];
                break;
            }
            // A poll loop that the chain did not take (its block declines): the engine's.
            if (info->poll && n == 0 && clock_.now == before && s.r[15] == pc) break;
        } else if (info->poll) {
            break;
        }
        pc = s.r[15];
    }
    interpreted_ += ran;
    if (clock_.now - started < SHORT_RUN && !stopped_for_time && first.short_runs < SHORT_RUNS_LIMIT)
        ++first.short_runs;
    if (!progressed) {
        // The first block declined: the engine runs it, charged as on_block charges it.
        return charge(address, first);
    }
    // After a native call no block ran last: no poll loop repeats.
    last_block_ = last_instructions > 0 ? last : 0;
    if (last_instructions > 0) current_block_ = last;
    polls_.block_started();
    s.r[15] = pc;
    engine_.write_core(s, thumb, false);
    stop_thumb_ = thumb;
    if (stop_ != Stop::None) {
        stop_pc_ = pc;
        return;
    }
    resume_at_ = pc;
    resume_inside_ = inside;
    ++resumes_;
    stop_before(pc, Stop::Resume);
}

bool Executor::tick(CoreState& s, bool& thumb) {
    if (exceptions_.take_tick(s, thumb)) {
        last_block_ = 0;
        return true;
    }
    return fault(s, "stack overflow on the tick's entry", s.r[15], CFSR_PRECISERR, s.r[13] - 32, true, thumb);
}

bool Executor::fault(CoreState& s, const std::string& what, uint32_t pc, uint32_t cfsr,
                     std::optional<uint32_t> address, bool thumb_state, bool& thumb) {
    trace("fault: " + what + " at PC " + hex(pc));
    last_block_ = 0;
    if (exceptions_.take_fault(s, what, pc, cfsr, address, thumb_state, thumb, error)) return true;
    request_stop(Stop::Lockup);
    return false;
}

// A BIOS call met in run_chain: made as the interpreter loop makes it, with the check of the
// device's end that the next block start makes.
bool Executor::bios_call(uint32_t pc, CoreState& state, uint64_t& now, uint64_t& skipped) {
    const CoreState before = state;
    const Cycles at = now;
    bios(pc, state);
    if (stop_ != Stop::None) return false;
    skipped = polls_.skip_bios_repeats(pc, int((pc - BIOS_TABLE) / 4), before, at, clock_.now - at, state,
                                       interpreter_->stores(), stop_address != NO_STOP_ADDRESS);
    if (device_.finished(clock_.now)) return false;  // check_finished_ stays: the next block start stops
    check_finished_ = false;
    return true;
}

bool Executor::read_register(uint32_t address, unsigned size, uint64_t at, uint32_t& value) {
    // What the engine's map sends to on_mmio_read, aligned; the engine makes any other access, and
    // a refused one faults there.
    const bool mapped = address - PERIPH_BASE < PERIPH_SIZE || address - SCB_PAGE < SCB_PAGE_SIZE;
    if (!mapped || (address & (size - 1)) != 0) return false;
    const std::optional<uint32_t> v = mmio_.read(address, size, at);
    if (!v) return false;
    value = *v;
    return true;
}

uint64_t Executor::poll_pass(uint32_t pc, bool repeated, uint32_t instructions, uint64_t& now) {
    // As on_block skips a poll loop's passes on the engine, where the call that follows a skip
    // skips none: the skip ends before the first pass that reaches the limit or the tick or may
    // see a polled register change (or, with the loop's test, leave the loop).
    clock_.now = now;
    const BlockInfo* info = pc - FLASH_BASE < FLASH_SIZE ? flash_block(pc) : nullptr;
    const uint64_t skipped = polls_.skip_loop(repeated, instructions,
                                              exceptions_.scb().vtor == 0 || !exceptions_.active(),
                                              info && info->poll ? poll_test(*info) : nullptr);
    now = clock_.now;
    polls_.block_started();
    return skipped;
}

void Executor::on_bios(uint32_t address) {
    CoreState s;
    engine_.read_core(s);
    bios(address, s);
    engine_.set_reg(UC_ARM_REG_R0, s.r[0]);
}

void Executor::bios(uint32_t address, CoreState& s) {
    const uint32_t offset = address - BIOS_TABLE;
    const unsigned slot = offset / 4;
    if (offset % 4 != 0 || !bios_entry_name(slot)) {
        error = offset % 4 != 0 ? "the image jumped into the BIOS table at " + hex(address) + ", between slots"
                                : "the image called BIOS slot " + std::to_string(slot) + " (" + hex(address) +
                                      "), which the BIOS does not provide";
        error += "; called from " + hex(s.r[14] & ~1u);
        return request_stop(Stop::Error);
    }
    StackArgs args(memory_, s);
    CallResult result = device_.bios_call(int(slot), args, memory_, clock_.now);
    if (!result.error.empty()) {
        error = result.error;
        return request_stop(Stop::Error);
    }
    s.r[0] = result.r0;
    clock_.now += result.cost;
    check_finished_ = true;
}

uint64_t Executor::on_mmio_read(uint32_t address, unsigned size) {
    const std::optional<uint32_t> v = mmio_.read(address, size, clock_.now);
    if (v) return *v;
    if (stop_ == Stop::None) {
        pending_what_ = mmio_.refusal();
        pending_cfsr_ = CFSR_IMPRECISERR;
        pending_address_ = address;
        request_stop(Stop::Fault);
    }
    return 0;
}

void Executor::on_mmio_write(uint32_t address, unsigned size, uint64_t value) {
    if (mmio_.write(address, uint32_t(value), size, clock_.now) || stop_ != Stop::None) return;
    pending_what_ = mmio_.refusal();
    pending_cfsr_ = CFSR_IMPRECISERR;
    pending_address_ = address;
    request_stop(Stop::Fault);
}

void Executor::on_unmapped(uint32_t address) {
    unmapped_seen_ = true;
    unmapped_address_ = address;
}

void Executor::on_interrupt(uint32_t number) {
    if (number == EXCP_EXCEPTION_EXIT) return request_stop(Stop::ExceptionReturn);
    uint32_t cfsr = CFSR_UNDEFINSTR;
    std::string what = "exception " + std::to_string(number) + " of the core";
    switch (number) {
        case EXCP_SWI: what = "supervisor call, which the image has no handler for"; break;
        case EXCP_BKPT: what = "breakpoint instruction"; cfsr = 0; break;
        case EXCP_PREFETCH_ABORT: what = "instruction fetch fault"; cfsr = CFSR_IBUSERR; break;
        case EXCP_DATA_ABORT: what = "unaligned or refused data access"; cfsr = CFSR_UNALIGNED; break;
        case EXCP_NOCP: what = "coprocessor instruction"; cfsr = CFSR_NOCP; break;
        case EXCP_INVSTATE: what = "instruction in ARM state (Thumb bit clear)"; cfsr = CFSR_INVSTATE; break;
        default: break;
    }
    pending_what_ = what;
    pending_cfsr_ = cfsr;
    pending_address_.reset();
    request_stop(Stop::Fault);
}

// The first load or store of the block, from its start, whose address computed from the registers
// as they are now (all instructions before the faulting one done) is the faulting address; the
// block's start when none is.
uint32_t Executor::faulting_access(uint32_t block, uint32_t address, const CoreState& s) {
    auto it = other_blocks_.find(block);
    const uint32_t size = block - FLASH_BASE < FLASH_SIZE ? flash_block(block)->size
                                                          : (it != other_blocks_.end() ? it->second.size : 0);
    std::vector<uint8_t> code(size + 4, 0);
    if (size == 0 || !memory_.read(block, code.data(), size)) return block;
    uint32_t regs[16];
    for (size_t i = 0; i < 15; ++i) regs[i] = s.r[i];
    regs[15] = 0;
    const std::optional<uint32_t> offset = thumb::find_access(code.data(), size, block, regs, address);
    return offset ? block + *offset : block;
}

std::optional<StopReason> Executor::engine_error(uc_err err) {
    CoreState s;
    const bool thumb_state = engine_.read_core(s);
    const uint32_t pc = engine_.reg(UC_ARM_REG_PC);
    bool thumb = true;
    bool entered = false;
    // Unicorn's error codes are its own enum; the faults among them are taken, the rest stop the run.
    if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_WRITE_PROT ||
        err == UC_ERR_READ_PROT) {
        // The engine leaves PC at the start of a block here (not always the faulting one) with the
        // instructions before the faulting access done: the faulting block is the one whose hook
        // ran last, and the access is found in it by decoding.
        const bool writing = err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_WRITE_PROT;
        const uint32_t address = unmapped_seen_ ? unmapped_address_ : 0;
        const uint32_t at = faulting_access(current_block_, address, s);
        entered = fault(s, std::string(writing ? "write to " : "read of ") + hex(address) +
                               (err == UC_ERR_WRITE_PROT ? " (flash)" : " (nothing there)"),
                        at, CFSR_PRECISERR, address, true, thumb);
    } else if ((err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT) && !thumb_state) {
        entered = fault(s, "jump to " + hex(pc) + " in ARM state", pc, CFSR_INVSTATE, {}, false, thumb);
    } else if (err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT) {
        entered = fault(s, "instruction fetch from " + hex(pc) + " (nothing there)", pc, CFSR_IBUSERR, {}, true, thumb);
    } else if ((err == UC_ERR_INSN_INVALID || err == UC_ERR_EXCEPTION) && !thumb_state) {
        entered = fault(s, "jump to the even address " + hex(pc) + " (Thumb bit clear)", pc, CFSR_INVSTATE, {}, false,
                        thumb);
    } else if (err == UC_ERR_INSN_INVALID || err == UC_ERR_EXCEPTION) {
        entered = fault(s, "undefined instruction", pc, CFSR_UNDEFINSTR, {}, true, thumb);
    } else {
        error = std::string("the emulated core stopped: ") + uc_strerror(err) + " at PC " + hex(pc);
        return StopReason::Error;
    }
    if (!entered) return StopReason::Lockup;
    engine_.write_core(s, thumb);
    return std::nullopt;
}

StopReason Executor::run() {
    for (;;) {
        stop_ = Stop::None;
        stop_pc_.reset();
        unmapped_seen_ = false;
        const uc_err err = engine_.run();
        const Stop why = stop_;
        stop_ = Stop::None;
        if (stop_pc_) engine_.set_reg(UC_ARM_REG_PC, *stop_pc_ | (stop_thumb_ ? 1u : 0u));
        stop_thumb_ = true;
        if (err != UC_ERR_OK && why != Stop::Fault && why != Stop::Error && why != Stop::Lockup) {
            resume_at_ = NO_STOP_ADDRESS;
            if (const auto r = engine_error(err)) return *r;
            continue;
        }
        CoreState s;
        bool thumb = true;
        switch (why) {
            case Stop::Tick:
                engine_.read_core(s);
                if (!tick(s, thumb)) return StopReason::Lockup;
                engine_.write_core(s, thumb);
                break;
            case Stop::ExceptionReturn:
                engine_.read_core(s);
                if (!exceptions_.leave(s, thumb, error)) return StopReason::Error;
                last_block_ = 0;
                engine_.write_core(s, thumb);
                break;
            case Stop::Resume:  // the interpreter ran up to the block at PC, which the engine runs
                break;
            case Stop::Fault: {
                // A hook found the fault; the engine ran to the end of the block.
                const bool thumb_state = engine_.read_core(s);
                if (!fault(s, pending_what_, s.r[15], pending_cfsr_, pending_address_, thumb_state, thumb))
                    return StopReason::Lockup;
                engine_.write_core(s, thumb);
                break;
            }
            case Stop::Finished: return StopReason::Finished;
            case Stop::Breakpoint: return StopReason::Breakpoint;
            case Stop::TimeLimit: return StopReason::TimeLimit;
            case Stop::Halted: return StopReason::Halted;
            case Stop::Lockup: return StopReason::Lockup;
            case Stop::Error: return StopReason::Error;
            case Stop::None:
                error = "the emulated core stopped without a reason at PC " + hex(engine_.reg(UC_ARM_REG_PC));
                return StopReason::Error;
        }
    }
}

}  // namespace ds203
