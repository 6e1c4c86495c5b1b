// The instrument's memory as the image sees it: flash and RAM in host buffers that the engine, the
// interpreter and the device share, the BIOS jump table in the flash, scratch RAM for calls, and
// the routing of every other access (MMIO) to the System Control Block or the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "elf_image.h"
#include "interpreter.h"

namespace ds203 {

constexpr uint32_t FLASH_BASE = 0x08000000, FLASH_SIZE = 0x80000;
constexpr uint32_t RAM_BASE = 0x20000000, RAM_SIZE = 0x10000;
constexpr uint32_t PERIPH_BASE = 0x40000000, PERIPH_SIZE = 0x30000;
constexpr uint32_t SCB_PAGE = 0xE000E000, SCB_PAGE_SIZE = 0x1000;
constexpr uint32_t APP_VECTORS = 0x08024000;
// RAM below the image's own (0x20003000) that the image never touches: scratch for calls.
constexpr uint32_t SCRATCH_BASE = 0x20000000, SCRATCH_SIZE = 0x3000;
// Where a call of the machine returns to: a `b .` in the flash below the BIOS table, never run.
constexpr uint32_t CALL_RETURN = 0x08000100;

class Memory : public GuestMemory {
public:
    // The image's segments at their load addresses (flash and the initial values of .data), the
    // BIOS table's slots as `bx lr` (the machine serves each call at its slot) and CALL_RETURN;
    // everything else erased flash and zero RAM. False with `error` for a segment outside both.
    bool load(const ElfImage& image, std::string& error);

    // The host bytes of [address, address + size) in RAM, or in flash unless `writing`; null when
    // the range lies elsewhere.
    uint8_t* host(uint32_t address, size_t size, bool writing);
    bool read(uint32_t address, void* out, size_t size) override;
    bool write(uint32_t address, const void* data, size_t size) override;
    uint32_t word(uint32_t address);

    DirectMemory direct();
    uint8_t* flash() { return flash_.data(); }
    uint8_t* ram() { return ram_.data(); }

    // Scratch RAM below the image's data, handed out upward; the data are copied there. 0 when
    // it is full.
    uint32_t place(const void* data, size_t size);
    void reset_scratch() { scratch_next_ = SCRATCH_BASE; }

private:
    std::vector<uint8_t> flash_ = std::vector<uint8_t>(FLASH_SIZE, 0xFF);
    std::vector<uint8_t> ram_ = std::vector<uint8_t>(RAM_SIZE, 0);
    uint32_t scratch_next_ = SCRATCH_BASE;
};

// The System Control Block registers that the image uses: the vector table's offset and the fault
// status and address registers.
struct SystemControl {
    uint32_t vtor = 0, cfsr = 0, hfsr = 0, bfar = 0, mmfar = 0;
    std::optional<uint32_t> read(uint32_t address, unsigned size) const;
    bool write(uint32_t address, uint32_t value, unsigned size);
};

// Every access outside flash and RAM: the SCB, else the device's peripherals. A refused access
// (no such register) is a bus fault, which the machine takes at the end of the block.
class Mmio {
public:
    Mmio(Device& device, SystemControl& scb, Memory& memory) : device_(device), scb_(scb), memory_(memory) {}

    // A read's value, or nothing with refusal() saying what was refused.
    std::optional<uint32_t> read(uint32_t address, unsigned size, Cycles now);
    bool write(uint32_t address, uint32_t value, unsigned size, Cycles now);
    const std::string& refusal() const { return refusal_; }

    // Told of every peripheral read and of every write (for telling a loop that only polls).
    std::function<void(uint32_t address)> on_read;
    std::function<void()> on_write;

private:
    Device& device_;
    SystemControl& scb_;
    Memory& memory_;
    std::string refusal_;
};

std::string hex(uint32_t value);

}  // namespace ds203
