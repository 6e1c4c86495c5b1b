// The instrument's memory and the routing of MMIO.
#include "memory.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "bios_table.h"

namespace ds203 {
namespace {

// Keeps the flash and RAM as two host buffers and routes the remaining accesses to the core's
// control registers or to the device. Memory::host() holds the one range check, through which
// load, read, write and word go. The buffers are refilled in place and not resized, which keeps
// the raw pointers given out by direct() valid across loads. Mmio tries the control block's page
// first and then the device, and records a text for each access that neither takes.
constexpr uint32_t SCB_VTOR = 0xE000ED08, SCB_CFSR = 0xE000ED28, SCB_HFSR = 0xE000ED2C;
constexpr uint32_t SCB_MMFAR = 0xE000ED34, SCB_BFAR = 0xE000ED38;

}  // namespace

// Gives "0x" and eight upper-case digits, zeros included; the self-check in native_calls.cpp cuts
// off the first two characters and relies on that form.
std::string hex(uint32_t value) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08" PRIX32, value);
    return b;
}

bool Memory::load(const ElfImage& image, std::string& error) {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    std::fill(ram_.begin(), ram_.end(), 0);
    scratch_next_ = SCRATCH_BASE;
    for (const ElfSegment& s : image.segments()) {
        if (s.bytes.empty()) continue;
        // Asked for as a read, although the bytes are then written: host() gives no flash to a
        // writer, and the image's code has to go there.
        uint8_t* p = host(s.load_address, s.bytes.size(), false);
        if (!p) {
            error = "a segment of the image at " + hex(s.load_address) + " (" + std::to_string(s.bytes.size()) +
                    " bytes) lies outside the flash (0x08000000..0x08080000) and RAM (0x20000000..0x20010000)";
            return false;
        }
        std::memcpy(p, s.bytes.data(), s.bytes.size());
    }
    // Done after the segments, so the slots and the return address win over any image bytes at the
    // same place. Each slot takes 4 bytes, the step between slots.
    for (uint32_t slot = 0; slot < BIOS_SLOTS; ++slot) {
        uint8_t* entry = flash_.data() + (BIOS_TABLE - FLASH_BASE + 4 * slot);
        const uint8_t bx_lr_nop[4] = {0x70, 0x47, 0x00, 0xBF};
        std::memcpy(entry, bx_lr_nop, 4);
    }
    const uint8_t branch_to_self[2] = {0xFE, 0xE7};
    std::memcpy(flash_.data() + (CALL_RETURN - FLASH_BASE), branch_to_self, 2);
    return true;
}

uint8_t* Memory::host(uint32_t address, size_t size, bool writing) {
    // Written with subtractions so that no sum can wrap, and `size` is tested first so that
    // RAM_SIZE - size cannot either. Four bytes at 0x2000FFFE fail: offset 0xFFFE is above 0xFFFC.
    if (address >= RAM_BASE && size <= RAM_SIZE && address - RAM_BASE <= RAM_SIZE - size)
        return ram_.data() + (address - RAM_BASE);
    if (!writing && address >= FLASH_BASE && size <= FLASH_SIZE && address - FLASH_BASE <= FLASH_SIZE - size)
        return flash_.data() + (address - FLASH_BASE);
    return nullptr;
}

bool Memory::read(uint32_t address, void* out, size_t size) {
    const uint8_t* p = host(address, size, false);
    if (!p) return false;
    std::memcpy(out, p, size);
    return true;
}

bool Memory::write(uint32_t address, const void* data, size_t size) {
    uint8_t* p = host(address, size, true);
    if (!p) return false;
    std::memcpy(p, data, size);
    return true;
}

uint32_t Memory::word(uint32_t address) {
    // Stays 0 when the address is unreadable, so a caller cannot tell that from a stored zero.
    uint32_t v = 0;
    read(address, &v, 4);
    return v;
}

DirectMemory Memory::direct() { return {flash_.data(), FLASH_BASE, FLASH_SIZE, ram_.data(), RAM_BASE, RAM_SIZE}; }

uint32_t Memory::place(const void* data, size_t size) {
    const uint32_t address = scratch_next_;
    // Rounding up to 8 keeps every block aligned: 5 bytes take 8. The size is tested before the
    // rounded value is used, which keeps SCRATCH_SIZE - rounded from wrapping.
    const uint32_t rounded = uint32_t((size + 7) & ~size_t(7));
    if (size > SCRATCH_SIZE || address - SCRATCH_BASE > SCRATCH_SIZE - rounded) return 0;
    write(address, data, size);
    scratch_next_ += rounded;
    return address;
}

std::optional<uint32_t> SystemControl::read(uint32_t address, unsigned size) const {
    if (size != 4) return std::nullopt;
    switch (address) {
        case SCB_VTOR: return vtor;
        case SCB_CFSR: return cfsr;
        case SCB_HFSR: return hfsr;
        case SCB_BFAR: return bfar;
        case SCB_MMFAR: return mmfar;
        default: return std::nullopt;
    }
}

bool SystemControl::write(uint32_t address, uint32_t value, unsigned size) {
    if (size != 4) return false;
    switch (address) {
        // Keeps bits 7 to 29, so the table's offset is a multiple of 128: 0x08024010 is stored as
        // 0x08024000.
        case SCB_VTOR: vtor = value & 0x3FFFFF80u; return true;
        // With 0x8200 pending, writing 0x0200 leaves 0x8000.
        case SCB_CFSR: cfsr &= ~value; return true;  // write one to clear
        case SCB_HFSR: hfsr &= ~value; return true;
        default: return false;
    }
}

std::optional<uint32_t> Mmio::read(uint32_t address, unsigned size, Cycles now) {
    if (address - SCB_PAGE < SCB_PAGE_SIZE) {
        const std::optional<uint32_t> v = scb_.read(address, size);
        if (!v) refusal_ = "read of the core's register " + hex(address) + ", which the machine does not provide";
        return v;
    }
    const std::optional<uint32_t> v = device_.read_register(address, size, now, memory_);
    if (!v) {
        refusal_ = "read of " + std::to_string(size) + " bytes at " + hex(address) + ", which no peripheral answers";
        return v;
    }
    // Reached only by a read that the device answered; reads of the control block and refused
    // reads are not reported.
    if (on_read) on_read(address);
    return v;
}

bool Mmio::write(uint32_t address, uint32_t value, unsigned size, Cycles now) {
    // Called before the target is known, so writes to the control block and refused ones count as
    // well.
    if (on_write) on_write();
    if (address - SCB_PAGE < SCB_PAGE_SIZE) {
        if (scb_.write(address, value, size)) return true;
        refusal_ = "write to the core's register " + hex(address) + ", which the machine does not provide";
        return false;
    }
    if (device_.write_register(address, value, size, now, memory_)) return true;
    refusal_ = "write of " + std::to_string(size) + " bytes to " + hex(address) + ", which no peripheral takes";
    return false;
}

}  // namespace ds203
