// The profile by function.
#include "profile.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <tuple>

namespace ds203 {

// Charges cycles to the functions of an ELF image and prints them as a table. load builds parallel
// arrays sorted by start address and zeroes the counters, so it must run before the others.
// function_of turns an address into the index that add and add_native take, and write ranks the
// totals.
void Profile::load(const ElfImage& image) {
    std::map<uint32_t, const ElfSymbol*> functions;
    for (const ElfSymbol& s : image.symbols())
        if (s.function && s.size > 0) functions.emplace(s.value & ~1u, &s);
    names_.clear();
    starts_.clear();
    ends_.clear();
    for (const auto& [start, s] : functions) {
        starts_.push_back(start);
        ends_.push_back(start + s->size);
        names_.push_back(s->name);
    }
    // The extra last slot collects cycles spent outside any function.
    counts_.assign(names_.size() + 1, 0);
    native_calls_.assign(names_.size() + 1, 0);
}

int Profile::function_of(uint32_t address) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), address);
    // The address lies below the first function, or there are none.
    if (it == starts_.begin()) return int(names_.size());
    const size_t i = size_t(it - starts_.begin()) - 1;
    // With functions at 0x100 to 0x180 and from 0x200, address 0x1F0 picks the first, fails its
    // end and gives 2.
    return address < ends_[i] ? int(i) : int(names_.size());
}

void Profile::write(std::FILE* out) const {
    std::vector<std::tuple<uint64_t, std::string, uint64_t>> rows;
    uint64_t total = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
        if (counts_[i] == 0) continue;
        total += counts_[i];
        rows.emplace_back(counts_[i], i < names_.size() ? names_[i] : "(outside any function)", native_calls_[i]);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    std::fprintf(out, "# cycles  share  function  (native calls: their cost from the table)\n");
    for (const auto& [count, name, native] : rows) {
        std::fprintf(out, "%14" PRIu64 "  %5.2f%%  %s", count, total ? 100.0 * double(count) / double(total) : 0.0,
                     name.c_str());
        if (native) std::fprintf(out, "  (native calls: %" PRIu64 ")", native);
        std::fprintf(out, "\n");
    }
}

}  // namespace ds203
