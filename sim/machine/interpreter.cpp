// The Thumb-2 interpreter: instructions decoded once per flash address into a compact form, then
// executed by one switch. Semantics follow the ARMv7-M pseudocode (shifts with carry, AddWithCarry,
// ITSTATE advance, 16-bit forms that set flags only outside an IT block).
#include "interpreter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "thumb.h"

namespace ds203 {

namespace {

using namespace thumb;

constexpr uint8_t F2_UNDO = 1;  // a store that must be undone if the block declines later

}  // namespace

struct Interpreter::Decoded : thumb::Instruction {
    uint8_t xop = OP_UNDECODED;     // the executor's operation (X_IT_STEP inside an IT block)
    uint8_t xop_it = OP_UNDECODED;  // the same inside an IT block (where 16-bit forms leave the flags)
    uint8_t flags2 = 0;
    // Inside an IT block: the condition the instruction runs under and ITSTATE after it.
    uint8_t it_condition = 0, it_after = 0;
};


uint32_t CoreState::xpsr() const {
    return (n ? 1u << 31 : 0) | (z ? 1u << 30 : 0) | (c ? 1u << 29 : 0) | (v ? 1u << 28 : 0) | (q ? 1u << 27 : 0) |
           (uint32_t(it & 3) << 25) | (uint32_t(it >> 2) << 10) | (1u << 24);
}

void CoreState::set_xpsr(uint32_t xpsr) {
    n = xpsr >> 31 & 1;
    z = xpsr >> 30 & 1;
    c = xpsr >> 29 & 1;
    v = xpsr >> 28 & 1;
    q = xpsr >> 27 & 1;
    it = uint8_t(((xpsr >> 25) & 3) | (((xpsr >> 10) & 0x3F) << 2));
}

namespace {

using Decoded = Interpreter::Decoded;

[[gnu::always_inline]] inline uint32_t shift_c(uint32_t value, unsigned type, unsigned amount, bool& carry) {
    if (type == RRX) {
        const uint32_t r = (uint32_t(carry) << 31) | (value >> 1);
        carry = value & 1;
        return r;
    }
    if (amount == 0) return value;
    switch (type) {
        case LSL:
            if (amount < 32) {
                carry = (value >> (32 - amount)) & 1;
                return value << amount;
            }
            carry = amount == 32 ? (value & 1) : false;
            return 0;
        case LSR:
            if (amount < 32) {
                carry = (value >> (amount - 1)) & 1;
                return value >> amount;
            }
            carry = amount == 32 ? (value >> 31) : false;
            return 0;
        case ASR:
            if (amount < 32) {
                carry = (value >> (amount - 1)) & 1;
                return uint32_t(int32_t(value) >> amount);
            }
            carry = value >> 31;
            return uint32_t(int32_t(value) >> 31);
        default: {  // ROR
            const uint32_t r = std::rotr(value, int(amount & 31));
            carry = r >> 31;
            return r;
        }
    }
}

// For each condition, the NZCV values (N in bit 3 ... V in bit 0) under which it holds: a test of
// a flag word, where a switch on the condition would be one more indirect jump a branch.
constexpr std::array<uint16_t, 16> CONDITION_MASKS = [] {
    std::array<uint16_t, 16> masks{};
    for (unsigned cond = 0; cond < 16; ++cond)
        for (unsigned nzcv = 0; nzcv < 16; ++nzcv)
            if (thumb::condition_holds((nzcv & 8) != 0, (nzcv & 4) != 0, (nzcv & 2) != 0, (nzcv & 1) != 0, cond))
                masks[cond] = uint16_t(masks[cond] | 1u << nzcv);
    return masks;
}();

[[gnu::always_inline]] inline bool condition_holds(const CoreState& s, unsigned cond) {
    const unsigned nzcv = unsigned(s.n) << 3 | unsigned(s.z) << 2 | unsigned(s.c) << 1 | unsigned(s.v);
    return (CONDITION_MASKS[cond & 15] >> nzcv) & 1;
}

uint32_t add_with_carry(uint32_t x, uint32_t y, bool carry_in, bool& carry, bool& overflow) {
    const uint64_t u = uint64_t(x) + y + carry_in;
    const uint32_t r = uint32_t(u);
    carry = u >> 32;
    overflow = ((x ^ r) & (y ^ r)) >> 31;
    return r;
}


// Data processing with the operation, the kind of operand 2 and whether it sets the flags fixed at
// compile time; no operand is PC (compile() makes a plain PC operand an immediate).
template <Dp OPERATION, Kind KIND, bool SHIFTED, bool SETS>
inline void data_processing(CoreState& s, const Decoded& d) {
    bool carry = s.c, overflow = s.v;
    uint32_t op2;
    if constexpr (KIND == K_IMM) {
        op2 = d.imm;
        if (d.flags & F_IMM_CARRY) carry = d.shift_n;
    } else if constexpr (KIND == K_REG) {
        op2 = s.r[d.rm];
        if constexpr (SHIFTED) op2 = shift_c(op2, d.shift_type, d.shift_n, carry);
    } else {
        op2 = shift_c(s.r[d.rm], d.shift_type, s.r[d.ra] & 0xFF, carry);
    }
    constexpr bool unary = OPERATION == MOV || OPERATION == MVN;
    const uint32_t x = unary ? 0 : s.r[d.rn];
    uint32_t result;
    constexpr bool arithmetic = OPERATION == ADD || OPERATION == CMN || OPERATION == ADC || OPERATION == SUB || OPERATION == CMP || OPERATION == SBC ||
                                OPERATION == RSB;
    if constexpr (OPERATION == AND || OPERATION == TST) result = x & op2;
    else if constexpr (OPERATION == EOR || OPERATION == TEQ) result = x ^ op2;
    else if constexpr (OPERATION == ORR) result = x | op2;
    else if constexpr (OPERATION == ORN) result = x | ~op2;
    else if constexpr (OPERATION == BIC) result = x & ~op2;
    else if constexpr (OPERATION == MOV) result = op2;
    else if constexpr (OPERATION == MVN) result = ~op2;
    else if constexpr (OPERATION == ADD || OPERATION == CMN) result = add_with_carry(x, op2, false, carry, overflow);
    else if constexpr (OPERATION == ADC) result = add_with_carry(x, op2, s.c, carry, overflow);
    else if constexpr (OPERATION == SUB || OPERATION == CMP) result = add_with_carry(x, ~op2, true, carry, overflow);
    else if constexpr (OPERATION == SBC) result = add_with_carry(x, ~op2, s.c, carry, overflow);
    else result = add_with_carry(op2, ~x, true, carry, overflow);
    if constexpr (OPERATION != TST && OPERATION != TEQ && OPERATION != CMP && OPERATION != CMN) s.r[d.rd] = result;
    if constexpr (SETS) {
        s.n = result >> 31;
        s.z = result == 0;
        s.c = carry;
        if constexpr (arithmetic) s.v = overflow;
    }
}

// The executor's operation codes: the decoder's, with data processing split by operation, operand
// kind (plain register, shifted register, immediate, register shifted by register) and whether it
// sets the flags.
constexpr uint8_t X_DP = 64;
constexpr uint8_t x_dp(unsigned sub, unsigned kind, bool sets) { return uint8_t(X_DP + sub * 8 + kind * 2 + sets); }
// A branch outside an IT block, by its condition (0..14, 14 always): each handler tests its flags
// directly.
constexpr uint8_t X_B_COND = X_DP + 16 * 8;
constexpr size_t X_COUNT = X_B_COND + 15;
static_assert(X_COUNT <= 256, "operation codes are bytes");
constexpr uint8_t K_REG_PLAIN = 3;
// The end of a block: after its last instruction, an entry whose handler ends the block.
constexpr uint8_t X_END = 63;
// An instruction of an IT block: its condition, then its operation (xop_it).
constexpr uint8_t X_IT_STEP = 62;
// A 16-bit MULS inside an IT block, which leaves the flags.
constexpr uint8_t X_MUL_IT = 61;
static_assert(OP_MOV_PC < X_MUL_IT, "the executor's own operation codes follow the decoder's");

// ITSTATE after an instruction of an IT block (ARMv7-M ITAdvance).
constexpr uint8_t it_advance(uint8_t it) { return (it & 7) == 0 ? 0 : uint8_t((it & 0xE0) | ((it << 1) & 0x1F)); }

bool may_decline(uint8_t op) {
    switch (op) {
        case OP_LOAD: case OP_STORE: case OP_LOADD: case OP_STORED: case OP_LDM: case OP_STM:
        case OP_UDIV: case OP_SDIV: case OP_BX: case OP_BLX: case OP_TBB: case OP_TBH: return true;
        default: return false;
    }
}

}  // namespace

Interpreter::Interpreter(DirectMemory memory) : memory_(memory) { undo_.reserve(64); }
Interpreter::~Interpreter() = default;

void Interpreter::reset() {
    blocks_.clear();
    code_.clear();
    block_at_.clear();
    ++generation_;
}

// Decodes the block at `start` once; a block with an instruction that is never run here, or whose
// instructions do not end exactly at its end, or with a branch before its end, compiles to a
// block that always declines.
int32_t Interpreter::compile(uint32_t start, uint32_t size, uint8_t entry_it) {
    const uint32_t offset = start - memory_.flash_base;
    if (offset >= memory_.flash_size || memory_.flash_size - offset < size || size == 0) return -1;
    if (block_at_.empty()) block_at_.assign(memory_.flash_size / 2, -1);
    int32_t& index = block_at_[offset / 2];
    if (index >= 0 && blocks_[size_t(index)].size == size && blocks_[size_t(index)].entry_it == entry_it) return index;
    Block b;
    b.size = size;
    b.first = uint32_t(code_.size());
    b.entry_it = entry_it;
    uint8_t it = entry_it;  // ITSTATE as each instruction starts
    uint32_t pc = start;
    while (pc < start + size) {
        Decoded d;
        const uint32_t at = pc - memory_.flash_base;
        const size_t available = std::min<size_t>(start + size - pc, memory_.flash_size - at);
        static_cast<Instruction&>(d) = decode(memory_.flash + at, available, pc);
        pc += d.len;
        if (d.op == OP_DECLINE || d.core_only || pc > start + size || ((d.flags & F_PC_WRITE) && pc != start + size))
            b.declines = true;
        if (may_decline(d.op)) b.may_decline = true;
        d.xop = d.xop_it = d.core_only ? uint8_t(OP_DECLINE) : d.op;
        if (d.op == OP_LDM || d.op == OP_STM) d.imm = uint32_t(std::popcount(d.reglist));
        if (d.op == OP_DP && !d.core_only) {
            unsigned kind = d.kind;
            if (kind == K_REG && d.shift_type == LSL && d.shift_n == 0) kind = K_REG_PLAIN;
            // PC read as a plain operand is a constant, the instruction's address plus 4 (`add r0,
            // pc`, `mov r0, pc`), so it becomes the immediate; the core runs any other read of
            // PC, so that the handlers read registers without asking.
            if (kind == K_REG_PLAIN && d.rm == 15) {
                kind = K_IMM;
                d.imm = d.address + 4;
                d.flags &= uint8_t(~F_IMM_CARRY);
            }
            const bool unary = d.sub == MOV || d.sub == MVN;
            if ((kind != K_IMM && d.rm == 15) || (!unary && d.rn == 15) || (kind == K_REG_SHIFT_REG && d.ra == 15)) {
                b.declines = true;
                d.xop = d.xop_it = OP_DECLINE;
            } else {
                d.xop = x_dp(d.sub, kind, d.flags & (F_S | F_S_OUT_IT));
                d.xop_it = x_dp(d.sub, kind, d.flags & F_S);
            }
        }
        if (d.xop == OP_MUL && (d.flags & F_S_OUT_IT)) d.xop_it = X_MUL_IT;
        if (d.xop == OP_B && d.cond <= 14) d.xop = uint8_t(X_B_COND + d.cond);
        if (it != 0) {
            // Inside an IT block (an instruction that the core runs keeps its own code: the block
            // stops before it with ITSTATE as it stands there).
            d.it_condition = uint8_t(it >> 4);
            d.it_after = it_advance(it);
            if (d.xop != OP_DECLINE) d.xop = X_IT_STEP;
            it = d.it_after;
        } else if (d.op == OP_IT && d.xop != OP_DECLINE) {
            it = uint8_t(d.imm);
        }
        code_.push_back(d);
    }
    b.count = uint32_t(code_.size()) - b.first;
    b.special = b.declines;
    Decoded end;
    end.address = start + size;
    end.xop = end.xop_it = X_END;
    code_.push_back(end);
    // A store needs undoing only when a later instruction of the block may still decline.
    bool later = false;
    for (uint32_t i = b.count; i-- > 0;) {
        Decoded& d = code_[b.first + i];
        if (later) d.flags2 |= F2_UNDO;
        if (may_decline(d.op)) later = true;
    }
    index = int32_t(blocks_.size());
    ++generation_;
    blocks_.push_back(b);
    return index;
}

[[gnu::always_inline]] inline uint8_t* Interpreter::host(uint32_t address, uint32_t bytes, bool writing) {
    if ((address & (bytes - 1)) != 0) return nullptr;
    const uint32_t ram = address - memory_.ram_base;
    if (ram < memory_.ram_size && memory_.ram_size - ram >= bytes) return memory_.ram + ram;
    const uint32_t flash = address - memory_.flash_base;
    if (!writing && flash < memory_.flash_size && memory_.flash_size - flash >= bytes)
        return const_cast<uint8_t*>(memory_.flash) + flash;
    return nullptr;
}

BlockResult Interpreter::run_block(CoreState& state, uint32_t size) {
    int32_t slot = -1;
    return run_block(state, size, slot);
}

BlockResult Interpreter::run_block(CoreState& state, uint32_t size, int32_t& slot, bool bios,
                                   const NativeTarget* native) {
    if (state.r[15] & 1) return BlockResult::Declined;
    prepare(state.r[15], size, slot, bios, native, false, state.it);
    if (slot < 0) return BlockResult::Declined;
    return execute<true>(&blocks_[size_t(slot)], state);
}

void Interpreter::prepare(uint32_t address, uint32_t size, int32_t& slot, bool bios, const NativeTarget* native,
                          bool poll, uint8_t entry_it) {
    if (slot < 0 || blocks_[size_t(slot)].size != size || blocks_[size_t(slot)].entry_it != entry_it)
        slot = compile(address, size, entry_it);
    if (slot < 0) return;
    Block& block = blocks_[size_t(slot)];
    block.bios = bios;
    block.native = native;
    block.poll = poll;
    block.special = block.declines || native || poll;
    int32_t& at = block_at_[(address - memory_.flash_base) / 2];
    if (at != slot) {
        at = slot;
        ++generation_;  // the chains' remembered successors may name the block that was there
    }
}

void Interpreter::forget(uint32_t address) {
    const uint32_t offset = address - memory_.flash_base;
    if (offset < memory_.flash_size && !block_at_.empty()) block_at_[offset / 2] = -1;
    ++generation_;
}

uint32_t Interpreter::own_block_size(uint32_t start) const {
    const uint32_t end = memory_.flash_base + memory_.flash_size;
    uint32_t pc = start;
    for (int n = 0; n < 64 && pc + 2 <= end; ++n) {
        const uint32_t at = pc - memory_.flash_base;
        const Instruction d = decode(memory_.flash + at, std::min<size_t>(4, memory_.flash_size - at), pc);
        pc += d.len;
        if (d.flags & F_PC_WRITE) break;
    }
    return std::min(pc, end) - start;
}

void Interpreter::forget_stale_successors() {
    if (linked_generation_ == generation_) return;
    // A block that a successor names may be gone or moved.
    for (Block& b : blocks_) b.next_pc = {1, 1};
    linked_generation_ = generation_;
}

namespace {
// What a call run alone asks of the machine: nothing is served (no BIOS, no register, no skip).
class NoMachine final : public ChainHooks {
public:
    bool bios_call(uint32_t, CoreState&, uint64_t&, uint64_t&) override { return false; }
    bool read_register(uint32_t, unsigned, uint64_t, uint32_t&) override { return false; }
    uint64_t poll_pass(uint32_t, bool, uint32_t, uint64_t&) override { return 0; }
};
}  // namespace

std::optional<uint64_t> Interpreter::run_call(CoreState& state, uint32_t return_address, uint64_t limit,
                                              uint32_t own_low, uint32_t own_high, bool& stored_outside) {
    watch_low_ = own_low;
    watch_size_ = own_high - own_low;
    stored_outside_ = false;
    struct Report {
        bool& to;
        const bool& from;
        ~Report() { to = from; }
    } report{stored_outside, stored_outside_};
    if (block_at_.empty()) block_at_.assign(memory_.flash_size / 2, -1);
    // Chains of the blocks compiled so far, from block to block without leaving the dispatch;
    // where a chain finds no block for the address and ITSTATE, the block is compiled and the
    // next chain starts there.
    NoMachine none;
    uint64_t now = 0;
    const uint32_t stop = return_address & ~1u;
    while (state.r[15] != stop) {
        const uint32_t offset = state.r[15] - memory_.flash_base;
        if (now > limit || (state.r[15] & 1) || offset >= memory_.flash_size) return std::nullopt;
        const int32_t index = block_at_[offset / 2];
        if (index < 0 || blocks_[size_t(index)].entry_it != state.it) {
            if (compile(state.r[15], own_block_size(state.r[15]), state.it) < 0) return std::nullopt;
        } else if (blocks_[size_t(index)].declines) {
            return std::nullopt;
        }
        forget_stale_successors();
        bool stopped_inside = false;
        Chain chain{now,          limit + 1,      stop,           none,            stopped_inside, memory_.flash_base,
                    memory_.flash_size, blocks_.data(), block_at_.data(), code_.data(), 0,              0,
                    0};
        if (execute<false, true, true>(nullptr, state, &chain) == BlockResult::Stopped) return std::nullopt;
    }
    return now;
}

uint64_t Interpreter::run_chain(CoreState& state, uint64_t& now, uint64_t horizon, uint32_t break_address,
                                ChainHooks& hooks, uint32_t& last, uint32_t& last_count, bool& stopped_inside) {
    stopped_inside = false;
    if (block_at_.empty()) return 0;
    forget_stale_successors();
    Chain chain{now,          horizon,          break_address,  hooks,           stopped_inside, memory_.flash_base,
                memory_.flash_size, blocks_.data(), block_at_.data(), code_.data(), 0,              last,
                last_count};
    execute<false, false, true>(nullptr, state, &chain);
    last = chain.last_pc;
    last_count = chain.last_count;
    return chain.executed;
}

template <bool UNDO, bool WATCH, bool CHAIN>
BlockResult Interpreter::execute(const Block* block, CoreState& state, Chain* chain) {
    static_assert(!CHAIN || !UNDO, "a chain stops inside a block, it undoes nothing");
    (void)chain;
    const Decoded* d = nullptr;
    if constexpr (!CHAIN) {
        if (block->declines || state.it != block->entry_it) return BlockResult::Declined;
        if (UNDO && block->may_decline) {
            saved_ = state;
            undo_.clear();
        }
        d = code_.data() + block->first;
    }
    CoreState& s = state;
    uint8_t it_before = 0;  // ITSTATE before the instruction that runs, inside an IT block
    uint32_t block_pc = state.r[15];  // the start of the block that runs
    // The chain's time, instructions and last block, written back when it ends (and handed to the
    // hooks, which read and advance the machine's time, at each call).
    uint64_t now = CHAIN ? chain->now : 0;
    auto leave = [&](BlockResult r) {
        if constexpr (CHAIN) chain->now = now;
        return r;
    };

    auto load = [&](uint32_t address, uint32_t bytes, uint32_t& value) {
        const uint8_t* p = host(address, bytes, false);
        if (!p) return false;
        if (bytes == 4) {
            std::memcpy(&value, p, 4);
        } else if (bytes == 2) {
            uint16_t h;
            std::memcpy(&h, p, 2);
            value = h;
        } else {
            value = *p;
        }
        return true;
    };
    auto store = [&](uint32_t address, uint32_t bytes, uint32_t value, bool undo) {
        uint8_t* p = host(address, bytes, true);
        if (!p) return false;
        ++stores_;
        if constexpr (WATCH) stored_outside_ |= address - watch_low_ > watch_size_ - bytes;
        if (UNDO && undo) {
            Undo u{address, bytes, 0};
            std::memcpy(&u.old, p, bytes);
            undo_.push_back(u);
        }
        std::memcpy(p, &value, bytes);
        return true;
    };

    // Threaded dispatch: each handler ends by jumping to the next instruction's handler.
    // Filled once, by the first thread that gets here (the self-check runs interpreters on a few).
    static void* table[X_COUNT];
    static std::atomic<bool> table_ready{false};
    static std::mutex table_filling;
    if (!table_ready.load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> lock(table_filling);
        if (!table_ready.load(std::memory_order_relaxed)) {
            for (void*& t : table) t = &&L_DECLINE;
#define DP_LABELS_OF(OPERATION, S, SETS)                                         \
    table[x_dp(OPERATION, K_IMM, SETS)] = &&L_DP_##OPERATION##_IMM##S;         \
    table[x_dp(OPERATION, K_REG, SETS)] = &&L_DP_##OPERATION##_REG##S;         \
    table[x_dp(OPERATION, K_REG_PLAIN, SETS)] = &&L_DP_##OPERATION##_PLAIN##S; \
    table[x_dp(OPERATION, K_REG_SHIFT_REG, SETS)] = &&L_DP_##OPERATION##_RSR##S;
#define DP_LABELS(OPERATION) DP_LABELS_OF(OPERATION, , false) DP_LABELS_OF(OPERATION, _S, true)
            DP_LABELS(AND) DP_LABELS(EOR) DP_LABELS(ORR) DP_LABELS(ORN) DP_LABELS(BIC) DP_LABELS(MOV) DP_LABELS(MVN)
            DP_LABELS(TST) DP_LABELS(TEQ) DP_LABELS(ADD) DP_LABELS(ADC) DP_LABELS(SUB) DP_LABELS(SBC) DP_LABELS(RSB)
            DP_LABELS(CMP) DP_LABELS(CMN)
#undef DP_LABELS
#undef DP_LABELS_OF
            table[OP_NOP] = &&L_NOP;
            table[OP_IT] = &&L_IT;
            table[OP_MUL] = &&L_MUL;
            table[X_MUL_IT] = &&L_MUL_IT;
            table[X_IT_STEP] = &&L_IT_STEP;
            table[OP_MLA] = &&L_MLA;
            table[OP_MLS] = &&L_MLS;
            table[OP_UMULL] = &&L_UMULL;
            table[OP_UMLAL] = &&L_UMULL;
            table[OP_SMULL] = &&L_SMULL;
            table[OP_SMLAL] = &&L_SMULL;
            table[OP_UDIV] = &&L_UDIV;
            table[OP_SDIV] = &&L_SDIV;
            table[OP_CLZ] = &&L_CLZ;
            table[OP_RBIT] = &&L_RBIT;
            table[OP_REV] = &&L_REV;
            table[OP_REV16] = &&L_REV16;
            table[OP_REVSH] = &&L_REVSH;
            table[OP_EXTEND] = &&L_EXTEND;
            table[OP_UBFX] = &&L_BFX;
            table[OP_SBFX] = &&L_BFX;
            table[OP_BFI] = &&L_BFI;
            table[OP_MOVT] = &&L_MOVT;
            table[OP_ADR] = &&L_ADR;
            table[OP_LOAD] = &&L_LOAD;
            table[OP_STORE] = &&L_STORE;
            table[OP_LOADD] = &&L_LOADD;
            table[OP_STORED] = &&L_STORED;
            table[OP_LDM] = &&L_LDM;
            table[OP_STM] = &&L_STM;
            table[OP_B] = &&L_B;
#define B_LABEL(C) table[X_B_COND + C] = &&L_B_##C;
            B_LABEL(0) B_LABEL(1) B_LABEL(2) B_LABEL(3) B_LABEL(4) B_LABEL(5) B_LABEL(6)
            B_LABEL(7) B_LABEL(8) B_LABEL(9) B_LABEL(10) B_LABEL(11) B_LABEL(12) B_LABEL(13) B_LABEL(14)
#undef B_LABEL
            table[OP_BL] = &&L_BL;
            table[OP_BX] = &&L_BX;
            table[OP_BLX] = &&L_BX;
            table[OP_CBZ] = &&L_CBZ;
            table[OP_CBNZ] = &&L_CBZ;
            table[OP_TBB] = &&L_TB;
            table[OP_TBH] = &&L_TB;
            table[OP_ADD_PC] = &&L_ADD_PC;
            table[OP_MOV_PC] = &&L_MOV_PC;
            table[X_END] = &&L_END;
            table_ready.store(true, std::memory_order_release);
        }
    }

    // No branch yet: 1, which no branch target can be (they are even).
    uint32_t target = 1;
    // Enters the handler of *d (the block's end after its last instruction); an instruction of
    // an IT block enters through its condition.
#define ENTER() goto* table[d->xop]
    // PC as an instruction reads it: its address plus 4 (only the handlers that read it ask).
#define PC_VALUE (d->address + 4)
#define NEXT()   \
    do {         \
        ++d;     \
        ENTER(); \
    } while (0)

    // The step of a chain from the block that ran to the next: the block's charge and its BIOS
    // call, then the checks and the next block, whose first handler it enters. The handlers that
    // end a block take it themselves, so that each has its own jump into the next block.
#define CHAIN_NEXT_BLOCK()                                                                                      \
    do {                                                                                                        \
        uint32_t pc = s.r[15];                                                                                  \
        if (block) {                                                                                            \
            /* The block is done: its charge, then its BIOS call. */                                            \
            pc = target != 1 ? target : block_pc + block->size;                                                 \
            s.r[15] = pc;                                                                                       \
            now += block->count;                                                                                \
            chain->executed += block->count;                                                                    \
            chain->last_pc = block_pc;                                                                          \
            chain->last_count = block->count;                                                                   \
            if (block->bios) {                                                                                  \
                uint64_t skipped = 0;                                                                           \
                chain->now = now;                                                                               \
                const bool go_on = chain->hooks.bios_call(block_pc, s, chain->now, skipped);                    \
                now = chain->now;                                                                               \
                chain->executed += skipped;                                                                     \
                if (!go_on) return leave(BlockResult::Done);                                                    \
                pc = s.r[15];                                                                                   \
            }                                                                                                   \
        }                                                                                                       \
        /* The next block: the one that followed the previous one last time, else the map; at a */              \
        /* function's entry the native call comes first. Nothing in a chain compiles or forgets a */            \
        /* block, so the tables and the successors stay valid. Before the first block a block */                \
        /* that no successor matches stands for the one before. */                                              \
        Block* previous = block ? const_cast<Block*>(block) : &chain->before_first;                             \
        for (;;) {                                                                                              \
            if (now >= chain->horizon || pc == chain->break_address) return leave(BlockResult::Done);           \
            Block* next;                                                                                        \
            if (previous->next_pc[0] == pc) {                                                                   \
                next = previous->next[0];                                                                       \
            } else if (previous->next_pc[1] == pc) {                                                            \
                next = previous->next[1];                                                                       \
            } else {                                                                                            \
                const uint32_t offset = pc - chain->flash_base;                                                 \
                if (offset >= chain->flash_size) return leave(BlockResult::Done);                               \
                const int32_t index = chain->block_at[offset / 2];                                              \
                next = index < 0 ? &no_block_ : chain->blocks + index;                                          \
                previous->next_pc[1] = previous->next_pc[0];                                                    \
                previous->next[1] = previous->next[0];                                                          \
                previous->next_pc[0] = pc;                                                                      \
                previous->next[0] = next;                                                                       \
            }                                                                                                   \
            /* A native call returns to the block after the call, a successor of the calling */                 \
            /* block as much as the call's entry is: the caller's two successors keep both. */                  \
            Block* const caller = previous;                                                                     \
            previous = next;                                                                                    \
            if (__builtin_expect(next->special, 0)) {                                                           \
                if (next->native && next->native->call(s)) {                                                    \
                    now += next->native->cost;                                                                  \
                    chain->last_pc = pc;                                                                        \
                    chain->last_count = 0;                                                                      \
                    pc = s.r[15];                                                                               \
                    previous = caller;                                                                          \
                    continue;                                                                                   \
                }                                                                                               \
                if (next->declines) return leave(BlockResult::Declined);                                        \
                if (next->poll) {                                                                               \
                    chain->now = now;                                                                           \
                    const uint64_t skipped =                                                                    \
                        chain->hooks.poll_pass(pc, chain->last_pc == pc && chain->last_count > 0, next->count,  \
                                               chain->now);                                                     \
                    now = chain->now;                                                                           \
                    /* The checks again at the time reached (the skip stops short of every event). */           \
                    if (skipped > 0 && (now >= chain->horizon || pc == chain->break_address))                   \
                        return leave(BlockResult::Done);                                                        \
                }                                                                                               \
            }                                                                                                   \
            /* A block runs only with the ITSTATE it was compiled for (the core runs it otherwise). */          \
            if (__builtin_expect(s.it != next->entry_it, 0)) return leave(BlockResult::Declined);               \
            block_pc = pc;                                                                                      \
            break;                                                                                              \
        }                                                                                                       \
        block = previous;                                                                                       \
        d = chain->code + block->first;                                                                         \
        target = 1;                                                                                             \
        ENTER();                                                                                                \
    } while (0)
#define END_OF_BLOCK()          \
    do {                        \
        if constexpr (CHAIN) {  \
            ++d;                \
            CHAIN_NEXT_BLOCK(); \
        }                       \
        NEXT();                 \
    } while (0)

    if constexpr (CHAIN) goto L_END;  // no block has run yet: the chain looks for the first
    ENTER();

L_IT_STEP:
    it_before = s.it;
    s.it = d->it_after;
    if (!condition_holds(s, d->it_condition)) NEXT();
    goto* table[d->xop_it];

#define DP_HANDLERS_OF(OPERATION, S, SETS)                                                              \
    L_DP_##OPERATION##_IMM##S : data_processing<OPERATION, K_IMM, false, SETS>(s, *d);           \
    NEXT();                                                                                             \
    L_DP_##OPERATION##_REG##S : data_processing<OPERATION, K_REG, true, SETS>(s, *d);            \
    NEXT();                                                                                             \
    L_DP_##OPERATION##_PLAIN##S : data_processing<OPERATION, K_REG, false, SETS>(s, *d);         \
    NEXT();                                                                                             \
    L_DP_##OPERATION##_RSR##S : data_processing<OPERATION, K_REG_SHIFT_REG, false, SETS>(s, *d); \
    NEXT();
#define DP_HANDLERS(OPERATION) DP_HANDLERS_OF(OPERATION, , false) DP_HANDLERS_OF(OPERATION, _S, true)
    DP_HANDLERS(AND) DP_HANDLERS(EOR) DP_HANDLERS(ORR) DP_HANDLERS(ORN) DP_HANDLERS(BIC) DP_HANDLERS(MOV)
    DP_HANDLERS(MVN) DP_HANDLERS(TST) DP_HANDLERS(TEQ) DP_HANDLERS(ADD) DP_HANDLERS(ADC) DP_HANDLERS(SUB)
    DP_HANDLERS(SBC) DP_HANDLERS(RSB) DP_HANDLERS(CMP) DP_HANDLERS(CMN)
#undef DP_HANDLERS
#undef DP_HANDLERS_OF

L_NOP:
    NEXT();
L_IT:
    s.it = uint8_t(d->imm);
    NEXT();
L_MUL: {
    const uint32_t result = s.r[d->rn] * s.r[d->rm];
    s.r[d->rd] = result;
    if (d->flags & F_S_OUT_IT) {
        s.n = result >> 31;
        s.z = result == 0;
    }
    NEXT();
}
L_MUL_IT:
    s.r[d->rd] = s.r[d->rn] * s.r[d->rm];
    NEXT();
L_MLA:
    s.r[d->rd] = s.r[d->ra] + s.r[d->rn] * s.r[d->rm];
    NEXT();
L_MLS:
    s.r[d->rd] = s.r[d->ra] - s.r[d->rn] * s.r[d->rm];
    NEXT();
L_UMULL: {
    uint64_t r = uint64_t(s.r[d->rn]) * s.r[d->rm];
    if (d->op == OP_UMLAL) r += uint64_t(s.r[d->ra]) << 32 | s.r[d->rd];
    s.r[d->rd] = uint32_t(r);
    s.r[d->ra] = uint32_t(r >> 32);
    NEXT();
}
L_SMULL: {
    uint64_t r = uint64_t(int64_t(int32_t(s.r[d->rn])) * int64_t(int32_t(s.r[d->rm])));
    if (d->op == OP_SMLAL) r += uint64_t(s.r[d->ra]) << 32 | s.r[d->rd];
    s.r[d->rd] = uint32_t(r);
    s.r[d->ra] = uint32_t(r >> 32);
    NEXT();
}
L_UDIV:
    if (s.r[d->rm] == 0) goto L_DECLINE;
    s.r[d->rd] = s.r[d->rn] / s.r[d->rm];
    NEXT();
L_SDIV: {
    const int32_t x = int32_t(s.r[d->rn]), y = int32_t(s.r[d->rm]);
    if (y == 0) goto L_DECLINE;
    s.r[d->rd] = (x == INT32_MIN && y == -1) ? uint32_t(x) : uint32_t(x / y);
    NEXT();
}
L_CLZ:
    s.r[d->rd] = uint32_t(std::countl_zero(s.r[d->rm]));
    NEXT();
L_RBIT: {
    uint32_t x = s.r[d->rm], r = 0;
    for (int i = 0; i < 32; ++i, x >>= 1) r = (r << 1) | (x & 1);
    s.r[d->rd] = r;
    NEXT();
}
L_REV:
    s.r[d->rd] = __builtin_bswap32(s.r[d->rm]);
    NEXT();
L_REV16: {
    const uint32_t x = s.r[d->rm];
    s.r[d->rd] = ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu);
    NEXT();
}
L_REVSH: {
    const uint32_t x = s.r[d->rm];
    s.r[d->rd] = uint32_t(int32_t(int16_t(uint16_t(((x & 0xFF) << 8) | ((x >> 8) & 0xFF)))));
    NEXT();
}
L_EXTEND: {
    const uint32_t x = std::rotr(s.r[d->rm], d->shift_n);
    uint32_t e;
    if (d->sub == 0)
        e = uint32_t(int32_t(int16_t(x)));
    else if (d->sub == 1)
        e = x & 0xFFFF;
    else if (d->sub == 4)
        e = uint32_t(int32_t(int8_t(x)));
    else
        e = x & 0xFF;
    s.r[d->rd] = d->rn == 15 ? e : s.r[d->rn] + e;
    NEXT();
}
L_BFX: {
    const uint32_t x = s.r[d->rn] >> d->shift_n;
    const uint32_t mask = d->imm == 32 ? ~0u : (1u << d->imm) - 1;
    s.r[d->rd] = d->op == OP_UBFX ? (x & mask) : sign_extend(x & mask, d->imm);
    NEXT();
}
L_BFI: {
    const unsigned width = d->imm - d->shift_n + 1;
    const uint32_t mask = (width == 32 ? ~0u : (1u << width) - 1) << d->shift_n;
    const uint32_t src = d->rn == 15 ? 0 : s.r[d->rn] << d->shift_n;
    s.r[d->rd] = (s.r[d->rd] & ~mask) | (src & mask);
    NEXT();
}
L_MOVT:
    s.r[d->rd] = (s.r[d->rd] & 0xFFFF) | (d->imm << 16);
    NEXT();
L_ADR:
    s.r[d->rd] = (PC_VALUE & ~3u) + d->imm;
    NEXT();
L_LOAD: {
    const uint32_t base = d->rn == 15 ? (PC_VALUE & ~3u) : s.r[d->rn];
    const uint32_t offset = (d->flags & F_REG_OFFSET) ? s.r[d->rm] << d->shift_n : d->imm;
    const uint32_t offset_address = (d->flags & F_U) ? base + offset : base - offset;
    const uint32_t address = (d->flags & F_P) ? offset_address : base;
    const uint32_t bytes = d->sub & 7;
    uint32_t value;
    if (!load(address, bytes, value)) {
        if constexpr (CHAIN) {
            if (!chain->hooks.read_register(address, bytes, now + block->count, value)) goto L_DECLINE;
        } else {
            goto L_DECLINE;
        }
    }
    if (d->sub & 8) value = sign_extend(value, bytes * 8);
    if (d->rd == 15 && !(value & 1)) goto L_DECLINE;
    if (d->flags & F_W) s.r[d->rn] = offset_address;
    if (d->rd == 15)
        target = value & ~1u;
    else
        s.r[d->rd] = value;
    NEXT();
}
L_STORE: {
    const uint32_t base = s.r[d->rn];
    const uint32_t offset = (d->flags & F_REG_OFFSET) ? s.r[d->rm] << d->shift_n : d->imm;
    const uint32_t offset_address = (d->flags & F_U) ? base + offset : base - offset;
    const uint32_t address = (d->flags & F_P) ? offset_address : base;
    if (!store(address, d->sub & 7, s.r[d->rd], d->flags2 & F2_UNDO)) goto L_DECLINE;
    if (d->flags & F_W) s.r[d->rn] = offset_address;
    NEXT();
}
L_LOADD: {
    const uint32_t base = d->rn == 15 ? (PC_VALUE & ~3u) : s.r[d->rn];
    const uint32_t offset_address = (d->flags & F_U) ? base + d->imm : base - d->imm;
    const uint32_t address = (d->flags & F_P) ? offset_address : base;
    uint32_t lo, hi;
    if (!load(address, 4, lo) || !load(address + 4, 4, hi)) goto L_DECLINE;
    s.r[d->rd] = lo;
    s.r[d->ra] = hi;
    if (d->flags & F_W) s.r[d->rn] = offset_address;
    NEXT();
}
L_STORED: {
    const uint32_t base = s.r[d->rn];
    const uint32_t offset_address = (d->flags & F_U) ? base + d->imm : base - d->imm;
    const uint32_t address = (d->flags & F_P) ? offset_address : base;
    if (!host(address, 4, true) || !host(address + 4, 4, true)) goto L_DECLINE;
    store(address, 4, s.r[d->rd], d->flags2 & F2_UNDO);
    store(address + 4, 4, s.r[d->ra], d->flags2 & F2_UNDO);
    if (d->flags & F_W) s.r[d->rn] = offset_address;
    NEXT();
}
L_LDM: {
    const uint32_t count = d->imm;
    const uint32_t base = s.r[d->rn];
    const uint32_t first = (d->flags & F_DB) ? base - 4 * count : base;
    // RAM and flash are each one region: the first and last words decide for all of them.
    uint8_t* p = host(first, 4, false);
    if (!p || !host(first + 4 * (count - 1), 4, false)) goto L_DECLINE;
    uint32_t values[16];
    std::memcpy(values, p, 4 * count);
    if ((d->reglist & 0x8000) && !(values[count - 1] & 1)) goto L_DECLINE;
    unsigned i = 0;
    for (uint32_t list = d->reglist & 0x7FFF; list; list &= list - 1) s.r[size_t(std::countr_zero(list))] = values[i++];
    if (d->reglist & 0x8000) target = values[count - 1] & ~1u;
    if (d->flags & F_WB) s.r[d->rn] = (d->flags & F_DB) ? first : base + 4 * count;
    NEXT();
}
L_STM: {
    const uint32_t count = d->imm;
    const uint32_t base = s.r[d->rn];
    const uint32_t first = (d->flags & F_DB) ? base - 4 * count : base;
    uint8_t* p = host(first, 4, true);
    if (!p || !host(first + 4 * (count - 1), 4, true)) goto L_DECLINE;
    if (UNDO && (d->flags2 & F2_UNDO)) {
        for (uint32_t k = 0; k < count; ++k) {
            Undo u{first + 4 * k, 4, 0};
            std::memcpy(&u.old, p + 4 * k, 4);
            undo_.push_back(u);
        }
    }
    uint32_t values[16];
    unsigned i = 0;
    for (uint32_t list = d->reglist; list; list &= list - 1) values[i++] = s.r[size_t(std::countr_zero(list))];
    std::memcpy(p, values, 4 * count);
    ++stores_;
    if constexpr (WATCH) stored_outside_ |= first - watch_low_ > watch_size_ - 4 * count;
    if (d->flags & F_WB) s.r[d->rn] = (d->flags & F_DB) ? first : base + 4 * count;
    NEXT();
}
#define B_HANDLER(C)                                                                         \
    L_B_##C : if (thumb::condition_holds(s.n, s.z, s.c, s.v, C)) target = PC_VALUE + d->imm; \
    goto L_B_END;
    B_HANDLER(0) B_HANDLER(1) B_HANDLER(2) B_HANDLER(3) B_HANDLER(4) B_HANDLER(5) B_HANDLER(6)
    B_HANDLER(7) B_HANDLER(8) B_HANDLER(9) B_HANDLER(10) B_HANDLER(11) B_HANDLER(12) B_HANDLER(13)
    B_HANDLER(14)
#undef B_HANDLER
L_B:
    if (condition_holds(s, d->cond)) target = PC_VALUE + d->imm;
L_B_END:
    END_OF_BLOCK();
L_BL:
    s.r[14] = (d->address + 4) | 1u;
    target = PC_VALUE + d->imm;
    END_OF_BLOCK();
L_BX: {
    const uint32_t to = s.r[d->rm];
    if (!(to & 1)) goto L_DECLINE;
    if (d->op == OP_BLX) s.r[14] = (d->address + 2) | 1u;
    target = to & ~1u;
    END_OF_BLOCK();
}
L_CBZ:
    if ((s.r[d->rn] == 0) == (d->op == OP_CBZ)) target = PC_VALUE + d->imm;
    END_OF_BLOCK();
L_TB: {
    const uint32_t base = d->rn == 15 ? PC_VALUE : s.r[d->rn];
    uint32_t entry;
    if (d->op == OP_TBB ? !load(base + s.r[d->rm], 1, entry) : !load(base + 2 * s.r[d->rm], 2, entry))
        goto L_DECLINE;
    target = PC_VALUE + 2 * entry;
    NEXT();
}
L_ADD_PC:
    target = (PC_VALUE + s.r[d->rm]) & ~1u;
    NEXT();
L_MOV_PC:
    target = s.r[d->rm] & ~1u;
    NEXT();
L_DECLINE:
    // An instruction that the core must run: the block is undone, or (no undo) stops before it.
    if constexpr (UNDO) {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
            std::memcpy(host(it->address, it->size, true), &it->old, it->size);
        undo_.clear();
        state = saved_;
        return BlockResult::Declined;
    } else {
        // Inside an IT block the step has advanced ITSTATE: back to before the instruction.
        if (d->xop == X_IT_STEP) s.it = it_before;
        s.r[15] = d->address;
        if constexpr (CHAIN) {
            // The block is charged: the instructions before this one have run.
            now += block->count;
            chain->executed += block->count;
            chain->last_pc = block_pc;
            chain->last_count = block->count;
            chain->stopped_inside = true;
        }
        return leave(BlockResult::Stopped);
    }

L_END:
    if constexpr (CHAIN) {
        CHAIN_NEXT_BLOCK();
    } else {
        s.r[15] = target != 1 ? target : block_pc + block->size;
        return BlockResult::Done;
    }
}
#undef NEXT
#undef ENTER
#undef END_OF_BLOCK
#undef CHAIN_NEXT_BLOCK
#undef PC_VALUE

}  // namespace ds203
