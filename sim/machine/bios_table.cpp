// The simulator's table of BIOS entries, from the BIOS's one list.
#include "bios_table.h"

#include <array>

namespace ds203 {
namespace {

constexpr std::array<const char*, BIOS_SLOTS> make_names() {
    std::array<const char*, BIOS_SLOTS> names{};
#define BIOS_ENTRY(symbol, slot, NAME, result, parameters) names[slot] = #symbol;
#include "BIOS_list.h"
#undef BIOS_ENTRY
    return names;
}

constexpr std::array<const char*, BIOS_SLOTS> NAMES = make_names();

}  // namespace

const char* bios_entry_name(unsigned slot) { return slot < BIOS_SLOTS ? NAMES[slot] : nullptr; }

}  // namespace ds203
