// Differential test of the Thumb-2 interpreter against the Unicorn engine: random instances of the
// instruction forms of compiled code must leave both with the same registers, flags and RAM, and
// what the interpreter may not run it must decline with nothing changed.
#include "interpreter.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ds203::test {
namespace {

constexpr uint32_t FLASH_BASE = 0x08000000, FLASH_SIZE = 0x10000;
constexpr uint32_t RAM_BASE = 0x20000000, RAM_SIZE = 0x10000, RAM_END = RAM_BASE + RAM_SIZE;
constexpr uint32_t PERIPH_BASE = 0x40000000;
// Every block starts here, mid-flash, so that short branches and literal loads reach both ways.
constexpr uint32_t CODE = FLASH_BASE + 0x8000, CODE_MAX = 0x100;
// Plain memory around the flash on the engine's side only. The engine stops at a branch target
// just before running it, which needs the target mapped; from CODE every B.W and BL lands in here.
constexpr uint32_t FILL_LOW = 0x07000000, FILL_HIGH = FLASH_BASE + FLASH_SIZE, FILL_END = 0x09100000;
// SP starts in [STACK_LOW, STACK_HIGH). The data blocks load and store lies outside [GAP_LOW,
// GAP_HIGH), and the return addresses that POP and LDR PC load through other registers lie in
// [RETURNS, RAM_END), so that no store of a block changes the return address it ends with.
constexpr uint32_t STACK_LOW = RAM_BASE + 0x5000, STACK_HIGH = RAM_BASE + 0xB000;
constexpr uint32_t GAP_LOW = RAM_BASE + 0x3000, GAP_HIGH = RAM_BASE + 0xD000, RETURNS = RAM_BASE + 0xF000;
constexpr uint32_t XPSR_T = 1u << 24, XPSR_NZCVQ = 0xF8000000u, XPSR_IT = 0x0600FC00u;
constexpr unsigned SP = 13, LR = 14, PC = 15;

// Encoders of the instruction classes, from the ARMv7-M bit layouts. Register fields are 0..15;
// a 32-bit instruction is returned as first halfword << 16 | second halfword.

constexpr uint32_t wide(uint32_t hw1, uint32_t hw2) { return hw1 << 16 | hw2; }

// 16-bit.
// 000 op(2) imm5 Rm Rd: LSLS, LSRS, ASRS by immediate.
constexpr uint32_t shift_imm16(unsigned op, unsigned imm5, unsigned m, unsigned d) {
    return op << 11 | imm5 << 6 | m << 3 | d;
}
// 000110 S Rm Rn Rd: ADDS/SUBS register; 000111 S imm3 Rn Rd: ADDS/SUBS immediate.
constexpr uint32_t add_sub_reg16(bool sub, unsigned m, unsigned n, unsigned d) {
    return 0x1800 | unsigned(sub) << 9 | m << 6 | n << 3 | d;
}
constexpr uint32_t add_sub_imm3(bool sub, unsigned imm3, unsigned n, unsigned d) {
    return 0x1C00 | unsigned(sub) << 9 | imm3 << 6 | n << 3 | d;
}
// 001 op(2) Rdn imm8: MOVS, CMP, ADDS, SUBS.
constexpr uint32_t imm8_op16(unsigned op, unsigned dn, unsigned imm8) { return 0x2000 | op << 11 | dn << 8 | imm8; }
// 010000 op(4) Rm Rdn: AND EOR LSL LSR ASR ADC SBC ROR TST RSB CMP CMN ORR MUL BIC MVN.
constexpr uint32_t dp_reg16(unsigned op, unsigned m, unsigned dn) { return 0x4000 | op << 6 | m << 3 | dn; }
// 010001 op(2) D Rm(4) Rd(3): ADD, CMP, MOV with high registers.
constexpr uint32_t hi_reg16(unsigned op, unsigned d, unsigned m) {
    return 0x4400 | op << 8 | (d >> 3) << 7 | m << 3 | (d & 7);
}
// 010001 11 L Rm 000: BX, BLX.
constexpr uint32_t bx16(bool link, unsigned m) { return 0x4700 | unsigned(link) << 7 | m << 3; }
// 01001 Rt imm8: LDR Rt, [PC, #imm8 * 4].
constexpr uint32_t ldr_literal16(unsigned t, unsigned imm8) { return 0x4800 | t << 8 | imm8; }
// 0101 op(3) Rm Rn Rt: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH with register offset.
constexpr uint32_t ldst_reg16(unsigned op, unsigned m, unsigned n, unsigned t) {
    return 0x5000 | op << 9 | m << 6 | n << 3 | t;
}
// 0110 L imm5 Rn Rt (word), 0111 (byte), 1000 (halfword): immediate offset scaled by the size.
constexpr uint32_t ldst_imm16(unsigned size, bool load, unsigned imm5, unsigned n, unsigned t) {
    return (size == 4 ? 0x6000 : size == 1 ? 0x7000 : 0x8000) | unsigned(load) << 11 | imm5 << 6 | n << 3 | t;
}
// 1001 L Rt imm8: STR/LDR Rt, [SP, #imm8 * 4].
constexpr uint32_t ldst_sp16(bool load, unsigned t, unsigned imm8) { return 0x9000 | unsigned(load) << 11 | t << 8 | imm8; }
// 1010 S Rd imm8: ADR Rd / ADD Rd, SP, #imm8 * 4.
constexpr uint32_t add_pc_sp16(bool sp, unsigned d, unsigned imm8) { return 0xA000 | unsigned(sp) << 11 | d << 8 | imm8; }
// 10110000 S imm7: ADD/SUB SP, SP, #imm7 * 4.
constexpr uint32_t adjust_sp16(bool sub, unsigned imm7) { return 0xB000 | unsigned(sub) << 7 | imm7; }
// 1011 op 0 i 1 imm5 Rn: CBZ/CBNZ, forward by i:imm5:0.
constexpr uint32_t cbz16(bool nonzero, unsigned offset, unsigned n) {
    return 0xB100 | unsigned(nonzero) << 11 | (offset >> 6) << 9 | ((offset >> 1) & 31) << 3 | n;
}
// 10110010 op(2) Rm Rd: SXTH SXTB UXTH UXTB.
constexpr uint32_t extend16(unsigned op, unsigned m, unsigned d) { return 0xB200 | op << 6 | m << 3 | d; }
// 10111010 op(2) Rm Rd: REV REV16 - REVSH.
constexpr uint32_t rev16(unsigned op, unsigned m, unsigned d) { return 0xBA00 | op << 6 | m << 3 | d; }
// 1011010 M list / 1011110 P list: PUSH {list, LR}, POP {list, PC}; bit 8 of `list` is LR/PC.
constexpr uint32_t push16(unsigned list) { return 0xB400 | list; }
constexpr uint32_t pop16(unsigned list) { return 0xBC00 | list; }
// 10111111 firstcond mask.
constexpr uint32_t it16(unsigned cond, unsigned mask) { return 0xBF00 | cond << 4 | mask; }
constexpr uint32_t NOP16 = 0xBF00;
// 1100 L Rn list: STM Rn!, {list} / LDM Rn(!), {list}.
constexpr uint32_t ldm_stm16(bool load, unsigned n, unsigned list) { return 0xC000 | unsigned(load) << 11 | n << 8 | list; }
// 1101 cond imm8: B<cond>; 11100 imm11: B.
constexpr uint32_t bcond16(unsigned cond, unsigned imm8) { return 0xD000 | cond << 8 | imm8; }
constexpr uint32_t b16(unsigned imm11) { return 0xE000 | imm11; }

// 32-bit.
// 11110 i 0 op(4) S Rn | 0 imm3 Rd imm8: data processing with a modified immediate (imm12 = i:imm3:imm8).
enum DpOp : unsigned { AND = 0, BIC = 1, ORR = 2, ORN = 3, EOR = 4, ADD = 8, ADC = 10, SBC = 11, SUB = 13, RSB = 14 };
constexpr uint32_t dp_imm32(unsigned op, bool s, unsigned n, unsigned d, unsigned imm12) {
    return wide(0xF000 | (imm12 >> 11) << 10 | op << 5 | unsigned(s) << 4 | n,
                ((imm12 >> 8) & 7) << 12 | d << 8 | (imm12 & 0xFF));
}
// 11110 i 1 op(5) Rn | 0 imm3 Rd imm8: ADDW (op 0), SUBW (10) with imm12 = i:imm3:imm8.
constexpr uint32_t addw32(bool sub, unsigned n, unsigned d, unsigned imm12) {
    return wide(0xF200 | (imm12 >> 11) << 10 | (sub ? 10u : 0u) << 4 | n,
                ((imm12 >> 8) & 7) << 12 | d << 8 | (imm12 & 0xFF));
}
// MOVW (op 4), MOVT (12): imm16 = imm4(Rn field):i:imm3:imm8.
constexpr uint32_t movw32(bool top, unsigned d, unsigned imm16) {
    return wide(0xF200 | ((imm16 >> 11) & 1) << 10 | (top ? 12u : 4u) << 4 | imm16 >> 12,
                ((imm16 >> 8) & 7) << 12 | d << 8 | (imm16 & 0xFF));
}
// SBFX (op 20), UBFX (28): 0 imm3 Rd imm2 0 widthm1, lsb = imm3:imm2. BFI (22, BFC when Rn = 15): msb in the low bits.
// SSAT (16), USAT (24): 0 imm3 Rd imm2 0 sat_imm.
constexpr uint32_t bitfield32(unsigned op5, unsigned n, unsigned d, unsigned lsb, unsigned low5) {
    return wide(0xF200 | op5 << 4 | n, (lsb >> 2) << 12 | d << 8 | (lsb & 3) << 6 | low5);
}
// 1110101 op(4) S Rn | 0 imm3 Rd imm2 type(2) Rm: data processing with a shifted register.
constexpr uint32_t dp_reg32(unsigned op, bool s, unsigned n, unsigned d, unsigned type, unsigned imm5, unsigned m) {
    return wide(0xEA00 | op << 5 | unsigned(s) << 4 | n, (imm5 >> 2) << 12 | d << 8 | (imm5 & 3) << 6 | type << 4 | m);
}
// 11111010 0 type(2) S Rn | 1111 Rd 0000 Rm: LSL LSR ASR ROR by register.
constexpr uint32_t shift_reg32(unsigned type, bool s, unsigned n, unsigned d, unsigned m) {
    return wide(0xFA00 | type << 5 | unsigned(s) << 4 | n, 0xF000 | d << 8 | m);
}
// 11111010 0 op(3) 1111 | 1111 Rd 10 rotate(2) Rm: SXTH (op 0), UXTH (1), SXTB (4), UXTB (5).
constexpr uint32_t extend32(unsigned op, unsigned d, unsigned rotate, unsigned m) {
    return wide(0xFA0F | op << 4, 0xF080 | d << 8 | rotate << 4 | m);
}
// 11111010 1 001 Rm | 1111 Rd 10 op2 Rm: REV REV16 RBIT REVSH; 11111010 1011 Rm | 1111 Rd 1000 Rm: CLZ.
constexpr uint32_t misc32(unsigned op2, unsigned d, unsigned m) {
    return wide(0xFA90 | m, 0xF080 | d << 8 | op2 << 4 | m);
}
constexpr uint32_t clz32(unsigned d, unsigned m) { return wide(0xFAB0 | m, 0xF080 | d << 8 | m); }
// 111110110 000 Rn | Ra Rd 000 op Rm: MLA (op 0; MUL when Ra = 15), MLS (op 1).
constexpr uint32_t mla32(bool mls, unsigned n, unsigned a, unsigned d, unsigned m) {
    return wide(0xFB00 | n, a << 12 | d << 8 | unsigned(mls) << 4 | m);
}
// 111110111 op1(3) Rn | RdLo RdHi op2(4) Rm: SMULL (0,0), SDIV (1,15), UMULL (2,0), UDIV (3,15), SMLAL (4,0), UMLAL
// (6,0).
constexpr uint32_t long32(unsigned op1, unsigned op2, unsigned n, unsigned lo, unsigned hi, unsigned m) {
    return wide(0xFB80 | op1 << 4 | n, lo << 12 | hi << 8 | op2 << 4 | m);
}
constexpr uint32_t div32(bool is_signed, unsigned n, unsigned d, unsigned m) {
    return long32(is_signed ? 1 : 3, 15, n, 15, d, m);
}
// 1111100 S U size(2) L Rn: single loads and stores (S sign-extends; size 0 byte, 1 halfword, 2 word).
constexpr uint32_t ldst_hw1(bool sign, bool u, unsigned size, bool load, unsigned n) {
    return 0xF800 | unsigned(sign) << 8 | unsigned(u) << 7 | size << 5 | unsigned(load) << 4 | n;
}
constexpr unsigned size_field(unsigned bytes) { return bytes == 1 ? 0 : bytes == 2 ? 1 : 2; }
// ... U = 1 | Rt imm12: positive 12-bit offset (and PC-relative, either sign, when Rn = 15).
constexpr uint32_t ldst_imm12(bool sign, unsigned bytes, bool load, unsigned n, unsigned t, unsigned imm12) {
    return wide(ldst_hw1(sign, true, size_field(bytes), load, n), t << 12 | imm12);
}
constexpr uint32_t ldr_literal32(bool sign, unsigned bytes, bool u, unsigned t, unsigned imm12) {
    return wide(ldst_hw1(sign, u, size_field(bytes), true, PC), t << 12 | imm12);
}
// ... U = 0 | Rt 1 P U W imm8: 8-bit offset, pre-indexed or post-indexed with writeback.
constexpr uint32_t ldst_imm8(bool sign, unsigned bytes, bool load, unsigned n, unsigned t, bool p, bool u, bool w,
                             unsigned imm8) {
    return wide(ldst_hw1(sign, false, size_field(bytes), load, n),
                t << 12 | 0x800 | unsigned(p) << 10 | unsigned(u) << 9 | unsigned(w) << 8 | imm8);
}
// ... U = 0 | Rt 000000 imm2 Rm: register offset shifted left by imm2.
constexpr uint32_t ldst_reg32(bool sign, unsigned bytes, bool load, unsigned n, unsigned t, unsigned shift,
                              unsigned m) {
    return wide(ldst_hw1(sign, false, size_field(bytes), load, n), t << 12 | shift << 4 | m);
}
// 1110100 P U 1 W L Rn | Rt Rt2 imm8: LDRD/STRD, offset imm8 * 4.
constexpr uint32_t ldst_dual(bool load, unsigned n, unsigned t, unsigned t2, bool p, bool u, bool w, unsigned imm8) {
    return wide(0xE840 | unsigned(p) << 8 | unsigned(u) << 7 | unsigned(w) << 5 | unsigned(load) << 4 | n, t << 12 | t2 << 8 | imm8);
}
// 1110100 01 0 W L Rn | list (IA); 1110100 10 0 W L Rn | list (DB).
constexpr uint32_t ldm_stm32(bool load, bool db, bool w, unsigned n, unsigned list) {
    return wide((db ? 0xE900 : 0xE880) | unsigned(w) << 5 | unsigned(load) << 4 | n, list);
}
// 111010001101 Rn | 11110000000 H Rm: TBB, TBH.
constexpr uint32_t table_branch32(bool h, unsigned n, unsigned m) { return wide(0xE8D0 | n, 0xF000 | unsigned(h) << 4 | m); }
// 11110 S cond(4) imm6 | 10 J1 0 J2 imm11: B<cond>.W, offset = S:J2:J1:imm6:imm11:0.
constexpr uint32_t bcond32(unsigned cond, int32_t offset) {
    const uint32_t o = uint32_t(offset);
    return wide(0xF000 | ((o >> 20) & 1) << 10 | cond << 6 | ((o >> 12) & 0x3F),
                0x8000 | ((o >> 18) & 1) << 13 | ((o >> 19) & 1) << 11 | ((o >> 1) & 0x7FF));
}
// 11110 S imm10 | 1 L J1 1 J2 imm11: B.W, BL, offset = S:I1:I2:imm10:imm11:0 with J = NOT(I XOR S).
constexpr uint32_t b32(bool link, int32_t offset) {
    const uint32_t o = uint32_t(offset), s = (o >> 24) & 1;
    const uint32_t j1 = ~(((o >> 23) & 1) ^ s) & 1, j2 = ~(((o >> 22) & 1) ^ s) & 1;
    return wide(0xF000 | unsigned(s) << 10 | ((o >> 12) & 0x3FF),
                0x9000 | unsigned(link) << 14 | j1 << 13 | j2 << 11 | ((o >> 1) & 0x7FF));
}

enum class Expect { Done, MayDecline, Declines };

struct Block {
    std::vector<uint16_t> code;                        // the instructions, then any table they read
    uint32_t size = 0;                                 // bytes of instructions
    CoreState state;                                   // the registers at the start; r15 = CODE
    uint32_t apsr = 0;                                 // N Z C V Q at the start, in bits 31..27
    uint8_t it = 0;                                    // ITSTATE at the start
    std::vector<std::pair<uint32_t, uint32_t>> pokes;  // RAM words to set first: the return addresses it loads
    std::vector<std::string> parts;                    // the forms a composite block is made of
    Expect expect = Expect::Done;
    bool leaves_memory = false;  // it branches where nothing is mapped, so the engine stops fetching there
};

// Builds one random block: the instructions, and a start state under which each of them is valid.
// Registers an instruction relies on (addresses, divisors, branch targets) are fixed at the start
// and kept by the rest of the block; destinations are chosen among the others.
class Gen {
public:
    Gen(std::mt19937& rng, Block& block, bool only) : alone(only), rng_(rng), b_(block) {
        for (unsigned i = 0; i < 13; ++i) b_.state.r[i] = value();
        b_.state.r[SP] = STACK_LOW + 4 * below((STACK_HIGH - STACK_LOW) / 4);
        b_.state.r[LR] = value();
        b_.state.r[PC] = CODE;
        b_.apsr = bits(5) << 27;
    }

    const bool alone;     // the instruction is the only one of the block (bar a NOP before it)
    bool in_it = false;   // the instruction lies inside an IT block
    bool failed = false;  // no register was left for a constraint: the block must be made again

    Block& block() { return b_; }

    uint32_t bits(unsigned n) { return n >= 32 ? uint32_t(rng_()) : uint32_t(rng_()) & ((1u << n) - 1); }
    uint32_t below(uint32_t n) { return uint32_t(uint64_t(rng_()) * n >> 32); }
    bool one_in(unsigned n) { return below(n) == 0; }
    bool coin() { return one_in(2); }

    // A register value, biased toward the edges of arithmetic.
    uint32_t value() {
        static constexpr uint32_t EDGES[] = {0,          1,          2,          3,          0xFFFFFFFF, 0xFFFFFFFE,
                                             0x80000000, 0x80000001, 0x7FFFFFFF, 0x7FFFFFFE, 0x0000FFFF, 0x00010000,
                                             0xFFFF0000, 0x00008000, 0x00007FFF, 0xFFFF8000, 0xFFFF7FFF, 0x000000FF,
                                             0x00000080, 0x0000007F, 0xFFFFFF80, 0xFFFFFF7F, 31,         32,
                                             33,         255,        256,        0x40000000, 0xC0000000};
        switch (below(8)) {
            case 0:
            case 1:
            case 2:
                return uint32_t(rng_());
            case 3:
            case 4:
                return EDGES[below(std::size(EDGES))];
            case 5:
                return below(256);
            case 6:
                return 0u - below(256);
            default:
                return uint32_t(rng_()) >> below(32);
        }
    }
    // A shift amount for a register shift: near the thresholds, sometimes with bits above the bottom byte.
    uint32_t amount() {
        static constexpr uint32_t AMOUNTS[] = {0,  1,  2,  8,  15, 16,  17,  24,  30,  31,  32,
                                               33, 34, 40, 63, 64, 128, 254, 255, 256, 257, 288};
        uint32_t a = coin() ? AMOUNTS[below(std::size(AMOUNTS))] : below(41);
        if (one_in(4)) a = (rng_() & ~0xFFu) | (a & 0xFF);
        return a;
    }
    // An immediate shift amount; often 0, which means RRX, or 32 for LSR and ASR.
    unsigned shift_imm() { return one_in(4) ? 0 : bits(5); }
    // A bit field's lsb and width (1..32 - lsb), often at the edges.
    std::pair<unsigned, unsigned> field() {
        const unsigned lsb = one_in(4) ? (coin() ? 0 : 31) : bits(5);
        return {lsb, one_in(4) ? 32 - lsb : 1 + below(32 - lsb)};
    }
    uint32_t nonzero() {
        uint32_t v;
        do v = value();
        while (v == 0);
        return v;
    }

    // A register the instruction reads (r0-r7 when low, else r0-r12).
    unsigned src(bool low = false) { return below(low ? 8 : 13); }
    // A register the instruction writes, not one that an instruction of the block relies on.
    unsigned dest(bool low = false, uint32_t avoid = 0) {
        const unsigned r = choose(low, fixed_ | avoid);
        written_ |= 1u << r;
        return r;
    }
    // The destination of a load: alone, sometimes one of its address registers.
    unsigned load_dest(bool low, std::initializer_list<unsigned> bases) {
        if (alone && one_in(3)) return bases.begin()[below(unsigned(bases.size()))];
        return dest(low);
    }
    // The registers of a list that a load may write: less those the block relies on; at least one.
    uint32_t dest_list(uint32_t list, bool low) {
        list &= ~fixed_;
        if (!list) list = 1u << choose(low, fixed_);
        written_ |= list;
        return list;
    }
    // A register whose start value the instruction relies on: not written before it and kept after.
    unsigned fix(bool low = false) {
        const unsigned r = choose(low, fixed_ | written_);
        fixed_ |= 1u << r;
        return r;
    }
    void set(unsigned r, uint32_t v) { b_.state.r[r] = v; }
    // Sets the start value of a register the instruction reads, unless the block has other uses for it.
    void prefer(unsigned r, uint32_t v) {
        if (r < 13 && !((fixed_ | written_) >> r & 1)) b_.state.r[r] = v;
    }
    void wrote(unsigned r) { written_ |= 1u << r; }
    // Fixes `r` (r0-r14) when the block has not written it yet.
    bool fix_if_free(unsigned r) {
        if ((fixed_ | written_) >> r & 1) return false;
        fixed_ |= 1u << r;
        return true;
    }
    uint32_t sp() const { return b_.state.r[SP]; }

    // An address with `bytes` bytes of RAM for data at it, aligned to `align`.
    uint32_t data(uint32_t bytes, uint32_t align) {
        const bool low = coin();
        const uint32_t from = low ? RAM_BASE : GAP_HIGH, to = (low ? GAP_LOW : RETURNS) - bytes;
        return from + align * below((to - from) / align + 1);
    }
    // An aligned address in RAM that only the return addresses of the block use.
    uint32_t returns(uint32_t bytes) { return RETURNS + 4 * below((RAM_END - RETURNS - bytes) / 4 + 1); }
    // An even address the engine can translate, for the target of a branch through a register.
    uint32_t target() {
        switch (below(3)) {
            case 0:
                return FLASH_BASE + 2 * below((FLASH_SIZE - 16) / 2);
            case 1:
                return RAM_BASE + 2 * below((RAM_SIZE - 16) / 2);
            default:
                return FILL_HIGH + 2 * below((FILL_END - FILL_HIGH - 16) / 2);
        }
    }
    void poke(uint32_t address, uint32_t word) { b_.pokes.emplace_back(address, word); }
    // An even address where nothing is mapped, for a branch that leaves memory.
    uint32_t nowhere() {
        static constexpr uint32_t PLACES[] = {0x00000000, 0x00000100, 0x1FFFFF00, 0x30000000, 0x60000000, 0x90000000};
        b_.leaves_memory = true;
        return one_in(3) ? 0 : PLACES[below(std::size(PLACES))] + 2 * below(64);
    }

    // A modified immediate (i:imm3:imm8) of any pattern or rotation, but not the reserved ones.
    unsigned modified_imm() {
        for (;;) {
            const unsigned imm12 = bits(12);
            if (imm12 >> 10 != 0 || ((imm12 >> 8) & 3) == 0 || (imm12 & 0xFF) != 0) return imm12;
        }
    }

    // The address of the next instruction.
    uint32_t here() const { return CODE + 2 * uint32_t(b_.code.size()); }
    void t16(uint32_t hw) {
        b_.code.push_back(uint16_t(hw));
        b_.size += 2;
    }
    void t32(uint32_t w) {
        b_.code.push_back(uint16_t(w >> 16));
        b_.code.push_back(uint16_t(w));
        b_.size += 4;
    }
    // A halfword after the instructions (a table they read).
    void data16(uint32_t hw) { b_.code.push_back(uint16_t(hw)); }

private:
    unsigned choose(bool low, uint32_t avoid) {
        unsigned candidates[13], count = 0;
        for (unsigned r = 0; r < (low ? 8u : 13u); ++r)
            if (!(avoid >> r & 1)) candidates[count++] = r;
        if (count == 0) {
            failed = true;
            return 0;
        }
        return candidates[below(count)];
    }

    std::mt19937& rng_;
    Block& b_;
    uint32_t fixed_ = 0, written_ = 0;
};

// Where a form may go in a block made of several.
enum Use : unsigned {
    Alone = 0,
    Body = 1,        // may come before other instructions, and inside an IT block unless NotInIt
    Branch = 2,      // a branch or return, which ends a block (also at the end of an IT block unless NotInIt)
    NotInIt = 4,     // not allowed inside an IT block
    Stack = 8,       // moves SP or stores on the stack, so no POP or LDR PC through SP may follow it
    Ending = 16,     // an instruction the interpreter must decline, which may end a block of Body instructions
    Composite = 32,  // made of other forms
};

struct Form {
    std::string name;
    unsigned use = Alone;
    Expect expect = Expect::Done;
    std::function<void(Gen&)> emit;
};

using Forms = std::vector<Form>;

const char* const SHIFT_NAMES[] = {"LSL", "LSR", "ASR", "ROR"};
const char* const DP16_NAMES[] = {"ANDS", "EORS", "LSLS", "LSRS", "ASRS", "ADCS", "SBCS", "RORS",
                                  "TST",  "RSBS", "CMP",  "CMN",  "ORRS", "MULS", "BICS", "MVNS"};
struct DpName {
    DpOp op;
    const char* name;
};
const DpName DP32[] = {{AND, "AND"}, {BIC, "BIC"}, {ORR, "ORR"}, {ORN, "ORN"}, {EOR, "EOR"},
                       {ADD, "ADD"}, {ADC, "ADC"}, {SBC, "SBC"}, {SUB, "SUB"}, {RSB, "RSB"}};
// The compare forms (Rd = 15, S) and the moves (Rn = 15) of the same encodings.
const DpName COMPARE32[] = {{AND, "TST"}, {EOR, "TEQ"}, {ADD, "CMN"}, {SUB, "CMP"}};
const DpName MOVE32[] = {{ORR, "MOV"}, {ORN, "MVN"}};

struct Access {
    unsigned bytes;
    bool sign, load;
    const char* name;
};
const Access ACCESSES[] = {{4, false, true, "LDR"},   {2, false, true, "LDRH"}, {1, false, true, "LDRB"},
                           {2, true, true, "LDRSH"},  {1, true, true, "LDRSB"}, {4, false, false, "STR"},
                           {2, false, false, "STRH"}, {1, false, false, "STRB"}};

// The registers in a list.
uint32_t ones(uint32_t list) { return uint32_t(std::popcount(list)); }

// A random register list (as bits) of at least `min_count` of the registers in `allowed`.
uint32_t random_list(Gen& g, uint32_t allowed, unsigned min_count) {
    for (;;) {
        const uint32_t list = g.bits(16) & allowed;
        if (ones(list) >= min_count) return list;
    }
}

// A condition for a conditional branch or IT block: EQ..LE, or AL when `al`.
unsigned condition(Gen& g, bool al) { return g.below(al ? 15 : 14); }

void add_16bit_forms(Forms& f) {
    for (unsigned op = 0; op < 3; ++op)
        f.push_back({std::string(SHIFT_NAMES[op]) + "S Rd, Rm, #imm5", Body, Expect::Done, [op](Gen& g) {
                         unsigned imm = g.shift_imm();
                         if (op == 0 && imm == 0 && g.in_it) imm = 1 + g.below(31);  // MOVS Rd, Rm is not allowed there
                         const unsigned m = g.src(true), d = g.dest(true);
                         g.t16(shift_imm16(op, imm, m, d));
                     }});
    for (const bool sub : {false, true}) {
        f.push_back({sub ? "SUBS Rd, Rn, Rm" : "ADDS Rd, Rn, Rm", Body, Expect::Done, [sub](Gen& g) {
                         const unsigned m = g.src(true), n = g.src(true), d = g.dest(true);
                         g.t16(add_sub_reg16(sub, m, n, d));
                     }});
        f.push_back({sub ? "SUBS Rd, Rn, #imm3" : "ADDS Rd, Rn, #imm3", Body, Expect::Done, [sub](Gen& g) {
                         const unsigned n = g.src(true), d = g.dest(true);
                         g.t16(add_sub_imm3(sub, g.bits(3), n, d));
                     }});
    }
    static const char* const IMM8_NAMES[] = {"MOVS", "CMP", "ADDS", "SUBS"};
    for (unsigned op = 0; op < 4; ++op)
        f.push_back({std::string(IMM8_NAMES[op]) + " Rdn, #imm8", Body, Expect::Done, [op](Gen& g) {
                         const unsigned dn = op == 1 ? g.src(true) : g.dest(true);
                         g.t16(imm8_op16(op, dn, g.bits(8)));
                     }});
    for (unsigned op = 0; op < 16; ++op)
        f.push_back({std::string(DP16_NAMES[op]) + " Rdn, Rm", Body, Expect::Done, [op](Gen& g) {
                         const bool compare = op == 8 || op == 10 || op == 11;
                         const bool shift = op == 2 || op == 3 || op == 4 || op == 7;
                         const unsigned m = g.src(true);
                         if (shift) g.prefer(m, g.amount());
                         const unsigned dn = compare ? g.src(true) : g.dest(true);
                         g.t16(dp_reg16(op, m, dn));
                     }});

    // High registers: sources r0-r14, destinations r0-r12; PC as the source in forms of its own.
    for (const unsigned op : {0u, 2u}) {
        const std::string name = op == 0 ? "ADD Rdn, " : "MOV Rd, ";
        f.push_back({name + "Rm (high registers)", Body, Expect::Done, [op](Gen& g) {
                         const unsigned m = g.below(15), d = g.dest();
                         g.t16(hi_reg16(op, d, m));
                     }});
        f.push_back({name + "PC", Body, Expect::Done, [op](Gen& g) { g.t16(hi_reg16(op, g.dest(), PC)); }});
    }
    f.push_back({"CMP Rn, Rm (high registers)", Body, Expect::Done, [](Gen& g) {
                     unsigned n, m;
                     do {
                         n = g.below(15);
                         m = g.below(15);
                     } while (n < 8 && m < 8);
                     g.t16(hi_reg16(1, n, m));
                 }});
    f.push_back({"ADD SP, Rm", Body | Stack, Expect::Done, [](Gen& g) {
                     const unsigned m = g.fix();
                     g.set(m, 4 * (g.below(129) - 64));
                     g.t16(hi_reg16(0, SP, m));
                 }});
    f.push_back({"MOV SP, Rm", Body | Stack, Expect::Done, [](Gen& g) {
                     const unsigned m = g.fix();
                     g.set(m, STACK_LOW + 4 * g.below((STACK_HIGH - STACK_LOW) / 4));
                     g.t16(hi_reg16(2, SP, m));
                 }});

    f.push_back({"LDR Rt, [PC, #imm8]", Body, Expect::Done, [](Gen& g) {
                     const unsigned t = g.dest(true);
                     g.t16(ldr_literal16(t, g.bits(8)));
                 }});
    static const unsigned REG16_OPS[] = {4, 5, 6, 7, 3, 0, 1, 2};  // the ACCESSES in ldst_reg16's numbering
    for (unsigned i = 0; i < 8; ++i) {
        const Access a = ACCESSES[i];
        const unsigned op = REG16_OPS[i];
        f.push_back({std::string(a.name) + " Rt, [Rn, Rm]", Body, Expect::Done, [a, op](Gen& g) {
                         const unsigned n = g.fix(true), m = g.fix(true);
                         const uint32_t address = g.data(a.bytes, a.bytes), index = g.value();
                         g.set(m, index);
                         g.set(n, address - index);
                         const unsigned t = a.load ? g.load_dest(true, {n, m}) : g.src(true);
                         g.t16(ldst_reg16(op, m, n, t));
                     }});
    }
    for (const Access& a : ACCESSES) {
        if (a.sign) continue;  // no immediate-offset form
        f.push_back({std::string(a.name) + " Rt, [Rn, #imm5]", Body, Expect::Done, [a](Gen& g) {
                         const unsigned n = g.fix(true), imm5 = g.bits(5);
                         g.set(n, g.data(a.bytes, a.bytes) - imm5 * a.bytes);
                         const unsigned t = a.load ? g.load_dest(true, {n}) : g.src(true);
                         g.t16(ldst_imm16(a.bytes, a.load, imm5, n, t));
                     }});
    }
    f.push_back({"LDR Rt, [SP, #imm8]", Body, Expect::Done, [](Gen& g) {
                     const unsigned t = g.dest(true);
                     g.t16(ldst_sp16(true, t, g.bits(8)));
                 }});
    f.push_back({"STR Rt, [SP, #imm8]", Body | Stack, Expect::Done,
                 [](Gen& g) { g.t16(ldst_sp16(false, g.src(true), g.bits(8))); }});
    f.push_back({"ADR Rd, label", Body, Expect::Done, [](Gen& g) {
                     const unsigned d = g.dest(true);
                     g.t16(add_pc_sp16(false, d, g.bits(8)));
                 }});
    f.push_back({"ADD Rd, SP, #imm8", Body, Expect::Done, [](Gen& g) {
                     const unsigned d = g.dest(true);
                     g.t16(add_pc_sp16(true, d, g.bits(8)));
                 }});
    f.push_back(
        {"ADD/SUB SP, SP, #imm7", Body | Stack, Expect::Done, [](Gen& g) { g.t16(adjust_sp16(g.coin(), g.bits(7))); }});
    f.push_back(
        {"PUSH {list, LR}", Body | Stack, Expect::Done, [](Gen& g) { g.t16(push16(random_list(g, 0x1FF, 1))); }});
    f.push_back({"POP {list}", Body | Stack, Expect::Done,
                 [](Gen& g) { g.t16(pop16(g.dest_list(random_list(g, 0xFF, 1), true))); }});
    f.push_back({"LDM Rn(!), {list}", Body, Expect::Done, [](Gen& g) {
                     const unsigned n = g.fix(true);
                     uint32_t list = random_list(g, 0xFF & ~(1u << n), 1);
                     if (g.alone && g.one_in(3)) list |= 1u << n;  // then loaded, without writeback
                     list = g.dest_list(list, true) | (list & 1u << n);
                     g.set(n, g.data(4 * ones(list), 4));
                     g.wrote(n);
                     g.t16(ldm_stm16(true, n, list));
                 }});
    f.push_back({"STM Rn!, {list}", Body, Expect::Done, [](Gen& g) {
                     const unsigned n = g.fix(true);
                     const uint32_t list = random_list(g, 0xFF & ~(1u << n), 1);
                     g.set(n, g.data(4 * ones(list), 4));
                     g.wrote(n);
                     g.t16(ldm_stm16(false, n, list));
                 }});
    static const char* const EXTEND_NAMES[] = {"SXTH", "SXTB", "UXTH", "UXTB"};
    for (unsigned op = 0; op < 4; ++op)
        f.push_back({std::string(EXTEND_NAMES[op]) + " Rd, Rm", Body, Expect::Done, [op](Gen& g) {
                         const unsigned m = g.src(true), d = g.dest(true);
                         g.t16(extend16(op, m, d));
                     }});
    static const char* const REV_NAMES[] = {"REV", "REV16", "", "REVSH"};
    for (unsigned op : {0u, 1u, 3u})
        f.push_back({std::string(REV_NAMES[op]) + " Rd, Rm", Body, Expect::Done, [op](Gen& g) {
                         const unsigned m = g.src(true), d = g.dest(true);
                         g.t16(rev16(op, m, d));
                     }});
    f.push_back({"NOP", Body, Expect::Done, [](Gen& g) { g.t16(NOP16); }});

    // Branches, each the last instruction of its block.
    f.push_back({"CBZ/CBNZ Rn, label", Branch | NotInIt, Expect::Done, [](Gen& g) {
                     const unsigned n = g.src(true);
                     g.prefer(n, g.coin() ? 0 : g.value());
                     g.t16(cbz16(g.coin(), 2 * g.bits(6), n));
                 }});
    f.push_back({"B<cond> label", Branch | NotInIt, Expect::Done,
                 [](Gen& g) { g.t16(bcond16(condition(g, false), g.bits(8))); }});
    f.push_back({"B label", Branch, Expect::Done, [](Gen& g) { g.t16(b16(g.bits(11))); }});
    for (const bool link : {false, true})
        f.push_back({link ? "BLX Rm" : "BX Rm", Branch, Expect::Done, [link](Gen& g) {
                         const unsigned m = g.coin() && g.fix_if_free(LR) ? LR : g.fix();
                         g.set(m, g.target() | 1);
                         g.t16(bx16(link, m));
                     }});
    f.push_back({"MOV PC, Rm", Branch, Expect::Done, [](Gen& g) {
                     const unsigned m = g.fix();
                     g.set(m, g.target() | g.bits(1));
                     g.t16(hi_reg16(2, PC, m));
                 }});
    f.push_back({"ADD PC, Rm", Branch, Expect::Done, [](Gen& g) {
                     const unsigned m = g.fix();
                     g.set(m, g.target() - (g.here() + 4));
                     g.t16(hi_reg16(0, PC, m));
                 }});
    f.push_back({"POP {list, PC}", Branch | Stack, Expect::Done, [](Gen& g) {
                     const uint32_t list = g.coin() ? 0 : g.dest_list(random_list(g, 0xFF, 1), true);
                     g.poke(g.sp() + 4 * ones(list), g.target() | 1);
                     g.t16(pop16(list | 0x100));
                 }});
}

void add_32bit_forms(Forms& f) {
    for (const DpName& dp : DP32) {
        const DpOp op = dp.op;
        f.push_back({std::string(dp.name) + "{S}.W Rd, Rn, #const", Body, Expect::Done, [op](Gen& g) {
                         const unsigned n = g.src(), d = g.dest();
                         g.t32(dp_imm32(op, g.coin(), n, d, g.modified_imm()));
                     }});
        f.push_back({std::string(dp.name) + "{S}.W Rd, Rn, Rm, shift #n", Body, Expect::Done, [op](Gen& g) {
                         const unsigned m = g.src(), n = g.src(), d = g.dest();
                         g.t32(dp_reg32(op, g.coin(), n, d, g.bits(2), g.shift_imm(), m));
                     }});
    }
    for (const DpName& dp : COMPARE32) {
        const DpOp op = dp.op;
        f.push_back({std::string(dp.name) + ".W Rn, #const", Body, Expect::Done,
                     [op](Gen& g) { g.t32(dp_imm32(op, true, g.src(), PC, g.modified_imm())); }});
        f.push_back({std::string(dp.name) + ".W Rn, Rm, shift #n", Body, Expect::Done, [op](Gen& g) {
                         const unsigned m = g.src(), n = g.src();
                         g.t32(dp_reg32(op, true, n, PC, g.bits(2), g.shift_imm(), m));
                     }});
    }
    for (const DpName& dp : MOVE32) {
        const DpOp op = dp.op;
        f.push_back({std::string(dp.name) + "{S}.W Rd, #const", Body, Expect::Done, [op](Gen& g) {
                         const unsigned d = g.dest();
                         g.t32(dp_imm32(op, g.coin(), PC, d, g.modified_imm()));
                     }});
        // MOV with a shift is LSL/LSR/ASR/ROR/RRX by immediate.
        f.push_back({std::string(dp.name) + "{S}.W Rd, Rm, shift #n", Body, Expect::Done, [op](Gen& g) {
                         const unsigned m = g.src(), d = g.dest();
                         g.t32(dp_reg32(op, g.coin(), PC, d, g.bits(2), g.shift_imm(), m));
                     }});
    }
    f.push_back({"ADD.W/SUB.W Rd, SP, #const", Body, Expect::Done, [](Gen& g) {
                     const unsigned d = g.dest();
                     g.t32(dp_imm32(g.coin() ? ADD : SUB, g.coin(), SP, d, g.modified_imm()));
                 }});
    f.push_back({"ADD.W/SUB.W SP, SP, #const", Body | Stack, Expect::Done,
                 [](Gen& g) { g.t32(dp_imm32(g.coin() ? ADD : SUB, false, SP, SP, 4 * g.below(64))); }});
    f.push_back({"ADDW/SUBW Rd, Rn, #imm12", Body, Expect::Done, [](Gen& g) {
                     const unsigned n = g.src(), d = g.dest();
                     g.t32(addw32(g.coin(), n, d, g.bits(12)));
                 }});
    f.push_back({"ADDW/SUBW Rd, SP, #imm12", Body, Expect::Done, [](Gen& g) {
                     const unsigned d = g.dest();
                     g.t32(addw32(g.coin(), SP, d, g.bits(12)));
                 }});
    f.push_back({"ADR.W Rd, label (ADDW/SUBW Rd, PC)", Body, Expect::Done, [](Gen& g) {
                     const unsigned d = g.dest();
                     g.t32(addw32(g.coin(), PC, d, g.bits(12)));
                 }});
    f.push_back({"ADDW/SUBW SP, SP, #imm12", Body | Stack, Expect::Done,
                 [](Gen& g) { g.t32(addw32(g.coin(), SP, SP, 4 * g.below(256))); }});
    for (const bool top : {false, true})
        f.push_back({top ? "MOVT Rd, #imm16" : "MOVW Rd, #imm16", Body, Expect::Done, [top](Gen& g) {
                         const unsigned d = g.dest();
                         g.t32(movw32(top, d, g.bits(16)));
                     }});
    for (const bool is_signed : {false, true})
        f.push_back({is_signed ? "SBFX Rd, Rn, #lsb, #width" : "UBFX Rd, Rn, #lsb, #width", Body, Expect::Done,
                     [is_signed](Gen& g) {
                         const auto [lsb, width] = g.field();
                         const unsigned n = g.src(), d = g.dest();
                         g.t32(bitfield32(is_signed ? 20 : 28, n, d, lsb, width - 1));
                     }});
    for (const bool clear : {false, true})
        f.push_back({clear ? "BFC Rd, #lsb, #width" : "BFI Rd, Rn, #lsb, #width", Body, Expect::Done, [clear](Gen& g) {
                         const auto [lsb, width] = g.field();
                         const unsigned msb = lsb + width - 1;
                         const unsigned n = clear ? PC : g.src(), d = g.dest();
                         g.t32(bitfield32(22, n, d, lsb, msb));
                     }});
    for (unsigned type = 0; type < 4; ++type)
        f.push_back({std::string(SHIFT_NAMES[type]) + "{S}.W Rd, Rn, Rm", Body, Expect::Done, [type](Gen& g) {
                         const unsigned m = g.src(), n = g.src();
                         g.prefer(m, g.amount());
                         const unsigned d = g.dest();
                         g.t32(shift_reg32(type, g.coin(), n, d, m));
                     }});
    static const char* const EXTEND32_NAMES[] = {"SXTH", "UXTH", "", "", "SXTB", "UXTB"};
    for (unsigned op : {0u, 1u, 4u, 5u})
        f.push_back({std::string(EXTEND32_NAMES[op]) + ".W Rd, Rm, ROR #n", Body, Expect::Done, [op](Gen& g) {
                         const unsigned m = g.src(), d = g.dest();
                         g.t32(extend32(op, d, g.bits(2), m));
                     }});
    static const char* const MISC_NAMES[] = {"REV.W", "REV16.W", "RBIT", "REVSH.W"};
    for (unsigned op2 = 0; op2 < 4; ++op2)
        f.push_back({std::string(MISC_NAMES[op2]) + " Rd, Rm", Body, Expect::Done, [op2](Gen& g) {
                         const unsigned m = g.src(), d = g.dest();
                         g.t32(misc32(op2, d, m));
                     }});
    f.push_back({"CLZ Rd, Rm", Body, Expect::Done, [](Gen& g) {
                     const unsigned m = g.src();
                     g.prefer(m, g.value() >> g.below(32));
                     const unsigned d = g.dest();
                     g.t32(clz32(d, m));
                 }});
    f.push_back({"MUL.W Rd, Rn, Rm", Body, Expect::Done, [](Gen& g) {
                     const unsigned m = g.src(), n = g.src(), d = g.dest();
                     g.t32(mla32(false, n, PC, d, m));
                 }});
    for (const bool mls : {false, true})
        f.push_back({mls ? "MLS Rd, Rn, Rm, Ra" : "MLA Rd, Rn, Rm, Ra", Body, Expect::Done, [mls](Gen& g) {
                         const unsigned m = g.src(), n = g.src(), a = g.src(), d = g.dest();
                         g.t32(mla32(mls, n, a, d, m));
                     }});
    struct Long {
        unsigned op1;
        const char* name;
    };
    for (const Long l : {Long{0, "SMULL"}, Long{2, "UMULL"}, Long{4, "SMLAL"}, Long{6, "UMLAL"}}) {
        const unsigned op1 = l.op1;
        f.push_back({std::string(l.name) + " RdLo, RdHi, Rn, Rm", Body, Expect::Done, [op1](Gen& g) {
                         const unsigned m = g.src(), n = g.src(), lo = g.dest(), hi = g.dest(false, 1u << lo);
                         g.t32(long32(op1, 0, n, lo, hi, m));
                     }});
    }
    for (const bool is_signed : {false, true})
        f.push_back({is_signed ? "SDIV Rd, Rn, Rm" : "UDIV Rd, Rn, Rm", Body, Expect::Done, [is_signed](Gen& g) {
                         const unsigned m = g.fix(), n = g.src();
                         g.set(m, g.nonzero());
                         if (is_signed && g.one_in(8)) {  // the one quotient that overflows
                             g.set(m, 0xFFFFFFFF);
                             g.prefer(n, 0x80000000);
                         }
                         const unsigned d = g.dest();
                         g.t32(div32(is_signed, n, d, m));
                     }});

    for (const Access& a : ACCESSES) {
        const std::string name = std::string(a.name) + ".W Rt, ";
        f.push_back({name + "[Rn, #imm12]", Body, Expect::Done, [a](Gen& g) {
                         const unsigned n = g.fix(), imm12 = g.bits(12);
                         g.set(n, g.data(a.bytes, a.bytes) - imm12);
                         const unsigned t = a.load ? g.load_dest(false, {n}) : g.src();
                         g.t32(ldst_imm12(a.sign, a.bytes, a.load, n, t, imm12));
                     }});
        f.push_back({name + "[SP, #imm12]", a.load ? Body : Body | Stack, Expect::Done, [a](Gen& g) {
                         const unsigned imm12 = a.bytes * g.below(0x800 / a.bytes);
                         const unsigned t = a.load ? g.dest() : g.src();
                         g.t32(ldst_imm12(a.sign, a.bytes, a.load, SP, t, imm12));
                     }});
        // Offset (P, no W, U clear), pre-indexed (P W) and post-indexed (W).
        f.push_back({name + "[Rn, #+-imm8]{!} / [Rn], #+-imm8", Body, Expect::Done, [a](Gen& g) {
                         const unsigned n = g.fix(), imm8 = g.bits(8), mode = g.below(3);
                         const bool p = mode != 2, w = mode != 0, u = mode != 0 && g.coin();
                         const uint32_t address = g.data(a.bytes, a.bytes);
                         g.set(n, p ? (u ? address - imm8 : address + imm8) : address);
                         if (w) g.wrote(n);
                         unsigned t;
                         if (a.load) {
                             t = w ? g.dest() : g.load_dest(false, {n});
                         } else {
                             do t = g.src();
                             while (w && t == n);
                         }
                         g.t32(ldst_imm8(a.sign, a.bytes, a.load, n, t, p, u, w, imm8));
                     }});
        f.push_back({name + "[Rn, Rm, LSL #n]", Body, Expect::Done, [a](Gen& g) {
                         const unsigned n = g.fix(), m = g.fix(), shift = g.bits(2);
                         const uint32_t index = g.value();
                         g.set(m, index);
                         g.set(n, g.data(a.bytes, a.bytes) - (index << shift));
                         const unsigned t = a.load ? g.load_dest(false, {n, m}) : g.src();
                         g.t32(ldst_reg32(a.sign, a.bytes, a.load, n, t, shift, m));
                     }});
        if (a.load)
            f.push_back({name + "[PC, #+-imm12]", Body, Expect::Done, [a](Gen& g) {
                             const unsigned t = g.dest(), imm12 = a.bytes * g.below(0x1000 / a.bytes);
                             g.t32(ldr_literal32(a.sign, a.bytes, g.coin(), t, imm12));
                         }});
    }
    for (const bool load : {false, true}) {
        const std::string name = load ? "LDRD Rt, Rt2, " : "STRD Rt, Rt2, ";
        f.push_back({name + "[Rn, #+-imm8*4]{!} / [Rn], #+-imm8*4", Body, Expect::Done, [load](Gen& g) {
                         const unsigned n = g.fix(), imm = 4 * g.bits(8), mode = g.below(3);
                         const bool p = mode != 2, w = mode != 0, u = g.coin();
                         const uint32_t address = g.data(8, g.coin() ? 8 : 4);
                         g.set(n, p ? (u ? address - imm : address + imm) : address);
                         if (w) g.wrote(n);
                         unsigned t, t2;
                         if (load) {
                             t = w ? g.dest() : g.load_dest(false, {n});
                             t2 = g.dest(false, 1u << t | (w ? 1u << n : 0));
                         } else {
                             do {
                                 t = g.src();
                                 t2 = g.src();
                             } while (w && (t == n || t2 == n));
                         }
                         g.t32(ldst_dual(load, n, t, t2, p, u, w, imm / 4));
                     }});
        f.push_back({name + "[SP, #imm8*4]", load ? Body : Body | Stack, Expect::Done, [load](Gen& g) {
                         const unsigned t = load ? g.dest() : g.src();
                         const unsigned t2 = load ? g.dest(false, 1u << t) : g.src();
                         g.t32(ldst_dual(load, SP, t, t2, true, true, false, g.below(200)));
                     }});
    }
    f.push_back({"LDRD Rt, Rt2, [PC, #+-imm8*4]", Body, Expect::Done, [](Gen& g) {
                     const unsigned t = g.dest(), t2 = g.dest(false, 1u << t);
                     g.t32(ldst_dual(true, PC, t, t2, true, g.coin(), false, g.bits(8)));
                 }});
    for (const bool load : {false, true})
        for (const bool db : {false, true})
            f.push_back({std::string(load ? "LDM" : "STM") + (db ? "DB" : "IA") + " Rn{!}, {list}", Body, Expect::Done,
                         [load, db](Gen& g) {
                             const unsigned n = g.fix();
                             const bool w = g.coin();
                             uint32_t allowed = 0x1FFF | 1u << LR;
                             if (w || !g.alone) allowed &= ~(1u << n);
                             uint32_t list = random_list(g, allowed, 2);
                             if (load) {
                                 const uint32_t base = list & 1u << n;  // loaded, without writeback
                                 list = g.dest_list(list, false) | base;
                                 if (ones(list) < 2) list |= 1u << g.dest(false, list);
                             }
                             const uint32_t bytes = 4 * ones(list), address = g.data(bytes, 4);
                             g.set(n, db ? address + bytes : address);
                             if (w) g.wrote(n);
                             g.t32(ldm_stm32(load, db, w, n, list));
                         }});
    f.push_back({"PUSH.W {list} (STMDB SP!)", Body | Stack, Expect::Done,
                 [](Gen& g) { g.t32(ldm_stm32(false, true, true, SP, random_list(g, 0x1FFF | 1u << LR, 2))); }});
    f.push_back({"POP.W {list} (LDMIA SP!)", Body | Stack, Expect::Done, [](Gen& g) {
                     uint32_t list = g.dest_list(random_list(g, 0x1FFF | 1u << LR, 2), false);
                     if (ones(list) < 2) list |= 1u << g.dest(false, list);
                     g.t32(ldm_stm32(true, false, true, SP, list));
                 }});
    f.push_back({"NOP.W", Body, Expect::Done, [](Gen& g) { g.t32(wide(0xF3AF, 0x8000)); }});

    // Branches and returns.
    f.push_back({"B<cond>.W label", Branch | NotInIt, Expect::Done,
                 [](Gen& g) { g.t32(bcond32(condition(g, false), int32_t(g.bits(21) << 11) >> 11 & ~1)); }});
    for (const bool link : {false, true})
        f.push_back({link ? "BL label" : "B.W label", Branch, Expect::Done,
                     [link](Gen& g) { g.t32(b32(link, int32_t(g.bits(25) << 7) >> 7 & ~1)); }});
    f.push_back({"LDR.W PC, [SP], #4", Branch | Stack, Expect::Done, [](Gen& g) {
                     g.poke(g.sp(), g.target() | 1);
                     g.t32(ldst_imm8(false, 4, true, SP, PC, false, true, true, 4));
                 }});
    f.push_back({"LDR.W PC, [Rn, #imm12]", Branch, Expect::Done, [](Gen& g) {
                     const unsigned n = g.fix(), imm12 = 4 * g.below(0x400);
                     const uint32_t address = g.returns(4);
                     g.set(n, address - imm12);
                     g.poke(address, g.target() | 1);
                     g.t32(ldst_imm12(false, 4, true, n, PC, imm12));
                 }});
    f.push_back({"LDR.W PC, [Rn, Rm, LSL #2]", Branch, Expect::Done, [](Gen& g) {
                     const unsigned n = g.fix(), m = g.fix(), index = g.below(64);
                     const uint32_t address = g.returns(4);
                     g.set(m, index);
                     g.set(n, address - 4 * index);
                     g.poke(address, g.target() | 1);
                     g.t32(ldst_reg32(false, 4, true, n, PC, 2, m));
                 }});
    f.push_back({"POP.W {list, PC} (LDMIA SP!)", Branch | Stack, Expect::Done, [](Gen& g) {
                     const uint32_t list = g.dest_list(random_list(g, 0x1FFF, 1), false);
                     g.poke(g.sp() + 4 * ones(list), g.target() | 1);
                     g.t32(ldm_stm32(true, false, true, SP, list | 1u << PC));
                 }});
    for (const bool db : {false, true})
        f.push_back({std::string(db ? "LDMDB" : "LDMIA") + " Rn{!}, {list, PC}", Branch, Expect::Done, [db](Gen& g) {
                         const unsigned n = g.fix();
                         const bool w = g.coin();
                         const uint32_t list = g.dest_list(random_list(g, 0x1FFF & ~(1u << n), 1), false);
                         const uint32_t bytes = 4 * (ones(list) + 1), address = g.returns(bytes);
                         g.set(n, db ? address + bytes : address);
                         g.poke(address + bytes - 4, g.target() | 1);
                         g.t32(ldm_stm32(true, db, w, n, list | 1u << PC));
                     }});
    for (const bool h : {false, true}) {
        f.push_back({h ? "TBH [PC, Rm, LSL #1]" : "TBB [PC, Rm]", Branch, Expect::Done, [h](Gen& g) {
                         const unsigned m = g.fix(), entries = 1 + g.below(8);
                         g.set(m, g.below(entries));
                         g.t32(table_branch32(h, PC, m));
                         for (unsigned i = 0; i < (h ? entries : (entries + 1) / 2); ++i) g.data16(g.bits(16));
                     }});
        f.push_back({h ? "TBH [Rn, Rm, LSL #1]" : "TBB [Rn, Rm]", Branch, Expect::Done, [h](Gen& g) {
                         const unsigned n = g.fix(), m = g.fix(), index = g.below(256);
                         g.set(m, index);
                         g.set(n, g.data(2, 2) - (h ? 2 : 1) * index);
                         g.t32(table_branch32(h, n, m));
                     }});
    }
}

// Instructions and situations the interpreter must decline, leaving everything as it was.
void add_declined_forms(Forms& f) {
    for (const Access& a : ACCESSES) {
        if (a.bytes == 1) continue;
        f.push_back({"unaligned " + std::string(a.name) + ".W", Ending, Expect::Declines, [a](Gen& g) {
                         const unsigned n = g.fix(), imm12 = g.bits(12);
                         g.set(n, g.data(a.bytes + 4, 4) + 1 + g.below(a.bytes - 1) - imm12);
                         const unsigned t = a.load ? g.dest() : g.src();
                         g.t32(ldst_imm12(a.sign, a.bytes, a.load, n, t, imm12));
                     }});
        if (!a.sign)
            f.push_back(
                {"unaligned " + std::string(a.name) + " Rt, [Rn, #imm5]", Ending, Expect::Declines, [a](Gen& g) {
                     const unsigned n = g.fix(true), imm5 = g.bits(5);
                     g.set(n, g.data(a.bytes + 4, 4) + 1 + g.below(a.bytes - 1) - imm5 * a.bytes);
                     const unsigned t = a.load ? g.dest(true) : g.src(true);
                     g.t16(ldst_imm16(a.bytes, a.load, imm5, n, t));
                 }});
    }
    for (const bool load : {false, true}) {
        f.push_back({load ? "unaligned LDRD" : "unaligned STRD", Ending, Expect::Declines, [load](Gen& g) {
                         const unsigned n = g.fix(), t = load ? g.dest() : g.src();
                         const unsigned t2 = load ? g.dest(false, 1u << t) : g.src();
                         g.set(n, g.data(12, 4) + 1 + g.below(3));
                         g.t32(ldst_dual(load, n, t, t2, true, true, false, 0));
                     }});
        f.push_back({load ? "unaligned LDM" : "unaligned STM", Ending, Expect::Declines, [load](Gen& g) {
                         const unsigned n = g.fix();
                         const uint32_t list = load ? g.dest_list(random_list(g, 0x1FFF & ~(1u << n), 2), false)
                                                    : random_list(g, 0x1FFF & ~(1u << n), 2);
                         g.set(n, g.data(4 * 14, 4) + 1 + g.below(3));
                         g.t32(ldm_stm32(load, false, false, n, list | (ones(list) < 2 ? 1u << LR : 0)));
                     }});
    }
    // Words and halfwords outside flash and RAM, or stores to flash.
    struct Place {
        const char* name;
        uint32_t base, size;
        bool loads;
    };
    static const Place PLACES[] = {{"peripheral space", PERIPH_BASE, 0x30000, true},
                                   {"flash", FLASH_BASE, FLASH_SIZE, false},
                                   {"the system control space", 0xE000E000, 0x1000, true},
                                   {"address 0", 0, 0x100, true},
                                   {"past the end of RAM", RAM_END, 0x100, true},
                                   {"below RAM", RAM_BASE - 0x100, 0x100, true},
                                   {"past the end of flash", FLASH_BASE + FLASH_SIZE, 0x100, true}};
    for (const Place& place : PLACES)
        for (const Access& a : ACCESSES) {
            if (a.load && !place.loads) continue;
            f.push_back({std::string(a.name) + " in " + place.name, Ending, Expect::Declines, [a, place](Gen& g) {
                             const unsigned n = g.fix(), imm12 = g.bits(12);
                             g.set(n, place.base + a.bytes * g.below(place.size / a.bytes) - imm12);
                             const unsigned t = a.load ? g.dest() : g.src();
                             g.t32(ldst_imm12(a.sign, a.bytes, a.load, n, t, imm12));
                         }});
        }
    for (const bool load : {false, true})
        f.push_back({load ? "LDM across the end of RAM" : "STM across the end of RAM", Ending, Expect::Declines,
                     [load](Gen& g) {
                         const unsigned n = g.fix();
                         const uint32_t allowed = 0x1FFF & ~(1u << n);
                         const uint32_t list =
                             load ? g.dest_list(random_list(g, allowed, 3), false) : random_list(g, allowed, 3);
                         const unsigned count = ones(list);
                         g.set(n, RAM_END - 4 * (1 + g.below(count - 1)));
                         g.t32(ldm_stm32(load, false, false, n, list));
                     }});
    f.push_back({"PUSH across the start of RAM", Alone, Expect::Declines, [](Gen& g) {
                     const uint32_t list = random_list(g, 0x1FF, 3);
                     g.set(SP, RAM_BASE + 4 * (1 + g.below(ones(list) - 1)));
                     g.t16(push16(list));
                 }});
    f.push_back({"stores into one word, then a load from peripheral space", Alone, Expect::Declines, [](Gen& g) {
                     // Stores into the same word, then one that faults: the word must come back as it was.
                     const unsigned n = g.fix(true), bad = g.fix(true);
                     g.set(n, g.data(8, 4));
                     g.set(bad, PERIPH_BASE);
                     g.t16(ldst_imm16(4, false, 0, n, g.src(true)));
                     g.t16(ldst_imm16(1, false, g.below(4), n, g.src(true)));
                     g.t16(ldst_imm16(2, false, g.below(2), n, g.src(true)));
                     g.t16(ldst_imm16(4, false, 0, n, g.src(true)));
                     g.t16(ldst_imm16(4, true, 0, bad, g.dest(true)));
                 }});
    for (const bool is_signed : {false, true})
        f.push_back({is_signed ? "SDIV by zero" : "UDIV by zero", Ending, Expect::Declines, [is_signed](Gen& g) {
                         const unsigned m = g.fix(), n = g.src();
                         g.set(m, 0);
                         g.t32(div32(is_signed, n, g.dest(), m));
                     }});
    struct Fixed {
        const char* name;
        uint32_t code;  // a 16-bit code when below 0x10000
    };
    static const Fixed SYSTEM[] = {{"SVC #0", 0xDF00},
                                   {"SVC #255", 0xDFFF},
                                   {"BKPT #0", 0xBE00},
                                   {"UDF #0", 0xDE00},
                                   {"UDF.W #0", wide(0xF7F0, 0xA000)},
                                   {"WFI", 0xBF30},
                                   {"WFE", 0xBF20},
                                   {"CPSID i", 0xB672},
                                   {"CPSIE i", 0xB662},
                                   {"MRS r0, PRIMASK", wide(0xF3EF, 0x8010)},
                                   {"MRS r3, MSP", wide(0xF3EF, 0x8308)},
                                   {"MSR PRIMASK, r0", wide(0xF380, 0x8810)},
                                   {"MSR APSR_nzcvq, r1", wide(0xF381, 0x8800)},
                                   {"LDREX r0, [r1]", wide(0xE851, 0x0F00)},
                                   {"STREX r2, r0, [r1]", wide(0xE841, 0x0200)},
                                   {"CLREX", wide(0xF3BF, 0x8F2F)},
                                   {"SSAT r0, #8, r1", wide(0xF301, 0x0007)},
                                   {"USAT r0, #8, r1, LSL #4", wide(0xF381, 0x1008)},
                                   {"MRC p15, 0, r0, c0, c0, 0", wide(0xEE10, 0x0F10)},
                                   {"CDP p1, 0, c0, c0, c0, 0", wide(0xEE00, 0x0100)}};
    for (const Fixed& s : SYSTEM)
        f.push_back({s.name, Ending, Expect::Declines, [s](Gen& g) {
                         if (s.code < 0x10000)
                             g.t16(s.code);
                         else
                             g.t32(s.code);
                     }});
    static const Fixed BARRIERS[] = {
        {"DMB", wide(0xF3BF, 0x8F5F)}, {"DSB", wide(0xF3BF, 0x8F4F)}, {"ISB", wide(0xF3BF, 0x8F6F)}};
    for (const Fixed& s : BARRIERS) f.push_back({s.name, Alone, Expect::MayDecline, [s](Gen& g) { g.t32(s.code); }});

    // Branches that would leave Thumb state.
    for (const bool link : {false, true})
        f.push_back(
            {link ? "BLX Rm to an even address" : "BX Rm to an even address", Ending, Expect::Declines, [link](Gen& g) {
                 const unsigned m = g.fix();
                 g.set(m, g.target());
                 g.t16(bx16(link, m));
             }});
    f.push_back({"BX PC", Ending, Expect::Declines, [](Gen& g) { g.t16(bx16(false, PC)); }});

    // Branches out of memory, to address 0 among others: the interpreter may leave them to the
    // core, or run them and go on at the target, where the core will fault.
    for (const bool link : {false, true})
        f.push_back({link ? "BLX Rm to unmapped memory" : "BX Rm to unmapped memory", Alone, Expect::MayDecline,
                     [link](Gen& g) {
                         const unsigned m = g.fix();
                         g.set(m, g.nowhere() | 1);
                         g.t16(bx16(link, m));
                     }});
    f.push_back({"POP {list, PC} to unmapped memory", Alone, Expect::MayDecline, [](Gen& g) {
                     const uint32_t list = g.coin() ? 0 : g.dest_list(random_list(g, 0xFF, 1), true);
                     g.poke(g.sp() + 4 * ones(list), g.nowhere() | 1);
                     g.t16(pop16(list | 0x100));
                 }});
    f.push_back({"LDR.W PC, [SP], #4 to unmapped memory", Alone, Expect::MayDecline, [](Gen& g) {
                     g.poke(g.sp(), g.nowhere() | 1);
                     g.t32(ldst_imm8(false, 4, true, SP, PC, false, true, true, 4));
                 }});
    f.push_back({"POP {PC} of an even address", Ending | Stack, Expect::Declines, [](Gen& g) {
                     const uint32_t list = g.dest_list(random_list(g, 0xFF, 1), true);
                     g.poke(g.sp() + 4 * ones(list), g.target());
                     g.t16(pop16(list | 0x100));
                 }});
    f.push_back({"LDR.W PC, [SP], #4 of an even address", Ending | Stack, Expect::Declines, [](Gen& g) {
                     g.poke(g.sp(), g.target());
                     g.t32(ldst_imm8(false, 4, true, SP, PC, false, true, true, 4));
                 }});
    f.push_back({"LDM Rn, {list, PC} of an even address", Ending, Expect::Declines, [](Gen& g) {
                     const unsigned n = g.fix();
                     const uint32_t list = g.dest_list(random_list(g, 0x1FFF & ~(1u << n), 1), false);
                     const uint32_t bytes = 4 * (ones(list) + 1), address = g.returns(bytes);
                     g.set(n, address);
                     g.poke(address + bytes - 4, g.target());
                     g.t32(ldm_stm32(true, false, false, n, list | 1u << PC));
                 }});

    // Branches before the block's end; blocks that end or start inside an IT block (the engine
    // ends blocks at page boundaries), which run as the engine runs them.
    f.push_back({"B before the end of the block", Alone, Expect::Declines, [](Gen& g) {
                     const unsigned imm11 = g.bits(11);
                     g.t16(b16(imm11 == 0x7FF ? 0 : imm11));  // not to the next instruction
                     g.t16(NOP16);
                 }});
    f.push_back({"BL before the end of the block", Alone, Expect::Declines, [](Gen& g) {
                     g.t32(b32(true, 0x1000));
                     g.t16(imm8_op16(2, g.dest(true), g.bits(8)));
                 }});
    f.push_back({"BX LR before the end of the block", Alone, Expect::Declines, [](Gen& g) {
                     g.set(LR, g.target() | 1);
                     g.t16(bx16(false, LR));
                     g.t16(NOP16);
                 }});
    f.push_back({"POP {list, PC} before the end of the block", Alone, Expect::Declines, [](Gen& g) {
                     const uint32_t list = random_list(g, 0xFF, 1);
                     g.poke(g.sp() + 4 * ones(list), g.target() | 1);
                     g.t16(pop16(list | 0x100));
                     g.t16(NOP16);
                 }});
    f.push_back({"block ending inside an IT block", Alone, Expect::Done, [](Gen& g) {
                     const unsigned count = 2 + g.below(3), cond = condition(g, false);
                     unsigned mask = 1u << (4 - count);
                     for (unsigned i = 1; i < count; ++i) mask |= (g.coin() ? cond & 1 : ~cond & 1) << (4 - i);
                     g.t16(it16(cond, mask));
                     const unsigned inside = g.below(count);  // instructions of the IT block in the block
                     for (unsigned i = 0; i < count; ++i) {
                         const uint32_t hw = imm8_op16(2, g.src(true), g.bits(8));
                         if (i < inside)
                             g.t16(hw);
                         else
                             g.data16(hw);
                     }
                 }});
    f.push_back({"block starting inside an IT block", Alone, Expect::Done, [](Gen& g) {
                     const unsigned cond = condition(g, false);
                     g.block().it = uint8_t(cond << 4 | (g.coin() ? 0x8 : (cond & 1) << 3 | 0x4));
                     g.t16(imm8_op16(2, g.dest(true), g.bits(8)));
                     g.t16(imm8_op16(3, g.dest(true), g.bits(8)));
                 }});
}

// The single forms the composite forms are made of.
Forms single_forms() {
    Forms f;
    add_16bit_forms(f);
    add_32bit_forms(f);
    add_declined_forms(f);
    return f;
}

const Form& pick(Gen& g, const std::vector<const Form*>& pool) { return *pool[g.below(unsigned(pool.size()))]; }

void emit_part(Gen& g, const Form& form) {
    g.block().parts.push_back(form.name);
    form.emit(g);
}

// Emits an IT instruction with a random condition and mask and the instructions it covers,
// drawn from `body`; the last one from `ending` when that is given.
void emit_it_block(Gen& g, const std::vector<const Form*>& body, const Form* ending) {
    const unsigned cond = condition(g, true), count = 1 + g.below(4);
    unsigned mask = 1u << (4 - count);
    for (unsigned i = 1; i < count; ++i) {
        const bool then = cond == 14 || g.coin();  // AL takes no Else
        mask |= (then ? cond & 1 : ~cond & 1) << (4 - i);
    }
    g.t16(it16(cond, mask));
    g.block().parts.push_back("IT");
    g.in_it = true;
    for (unsigned i = 0; i < count; ++i) emit_part(g, ending && i == count - 1 ? *ending : pick(g, body));
    g.in_it = false;
}

// Forms of several instructions drawn from the single forms: random sequences, IT blocks, and
// sequences the interpreter must give up part way through, undoing what it did.
Forms composite_forms() {
    Forms f;
    const auto owned = std::make_shared<const Forms>(single_forms());
    auto pool_of = [owned](unsigned need, unsigned refuse, Expect expect) {
        std::vector<const Form*> p;
        for (const Form& form : *owned)
            if ((form.use & need) && !(form.use & refuse) && form.expect == expect) p.push_back(&form);
        return p;
    };
    const auto body = pool_of(Body, 0, Expect::Done), body_no_stack = pool_of(Body, Stack, Expect::Done);
    const auto it_body = pool_of(Body, NotInIt, Expect::Done);
    const auto it_body_no_stack = pool_of(Body, NotInIt | Stack, Expect::Done);
    const auto branches = pool_of(Branch, 0, Expect::Done), it_branches = pool_of(Branch, NotInIt, Expect::Done);
    const auto endings = pool_of(Ending, 0, Expect::Declines);

    f.push_back({"sequence of 2-6 instructions", Composite, Expect::Done, [owned, body](Gen& g) {
                     const unsigned count = 2 + g.below(5);
                     for (unsigned i = 0; i < count; ++i) emit_part(g, pick(g, body));
                 }});
    f.push_back(
        {"sequence ending in a branch", Composite, Expect::Done, [owned, body, body_no_stack, branches](Gen& g) {
             const Form& end = pick(g, branches);
             const unsigned count = 1 + g.below(4);
             for (unsigned i = 0; i < count; ++i) emit_part(g, pick(g, end.use & Stack ? body_no_stack : body));
             emit_part(g, end);
         }});
    f.push_back(
        {"IT block", Composite, Expect::Done, [owned, it_body](Gen& g) { emit_it_block(g, it_body, nullptr); }});
    f.push_back({"IT block, then instructions", Composite, Expect::Done, [owned, it_body, body](Gen& g) {
                     emit_it_block(g, it_body, nullptr);
                     const unsigned count = 1 + g.below(2);
                     for (unsigned i = 0; i < count; ++i) emit_part(g, pick(g, body));
                 }});
    f.push_back({"IT block ending in a branch", Composite, Expect::Done,
                 [owned, it_body, it_body_no_stack, it_branches](Gen& g) {
                     const Form& end = pick(g, it_branches);
                     emit_it_block(g, end.use & Stack ? it_body_no_stack : it_body, &end);
                 }});
    f.push_back(
        {"IT block, then a branch", Composite, Expect::Done, [owned, it_body, it_body_no_stack, branches](Gen& g) {
             const Form& end = pick(g, branches);
             emit_it_block(g, end.use & Stack ? it_body_no_stack : it_body, nullptr);
             emit_part(g, end);
         }});
    f.push_back({"sequence, then an instruction the interpreter declines", Composite, Expect::Declines,
                 [owned, body, body_no_stack, endings](Gen& g) {
                     const Form& end = pick(g, endings);
                     const unsigned count = 1 + g.below(5);
                     for (unsigned i = 0; i < count; ++i) emit_part(g, pick(g, end.use & Stack ? body_no_stack : body));
                     emit_part(g, end);
                 }});
    return f;
}

std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08x", v);
    return s;
}

// The engine and the interpreter over the same flash and equal RAM, the interpreter's RAM a copy.
class Rig {
public:
    Rig() : flash_(FLASH_SIZE), uc_ram_(RAM_SIZE), ram_(RAM_SIZE) {
        std::mt19937 rng(7);
        for (auto& b : flash_) b = uint8_t(rng());
        for (auto& b : uc_ram_) b = uint8_t(rng());
        ram_ = uc_ram_;
        uc_err err = uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
        if (err == UC_ERR_OK) err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
        if (err == UC_ERR_OK)
            err = uc_mem_map_ptr(uc_, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
        if (err == UC_ERR_OK) err = uc_mem_map_ptr(uc_, RAM_BASE, RAM_SIZE, UC_PROT_ALL, uc_ram_.data());
        if (err == UC_ERR_OK) err = uc_mem_map(uc_, FILL_LOW, FLASH_BASE - FILL_LOW, UC_PROT_READ | UC_PROT_EXEC);
        if (err == UC_ERR_OK) err = uc_mem_map(uc_, FILL_HIGH, FILL_END - FILL_HIGH, UC_PROT_READ | UC_PROT_EXEC);
        if (err == UC_ERR_OK)
            err = uc_hook_add(uc_, &hook_, UC_HOOK_CODE, reinterpret_cast<void*>(stop_after_block), &bounds_, 1, 0);
        error_ = err == UC_ERR_OK ? "" : uc_strerror(err);
        interpreter_ = std::make_unique<Interpreter>(
            DirectMemory{flash_.data(), FLASH_BASE, FLASH_SIZE, ram_.data(), RAM_BASE, RAM_SIZE});
    }
    ~Rig() {
        if (uc_) uc_close(uc_);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    const std::string& error() const { return error_; }

    // Runs the block on both; returns what differs, or what the interpreter did that it must not
    // (decline a block it must run, run one it must decline, change anything when it declines).
    // Empty when all is well. The RAMs are equal again afterwards.
    std::string run(const Block& b, bool slot) {
        std::memcpy(flash_.data() + (CODE - FLASH_BASE), b.code.data(), 2 * b.code.size());
        uc_ctl_remove_cache(uc_, CODE, CODE + CODE_MAX);
        interpreter_->reset();
        for (const auto& [address, word] : b.pokes) {
            std::memcpy(&uc_ram_[address - RAM_BASE], &word, 4);
            std::memcpy(&ram_[address - RAM_BASE], &word, 4);
        }
        CoreState s = b.state;
        s.set_xpsr(b.apsr | XPSR_T);
        s.it = b.it;
        const CoreState before = s;
        int32_t block_slot = -1;
        const BlockResult result =
            slot ? interpreter_->run_block(s, b.size, block_slot) : interpreter_->run_block(s, b.size);

        if (result != BlockResult::Done && result != BlockResult::Declined) {
            compare_ram("");
            return "run_block returned neither Done nor Declined\n";
        }
        if (result == BlockResult::Declined) {
            std::string diff = b.expect == Expect::Done ? "the interpreter declined the block\n" : "";
            for (unsigned i = 0; i < 16; ++i)
                if (s.r[i] != before.r[i])
                    diff += "declined but changed r" + std::to_string(i) + " from " + hex(before.r[i]) + " to " +
                            hex(s.r[i]) + "\n";
            if (s.n != before.n || s.z != before.z || s.c != before.c || s.v != before.v || s.q != before.q ||
                s.it != before.it)
                diff += "declined but changed the flags or ITSTATE\n";
            if (s.xpsr() != before.xpsr())
                diff += "declined but changed xPSR from " + hex(before.xpsr()) + " to " + hex(s.xpsr()) + "\n";
            return diff + compare_ram("declined but changed RAM");
        }
        if (b.expect == Expect::Declines) {
            // What the engine makes of it tells whether the result would at least be right.
            const std::string engine = against_engine(b, s);
            return "the interpreter ran a block it must decline (r15 = " + hex(s.r[15]) + ", ITSTATE " +
                   std::to_string(s.it) + "); " +
                   (engine.empty() ? std::string("the engine's result is the same\n")
                                   : "against the engine:\n" + engine);
        }
        return against_engine(b, s);
    }

private:
    // Runs the block on the engine from the block's start state and compares the result with the
    // interpreter's `s`; empty when they agree.
    std::string against_engine(const Block& b, const CoreState& s) {
        static const int REGS[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                     UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                     UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                     UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
        uint32_t regs[16];
        for (unsigned i = 0; i < 15; ++i) {
            regs[i] = b.state.r[i];
            uc_reg_write(uc_, REGS[i], &regs[i]);
        }
        // ITSTATE[7:2] is xPSR[15:10], ITSTATE[1:0] xPSR[26:25].
        uint32_t xpsr = b.apsr | XPSR_T | uint32_t(b.it & 0xFC) << 8 | uint32_t(b.it & 3) << 25;
        uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
        uint32_t last = 0;
        for (uint32_t at = 0; at < b.size; at += (b.code[at / 2] >> 11) >= 0x1D ? 4u : 2u) last = CODE + at;
        bounds_ = {CODE, CODE + b.size, last, 0};
        const uc_err err = uc_emu_start(uc_, CODE | 1, CODE + b.size, 0, 0);
        for (unsigned i = 0; i < 16; ++i) uc_reg_read(uc_, REGS[i], &regs[i]);
        uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);

        std::string diff;
        if (err != UC_ERR_OK && !(err == UC_ERR_FETCH_UNMAPPED && b.leaves_memory))
            diff += std::string("the engine stopped with: ") + uc_strerror(err) + " at " + hex(regs[15]) + "\n";
        for (unsigned i = 0; i < 16; ++i)
            if (regs[i] != s.r[i])
                diff += "r" + std::to_string(i) + ": engine " + hex(regs[i]) + ", interpreter " + hex(s.r[i]) + "\n";
        const uint32_t fields =
            uint32_t(s.n) << 31 | uint32_t(s.z) << 30 | uint32_t(s.c) << 29 | uint32_t(s.v) << 28 | uint32_t(s.q) << 27;
        if ((xpsr & XPSR_NZCVQ) != fields)
            diff += "NZCVQ: engine " + hex(xpsr & XPSR_NZCVQ) + ", interpreter " + hex(fields) + "\n";
        const uint32_t mask = XPSR_NZCVQ | XPSR_IT | XPSR_T;
        const uint32_t engine_it = (xpsr >> 8 & 0xFC) | (xpsr >> 25 & 3);
        if ((xpsr & mask) != (s.xpsr() & mask) || s.it != engine_it)
            diff += "xPSR: engine " + hex(xpsr & mask) + ", interpreter " + hex(s.xpsr() & mask) + " (ITSTATE " +
                    std::to_string(s.it) + ")\n";
        return diff + compare_ram("RAM");
    }

    std::string compare_ram(const char* what) {
        if (std::memcmp(ram_.data(), uc_ram_.data(), RAM_SIZE) == 0) return "";
        std::string diff;
        unsigned shown = 0, count = 0;
        for (uint32_t i = 0; i < RAM_SIZE; ++i) {
            if (ram_[i] == uc_ram_[i]) continue;
            ++count;
            if (shown++ < 8) {
                char line[96];
                std::snprintf(line, sizeof line, "%s at 0x%08x: engine %02x, interpreter %02x\n", what, RAM_BASE + i,
                              uc_ram_[i], ram_[i]);
                diff += line;
            }
        }
        ram_ = uc_ram_;
        return diff + std::to_string(count) + " bytes differ\n";
    }

    // Where the engine is to stop: at the first instruction after the block's last, or outside
    // it, or back in it. (Its instruction count cannot tell: it leaves out the instructions that
    // an IT block skips.)
    struct Bounds {
        uint32_t begin, end, last, previous;
    };
    static void stop_after_block(uc_engine* uc, uint64_t address, uint32_t, void* data) {
        Bounds& b = *static_cast<Bounds*>(data);
        const uint32_t a = uint32_t(address);
        if (a < b.begin || a >= b.end || (b.previous && (a <= b.previous || b.previous == b.last))) uc_emu_stop(uc);
        b.previous = a;
    }

    std::vector<uint8_t> flash_, uc_ram_, ram_;
    uc_engine* uc_ = nullptr;
    uc_hook hook_ = 0;
    Bounds bounds_{};
    std::string error_;
    std::unique_ptr<Interpreter> interpreter_;
};

std::string describe(const Block& b) {
    std::string s = "code at " + hex(CODE) + ":";
    for (uint32_t at = 0; at < b.size;) {
        const uint16_t hw = b.code[at / 2];
        char text[16];
        if ((hw >> 11) >= 0x1D) {
            std::snprintf(text, sizeof text, " %04x %04x", hw, b.code[at / 2 + 1]);
            at += 4;
        } else {
            std::snprintf(text, sizeof text, " %04x", hw);
            at += 2;
        }
        s += text;
        if (at < b.size) s += ";";
    }
    if (b.code.size() * 2 > b.size) {
        s += " | data";
        for (size_t i = b.size / 2; i < b.code.size(); ++i) {
            char text[8];
            std::snprintf(text, sizeof text, " %04x", b.code[i]);
            s += text;
        }
    }
    if (!b.parts.empty()) {
        s += "\nmade of:";
        for (const std::string& p : b.parts) s += " [" + p + "]";
    }
    s += "\nstart:";
    for (unsigned i = 0; i < 16; ++i) s += " r" + std::to_string(i) + "=" + hex(b.state.r[i]);
    s += " apsr=" + hex(b.apsr);
    if (b.it) s += " it=" + std::to_string(b.it);
    for (const auto& [address, word] : b.pokes) s += "\nword at " + hex(address) + " = " + hex(word);
    return s;
}

// Runs many random instances of each form on both sides, failing the form on any difference.
void check(const Forms& forms, uint32_t seed) {
    Rig rig;
    ASSERT_EQ(rig.error(), "");
    std::mt19937 rng(seed);
    for (const Form& form : forms) {
        const bool composite = form.use & Composite;
        const int instances = composite ? 6000 : 2000;
        int failures = 0;
        for (int i = 0; i < instances; ++i) {
            Block b;
            Gen g(rng, b, !composite);
            b.expect = form.expect;
            // A NOP first now and then, so that PC-relative forms see both word alignments.
            if (!composite && g.one_in(4)) g.t16(NOP16);
            form.emit(g);
            if (g.failed) {  // no register was left for a constraint: make another
                --i;
                continue;
            }
            const std::string diff = rig.run(b, i % 2 == 1);
            if (diff.empty()) continue;
            if (++failures <= 3) ADD_FAILURE() << form.name << "\n" << describe(b) << "\n" << diff;
        }
        EXPECT_EQ(failures, 0) << form.name << ": " << failures << " of " << instances << " instances failed";
    }
}

TEST(Interpreter, Runs16BitInstructionsAsTheEngineDoes) {
    Forms forms;
    add_16bit_forms(forms);
    check(forms, 16);
}

TEST(Interpreter, Runs32BitInstructionsAsTheEngineDoes) {
    Forms forms;
    add_32bit_forms(forms);
    check(forms, 32);
}

TEST(Interpreter, DeclinesWhatItMustLeaveToTheEngineChangingNothing) {
    Forms forms;
    add_declined_forms(forms);
    check(forms, 64);
}

TEST(Interpreter, RunsSequencesAndItBlocksAsTheEngineDoes) { check(composite_forms(), 128); }

}  // namespace
}  // namespace ds203::test
