// The one Thumb-2 decoder of the machine: an instruction of compiled ARMv7-M code decoded into a
// compact form, which the interpreter executes and the analyses below read (a block's instruction
// count, whether a block is a loop that only polls, which access of a block faulted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ds203::thumb {

// Length in bytes of the instruction whose first halfword is `hw`: 4 for the 32-bit encodings.
constexpr unsigned length(uint16_t hw) { return (hw >> 11) >= 0x1D ? 4 : 2; }

enum Op : uint8_t {
    OP_UNDECODED = 0,
    OP_DECLINE,     // an instruction the interpreter does not run (system, coprocessor, exclusive, ...)
    OP_NOP,
    OP_IT,
    OP_DP,          // data processing: sub = Dp, operand 2 by `kind`
    OP_MUL,         // rd = rn * rm (16-bit form may set N Z)
    OP_MLA,         // rd = ra + rn * rm
    OP_MLS,         // rd = ra - rn * rm
    OP_UMULL, OP_SMULL, OP_UMLAL, OP_SMLAL,  // rd = low, ra = high
    OP_UDIV, OP_SDIV,
    OP_CLZ, OP_RBIT, OP_REV, OP_REV16, OP_REVSH,
    OP_EXTEND,      // sub: 0 SXTH 1 UXTH 4 SXTB 5 UXTB; rotation in shift_n; rn 15: no addend
    OP_UBFX, OP_SBFX, OP_BFI,  // lsb in shift_n, width in imm
    OP_MOVT,
    OP_ADR,         // rd = Align(PC, 4) + imm (imm may be negative)
    OP_LOAD, OP_STORE,  // sub: size | signed << 3; addressing in flags
    OP_LOADD, OP_STORED,
    OP_LDM, OP_STM,     // flags: F_DB for decrement before, F_WB for writeback
    OP_B,           // target = pc + 4 + imm, conditional when cond != 14
    OP_BL,
    OP_BX, OP_BLX,
    OP_CBZ, OP_CBNZ,
    OP_TBB, OP_TBH,
    OP_ADD_PC,      // 16-bit ADD PC, Rm
    OP_MOV_PC,      // 16-bit MOV PC, Rm
};

enum Dp : uint8_t { AND, EOR, ORR, ORN, BIC, MOV, MVN, TST, TEQ, ADD, ADC, SUB, SBC, RSB, CMP, CMN };

enum Kind : uint8_t { K_IMM, K_REG, K_REG_SHIFT_REG };

enum Shift : uint8_t { LSL, LSR, ASR, ROR, RRX };

// Flag bits of a decoded instruction.
constexpr uint8_t F_S = 1;         // sets flags
constexpr uint8_t F_S_OUT_IT = 2;  // sets flags only outside an IT block (16-bit forms)
constexpr uint8_t F_IMM_CARRY = 4; // the immediate's expansion gives a carry (imm_carry in shift_n)
constexpr uint8_t F_P = 8, F_U = 16, F_W = 32;  // addressing: index, add, writeback
constexpr uint8_t F_REG_OFFSET = 64;            // loads and stores: offset is rm << shift_n
constexpr uint8_t F_DB = 8, F_WB = 32;          // LDM/STM
constexpr uint8_t F_PC_WRITE = 128;             // may write PC: ends a translated block

struct Instruction {
    uint32_t address = 0;
    uint8_t op = OP_UNDECODED;
    uint8_t len = 2;
    uint8_t sub = 0;  // OP_DP: the Dp; loads and stores: size | signed << 3; OP_EXTEND: the form
    uint8_t kind = K_IMM;
    uint8_t rd = 0, rn = 0, rm = 0, ra = 0;
    uint8_t shift_type = LSL, shift_n = 0;
    uint8_t flags = 0;
    uint8_t cond = 14;
    // A form decoded but left to the core by the interpreter: one that the architecture leaves
    // unpredictable (SP or PC where they may not be, a base written back that is also loaded) or
    // an unprivileged load or store.
    bool core_only = false;
    uint16_t reglist = 0;
    uint32_t imm = 0;
};

// The instruction at `address`, whose bytes are `code` with `available` of them readable (at
// least 2; a 32-bit encoding cut short decodes as OP_DECLINE).
Instruction decode(const uint8_t* code, size_t available, uint32_t address);

inline uint32_t sign_extend(uint32_t value, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    value &= (bits == 32) ? ~0u : ((1u << bits) - 1);
    return (value ^ m) - m;
}

// Instructions in `size` bytes of code.
unsigned count_instructions(const uint8_t* code, size_t size);

// True when the block at `address` (code[0..size)) is a loop that polls: its last instruction is a
// branch back to `address`, and the rest only loads into registers and compares, so that as long as
// what it loads stays the same, each pass leaves the registers and flags exactly as the last one.
bool is_poll_loop(const uint8_t* code, size_t size, uint32_t address);

// Whether condition `cond` (0..13; 14 and 15: always) holds for the flags N Z C V.
constexpr bool condition_holds(bool n, bool z, bool c, bool v, unsigned cond) {
    switch (cond) {
        case 0: return z;
        case 1: return !z;
        case 2: return c;
        case 3: return !c;
        case 4: return n;
        case 5: return !n;
        case 6: return v;
        case 7: return !v;
        case 8: return c && !z;
        case 9: return !c || z;
        case 10: return n == v;
        case 11: return n != v;
        case 12: return !z && n == v;
        case 13: return z || n != v;
        default: return true;
    }
}

// How a poll loop with one load decides to go round again: the loaded value, extended as the
// load and an extend after it make it, compared with an immediate (CMP, CMN or TST), and the
// conditional branch back. Nothing else the pass computes reaches the branch.
struct PollTest {
    uint8_t size = 4;            // bytes of the load
    bool load_signed = false;
    uint8_t extend = NO_EXTEND;  // the OP_EXTEND form applied to the loaded value
    uint8_t rotation = 0;        // of the extend
    uint8_t compare = 0;         // the Dp: CMP, CMN or TST
    uint32_t imm = 0;
    uint8_t cond = 14;           // of the branch back
    static constexpr uint8_t NO_EXTEND = 0xFF;

    // Whether a pass whose load reads `value` (the `size` bytes that the bus returns) leaves the
    // loop, falling through its branch.
    bool leaves(uint32_t value) const;
};

// The test of a poll loop (is_poll_loop) when its decision depends only on what its one load
// reads, as PollTest describes; nothing for any other loop (two loads, a comparison of two
// registers, a TST before a branch on C or V, an unconditional branch back, ...).
std::optional<PollTest> poll_test(const uint8_t* code, size_t size, uint32_t address);

// True when the block is one unconditional branch to itself (`b .`): the processor is halted.
bool is_branch_to_self(const uint8_t* code, size_t size, uint32_t address);

// The offset in the block of the first load or store whose address range, computed from `regs`
// (r0..r15 as they are when that instruction is about to run), holds `address`; nothing if none.
// Used to find the instruction that faulted on a bad address, since the registers then hold the
// state just before it.
std::optional<uint32_t> find_access(const uint8_t* code, size_t size, uint32_t block, const uint32_t regs[16],
                                    uint32_t address);

}  // namespace ds203::thumb
