// A small reader of 32-bit little-endian ARM ELF executables: the loadable segments at their load
// addresses, the entry point and the symbol table (for calls by name and for the profile).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ds203 {

struct ElfSegment {
    uint32_t load_address = 0;      // p_paddr: where the bytes sit at power-up (flash for .data)
    uint32_t run_address = 0;       // p_vaddr
    std::vector<uint8_t> bytes;     // p_filesz bytes from the file
    uint32_t memory_size = 0;       // p_memsz; the part past the bytes is zero at run time
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;  // as in the table: a Thumb function has bit 0 set
    uint32_t size = 0;
    bool function = false;
};

class ElfImage {
public:
    // An image file holds at most this much: flash and RAM are 512 and 64 KiB, and a build with
    // every debug section stays far below.
    static constexpr uint64_t MAX_FILE_BYTES = uint64_t(64) << 20;

    // Reads the file, a regular file of at most MAX_FILE_BYTES; on failure returns nothing and
    // says in `error` what is wrong with it.
    static std::optional<ElfImage> load(const std::string& path, std::string& error);
    static std::optional<ElfImage> parse(const std::vector<uint8_t>& file, std::string& error);

    const std::vector<ElfSegment>& segments() const { return segments_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    uint32_t entry() const { return entry_; }

    // The symbol of that name (functions and objects), or null.
    const ElfSymbol* find(const std::string& name) const;

private:
    std::vector<ElfSegment> segments_;
    std::vector<ElfSymbol> symbols_;
    uint32_t entry_ = 0;
};

}  // namespace ds203
