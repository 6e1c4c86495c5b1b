// Host tests: TIM7, DMA2 channel 4 and the SCB as RAM, with optional behaviour per register.
#include "fake_registers.h"

#include <map>
#include <vector>

// Keeps register blocks in RAM and supplies two hooks that log each access passed to them and run
// the behaviour a test has attached. reset_registers() must come first: it installs the hooks,
// which are null until then, and it drops the log and behaviours of the previous test.
TIM_TypeDef host_TIM7;
DMA_Channel_TypeDef host_DMA2_Channel4;
SCB_Type host_SCB;

uint32_t (*host_reg32_read_hook)(const host_reg32*, uint32_t) = nullptr;
void (*host_reg32_write_hook)(host_reg32*, uint32_t) = nullptr;

namespace fake {
namespace {

// Keyed by the register's address, which stays the same because the blocks are static and a reset
// assigns them in place.
struct Behaviours {
    std::map<const host_reg32*, std::function<uint32_t(uint32_t)>> reads;
    std::map<const host_reg32*, std::function<void(uint32_t)>> writes;
    std::vector<RegisterAccess> log;
};

Behaviours& behaviours() {
    static Behaviours b;
    return b;
}

const char* name_of(const host_reg32* r) {
    if (r == &host_TIM7.PSC) return "TIM7.PSC";
    if (r == &host_DMA2_Channel4.CCR) return "DMA2_CH4.CCR";
    if (r == &host_DMA2_Channel4.CNDTR) return "DMA2_CH4.CNDTR";
    if (r == &host_SCB.VTOR) return "SCB.VTOR";
    if (r == &host_SCB.HFSR) return "SCB.HFSR";
    if (r == &host_SCB.CFSR) return "SCB.CFSR";
    return "other";
}

// The log gets the value after the behaviour has run, so it shows what the reader receives, not
// what is stored.
uint32_t read_hook(const host_reg32* r, uint32_t stored) {
    auto& b = behaviours();
    auto it = b.reads.find(r);
    uint32_t v = it == b.reads.end() ? stored : it->second(stored);
    b.log.push_back(RegisterAccess{name_of(r), false, v});
    return v;
}

// Logged before the behaviour runs, so accesses made by the behaviour itself follow this one in
// the log.
void write_hook(host_reg32* r, uint32_t value) {
    auto& b = behaviours();
    b.log.push_back(RegisterAccess{name_of(r), true, value});
    auto it = b.writes.find(r);
    if (it != b.writes.end()) it->second(value);
}

}  // namespace

void reset_registers() {
    host_TIM7 = TIM_TypeDef{};
    host_DMA2_Channel4 = DMA_Channel_TypeDef{};
    host_SCB = SCB_Type{};
    // Cleared after the blocks, so accesses logged while they were being zeroed do not remain.
    behaviours() = Behaviours{};
    host_reg32_read_hook = read_hook;
    host_reg32_write_hook = write_hook;
}

// A register holds one read behaviour; a second call replaces the first.
void on_read(const reg32_t& reg, std::function<uint32_t(uint32_t)> behaviour) {
    behaviours().reads[&reg] = std::move(behaviour);
}

void on_write(const reg32_t& reg, std::function<void(uint32_t)> behaviour) {
    behaviours().writes[&reg] = std::move(behaviour);
}

const std::vector<RegisterAccess>& register_accesses() { return behaviours().log; }

}  // namespace fake
