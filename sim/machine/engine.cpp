// The Unicorn binding.
#include "engine.h"

#include <iterator>

#include "bios_table.h"

namespace ds203 {
namespace {

// Connects Unicorn's C interface to the machine. Opening creates the core, maps flash and RAM
// directly onto the machine's buffers and registers the callbacks, which pass what happens during
// a run to the EngineEvents object. Between runs the machine reads and writes the registers in
// batches, so opening must have succeeded before the other calls. The memory buffers and the
// events object are held by pointer and must outlive the engine.
constexpr uint32_t EXC_RETURN_PAGE = 0xFFFFF000;
constexpr uint32_t UNTIL_NEVER = 0xFFFFFFFF;

// Undoes the conversion in open(), which must pass an EngineEvents pointer and not one to a
// derived class, since a void pointer carries no type to adjust by.
EngineEvents& events_of(void* user) { return *static_cast<EngineEvents*>(user); }

void hook_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    events_of(user).on_block(uint32_t(address), size);
}
void hook_bios(uc_engine*, uint64_t address, uint32_t, void* user) { events_of(user).on_bios(uint32_t(address)); }
// Unicorn gives MMIO callbacks the offset within the mapped region, so the base is added back:
// offset 0x10 is reported as PERIPH_BASE + 0x10. The SCB hooks below do the same with their page.
uint64_t hook_periph_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return events_of(user).on_mmio_read(PERIPH_BASE + uint32_t(offset), size);
}
void hook_periph_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    events_of(user).on_mmio_write(PERIPH_BASE + uint32_t(offset), size, value);
}
uint64_t hook_scb_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    return events_of(user).on_mmio_read(SCB_PAGE + uint32_t(offset), size);
}
void hook_scb_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    events_of(user).on_mmio_write(SCB_PAGE + uint32_t(offset), size, value);
}
// Returning false tells Unicorn that the access was not repaired, so the run ends with an error
// after the machine has noted the address.
bool hook_unmapped(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
    events_of(user).on_unmapped(uint32_t(address));
    return false;
}
void hook_interrupt(uc_engine*, uint32_t number, void* user) { events_of(user).on_interrupt(number); }

// The order matters to read_core(): indices 0 to 15 match CoreState's r[], and index 16 is xPSR.
constexpr int CORE_REGISTERS[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                  UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
                                  UC_ARM_REG_PC,  UC_ARM_REG_XPSR};
constexpr int CORE_REGISTER_COUNT = int(std::size(CORE_REGISTERS));

}  // namespace

Engine::~Engine() {
    if (saved_) uc_context_free(saved_);
    if (uc_) uc_close(uc_);
}

// May be called again: the old context and core are released first. The setup is a chain in which
// the first error skips all later steps and is the one reported.
bool Engine::open(Memory& memory, EngineEvents& events, std::string& error) {
    if (saved_) uc_context_free(saved_);
    saved_ = nullptr;
    if (uc_) uc_close(uc_);
    uc_ = nullptr;
    void* user = &events;
    uc_err err = uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
    // The model has to be chosen before the mappings, because Unicorn fixes it once the core is
    // initialised.
    if (err == UC_ERR_OK) err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
    // Flash is mapped without write permission, so a store to it goes to hook_unmapped through
    // UC_HOOK_MEM_PROT below.
    if (err == UC_ERR_OK)
        err = uc_mem_map_ptr(uc_, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC, memory.flash());
    if (err == UC_ERR_OK) err = uc_mem_map_ptr(uc_, RAM_BASE, RAM_SIZE, UC_PROT_ALL, memory.ram());
    if (err == UC_ERR_OK)
        err = uc_mmio_map(uc_, PERIPH_BASE, PERIPH_SIZE, hook_periph_read, user, hook_periph_write, user);
    if (err == UC_ERR_OK) err = uc_mmio_map(uc_, SCB_PAGE, SCB_PAGE_SIZE, hook_scb_read, user, hook_scb_write, user);
    // The exception-return addresses, executable only, so that the engine translates a branch to
    // them once and the block hook catches it; unmapped, the engine would translate it afresh at
    // every return and slow all later stores to the stack's pages.
    if (err == UC_ERR_OK)
        err = uc_mem_map_ptr(uc_, EXC_RETURN_PAGE, 0x1000, UC_PROT_EXEC, exc_return_page_.data());
    // The handle is overwritten by each hook, as none is removed singly; they go when the core is
    // closed.
    uc_hook h;
    // A begin above the end, here 1 and 0, is Unicorn's way of asking for all addresses.
    if (err == UC_ERR_OK) err = uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), user, 1, 0);
    // The end of a hook's range is inclusive, hence the -1: with 4 bytes a slot, the range stops
    // at the last byte of the last slot.
    if (err == UC_ERR_OK)
        err = uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_bios), user, BIOS_TABLE,
                          BIOS_TABLE + 4 * BIOS_SLOTS - 1);
    if (err == UC_ERR_OK)
        err = uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(hook_unmapped),
                          user, 1, 0);
    if (err == UC_ERR_OK) err = uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), user, 1, 0);
    if (err == UC_ERR_OK) err = uc_context_alloc(uc_, &saved_);
    if (err != UC_ERR_OK) {
        error = std::string("cannot set up the emulated core: ") + uc_strerror(err);
        return false;
    }
    return true;
}

uint32_t Engine::reg(int id) {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Engine::set_reg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

// PC goes into `s` with bit 0 cleared, and the Thumb state is returned separately from bit 24 of
// xPSR. Pass it back to write_core() to resume in the same state.
bool Engine::read_core(CoreState& s) {
    uint32_t values[CORE_REGISTER_COUNT] = {};
    void* pointers[CORE_REGISTER_COUNT];
    for (int i = 0; i < CORE_REGISTER_COUNT; ++i) pointers[i] = &values[i];
    uc_reg_read_batch(uc_, const_cast<int*>(CORE_REGISTERS), pointers, CORE_REGISTER_COUNT);
    for (size_t i = 0; i < 16; ++i) s.r[i] = values[i];
    s.r[15] &= ~1u;
    s.set_xpsr(values[16]);
    return (values[16] & (1u << 24)) != 0;
}

void Engine::write_core(const CoreState& s, bool thumb, bool with_pc) {
    // xPSR before PC: the write of PC sets the Thumb state last.
    int order[CORE_REGISTER_COUNT];
    uint32_t values[CORE_REGISTER_COUNT];
    void* pointers[CORE_REGISTER_COUNT];
    for (size_t i = 0; i < 15; ++i) {
        order[i] = CORE_REGISTERS[i];
        values[i] = s.r[i];
    }
    order[15] = UC_ARM_REG_XPSR;
    values[15] = thumb ? s.xpsr() : s.xpsr() & ~(1u << 24);
    order[16] = UC_ARM_REG_PC;
    // For example, 0x08000100 with `thumb` is written as 0x08000101.
    values[16] = (s.r[15] & ~1u) | (thumb ? 1u : 0u);
    for (int i = 0; i < CORE_REGISTER_COUNT; ++i) pointers[i] = &values[i];
    // PC is last in the batch, so shortening the count by one leaves out just that register.
    uc_reg_write_batch(uc_, order, pointers, with_pc ? CORE_REGISTER_COUNT : CORE_REGISTER_COUNT - 1);
}

// uc_emu_start takes the Thumb state from bit 0 of the start address, while PC reads back without
// it, so the bit is rebuilt from xPSR. The two zeros mean no time limit and no instruction limit.
uc_err Engine::run() {
    const uint32_t pc = reg(UC_ARM_REG_PC), xpsr = reg(UC_ARM_REG_XPSR);
    return uc_emu_start(uc_, (xpsr & (1u << 24)) ? pc | 1 : pc, UNTIL_NEVER, 0, 0);
}

// There is one slot: a second save overwrites the first, so saved calls cannot nest. Memory is not
// part of it, and what ran in between keeps its effect on RAM.
void Engine::save() { uc_context_save(uc_, saved_); }
void Engine::restore() { uc_context_restore(uc_, saved_); }

}  // namespace ds203
