// The machine on Unicorn's Cortex-M3: memory, the BIOS table, registers, exceptions and virtual time.
//
// Time model: one cycle per instruction, counted per translated block from the decoded Thumb
// instruction lengths and added when the block starts, so every BIOS call and register access sees
// the time at the end of its block; each BIOS call adds the device's modelled cost, exception entry
// 12 cycles and exception return 10, a native soft-float helper its measured instruction count.
//
// Execution: at a block start in thread mode the machine may run the code in its own interpreter
// (interpreter.h) instead, block by block with the same checks and charges as the block hook, the
// BIOS calls made as the code hook makes them, the tick's exception entry and return as run_loop
// makes them, and the helper models (helper_models.h) standing in for whole library calls with
// their exact instruction counts; the engine takes over again at the first block or instruction
// the interpreter leaves to it (a register access, a fault, a block it has not seen), so both
// give the same run to the cycle.
// Unicorn is kept in thread mode throughout; the machine itself stacks and unstacks exception
// frames (r0-r3, r12, LR, PC, xPSR, 4-byte aligned as on the r1p1 core of the STM32F10x, where the
// stack-alignment bit resets to 0) between runs of the engine, and takes a branch to EXC_RETURN
// (0xFFFFFFF9, or 0xFFFFFFF1 when nested) as the return. A write of PC through Unicorn also sets
// the Thumb state from bit 0, so PC is always written with it.
#include "machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <map>
#include <unordered_map>

#include "BIOS.h"
#include "helper_models.h"
#include "interpreter.h"
#include "soft_float.h"
#include "thumb.h"

namespace ds203 {
namespace {

constexpr uint32_t PERIPH_BASE = 0x40000000, PERIPH_SIZE = 0x30000;
constexpr uint32_t SCB_PAGE = 0xE000E000, SCB_PAGE_SIZE = 0x1000;
constexpr uint32_t SCB_VTOR = 0xE000ED08, SCB_CFSR = 0xE000ED28, SCB_HFSR = 0xE000ED2C;
constexpr uint32_t SCB_MMFAR = 0xE000ED34, SCB_BFAR = 0xE000ED38;
// Where a call returns to: a `b .` in the flash below the BIOS table, never executed.
constexpr uint32_t CALL_RETURN = 0x08000100;
constexpr uint32_t UNTIL_NEVER = 0xFFFFFFFF;
constexpr uint32_t EXC_RETURN_PAGE = 0xFFFFF000, EXC_RETURN_MIN = 0xFFFFFFF0;
// Free flash below the BIOS table for the native helpers' trampolines.
constexpr uint32_t TRAMPOLINES = 0x08000200, TRAMPOLINES_END = 0x08000400;

constexpr Cycles EXCEPTION_ENTRY_CYCLES = 12, EXCEPTION_RETURN_CYCLES = 10;

// Fault status bits.
constexpr uint32_t CFSR_IBUSERR = 1u << 8, CFSR_PRECISERR = 1u << 9, CFSR_IMPRECISERR = 1u << 10;
constexpr uint32_t CFSR_BFARVALID = 1u << 15, CFSR_UNDEFINSTR = 1u << 16, CFSR_INVSTATE = 1u << 17;
constexpr uint32_t CFSR_NOCP = 1u << 19, CFSR_UNALIGNED = 1u << 24;
constexpr uint32_t HFSR_VECTTBL = 1u << 1, HFSR_FORCED = 1u << 30, HFSR_DEBUGEVT = 1u << 31;

constexpr uint32_t XPSR_T = 1u << 24;
constexpr uint32_t XPSR_IT_MASK = 0x0600FC00u;

// The sixteen slots of the BIOS that the image may call.
bool known_bios_slot(unsigned slot) {
    static constexpr unsigned SLOTS[] = {SLOT_CTR_HP,      SLOT_USB_ISTR,    SLOT_POINT_SCR,    SLOT_LCD_SETPIXL,
                                         SLOT_CLEAR_SCREEN, SLOT_LCD_FILL,    SLOT_READ_FIFO,    SLOT_DISPLAY_STR,
                                         SLOT_SET,         SLOT_GET,         SLOT_LCD_GETPIXL,  SLOT_USB_INIT,
                                         SLOT_OPEN_FILE_WR, SLOT_OPEN_FILE_RD, SLOT_PROG_FILE_SEC, SLOT_CLOSE_FILE};
    return std::find(std::begin(SLOTS), std::end(SLOTS), slot) != std::end(SLOTS);
}

// Unicorn's exception numbers (QEMU's EXCP_*) that reach the interrupt hook.
constexpr uint32_t EXCP_SWI = 2, EXCP_PREFETCH_ABORT = 3, EXCP_DATA_ABORT = 4, EXCP_BKPT = 7;
constexpr uint32_t EXCP_EXCEPTION_EXIT = 8, EXCP_NOCP = 17, EXCP_INVSTATE = 18;

struct BlockInfo {
    uint32_t size = 0;
    uint32_t instructions = 0;
    bool poll = false;
    bool self_branch = false;
    int function = -1;  // index into the profile's functions, -1 for none
    int native = -1;    // index into the native helpers when the block is a helper's entry
    bool splits_native = false;  // a helper's entry lies inside the block (never expected)
    uint8_t short_runs = 0;      // interpreter runs from here that ended soon: at the limit, never again
    int32_t compiled = -1;       // the interpreter's compiled block
    int16_t model = -2;          // the helper model for a block at a helper's entry; -1 none, -2 not known yet
    bool interpretable = false;  // neither a poll loop nor a native helper's
};

// Interpreter runs shorter than this many instructions count against their first block.
constexpr uint64_t SHORT_RUN = 200;
constexpr uint8_t SHORT_RUNS_LIMIT = 4;
constexpr int16_t MODEL_NONE = -1, MODEL_UNKNOWN = -2;

// What stopped the engine, as set by the hooks.
enum class Stop { None, Tick, ExceptionReturn, Fault, Finished, Breakpoint, TimeLimit, Halted, Error, Redirect, Resume };

}  // namespace

class Machine::Impl : public GuestMemory, public ChainHooks {
public:
    Impl(Device& device, MachineOptions options) : device_(device), options_(options) {}
    ~Impl() override {
        if (uc_) uc_close(uc_);
    }

    // GuestMemory: flash and RAM, which the device reads and writes (RAM only) directly.
    bool read(uint32_t address, void* out, size_t size) override {
        const uint8_t* p = host(address, size, false);
        if (!p) return false;
        std::memcpy(out, p, size);
        return true;
    }
    bool write(uint32_t address, const void* data, size_t size) override {
        uint8_t* p = host(address, size, true);
        if (!p) return false;
        std::memcpy(p, data, size);
        return true;
    }

    uint8_t* host(uint32_t address, size_t size, bool writing) {
        if (address >= RAM_BASE && size <= RAM_SIZE && address - RAM_BASE <= RAM_SIZE - size)
            return ram_.data() + (address - RAM_BASE);
        if (!writing && address >= FLASH_BASE && size <= FLASH_SIZE && address - FLASH_BASE <= FLASH_SIZE - size)
            return flash_.data() + (address - FLASH_BASE);
        return nullptr;
    }

    bool load(const ElfImage& image, std::string& error);
    StopReason run_loop();
    std::optional<uint32_t> call(uint32_t address, const std::vector<uint32_t>& args, std::string& error);

    uint32_t reg(int id) {
        uint32_t v = 0;
        uc_reg_read(uc_, id, &v);
        return v;
    }
    void set_reg(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }
    uint32_t word(uint32_t address) {
        uint32_t v = 0;
        read(address, &v, 4);
        return v;
    }

    // Hooks.
    void on_block(uint32_t address, uint32_t size);
    void on_bios(uint32_t address, CoreState* interpreted = nullptr);
    void interpret_from(uint32_t address, BlockInfo& first);
    bool bios_call(uint32_t pc, CoreState& state, uint64_t& now, uint64_t& skipped) override;
    bool enter_tick_interpreted(CoreState& s, uint32_t pc);
    bool return_interpreted(CoreState& s);
    uint64_t skip_polls(uint32_t pc, const CoreState& before, Cycles at, Cycles cost, const CoreState& after);
    void charge(uint32_t address, const BlockInfo& info);
    bool read_core(CoreState& s);
    void write_core(const CoreState& s);
    uint64_t on_mmio_read(uint32_t address, unsigned size);
    void on_mmio_write(uint32_t address, unsigned size, uint64_t value);
    bool on_unmapped(uc_mem_type type, uint32_t address, int size);
    void on_interrupt(uint32_t number);

    void request_stop(Stop why) {
        if (stop_ == Stop::None) stop_ = why;
        uc_emu_stop(uc_);
    }
    // A stop from the hook of a block that has not run. The engine's own PC after such a stop may
    // name the block before it (when the two were chained), so the machine keeps the address.
    void stop_before(uint32_t address, Stop why) {
        stop_pc_ = address;
        request_stop(why);
    }
    void refuse(const std::string& what, uint32_t address, uint32_t cfsr);
    const BlockInfo& block_info(uint32_t address, uint32_t size);

    // Exceptions, between runs of the engine.
    bool enter_exception(int slot, uint32_t return_pc, uint32_t xpsr);
    bool return_from_exception();
    // Enters the hard-fault handler; a StopReason only when the run cannot go on.
    std::optional<StopReason> take_fault(const std::string& what, uint32_t pc, uint32_t cfsr, uint32_t hfsr,
                          std::optional<uint32_t> fault_address = std::nullopt, bool thumb = true);
    std::optional<StopReason> cpu_error(uc_err err);
    uint32_t faulting_access(uint32_t block, uint32_t address);
    std::string hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08" PRIX32, v);
        return b;
    }
    void trace(const std::string& line) {
        if (options_.trace)
            std::fprintf(options_.trace, "%.6f machine %s\n", double(now_) / CORE_HZ, line.c_str());
    }

    Device& device_;
    MachineOptions options_;
    uc_engine* uc_ = nullptr;
    std::vector<uint8_t> flash_ = std::vector<uint8_t>(FLASH_SIZE, 0xFF);
    std::vector<uint8_t> ram_ = std::vector<uint8_t>(RAM_SIZE, 0);
    std::vector<uint8_t> exc_return_page_ = std::vector<uint8_t>(0x1000, 0);
    std::optional<ElfImage> image_;

    Cycles now_ = 0;
    uint64_t instructions_ = 0;
    uint64_t ticks_ = 0;
    Cycles next_tick_ = TICK_CYCLES;
    Cycles time_limit_ = ~Cycles(0);
    std::string error_;
    std::optional<FaultRecord> fault_;
    uint32_t scratch_next_ = SCRATCH_BASE;

    Stop stop_ = Stop::None;
    std::optional<uint32_t> stop_pc_;
    uint32_t current_block_ = 0;  // the block that runs (or faults) now
    uint32_t break_address_ = 0xFFFFFFFF;
    bool check_finished_ = false;

    // The exceptions being handled, innermost last.
    std::vector<int> active_;
    bool in_hard_fault() const { return std::find(active_.begin(), active_.end(), SLOT_HARD_FAULT) != active_.end(); }

    // SCB registers.
    uint32_t vtor_ = 0, cfsr_ = 0, hfsr_ = 0, bfar_ = 0, mmfar_ = 0;

    // Pending fault found by a hook.
    std::string pending_what_;
    uint32_t pending_cfsr_ = 0;
    std::optional<uint32_t> pending_address_;
    uc_mem_type unmapped_type_ = UC_MEM_READ_UNMAPPED;
    uint32_t unmapped_address_ = 0;
    bool unmapped_seen_ = false;

    // Blocks: flash by halfword index, elsewhere by address.
    std::vector<BlockInfo> flash_blocks_ = std::vector<BlockInfo>(FLASH_SIZE / 2);
    std::unordered_map<uint32_t, BlockInfo> other_blocks_;
    uint32_t last_block_ = 0;
    uint32_t last_block_instructions_ = 0;

    // The interpreter, and the block where the engine takes over from it (which it must not enter).
    std::unique_ptr<Interpreter> interpreter_;
    struct ModelEntry {
        uint32_t start, end;  // the code the model follows
        const HelperModel* model;
        uint32_t entry;
    };
    std::vector<ModelEntry> models_;  // the helpers of the image that a model stands in for
    ModelLinks links_;
    uint64_t modelled_calls_ = 0;
    int model_index(uint32_t pc) const;
    uint32_t apply_model(const ModelEntry& m, CoreState& s);
    uint32_t resume_at_ = 0xFFFFFFFF;
    // The last BIOS call in a chain: the state before it, its time, result and cost, for telling a
    // loop that only polls it.
    struct PollWatch {
        bool valid = false;
        uint32_t slot = 0;
        CoreState before;
        Cycles time = 0, cost = 0;
        uint32_t result = 0;
        uint64_t stores = 0;
    };
    PollWatch poll_;
    bool resume_inside_ = false;  // resume_at_ lies inside a block the interpreter charged and began
    uint64_t interpreted_ = 0, resumes_ = 0, poll_skipped_ = 0;

    // Registers of the device that the current block read, for the fast-forward of poll loops.
    uint32_t polled_[4] = {};
    int polled_count_ = 0;  // -1: too many, or a write happened
    uint64_t fast_forwarded_ = 0;

    // Native helpers by address.
    struct Native {
        const NativeHelper* helper;
        uint32_t trampoline;  // the helper's first instruction and a branch back
        uint32_t entry;
    };
    std::unordered_map<uint32_t, Native> natives_;
    std::vector<Native> native_list_;  // by entry address
    uint32_t redirect_pc_ = 0;
    bool entered_only_by_branch(const ElfImage& image, uint32_t entry) const;

    // Profile.
    std::vector<std::string> function_names_;
    std::vector<uint32_t> function_starts_;  // sorted, with function_ends_
    std::vector<uint32_t> function_ends_;
    std::vector<uint64_t> function_counts_;
    int function_of(uint32_t address) const;
};

namespace {

Machine::Impl& impl_of(void* user) { return *static_cast<Machine::Impl*>(user); }

void hook_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    impl_of(user).on_block(uint32_t(address), size);
}
void hook_bios(uc_engine*, uint64_t address, uint32_t, void* user) { impl_of(user).on_bios(uint32_t(address)); }
uint64_t hook_periph_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return impl_of(user).on_mmio_read(PERIPH_BASE + uint32_t(offset), size);
}
void hook_periph_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    impl_of(user).on_mmio_write(PERIPH_BASE + uint32_t(offset), size, value);
}
uint64_t hook_scb_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return impl_of(user).on_mmio_read(SCB_PAGE + uint32_t(offset), size);
}
void hook_scb_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    impl_of(user).on_mmio_write(SCB_PAGE + uint32_t(offset), size, value);
}
bool hook_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    return impl_of(user).on_unmapped(type, uint32_t(address), size);
}
void hook_interrupt(uc_engine*, uint32_t number, void* user) { impl_of(user).on_interrupt(number); }

// Arguments of a BIOS call: r0..r3, then the words at the caller's stack pointer.
class StackArgs : public CallArgs {
public:
    explicit StackArgs(Machine::Impl& m) : m_(m) {
        for (int i = 0; i < 4; ++i) r_[i] = m.reg(UC_ARM_REG_R0 + i);
        sp_ = m.reg(UC_ARM_REG_SP);
    }
    StackArgs(Machine::Impl& m, const CoreState& s) : m_(m) {
        for (int i = 0; i < 4; ++i) r_[i] = s.r[size_t(i)];
        sp_ = s.r[13];
    }
    uint32_t arg(int index) override {
        if (index < 0) return 0;
        if (index < 4) return r_[index];
        return m_.word(sp_ + 4u * uint32_t(index - 4));
    }

private:
    Machine::Impl& m_;
    uint32_t r_[4];
    uint32_t sp_;
};

}  // namespace

bool Machine::Impl::load(const ElfImage& image, std::string& error) {
    if (uc_) {
        uc_close(uc_);
        uc_ = nullptr;
    }
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    std::fill(ram_.begin(), ram_.end(), 0);
    for (const ElfSegment& s : image.segments()) {
        if (s.bytes.empty()) continue;
        uint8_t* p = host(s.load_address, s.bytes.size(), false);
        if (!p) {
            error = "a segment of the image at " + hex(s.load_address) + " (" + std::to_string(s.bytes.size()) +
                    " bytes) lies outside the flash (0x08000000..0x08080000) and RAM (0x20000000..0x20010000)";
            return false;
        }
        std::memcpy(p, s.bytes.data(), s.bytes.size());
    }
    // The BIOS jump table: every slot returns at once; the hook on the table does the work first.
    for (uint32_t slot = 0; slot < BIOS_SLOTS; ++slot) {
        const uint32_t offset = BIOS_TABLE - FLASH_BASE + 4 * slot;
        flash_[offset] = 0x70;  // bx lr
        flash_[offset + 1] = 0x47;
        flash_[offset + 2] = 0x00;  // nop
        flash_[offset + 3] = 0xBF;
    }
    flash_[CALL_RETURN - FLASH_BASE] = 0xFE;  // b .
    flash_[CALL_RETURN - FLASH_BASE + 1] = 0xE7;
    image_ = image;

    uc_err err = uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
    if (err == UC_ERR_OK) err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
    if (err == UC_ERR_OK)
        err = uc_mem_map_ptr(uc_, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
    if (err == UC_ERR_OK) err = uc_mem_map_ptr(uc_, RAM_BASE, RAM_SIZE, UC_PROT_ALL, ram_.data());
    if (err == UC_ERR_OK)
        err = uc_mmio_map(uc_, PERIPH_BASE, PERIPH_SIZE, hook_periph_read, this, hook_periph_write, this);
    if (err == UC_ERR_OK) err = uc_mmio_map(uc_, SCB_PAGE, SCB_PAGE_SIZE, hook_scb_read, this, hook_scb_write, this);
    // The exception-return addresses, executable only, so that the engine translates a branch to
    // them once and the block hook catches it; unmapped, the engine would translate it afresh at
    // every return and slow all later stores to the stack's pages.
    if (err == UC_ERR_OK) err = uc_mem_map_ptr(uc_, EXC_RETURN_PAGE, 0x1000, UC_PROT_EXEC, exc_return_page_.data());
    uc_hook h;
    if (err == UC_ERR_OK) err = uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), this, 1, 0);
    if (err == UC_ERR_OK)
        err = uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_bios), this, BIOS_TABLE,
                          BIOS_TABLE + 4 * BIOS_SLOTS - 1);
    if (err == UC_ERR_OK)
        err = uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(hook_unmapped),
                          this, 1, 0);
    if (err == UC_ERR_OK) err = uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0);
    natives_.clear();
    if (options_.native_float) {
        // Each helper's first instruction becomes `bx lr`, so a native result returns at once; the
        // instruction moves to a trampoline in the free flash below the BIOS table, followed by a
        // branch back, where a declined call goes on. Writing PC from a hook would also do, but
        // costs the engine a flush of its translations each time.
        // Passes until nothing changes: a helper that another one fell into before it was patched
        // (__aeabi_fadd after __aeabi_fsub) qualifies once that one is patched.
        uint32_t trampoline = TRAMPOLINES;
        for (size_t count = SIZE_MAX; count != natives_.size();) {
        count = natives_.size();
        for (const NativeHelper& helper : native_helpers()) {
            const ElfSymbol* s = image.find(helper.name);
            if (!s || !s->function || err != UC_ERR_OK) continue;
            const uint32_t address = s->value & ~1u;
            if (natives_.count(address) || trampoline + 8 > TRAMPOLINES_END) continue;
            uint8_t* entry = host(address, 4, false);
            if (!entry || !thumb::is_relocatable(entry) || !entered_only_by_branch(image, address)) continue;
            const unsigned len = thumb::length(uint16_t(entry[0] | entry[1] << 8));
            uint8_t* t = flash_.data() + (trampoline - FLASH_BASE);
            std::memcpy(t, entry, len);
            thumb::encode_branch(t + len, trampoline + len, address + len);
            entry[0] = 0x70;  // bx lr
            entry[1] = 0x47;
            if (len == 4) {
                entry[2] = 0x00;  // nop
                entry[3] = 0xBF;
            }
            natives_[address] = Native{&helper, trampoline, address};
            trampoline += 8;
        }
        }
    }
    interpreter_.reset();
    if (options_.interpret)
        interpreter_ = std::make_unique<Interpreter>(
            DirectMemory{flash_.data(), FLASH_BASE, FLASH_SIZE, ram_.data(), RAM_BASE, RAM_SIZE});
    resume_at_ = 0xFFFFFFFF;
    models_.clear();
    links_ = ModelLinks{};
    auto entry_of = [&](const char* name) -> uint32_t {
        const ElfSymbol* s = image.find(name);
        return s && s->function ? s->value & ~1u : 0;
    };
    if (interpreter_) {
        for (const HelperModel& m : helper_models()) {
            const uint32_t entry = entry_of(m.symbol);
            if (entry == 0 || natives_.count(entry)) continue;
            if (m.size > 0) {
                const uint32_t from = entry + uint32_t(m.from);
                const uint8_t* code = host(from, m.size, false);
                if (code && code_hash(code, m.size) == m.code_hash)
                    models_.push_back(ModelEntry{from, from + m.size, &m, entry});
                continue;
            }
            // A model of compiled code: every function it follows as it was linked here, the break
            // address checked against each.
            bool matches = m.part_count > 0;
            uint32_t low = entry, high = entry;
            for (size_t i = 0; i < m.part_count && matches; ++i) {
                const ModelPart& part = m.parts[i];
                const uint32_t at = entry_of(part.symbol);
                const uint8_t* code = at ? host(at, part.size, false) : nullptr;
                matches = code && masked_code_hash(code, part.size, at) == part.code_hash;
                low = std::min(low, at);
                high = std::max(high, at + part.size);
            }
            if (matches) models_.push_back(ModelEntry{low, high, &m, entry});
        }
        links_ = find_model_links(entry_of);
    }
    native_list_.clear();
    for (const auto& [address, native] : natives_) native_list_.push_back(native);
    std::sort(native_list_.begin(), native_list_.end(),
              [](const Native& a, const Native& b) { return a.entry < b.entry; });
    if (err != UC_ERR_OK) {
        error = std::string("cannot set up the emulated core: ") + uc_strerror(err);
        return false;
    }

    // The profile's functions, sorted by address.
    std::map<uint32_t, const ElfSymbol*> functions;
    for (const ElfSymbol& s : image.symbols())
        if (s.function && s.size > 0) functions.emplace(s.value & ~1u, &s);
    function_names_.clear();
    function_starts_.clear();
    function_ends_.clear();
    for (const auto& [start, s] : functions) {
        function_starts_.push_back(start);
        function_ends_.push_back(start + s->size);
        function_names_.push_back(s->name);
    }
    function_counts_.assign(function_names_.size() + 1, 0);

    // Reset as the instrument starts the image: SP and PC from its vector table.
    const uint32_t sp = word(APP_VECTORS), pc = word(APP_VECTORS + 4);
    if (!host(sp - 4, 4, true) || !(pc & 1) || !host(pc & ~1u, 2, false)) {
        error = "the vector table at 0x08024000 holds no valid stack top (" + hex(sp) + ") and reset entry (" +
                hex(pc) + ")";
        return false;
    }
    set_reg(UC_ARM_REG_MSP, sp);
    set_reg(UC_ARM_REG_SP, sp);
    set_reg(UC_ARM_REG_PC, pc | 1u);
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    set_reg(UC_ARM_REG_XPSR, XPSR_T);
    now_ = 0;
    instructions_ = 0;
    ticks_ = 0;
    next_tick_ = TICK_CYCLES;
    time_limit_ = options_.time_limit ? options_.time_limit : ~Cycles(0);
    active_.clear();
    vtor_ = cfsr_ = hfsr_ = bfar_ = mmfar_ = 0;
    fault_.reset();
    error_.clear();
    last_block_ = 0;
    return true;
}

// True when the code before `entry` cannot run into it: the function that precedes it ends, at or
// before the entry, with an unconditional branch or return (and padding). Then every arrival at the
// entry is a branch, so the entry always starts a translated block, where the block hook sees it.
bool Machine::Impl::entered_only_by_branch(const ElfImage& image, uint32_t entry) const {
    uint32_t start = 0;
    for (const ElfSymbol& s : image.symbols()) {
        const uint32_t a = s.value & ~1u;
        if (s.function && a < entry && a > start && entry - a < 4096) start = a;
    }
    if (start == 0) return false;
    std::vector<uint8_t> code(entry - start + 4, 0);
    if (!const_cast<Impl*>(this)->read(start, code.data(), entry - start)) return false;
    return thumb::ends_with_barrier(code.data(), entry - start);
}

int Machine::Impl::function_of(uint32_t address) const {
    auto it = std::upper_bound(function_starts_.begin(), function_starts_.end(), address);
    if (it == function_starts_.begin()) return int(function_names_.size());
    const size_t i = size_t(it - function_starts_.begin()) - 1;
    return address < function_ends_[i] ? int(i) : int(function_names_.size());
}

const BlockInfo& Machine::Impl::block_info(uint32_t address, uint32_t size) {
    BlockInfo* info;
    if (address - FLASH_BASE < FLASH_SIZE)
        info = &flash_blocks_[(address - FLASH_BASE) / 2];
    else
        info = &other_blocks_[address];
    if (info->size != size || info->instructions == 0) {
        if (interpreter_) interpreter_->forget(address);
        std::vector<uint8_t> code(size + 2, 0);
        read(address, code.data(), size);
        info->size = size;
        info->instructions = std::max(1u, thumb::count_instructions(code.data(), size));
        info->poll = thumb::is_poll_loop(code.data(), size, address);
        info->self_branch = thumb::is_branch_to_self(code.data(), size, address);
        info->function = options_.profile ? function_of(address) : -1;
        info->native = -1;
        info->splits_native = false;
        info->short_runs = 0;
        info->compiled = -1;
        info->model = MODEL_UNKNOWN;
        auto it = std::lower_bound(native_list_.begin(), native_list_.end(), address,
                                   [](const Native& n, uint32_t a) { return n.entry < a; });
        if (it != native_list_.end() && it->entry == address) info->native = int(it - native_list_.begin());
        if (it != native_list_.end() && it->entry == address) ++it;
        info->splits_native = it != native_list_.end() && it->entry < address + size;
        info->interpretable = !info->poll && info->native < 0 && !info->splits_native;
    }
    return *info;
}

void Machine::Impl::on_block(uint32_t address, uint32_t size) {
    if (stop_ != Stop::None) {
        stop_pc_ = address;  // the engine is on its way out; this block will not run
        return;
    }
    if (address >= EXC_RETURN_MIN) return stop_before(address, Stop::ExceptionReturn);
    if (check_finished_) {
        check_finished_ = false;
        if (device_.finished(now_)) return stop_before(address, Stop::Finished);
    }
    BlockInfo& info = const_cast<BlockInfo&>(block_info(address, size));
    const bool resumed = address == resume_at_;
    resume_at_ = 0xFFFFFFFF;
    if (resumed && resume_inside_) {
        // The rest of a block that the interpreter began: its start made the checks and the charge.
        resume_inside_ = false;
        current_block_ = address;
        return;
    }
    for (;;) {
        if (now_ >= next_tick_) {
            if (vtor_ == 0) {
                // Until the image installs its vector table the BIOS's own handler takes the tick.
                next_tick_ += TICK_CYCLES;
                continue;
            }
            // A tick that comes while a handler runs waits for its return.
            if (active_.empty()) return stop_before(address, Stop::Tick);
        }
        if (now_ >= time_limit_) return stop_before(address, Stop::TimeLimit);
        if (address == break_address_ && active_.empty()) return stop_before(address, Stop::Breakpoint);
        if (!options_.fast_forward || !info.poll || address != last_block_ || polled_count_ < 0) break;

        // A pass of a poll loop that follows a pass of the same loop: the passes before the next
        // event (a tick, the limit, a change of a polled register) are all alike; skip them.
        const Cycles n = info.instructions;
        auto passes_before = [&](Cycles event) { return event > now_ ? (event - now_ + n - 1) / n : 0; };
        Cycles skip = passes_before(time_limit_);
        if (vtor_ == 0 || active_.empty()) skip = std::min(skip, passes_before(next_tick_));
        for (int i = 0; i < polled_count_; ++i) {
            const Cycles change = device_.next_register_change(polled_[i], now_, *this);
            const Cycles p = passes_before(change);
            skip = std::min(skip, p > 0 ? p - 1 : 0);
        }
        if (skip == 0) break;
        now_ += skip * n;
        instructions_ += skip * n;
        fast_forwarded_ += skip;
        if (info.function >= 0) function_counts_[size_t(info.function)] += skip * n;
    }
    if (info.self_branch && in_hard_fault()) return stop_before(address, Stop::Halted);
    if (info.splits_native) {
        error_ = "a block at " + hex(address) + " runs into a native helper's entry";
        return stop_before(address, Stop::Error);
    }
    if (info.native >= 0) {
        // A soft-float helper: its result now, and the `bx lr` at its entry returns it.
        const Native& n = native_list_[size_t(info.native)];
        const std::optional<uint32_t> r = n.helper->compute(reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1));
        if (!r) {
            redirect_pc_ = n.trampoline;  // the helper's own code runs, from the trampoline
            return stop_before(address, Stop::Redirect);
        }
        set_reg(UC_ARM_REG_R0, *r);
        const Cycles cost = n.helper->cycles - info.instructions;
        now_ += cost;
        instructions_ += cost;
        if (info.function >= 0) function_counts_[size_t(info.function)] += cost;
    }
    if (interpreter_ && !resumed && active_.empty() && !info.poll && info.native < 0 &&
        info.short_runs < SHORT_RUNS_LIMIT && address - FLASH_BASE < FLASH_SIZE &&
        address - BIOS_TABLE >= 4 * BIOS_SLOTS)
        return interpret_from(address, info);
    charge(address, info);
}

// A block's time, at its start: every BIOS call and register access in it sees the time at its end.
void Machine::Impl::charge(uint32_t address, const BlockInfo& info) {
    now_ += info.instructions;
    instructions_ += info.instructions;
    if (info.function >= 0) function_counts_[size_t(info.function)] += info.instructions;
    last_block_ = current_block_ = address;
    last_block_instructions_ = info.instructions;
    polled_count_ = 0;
}

namespace {
constexpr int CORE_REGISTERS[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                  UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                  UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                  UC_ARM_REG_XPSR};
constexpr int CORE_REGISTER_COUNT = int(std::size(CORE_REGISTERS));
}  // namespace

bool Machine::Impl::read_core(CoreState& s) {
    uint32_t values[CORE_REGISTER_COUNT] = {};
    void* pointers[CORE_REGISTER_COUNT];
    for (int i = 0; i < CORE_REGISTER_COUNT; ++i) pointers[i] = &values[i];
    if (uc_reg_read_batch(uc_, const_cast<int*>(CORE_REGISTERS), pointers, CORE_REGISTER_COUNT) != UC_ERR_OK)
        return false;
    for (int i = 0; i < 15; ++i) s.r[size_t(i)] = values[i];
    s.set_xpsr(values[15]);
    return (values[15] & XPSR_T) != 0;
}

void Machine::Impl::write_core(const CoreState& s) {
    uint32_t values[CORE_REGISTER_COUNT];
    void* pointers[CORE_REGISTER_COUNT];
    for (int i = 0; i < 15; ++i) values[i] = s.r[size_t(i)];
    values[15] = s.xpsr();
    for (int i = 0; i < CORE_REGISTER_COUNT; ++i) pointers[i] = &values[i];
    uc_reg_write_batch(uc_, const_cast<int*>(CORE_REGISTERS), pointers, CORE_REGISTER_COUNT);
}

// Runs blocks in the interpreter from `address`, whose checks on_block has made, for as long as
// every block start passes the same checks and the interpreter completes the block; then the
// engine goes on at the block where that ended. Each block is charged as on_block charges it, at
// its start, and a block of the BIOS table makes its call after the charge, as the code hook does.
void Machine::Impl::interpret_from(uint32_t address, BlockInfo& first) {
    set_model_links(&links_);
    poll_.valid = false;
    CoreState s;
    if (!read_core(s)) {
        first.short_runs = SHORT_RUNS_LIMIT;
        return charge(address, first);
    }
    uint64_t ran = 0;  // instructions of the interpreted blocks and models
    uint32_t pc = address, last = address, last_instructions = 0;
    BlockInfo* info = &first;
    bool stopped_for_time = false;
    bool inside = false;  // the chain stopped inside a block, which the engine finishes
    for (bool first_block = true;; first_block = false) {
        if (!first_block) {
            // The checks of on_block for a block that would run on: anything else is the engine's.
            if (pc >= EXC_RETURN_MIN) {
                if (!return_interpreted(s)) break;
                pc = s.r[15];
                continue;
            }
            if (pc - FLASH_BASE >= FLASH_SIZE) break;
            info = &flash_blocks_[(pc - FLASH_BASE) / 2];
            if (info->instructions == 0 || !info->interpretable) break;
            if (check_finished_) {
                if (device_.finished(now_)) break;
                check_finished_ = false;
            }
            if (now_ >= next_tick_) {
                while (now_ >= next_tick_ && vtor_ == 0) next_tick_ += TICK_CYCLES;
                // A tick that comes while a handler runs waits for its return.
                if (now_ >= next_tick_ && active_.empty()) {
                    if (!enter_tick_interpreted(s, pc)) {
                        stopped_for_time = true;
                        break;
                    }
                    pc = s.r[15];
                    continue;
                }
            }
            if (now_ >= time_limit_) {
                stopped_for_time = true;
                break;
            }
            if (pc == break_address_) break;
        }
        s.r[15] = pc;
        if (info->model == MODEL_UNKNOWN) info->model = model_index(pc);
        if (info->model >= 0) {
            const uint32_t n = apply_model(models_[size_t(info->model)], s);
            if (n > 0) {
                ran += n;
                last = pc;
                last_instructions = n;
                pc = s.r[15];
                continue;
            }
        }
        const bool bios = pc - BIOS_TABLE < 4 * BIOS_SLOTS;
        if (interpreter_->run_block(s, info->size, info->compiled, bios,
                                    info->model >= 0 ? models_[size_t(info->model)].model : nullptr) !=
            BlockResult::Done)
            break;
        now_ += info->instructions;
        instructions_ += info->instructions;
        if (info->function >= 0) function_counts_[size_t(info->function)] += info->instructions;
        ran += info->instructions;
        last = pc;
        last_instructions = info->instructions;
        if (bios) {
            on_bios(pc, &s);
            if (stop_ != Stop::None) {
                pc = s.r[15];
                break;
            }
        }
        if (!options_.profile && !check_finished_) {
            // The blocks that follow and passed these checks before, while nothing can differ.
            const uint64_t n = interpreter_->run_chain(s, now_, std::min(next_tick_, time_limit_), break_address_, *this,
                                                       last, last_instructions, modelled_calls_, inside);
            instructions_ += n;
            ran += n;
            if (stop_ != Stop::None || inside) {
                pc = s.r[15];
                break;
            }
        }
        pc = s.r[15];
    }
    interpreted_ += ran;
    if (ran < SHORT_RUN && !stopped_for_time && first.short_runs < SHORT_RUNS_LIMIT) ++first.short_runs;
    if (ran == 0) {
        // The first block declined: the engine runs it, charged as on_block charges it.
        return charge(address, first);
    }
    last_block_ = current_block_ = last;
    last_block_instructions_ = last_instructions;
    polled_count_ = 0;
    s.r[15] = pc;
    write_core(s);
    if (stop_ != Stop::None) {
        stop_pc_ = pc;
        return;
    }
    resume_at_ = pc;
    resume_inside_ = inside;
    ++resumes_;
    stop_before(pc, Stop::Resume);
}

// The index of the model whose helper starts at `pc`, or MODEL_NONE; none while a profile is
// kept, since a model's instructions are not spread over the helper's functions.
int Machine::Impl::model_index(uint32_t pc) const {
    if (options_.profile) return MODEL_NONE;
    for (size_t i = 0; i < models_.size(); ++i)
        if (models_[i].entry == pc) return int(i);
    return MODEL_NONE;
}

// Runs a helper's model when it follows the operands' path and the whole call ends before the
// next tick and the time limit, so that no block start inside it would have taken either; then
// returns the instructions charged, else 0 with `s` as it was.
uint32_t Machine::Impl::apply_model(const ModelEntry& m, CoreState& s) {
    if (break_address_ >= m.start && break_address_ < m.end) return 0;
    const Cycles horizon = std::min(next_tick_, time_limit_);
    if (horizon <= now_) return 0;
    uint32_t n = 0;
    const DirectMemory memory{flash_.data(), FLASH_BASE, FLASH_SIZE, ram_.data(), RAM_BASE, RAM_SIZE};
    if (!m.model->run(s, memory, n, uint32_t(std::min<Cycles>(horizon - now_, 0xFFFFFFFF)))) return 0;
    now_ += n;
    instructions_ += n;
    ++modelled_calls_;
    return n;
}

// The tick taken at the block start `pc` on the interpreter's state, as run_loop takes it with
// enter_exception; false, with nothing changed, when that would fault (the engine's path then
// takes it and reports the fault).
bool Machine::Impl::enter_tick_interpreted(CoreState& s, uint32_t pc) {
    const uint32_t frame = s.r[13] - 32;
    const uint32_t xpsr = s.xpsr();
    uint32_t vector = 0;
    if (!host(frame, 32, true) || !read(vtor_ + 4u * uint32_t(SLOT_TIM3), &vector, 4) || !(vector & 1)) return false;
    const uint32_t words[8] = {s.r[0], s.r[1], s.r[2], s.r[3], s.r[12], s.r[14], pc, xpsr & ~0x1FFu};
    write(frame, words, sizeof words);
    ++ticks_;
    next_tick_ += TICK_CYCLES;
    s.r[13] = frame;
    s.r[14] = 0xFFFFFFF9u;
    s.set_xpsr((xpsr & 0xF8000000u) | XPSR_T);
    s.r[15] = vector & ~1u;
    active_.push_back(SLOT_TIM3);
    now_ += EXCEPTION_ENTRY_CYCLES;
    last_block_ = 0;
    return true;
}

// The branch to EXC_RETURN that s.r[15] holds, as return_from_exception takes it; false, with
// nothing changed, when it is not the return expected or the frame cannot be read.
bool Machine::Impl::return_interpreted(CoreState& s) {
    const uint32_t expected = active_.size() > 1 ? 0xFFFFFFF1u : 0xFFFFFFF9u;
    uint32_t words[8];
    if (active_.empty() || (s.r[15] | 1u) != expected || !read(s.r[13], words, sizeof words) ||
        !(words[7] & XPSR_T))
        return false;
    for (int i = 0; i < 4; ++i) s.r[size_t(i)] = words[i];
    s.r[12] = words[4];
    s.r[14] = words[5];
    s.r[13] += 32 + ((words[7] >> 9) & 1) * 4;
    s.set_xpsr(words[7] & (0xF8000000u | XPSR_IT_MASK | XPSR_T));
    s.r[15] = words[6] & ~1u;
    active_.pop_back();
    now_ += EXCEPTION_RETURN_CYCLES;
    last_block_ = 0;
    return true;
}

// A BIOS call met in run_chain: made as the interpreter loop makes it, with the check of the
// device's end that the next block start makes.
bool Machine::Impl::bios_call(uint32_t pc, CoreState& state, uint64_t& now, uint64_t& skipped) {
    now_ = now;
    const CoreState before = state;
    const Cycles at = now_;
    on_bios(pc, &state);
    if (stop_ != Stop::None) {
        now = now_;
        return false;
    }
    skipped = skip_polls(pc, before, at, now_ - at, state);
    now = now_;
    if (device_.finished(now_)) return false;  // check_finished_ stays: the next block start stops
    check_finished_ = false;
    return true;
}

// A BIOS call made from the same state as the one before it in the chain, with no store in
// between and the same result, repeats exactly: the code between the two is a loop that only
// polls. Its passes up to the next tick, the time limit or the moment the device's reading may
// change are skipped, to the cycle; returns their instructions.
uint64_t Machine::Impl::skip_polls(uint32_t pc, const CoreState& before, Cycles at, Cycles cost,
                                   const CoreState& after) {
    const uint64_t stores = interpreter_->stores();
    const bool repeats = options_.fast_forward && poll_.valid && poll_.slot == pc && poll_.result == after.r[0] &&
                         poll_.stores == stores && poll_.cost == cost && break_address_ == 0xFFFFFFFF &&
                         poll_.before == before;
    uint64_t skipped = 0;
    if (repeats && at > poll_.time) {
        const Cycles period = at - poll_.time;
        const Cycles horizon = std::min(next_tick_, time_limit_);
        const Cycles change = device_.next_reading_change(int((pc - BIOS_TABLE) / 4), before.r[0], at);
        // Pass j calls at at + j * period and must see the same reading; every block start up to
        // the pass after the last skipped one stays below the horizon.
        Cycles passes = 0;
        if (change > at && horizon > at + period) {
            passes = (horizon - at - 1) / period;
            passes = passes > 0 ? passes - 1 : 0;
            if (change != ~Cycles(0)) passes = std::min(passes, (change - at - 1) / period);
        }
        if (passes > 0) {
            const uint64_t instructions = period - cost;
            now_ += passes * period;
            skipped = passes * instructions;  // counted by the chain that called
            poll_skipped_ += skipped;
            fast_forwarded_ += passes;
            device_.repeat_last_call(passes, at + passes * period);
            at += passes * period;
        }
    }
    poll_.valid = true;
    poll_.slot = pc;
    poll_.before = before;
    poll_.time = at;
    poll_.cost = cost;
    poll_.result = after.r[0];
    poll_.stores = stores;
    return skipped;
}

void Machine::Impl::on_bios(uint32_t address, CoreState* interpreted) {
    const uint32_t offset = address - BIOS_TABLE;
    const unsigned slot = offset / 4;
    if (offset % 4 != 0 || !known_bios_slot(slot)) {
        error_ = offset % 4 != 0 ? "the image jumped into the BIOS table at " + hex(address) + ", between slots"
                                 : "the image called BIOS slot " + std::to_string(slot) + " (" + hex(address) +
                                       "), which the BIOS does not provide";
        error_ += "; called from " + hex((interpreted ? interpreted->r[14] : reg(UC_ARM_REG_LR)) & ~1u);
        return request_stop(Stop::Error);
    }
    StackArgs args = interpreted ? StackArgs(*this, *interpreted) : StackArgs(*this);
    CallResult result = device_.bios_call(int(slot), args, *this, now_);
    if (!result.error.empty()) {
        error_ = result.error;
        return request_stop(Stop::Error);
    }
    if (interpreted)
        interpreted->r[0] = result.r0;
    else
        set_reg(UC_ARM_REG_R0, result.r0);
    now_ += result.cost;
    check_finished_ = true;
}

void Machine::Impl::refuse(const std::string& what, uint32_t address, uint32_t cfsr) {
    if (stop_ != Stop::None) return;
    pending_what_ = what;
    pending_cfsr_ = cfsr;
    pending_address_ = address;
    request_stop(Stop::Fault);
}

uint64_t Machine::Impl::on_mmio_read(uint32_t address, unsigned size) {
    if (address >= SCB_PAGE && address < SCB_PAGE + SCB_PAGE_SIZE) {
        if (size == 4) {
            switch (address) {
                case SCB_VTOR: return vtor_;
                case SCB_CFSR: return cfsr_;
                case SCB_HFSR: return hfsr_;
                case SCB_BFAR: return bfar_;
                case SCB_MMFAR: return mmfar_;
                default: break;
            }
        }
        refuse("read of the core's register " + hex(address) + ", which the machine does not provide", address,
               CFSR_IMPRECISERR);
        return 0;
    }
    const std::optional<uint32_t> v = device_.read_register(address, size, now_, *this);
    if (!v) {
        refuse("read of " + std::to_string(size) + " bytes at " + hex(address) + ", which no peripheral answers",
               address, CFSR_IMPRECISERR);
        return 0;
    }
    if (polled_count_ >= 0 && polled_count_ < 4)
        polled_[polled_count_++] = address;
    else
        polled_count_ = -1;
    return *v;
}

void Machine::Impl::on_mmio_write(uint32_t address, unsigned size, uint64_t value) {
    polled_count_ = -1;
    const uint32_t v = uint32_t(value);
    if (address >= SCB_PAGE && address < SCB_PAGE + SCB_PAGE_SIZE) {
        if (size == 4) {
            switch (address) {
                case SCB_VTOR: vtor_ = v & 0x3FFFFF80u; return;
                case SCB_CFSR: cfsr_ &= ~v; return;  // write one to clear
                case SCB_HFSR: hfsr_ &= ~v; return;
                default: break;
            }
        }
        return refuse("write to the core's register " + hex(address) + ", which the machine does not provide",
                      address, CFSR_IMPRECISERR);
    }
    if (!device_.write_register(address, v, size, now_, *this))
        refuse("write of " + std::to_string(size) + " bytes to " + hex(address) + ", which no peripheral takes",
               address, CFSR_IMPRECISERR);
}

bool Machine::Impl::on_unmapped(uc_mem_type type, uint32_t address, int) {
    unmapped_seen_ = true;
    unmapped_type_ = type;
    unmapped_address_ = address;
    return false;
}

void Machine::Impl::on_interrupt(uint32_t number) {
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

bool Machine::Impl::enter_exception(int slot, uint32_t return_pc, uint32_t xpsr) {
    const uint32_t sp = reg(UC_ARM_REG_SP);
    const uint32_t frame = sp - 32;
    const uint32_t ipsr = active_.empty() ? 0 : uint32_t(active_.back());
    const uint32_t words[8] = {reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2),  reg(UC_ARM_REG_R3),
                               reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), return_pc, (xpsr & ~0x1FFu) | ipsr};
    if (!write(frame, words, sizeof words)) return false;
    const uint32_t vector = word(vtor_ + 4u * uint32_t(slot));
    set_reg(UC_ARM_REG_SP, frame);
    set_reg(UC_ARM_REG_LR, active_.empty() ? 0xFFFFFFF9u : 0xFFFFFFF1u);
    set_reg(UC_ARM_REG_XPSR, (xpsr & 0xF8000000u) | XPSR_T);
    set_reg(UC_ARM_REG_PC, vector);
    active_.push_back(slot);
    now_ += EXCEPTION_ENTRY_CYCLES;
    last_block_ = 0;
    if (!(vector & 1)) {
        // A zero or even handler address: the first instruction faults in ARM state.
        set_reg(UC_ARM_REG_XPSR, xpsr & 0xF8000000u);
    }
    return true;
}

bool Machine::Impl::return_from_exception() {
    const uint32_t exc_return = reg(UC_ARM_REG_PC) | 1u;
    const uint32_t expected = active_.size() > 1 ? 0xFFFFFFF1u : 0xFFFFFFF9u;
    if (active_.empty() || exc_return != expected) {
        error_ = "the image branched to " + hex(exc_return) + (active_.empty() ? " outside any handler" : "") +
                 ", which is not the exception return it was given (" + hex(expected) + ")";
        return false;
    }
    const uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t words[8];
    if (!read(sp, words, sizeof words)) {
        error_ = "the exception frame at " + hex(sp) + " lies outside RAM";
        return false;
    }
    set_reg(UC_ARM_REG_R0, words[0]);
    set_reg(UC_ARM_REG_R1, words[1]);
    set_reg(UC_ARM_REG_R2, words[2]);
    set_reg(UC_ARM_REG_R3, words[3]);
    set_reg(UC_ARM_REG_R12, words[4]);
    set_reg(UC_ARM_REG_LR, words[5]);
    set_reg(UC_ARM_REG_SP, sp + 32 + ((words[7] >> 9) & 1) * 4);
    set_reg(UC_ARM_REG_XPSR, words[7] & (0xF8000000u | XPSR_IT_MASK | XPSR_T));
    set_reg(UC_ARM_REG_PC, (words[6] & ~1u) | ((words[7] & XPSR_T) ? 1u : 0u));
    active_.pop_back();
    now_ += EXCEPTION_RETURN_CYCLES;
    last_block_ = 0;
    return true;
}

std::optional<StopReason> Machine::Impl::take_fault(const std::string& what, uint32_t pc, uint32_t cfsr, uint32_t hfsr,
                                     std::optional<uint32_t> fault_address, bool thumb) {
    trace("fault: " + what + " at PC " + hex(pc));
    if (in_hard_fault() || vtor_ == 0) {
        error_ = what + " at PC " + hex(pc) +
                 (vtor_ == 0 ? ", before the image installed its vector table" : ", inside the hard-fault handler") +
                 ": the core locks up";
        return StopReason::Lockup;
    }
    cfsr_ |= cfsr;
    hfsr_ |= hfsr;
    if (fault_address && (cfsr & CFSR_PRECISERR)) {
        bfar_ = *fault_address;
        cfsr_ |= CFSR_BFARVALID;
    }
    fault_ = FaultRecord{what, pc, cfsr_, hfsr_, now_};
    uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    if (!thumb) xpsr &= ~XPSR_T;
    active_.clear();  // the hard fault outranks whatever ran; the frame is pushed on the current stack
    if (!enter_exception(SLOT_HARD_FAULT, pc, xpsr)) {
        error_ = what + " at PC " + hex(pc) + ", and the fault's frame below SP " + hex(reg(UC_ARM_REG_SP)) +
                 " cannot be written: the core locks up";
        return StopReason::Lockup;
    }
    return std::nullopt;
}

// The first load or store of the block, from its start, whose address computed from the registers
// as they are now (all instructions before the faulting one done) is the faulting address; the
// block's start when none is.
uint32_t Machine::Impl::faulting_access(uint32_t block, uint32_t address) {
    auto it = other_blocks_.find(block);
    const uint32_t size = block >= FLASH_BASE && block < FLASH_BASE + FLASH_SIZE
                              ? flash_blocks_[(block - FLASH_BASE) / 2].size
                              : (it != other_blocks_.end() ? it->second.size : 0);
    std::vector<uint8_t> code(size + 4, 0);
    if (size == 0 || !read(block, code.data(), size)) return block;
    uint32_t regs[16];
    for (int i = 0; i < 13; ++i) regs[i] = reg(UC_ARM_REG_R0 + i);
    regs[13] = reg(UC_ARM_REG_SP);
    regs[14] = reg(UC_ARM_REG_LR);
    regs[15] = 0;
    const std::optional<uint32_t> offset = thumb::find_access(code.data(), size, block, regs, address);
    return offset ? block + *offset : block;
}

std::optional<StopReason> Machine::Impl::cpu_error(uc_err err) {
    const uint32_t pc = reg(UC_ARM_REG_PC);
    const bool thumb = reg(UC_ARM_REG_XPSR) & XPSR_T;
    switch (err) {
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_WRITE_PROT:
        case UC_ERR_READ_PROT: {
            // The engine leaves PC at the start of a block here (not always the faulting one) with
            // the instructions before the faulting access done: the faulting block is the one whose
            // hook ran last, and the access is found in it by decoding.
            const bool writing = err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_WRITE_PROT;
            const uint32_t address = unmapped_seen_ ? unmapped_address_ : 0;
            const uint32_t at = faulting_access(current_block_, address);
            set_reg(UC_ARM_REG_PC, at | 1u);
            return take_fault(std::string(writing ? "write to " : "read of ") + hex(address) +
                                  (err == UC_ERR_WRITE_PROT ? " (flash)" : " (nothing there)"),
                              at, CFSR_PRECISERR, HFSR_FORCED, address);
        }
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            if (!thumb) return take_fault("jump to " + hex(pc) + " in ARM state", pc, CFSR_INVSTATE, HFSR_FORCED, {}, false);
            return take_fault("instruction fetch from " + hex(pc) + " (nothing there)", pc, CFSR_IBUSERR, HFSR_FORCED);
        case UC_ERR_INSN_INVALID:
        case UC_ERR_EXCEPTION:
            if (!thumb)
                return take_fault("jump to the even address " + hex(pc) + " (Thumb bit clear)", pc, CFSR_INVSTATE,
                                  HFSR_FORCED, {}, false);
            return take_fault("undefined instruction", pc, CFSR_UNDEFINSTR, HFSR_FORCED);
        default:
            error_ = std::string("the emulated core stopped: ") + uc_strerror(err) + " at PC " + hex(pc);
            return StopReason::Error;
    }
}

StopReason Machine::Impl::run_loop() {
    for (;;) {
        stop_ = Stop::None;
        stop_pc_.reset();
        unmapped_seen_ = false;
        const uint32_t pc = reg(UC_ARM_REG_PC);
        const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
        const uc_err err = uc_emu_start(uc_, (xpsr & XPSR_T) ? pc | 1 : pc, UNTIL_NEVER, 0, 0);
        const Stop why = stop_;
        stop_ = Stop::None;
        if (stop_pc_) set_reg(UC_ARM_REG_PC, *stop_pc_ | 1u);
        if (err != UC_ERR_OK && why != Stop::Fault && why != Stop::Error) {
            if (const auto r = cpu_error(err)) return *r;
            continue;
        }
        switch (why) {
            case Stop::Tick: {
                ++ticks_;
                next_tick_ += TICK_CYCLES;
                if (!enter_exception(SLOT_TIM3, reg(UC_ARM_REG_PC), reg(UC_ARM_REG_XPSR))) {
                    if (const auto r = take_fault("stack overflow on the tick's entry", reg(UC_ARM_REG_PC),
                                                  CFSR_PRECISERR, HFSR_FORCED, reg(UC_ARM_REG_SP) - 32))
                        return *r;
                }
                break;
            }
            case Stop::ExceptionReturn:
                if (!return_from_exception()) return StopReason::Error;
                break;
            case Stop::Redirect:
                set_reg(UC_ARM_REG_PC, redirect_pc_ | 1u);
                break;
            case Stop::Resume:  // the interpreter ran up to the block at PC, which the engine runs
                break;
            case Stop::Fault: {
                // A hook found the fault; the engine ran to the end of the block.
                if (const auto r = take_fault(pending_what_, reg(UC_ARM_REG_PC), pending_cfsr_, HFSR_FORCED,
                                              pending_address_))
                    return *r;
                break;
            }
            case Stop::Finished: return StopReason::Finished;
            case Stop::Breakpoint: return StopReason::Breakpoint;
            case Stop::TimeLimit: return StopReason::TimeLimit;
            case Stop::Halted: return StopReason::Halted;
            case Stop::Error: return StopReason::Error;
            case Stop::None:
                error_ = "the emulated core stopped without a reason at PC " + hex(pc);
                return StopReason::Error;
        }
    }
}

std::optional<uint32_t> Machine::Impl::call(uint32_t address, const std::vector<uint32_t>& args, std::string& error) {
    if (!uc_) {
        error = "no image loaded";
        return std::nullopt;
    }
    if (!active_.empty()) {
        error = "the core is inside an exception handler";
        return std::nullopt;
    }
    uc_context* saved = nullptr;
    uc_context_alloc(uc_, &saved);
    uc_context_save(uc_, saved);
    uint32_t sp = reg(UC_ARM_REG_SP);
    const size_t stacked = args.size() > 4 ? args.size() - 4 : 0;
    sp = (sp - uint32_t(4 * stacked) - 64) & ~7u;
    for (size_t i = 0; i < stacked; ++i) write(sp + uint32_t(4 * i), &args[4 + i], 4);
    for (size_t i = 0; i < 4; ++i) set_reg(UC_ARM_REG_R0 + int(i), i < args.size() ? args[i] : 0);
    set_reg(UC_ARM_REG_SP, sp);
    set_reg(UC_ARM_REG_LR, CALL_RETURN | 1);
    set_reg(UC_ARM_REG_PC, address | 1u);
    set_reg(UC_ARM_REG_XPSR, XPSR_T);
    const uint32_t old_break = break_address_;
    break_address_ = CALL_RETURN;
    const StopReason r = run_loop();
    break_address_ = old_break;
    std::optional<uint32_t> result;
    if (r == StopReason::Breakpoint && reg(UC_ARM_REG_PC) == CALL_RETURN) {
        result = reg(UC_ARM_REG_R0);
        uc_context_restore(uc_, saved);
    } else {
        error = std::string("the call did not return: ") + describe(r) + (error_.empty() ? "" : ": " + error_);
    }
    uc_context_free(saved);
    return result;
}

Machine::Machine(Device& device, MachineOptions options) : impl_(std::make_unique<Impl>(device, options)) {}
Machine::~Machine() = default;

bool Machine::load(const ElfImage& image, std::string& error) { return impl_->load(image, error); }

StopReason Machine::run() { return impl_->run_loop(); }

StopReason Machine::run_to(uint32_t address) {
    impl_->break_address_ = address & ~1u;
    const StopReason r = impl_->run_loop();
    impl_->break_address_ = 0xFFFFFFFF;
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
        error = "the image did not reach " + name + ": " + describe(r) + (impl_->error_.empty() ? "" : ": " + impl_->error_);
        return false;
    }
    return true;
}

std::optional<uint32_t> Machine::symbol_address(const std::string& name) const {
    if (!impl_->image_) return std::nullopt;
    const ElfSymbol* s = impl_->image_->find(name);
    if (!s) return std::nullopt;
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

uint32_t Machine::place(const void* data, size_t size) {
    const uint32_t address = impl_->scratch_next_;
    const uint32_t rounded = uint32_t((size + 7) & ~size_t(7));
    if (size > SCRATCH_SIZE || address - SCRATCH_BASE > SCRATCH_SIZE - rounded) return 0;
    impl_->write(address, data, size);
    impl_->scratch_next_ += rounded;
    return address;
}

void Machine::reset_scratch() { impl_->scratch_next_ = SCRATCH_BASE; }
GuestMemory& Machine::memory() { return *impl_; }
uint32_t Machine::read_word(uint32_t address) { return impl_->word(address); }
uint32_t Machine::register_value(int unicorn_register) { return impl_->reg(unicorn_register); }
const ElfImage* Machine::image() const { return impl_->image_ ? &*impl_->image_ : nullptr; }
Cycles Machine::now() const { return impl_->now_; }
uint64_t Machine::instructions() const { return impl_->instructions_; }
uint64_t Machine::interpreted_instructions() const { return impl_->interpreted_ - impl_->poll_skipped_; }
uint64_t Machine::modelled_calls() const { return impl_->modelled_calls_; }
uint64_t Machine::engine_resumes() const { return impl_->resumes_; }
uint64_t Machine::ticks() const { return impl_->ticks_; }
const std::string& Machine::error() const { return impl_->error_; }
const std::optional<FaultRecord>& Machine::fault() const { return impl_->fault_; }

void Machine::write_profile(std::FILE* out) const {
    const Impl& m = *impl_;
    std::vector<std::pair<uint64_t, std::string>> rows;
    uint64_t total = 0;
    for (size_t i = 0; i < m.function_counts_.size(); ++i) {
        if (m.function_counts_[i] == 0) continue;
        total += m.function_counts_[i];
        rows.emplace_back(m.function_counts_[i], i < m.function_names_.size() ? m.function_names_[i] : "(outside any function)");
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::fprintf(out, "# instructions  share  function\n");
    for (const auto& [count, name] : rows)
        std::fprintf(out, "%14" PRIu64 "  %5.2f%%  %s\n", count, total ? 100.0 * double(count) / double(total) : 0.0,
                     name.c_str());
}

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
    return "?";
}

}  // namespace ds203
