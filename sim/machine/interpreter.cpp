// The Thumb-2 interpreter: instructions decoded once per flash address into a compact form, then
// executed by one switch. Semantics follow the ARMv7-M pseudocode (shifts with carry, AddWithCarry,
// ITSTATE advance, 16-bit forms that set flags only outside an IT block).
#include "interpreter.h"

#include "helper_models.h"

#include <bit>
#include <cstring>

namespace ds203 {

namespace {

enum Op : uint8_t {
    OP_UNDECODED = 0,
    OP_DECLINE,     // an instruction the interpreter does not run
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
constexpr uint8_t F2_UNDO = 1;                  // a store that must be undone if the block declines later

}  // namespace

struct Interpreter::Decoded {
    uint32_t address = 0;
    uint8_t xop = OP_UNDECODED;  // the executor's operation
    uint8_t op = OP_UNDECODED;
    uint8_t len = 2;
    uint8_t sub = 0;
    uint8_t kind = K_IMM;
    uint8_t rd = 0, rn = 0, rm = 0, ra = 0;
    uint8_t shift_type = LSL, shift_n = 0;
    uint8_t flags = 0;
    uint8_t cond = 14;
    uint8_t flags2 = 0;
    uint16_t reglist = 0;
    uint32_t imm = 0;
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

uint32_t sign_extend(uint32_t value, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    value &= (bits == 32) ? ~0u : ((1u << bits) - 1);
    return (value ^ m) - m;
}

// ThumbExpandImm_C: the value, and whether it defines the carry (then the carry in `carry`).
uint32_t expand_imm(uint32_t imm12, bool& has_carry, bool& carry) {
    const uint32_t imm8 = imm12 & 0xFF;
    has_carry = false;
    if ((imm12 >> 10) == 0) {
        switch ((imm12 >> 8) & 3) {
            case 0: return imm8;
            case 1: return imm8 << 16 | imm8;
            case 2: return imm8 << 24 | imm8 << 8;
            default: return imm8 << 24 | imm8 << 16 | imm8 << 8 | imm8;
        }
    }
    const uint32_t value = std::rotr(0x80u | (imm12 & 0x7F), int(imm12 >> 7));
    has_carry = true;
    carry = value >> 31;
    return value;
}

// DecodeImmShift into the type and amount the executor uses.
void decode_imm_shift(Decoded& d, unsigned type, unsigned amount) {
    switch (type) {
        case 0: d.shift_type = LSL; d.shift_n = uint8_t(amount); break;
        case 1: d.shift_type = LSR; d.shift_n = uint8_t(amount ? amount : 32); break;
        case 2: d.shift_type = ASR; d.shift_n = uint8_t(amount ? amount : 32); break;
        default:
            if (amount == 0) {
                d.shift_type = RRX;
                d.shift_n = 1;
            } else {
                d.shift_type = ROR;
                d.shift_n = uint8_t(amount);
            }
            break;
    }
}

uint32_t shift_c(uint32_t value, unsigned type, unsigned amount, bool& carry) {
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

// SP and PC, which most encodings leave unpredictable as operands.
constexpr bool sp_or_pc(unsigned r) { return r == 13 || r == 15; }

void decode_dp_op(Decoded& d, unsigned op, unsigned rn, unsigned rd, bool s) {
    // The shared opcode table of the 32-bit data-processing encodings.
    d.op = OP_DP;
    d.rd = uint8_t(rd);
    d.rn = uint8_t(rn);
    d.flags |= s ? F_S : 0;
    switch (op) {
        case 0: d.sub = (rd == 15 && s) ? TST : AND; break;
        case 1: d.sub = BIC; break;
        case 2: d.sub = rn == 15 ? MOV : ORR; break;
        case 3: d.sub = rn == 15 ? MVN : ORN; break;
        case 4: d.sub = (rd == 15 && s) ? TEQ : EOR; break;
        case 8: d.sub = (rd == 15 && s) ? CMN : ADD; break;
        case 10: d.sub = ADC; break;
        case 11: d.sub = SBC; break;
        case 13: d.sub = (rd == 15 && s) ? CMP : SUB; break;
        case 14: d.sub = RSB; break;
        default: d.op = OP_DECLINE; return;
    }
    // SP and PC as operands or results are left to the emulated core, except the ADD/SUB of SP
    // that compiled code uses for its frames.
    const bool writes = d.sub != TST && d.sub != TEQ && d.sub != CMN && d.sub != CMP;
    if (writes && rd == 15) d.op = OP_DECLINE;
    if (d.sub != MOV && d.sub != MVN && rn == 15) d.op = OP_DECLINE;
}

void decode16(Decoded& d, uint16_t a) {
    d.len = 2;
    const unsigned lo0 = a & 7, lo3 = (a >> 3) & 7, lo6 = (a >> 6) & 7;
    auto dp_reg = [&](uint8_t sub, unsigned rd, unsigned rn, unsigned rm, uint8_t flags) {
        d.op = OP_DP;
        d.sub = sub;
        d.kind = K_REG;
        d.rd = uint8_t(rd);
        d.rn = uint8_t(rn);
        d.rm = uint8_t(rm);
        d.flags = flags;
    };
    auto dp_imm = [&](uint8_t sub, unsigned rd, unsigned rn, uint32_t imm, uint8_t flags) {
        d.op = OP_DP;
        d.sub = sub;
        d.kind = K_IMM;
        d.rd = uint8_t(rd);
        d.rn = uint8_t(rn);
        d.imm = imm;
        d.flags = flags;
    };
    auto load_store = [&](bool load, unsigned size, bool sign, unsigned rt, unsigned rn, uint32_t imm) {
        d.op = load ? OP_LOAD : OP_STORE;
        d.sub = uint8_t(size | (sign ? 8 : 0));
        d.rd = uint8_t(rt);
        d.rn = uint8_t(rn);
        d.imm = imm;
        d.flags = F_P | F_U;
    };
    switch (a >> 11) {
        case 0x00:
        case 0x01:
        case 0x02: {
            const unsigned type = a >> 11, imm5 = (a >> 6) & 31;
            dp_reg(MOV, lo0, 0, lo3, F_S_OUT_IT);
            decode_imm_shift(d, type, imm5);
            return;
        }
        case 0x03: {
            const bool sub = a & 0x200, imm = a & 0x400;
            if (imm)
                dp_imm(sub ? SUB : ADD, lo0, lo3, lo6, F_S_OUT_IT);
            else
                dp_reg(sub ? SUB : ADD, lo0, lo3, lo6, F_S_OUT_IT);
            return;
        }
        case 0x04: dp_imm(MOV, (a >> 8) & 7, 0, a & 0xFF, F_S_OUT_IT); return;
        case 0x05: dp_imm(CMP, 0, (a >> 8) & 7, a & 0xFF, F_S); return;
        case 0x06: dp_imm(ADD, (a >> 8) & 7, (a >> 8) & 7, a & 0xFF, F_S_OUT_IT); return;
        case 0x07: dp_imm(SUB, (a >> 8) & 7, (a >> 8) & 7, a & 0xFF, F_S_OUT_IT); return;
        case 0x08:
            if ((a & 0xFC00) == 0x4000) {
                const unsigned op = (a >> 6) & 15;
                switch (op) {
                    case 0: dp_reg(AND, lo0, lo0, lo3, F_S_OUT_IT); return;
                    case 1: dp_reg(EOR, lo0, lo0, lo3, F_S_OUT_IT); return;
                    case 2:
                    case 3:
                    case 4:
                    case 7:
                        dp_reg(MOV, lo0, 0, lo0, F_S_OUT_IT);
                        d.kind = K_REG_SHIFT_REG;
                        d.ra = uint8_t(lo3);
                        d.shift_type = op == 2 ? LSL : op == 3 ? LSR : op == 4 ? ASR : ROR;
                        return;
                    case 5: dp_reg(ADC, lo0, lo0, lo3, F_S_OUT_IT); return;
                    case 6: dp_reg(SBC, lo0, lo0, lo3, F_S_OUT_IT); return;
                    case 8: dp_reg(TST, 0, lo0, lo3, F_S); return;
                    case 9: dp_imm(RSB, lo0, lo3, 0, F_S_OUT_IT); return;
                    case 10: dp_reg(CMP, 0, lo0, lo3, F_S); return;
                    case 11: dp_reg(CMN, 0, lo0, lo3, F_S); return;
                    case 12: dp_reg(ORR, lo0, lo0, lo3, F_S_OUT_IT); return;
                    case 13:
                        d.op = OP_MUL;
                        d.rd = uint8_t(lo0);
                        d.rn = uint8_t(lo3);
                        d.rm = uint8_t(lo0);
                        d.flags = F_S_OUT_IT;
                        return;
                    case 14: dp_reg(BIC, lo0, lo0, lo3, F_S_OUT_IT); return;
                    default: dp_reg(MVN, lo0, 0, lo3, F_S_OUT_IT); return;
                }
            }
            {
                // Special data processing and branch-exchange on any registers.
                const unsigned rdn = (a & 7) | ((a >> 4) & 8), rm = (a >> 3) & 15;
                switch ((a >> 8) & 3) {
                    case 0:
                        dp_reg(ADD, rdn, rdn, rm, 0);
                        if (rdn == 15) {  // ADD PC, Rm: a branch
                            d.op = OP_ADD_PC;
                            d.flags = F_PC_WRITE;
                            if (rm == 15) d.op = OP_DECLINE;
                        }
                        return;
                    case 1:
                        dp_reg(CMP, 0, rdn, rm, F_S);
                        if (rdn == 15 || rm == 15) d.op = OP_DECLINE;
                        return;
                    case 2:
                        dp_reg(MOV, rdn, 0, rm, 0);
                        if (rdn == 15) {  // MOV PC, Rm: a branch
                            d.op = OP_MOV_PC;
                            d.flags = F_PC_WRITE;
                            if (rm == 15) d.op = OP_DECLINE;
                        }
                        return;
                    default:
                        d.op = (a & 0x80) ? OP_BLX : OP_BX;
                        d.rm = uint8_t(rm);
                        d.flags = F_PC_WRITE;
                        if (rm == 15 || (a & 7) != 0) d.op = OP_DECLINE;
                        return;
                }
            }
        case 0x09:
            d.op = OP_LOAD;
            d.sub = 4;
            d.rd = uint8_t((a >> 8) & 7);
            d.rn = 15;
            d.imm = (a & 0xFF) * 4u;
            d.flags = F_P | F_U;
            return;
        case 0x0A:
        case 0x0B: {
            static constexpr uint8_t SIZE[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            const unsigned opb = (a >> 9) & 7;
            load_store(opb >= 3, SIZE[opb], opb == 3 || opb == 7, lo0, lo3, 0);
            d.flags |= F_REG_OFFSET;
            d.rm = uint8_t(lo6);
            d.shift_n = 0;
            return;
        }
        case 0x0C: load_store(false, 4, false, lo0, lo3, ((a >> 6) & 31) * 4u); return;
        case 0x0D: load_store(true, 4, false, lo0, lo3, ((a >> 6) & 31) * 4u); return;
        case 0x0E: load_store(false, 1, false, lo0, lo3, (a >> 6) & 31); return;
        case 0x0F: load_store(true, 1, false, lo0, lo3, (a >> 6) & 31); return;
        case 0x10: load_store(false, 2, false, lo0, lo3, ((a >> 6) & 31) * 2u); return;
        case 0x11: load_store(true, 2, false, lo0, lo3, ((a >> 6) & 31) * 2u); return;
        case 0x12: load_store(false, 4, false, (a >> 8) & 7, 13, (a & 0xFF) * 4u); return;
        case 0x13: load_store(true, 4, false, (a >> 8) & 7, 13, (a & 0xFF) * 4u); return;
        case 0x14:
            d.op = OP_ADR;
            d.rd = uint8_t((a >> 8) & 7);
            d.imm = (a & 0xFF) * 4u;
            return;
        case 0x15: dp_imm(ADD, (a >> 8) & 7, 13, (a & 0xFF) * 4u, 0); return;
        case 0x16:
        case 0x17: {
            // Miscellaneous 16-bit instructions.
            if ((a & 0xFF00) == 0xB000) {
                dp_imm((a & 0x80) ? SUB : ADD, 13, 13, (a & 0x7F) * 4u, 0);
                return;
            }
            if ((a & 0xF500) == 0xB100) {
                d.op = (a & 0x800) ? OP_CBNZ : OP_CBZ;
                d.rn = uint8_t(lo0);
                d.imm = (((a >> 9) & 1) << 6) | (((a >> 3) & 31) << 1);
                d.flags = F_PC_WRITE;
                return;
            }
            if ((a & 0xFF00) == 0xB200) {
                static constexpr uint8_t SUB[4] = {0, 4, 1, 5};  // SXTH SXTB UXTH UXTB
                d.op = OP_EXTEND;
                d.sub = SUB[(a >> 6) & 3];
                d.rd = uint8_t(lo0);
                d.rm = uint8_t(lo3);
                d.rn = 15;
                return;
            }
            if ((a & 0xFE00) == 0xB400) {  // PUSH
                d.op = OP_STM;
                d.rn = 13;
                d.reglist = uint16_t((a & 0xFF) | ((a & 0x100) ? 0x4000 : 0));
                d.flags = F_DB | F_WB;
                if (d.reglist == 0) d.op = OP_DECLINE;
                return;
            }
            if ((a & 0xFE00) == 0xBC00) {  // POP
                d.op = OP_LDM;
                d.rn = 13;
                d.reglist = uint16_t((a & 0xFF) | ((a & 0x100) ? 0x8000 : 0));
                d.flags = F_WB | ((a & 0x100) ? F_PC_WRITE : 0);
                if (d.reglist == 0) d.op = OP_DECLINE;
                return;
            }
            if ((a & 0xFF00) == 0xBA00 && ((a >> 6) & 3) != 2) {
                const unsigned op = (a >> 6) & 3;
                d.op = op == 0 ? OP_REV : op == 1 ? OP_REV16 : OP_REVSH;
                d.rd = uint8_t(lo0);
                d.rm = uint8_t(lo3);
                return;
            }
            if ((a & 0xFF00) == 0xBF00) {
                if ((a & 0xF) != 0) {
                    d.op = ((a >> 4) & 0xF) == 0xF ? OP_DECLINE : OP_IT;
                    d.imm = a & 0xFF;
                    return;
                }
                d.op = a == 0xBF00 ? OP_NOP : OP_DECLINE;  // YIELD, WFE, WFI, SEV are left to the core
                return;
            }
            d.op = OP_DECLINE;  // CPS, BKPT, and the unallocated ones
            return;
        }
        case 0x18:
        case 0x19: {
            const unsigned rn = (a >> 8) & 7;
            d.rn = uint8_t(rn);
            d.reglist = uint16_t(a & 0xFF);
            if (a & 0x800) {
                d.op = OP_LDM;
                d.flags = (d.reglist & (1u << rn)) ? 0 : F_WB;
            } else {
                d.op = OP_STM;
                d.flags = F_WB;
            }
            if (d.reglist == 0) d.op = OP_DECLINE;
            return;
        }
        case 0x1A:
        case 0x1B: {
            const unsigned cond = (a >> 8) & 15;
            if (cond >= 14) {
                d.op = OP_DECLINE;  // UDF, SVC
                return;
            }
            d.op = OP_B;
            d.cond = uint8_t(cond);
            d.imm = sign_extend((a & 0xFFu) << 1, 9);
            d.flags = F_PC_WRITE;
            return;
        }
        case 0x1C:
            d.op = OP_B;
            d.imm = sign_extend((a & 0x7FFu) << 1, 12);
            d.flags = F_PC_WRITE;
            return;
        default: d.op = OP_DECLINE; return;
    }
}

void decode32(Decoded& d, uint16_t a, uint16_t b) {
    d.len = 4;
    const unsigned rn = a & 15;
    if ((a & 0xFE00) == 0xE800) {
        if ((a & 0x0040) == 0) {
            // Load and store multiple.
            const unsigned op = (a >> 7) & 3;
            if (op != 1 && op != 2) {
                d.op = OP_DECLINE;
                return;
            }
            const bool load = a & 0x10, wb = a & 0x20;
            d.op = load ? OP_LDM : OP_STM;
            d.rn = uint8_t(rn);
            d.reglist = b;
            d.flags = uint8_t((op == 2 ? F_DB : 0) | (wb ? F_WB : 0));
            if (load && (b & 0x8000)) d.flags |= F_PC_WRITE;
            // SP in the list, PC in a store's list, LR and PC together, a single register, the
            // base in the list with writeback, PC as base: unpredictable forms, left to the core.
            if (rn == 15 || (b & 0x2000) || (!load && (b & 0x8000)) || (load && (b & 0xC000) == 0xC000) ||
                std::popcount(b) < 2 || (wb && (b & (1u << rn))))
                d.op = OP_DECLINE;
            return;
        }
        if ((a & 0xFFF0) == 0xE8D0 && (b & 0xFFE0) == 0xF000) {
            d.op = (b & 0x10) ? OP_TBH : OP_TBB;
            d.rn = uint8_t(rn);
            d.rm = uint8_t(b & 15);
            d.flags = F_PC_WRITE;
            if (sp_or_pc(b & 15)) d.op = OP_DECLINE;
            return;
        }
        if ((a & 0x0120) != 0) {
            // LDRD, STRD (immediate).
            const bool load = a & 0x10;
            d.op = load ? OP_LOADD : OP_STORED;
            d.rn = uint8_t(rn);
            d.rd = uint8_t(b >> 12);
            d.ra = uint8_t((b >> 8) & 15);
            d.imm = (b & 0xFFu) * 4u;
            d.flags = uint8_t(((a & 0x100) ? F_P : 0) | ((a & 0x80) ? F_U : 0) | ((a & 0x20) ? F_W : 0));
            if (sp_or_pc(d.rd) || sp_or_pc(d.ra) || (load && d.rd == d.ra) || ((a & 0x20) && (rn == d.rd || rn == d.ra)) ||
                (rn == 15 && ((a & 0x20) || !load)))
                d.op = OP_DECLINE;
            return;
        }
        d.op = OP_DECLINE;  // exclusives
        return;
    }
    if ((a & 0xFE00) == 0xEA00) {
        // Data processing, shifted register.
        const unsigned op = (a >> 5) & 15, rd = (b >> 8) & 15, rm = b & 15;
        decode_dp_op(d, op, rn, rd, a & 0x10);
        d.kind = K_REG;
        d.rm = uint8_t(rm);
        decode_imm_shift(d, (b >> 4) & 3, ((b >> 12) & 7) << 2 | ((b >> 6) & 3));
        if (rm == 15 || (rm == 13 && d.sub != ADD && d.sub != SUB && d.sub != CMP && d.sub != MOV)) d.op = OP_DECLINE;
        return;
    }
    if ((a & 0xF800) == 0xF000 && (b & 0x8000) == 0) {
        const uint32_t i = (a >> 10) & 1, imm3 = (b >> 12) & 7, imm8 = b & 0xFF, rd = (b >> 8) & 15;
        if ((a & 0x0200) == 0) {
            // Data processing, modified immediate.
            const unsigned op = (a >> 5) & 15;
            decode_dp_op(d, op, rn, rd, a & 0x10);
            bool has_carry = false, carry = false;
            d.kind = K_IMM;
            d.imm = expand_imm(i << 11 | imm3 << 8 | imm8, has_carry, carry);
            if (has_carry) {
                d.flags |= F_IMM_CARRY;
                d.shift_n = carry;
            }
            return;
        }
        // Data processing, plain binary immediate.
        const unsigned op = (a >> 4) & 31;
        const uint32_t imm12 = i << 11 | imm3 << 8 | imm8;
        d.rd = uint8_t(rd);
        d.rn = uint8_t(rn);
        if (rd == 15) {
            d.op = OP_DECLINE;
            return;
        }
        switch (op) {
            case 0:   // ADDW, ADR
            case 10:  // SUBW, ADR
                if (rn == 15) {
                    d.op = OP_ADR;
                    d.imm = op == 0 ? imm12 : uint32_t(-int32_t(imm12));
                } else {
                    d.op = OP_DP;
                    d.sub = op == 0 ? ADD : SUB;
                    d.kind = K_IMM;
                    d.imm = imm12;
                }
                return;
            case 4:  // MOVW
                d.op = OP_DP;
                d.sub = MOV;
                d.kind = K_IMM;
                d.imm = uint32_t(rn) << 12 | imm12;
                return;
            case 12:  // MOVT
                d.op = OP_MOVT;
                d.imm = uint32_t(rn) << 12 | imm12;
                return;
            case 20:  // SBFX
            case 28:  // UBFX
            {
                const unsigned lsb = imm3 << 2 | ((b >> 6) & 3), width = (b & 31) + 1;
                d.op = op == 20 ? OP_SBFX : OP_UBFX;
                d.shift_n = uint8_t(lsb);
                d.imm = width;
                if (lsb + width > 32 || sp_or_pc(rn)) d.op = OP_DECLINE;
                return;
            }
            case 22: {  // BFI, BFC
                const unsigned lsb = imm3 << 2 | ((b >> 6) & 3), msb = b & 31;
                d.op = OP_BFI;
                d.shift_n = uint8_t(lsb);
                d.imm = msb;
                if (msb < lsb || rn == 13) d.op = OP_DECLINE;
                return;
            }
            default: d.op = OP_DECLINE; return;  // SSAT, USAT
        }
    }
    if ((a & 0xF800) == 0xF000) {
        // Branches and miscellaneous control.
        const unsigned op1 = (b >> 12) & 5;
        const uint32_t s = (a >> 10) & 1, j1 = (b >> 13) & 1, j2 = (b >> 11) & 1;
        if (op1 == 0) {
            const unsigned cond = (a >> 6) & 15;
            if (a == 0xF3AF && b == 0x8000) {
                d.op = OP_NOP;  // NOP.W
                return;
            }
            if ((cond & 0xE) == 0xE) {
                d.op = OP_DECLINE;  // MSR, MRS, hints, barriers
                return;
            }
            d.op = OP_B;
            d.cond = uint8_t(cond);
            d.imm = sign_extend(s << 20 | j2 << 19 | j1 << 18 | (a & 0x3Fu) << 12 | (b & 0x7FFu) << 1, 21);
            d.flags = F_PC_WRITE;
            return;
        }
        const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
        const uint32_t offset = sign_extend(s << 24 | i1 << 23 | i2 << 22 | (a & 0x3FFu) << 12 | (b & 0x7FFu) << 1, 25);
        d.imm = offset;
        d.flags = F_PC_WRITE;
        if (op1 == 1)
            d.op = OP_B;
        else if (op1 == 5)
            d.op = OP_BL;
        else
            d.op = OP_DECLINE;  // BLX to ARM state
        return;
    }
    if ((a & 0xFE00) == 0xF800 && (a & 0x0060) != 0x0060) {
        // Load and store single.
        const bool load = a & 0x10, sign = a & 0x100;
        const unsigned size = 1u << ((a >> 5) & 3), rt = b >> 12;
        d.op = load ? OP_LOAD : OP_STORE;
        d.sub = uint8_t(size | (sign ? 8 : 0));
        d.rd = uint8_t(rt);
        d.rn = uint8_t(rn);
        if ((sign && (!load || size == 4)) || (!load && rn == 15)) {
            d.op = OP_DECLINE;
            return;
        }
        if (rn == 15) {
            d.imm = b & 0xFFF;
            d.flags = F_P | ((a & 0x80) ? F_U : 0);
        } else if (a & 0x80) {
            d.imm = b & 0xFFF;
            d.flags = F_P | F_U;
        } else if (b & 0x800) {
            d.imm = b & 0xFF;
            d.flags = uint8_t(((b & 0x400) ? F_P : 0) | ((b & 0x200) ? F_U : 0) | ((b & 0x100) ? F_W : 0));
            if ((b & 0x700) == 0x600 || (b & 0x500) == 0) d.op = OP_DECLINE;  // unprivileged forms
            if ((d.flags & F_W) && rn == rt) d.op = OP_DECLINE;
        } else if ((b & 0xFC0) == 0) {
            d.flags = F_P | F_U | F_REG_OFFSET;
            d.rm = uint8_t(b & 15);
            d.shift_n = uint8_t((b >> 4) & 3);
            if (sp_or_pc(d.rm)) d.op = OP_DECLINE;
        } else {
            d.op = OP_DECLINE;
            return;
        }
        if (rt == 15) {
            // A load into PC is a branch (a word only); other loads into PC are hints.
            if (!load || size != 4) d.op = OP_DECLINE;
            d.flags |= F_PC_WRITE;
        } else if (rt == 13) {
            d.op = OP_DECLINE;
        }
        return;
    }
    if ((a & 0xFF80) == 0xFA00 && (b & 0xF0F0) == 0xF000) {
        // Shifts by a register.
        decode_dp_op(d, 2, 15, (b >> 8) & 15, a & 0x10);
        d.kind = K_REG_SHIFT_REG;
        d.rm = uint8_t(rn);
        d.ra = uint8_t(b & 15);
        d.shift_type = uint8_t((a >> 5) & 3);
        if (sp_or_pc(rn) || sp_or_pc(d.ra) || sp_or_pc(d.rd)) d.op = OP_DECLINE;
        return;
    }
    if ((a & 0xFF80) == 0xFA00 && (b & 0xF0C0) == 0xF080) {
        // Extends, with an optional addend.
        const unsigned op = (a >> 4) & 7;
        if (op == 2 || op == 3 || op > 5) {
            d.op = OP_DECLINE;
            return;
        }
        d.op = OP_EXTEND;
        d.sub = uint8_t(op);
        d.rd = uint8_t((b >> 8) & 15);
        d.rn = uint8_t(rn);
        d.rm = uint8_t(b & 15);
        d.shift_n = uint8_t(((b >> 4) & 3) * 8);
        if (sp_or_pc(d.rd) || sp_or_pc(d.rm) || rn == 13) d.op = OP_DECLINE;
        return;
    }
    if ((a & 0xFFF0) == 0xFA90 && (b & 0xF0C0) == 0xF080) {
        static constexpr uint8_t OPS[4] = {OP_REV, OP_REV16, OP_RBIT, OP_REVSH};
        d.op = OPS[(b >> 4) & 3];
        d.rd = uint8_t((b >> 8) & 15);
        d.rm = uint8_t(b & 15);
        if (sp_or_pc(d.rd) || sp_or_pc(d.rm) || d.rm != rn) d.op = OP_DECLINE;
        return;
    }
    if ((a & 0xFFF0) == 0xFAB0 && (b & 0xF0F0) == 0xF080) {
        d.op = OP_CLZ;
        d.rd = uint8_t((b >> 8) & 15);
        d.rm = uint8_t(b & 15);
        if (sp_or_pc(d.rd) || sp_or_pc(d.rm) || d.rm != rn) d.op = OP_DECLINE;
        return;
    }
    if ((a & 0xFF80) == 0xFB00) {
        const unsigned op1 = (a >> 4) & 7, op2 = (b >> 4) & 15;
        d.rn = uint8_t(rn);
        d.rm = uint8_t(b & 15);
        d.rd = uint8_t((b >> 8) & 15);
        d.ra = uint8_t(b >> 12);
        if (op1 == 0 && op2 == 0)
            d.op = d.ra == 15 ? OP_MUL : OP_MLA;
        else if (op1 == 0 && op2 == 1)
            d.op = OP_MLS;
        else
            d.op = OP_DECLINE;
        if (sp_or_pc(rn) || sp_or_pc(d.rm) || sp_or_pc(d.rd) || (d.ra == 13 || (d.ra == 15 && d.op != OP_MUL)))
            d.op = OP_DECLINE;
        return;
    }
    if ((a & 0xFF80) == 0xFB80) {
        const unsigned op1 = (a >> 4) & 7, op2 = (b >> 4) & 15;
        d.rn = uint8_t(rn);
        d.rm = uint8_t(b & 15);
        d.rd = uint8_t(b >> 12);         // low word (or the quotient's register: below)
        d.ra = uint8_t((b >> 8) & 15);   // high word
        if (op1 == 0 && op2 == 0) d.op = OP_SMULL;
        else if (op1 == 2 && op2 == 0) d.op = OP_UMULL;
        else if (op1 == 4 && op2 == 0) d.op = OP_SMLAL;
        else if (op1 == 6 && op2 == 0) d.op = OP_UMLAL;
        else if ((op1 == 1 || op1 == 3) && op2 == 15 && (b >> 12) == 15) {
            d.op = op1 == 1 ? OP_SDIV : OP_UDIV;
            d.rd = uint8_t((b >> 8) & 15);
            if (sp_or_pc(rn) || sp_or_pc(d.rm) || sp_or_pc(d.rd)) d.op = OP_DECLINE;
            return;
        } else {
            d.op = OP_DECLINE;
            return;
        }
        if (sp_or_pc(rn) || sp_or_pc(d.rm) || sp_or_pc(d.rd) || sp_or_pc(d.ra) || d.rd == d.ra) d.op = OP_DECLINE;
        return;
    }
    d.op = OP_DECLINE;  // coprocessor, system and everything else
}

bool condition_holds(const CoreState& s, unsigned cond) {
    switch (cond) {
        case 0: return s.z;
        case 1: return !s.z;
        case 2: return s.c;
        case 3: return !s.c;
        case 4: return s.n;
        case 5: return !s.n;
        case 6: return s.v;
        case 7: return !s.v;
        case 8: return s.c && !s.z;
        case 9: return !s.c || s.z;
        case 10: return s.n == s.v;
        case 11: return s.n != s.v;
        case 12: return !s.z && s.n == s.v;
        case 13: return s.z || s.n != s.v;
        default: return true;
    }
}

uint32_t add_with_carry(uint32_t x, uint32_t y, bool carry_in, bool& carry, bool& overflow) {
    const uint64_t u = uint64_t(x) + y + carry_in;
    const uint32_t r = uint32_t(u);
    carry = u >> 32;
    overflow = ((x ^ r) & (y ^ r)) >> 31;
    return r;
}


// Data processing with the operation and the kind of operand 2 fixed at compile time.
template <Dp OPERATION, Kind KIND, bool SHIFTED>
inline void data_processing(CoreState& s, const Decoded& d, bool in_it, uint32_t pc_value) {
    bool carry = s.c, overflow = s.v;
    uint32_t op2;
    if constexpr (KIND == K_IMM) {
        op2 = d.imm;
        if (d.flags & F_IMM_CARRY) carry = d.shift_n;
    } else if constexpr (KIND == K_REG) {
        op2 = d.rm == 15 ? pc_value : s.r[d.rm];
        if constexpr (SHIFTED) op2 = shift_c(op2, d.shift_type, d.shift_n, carry);
    } else {
        op2 = shift_c(s.r[d.rm], d.shift_type, s.r[d.ra] & 0xFF, carry);
    }
    constexpr bool unary = OPERATION == MOV || OPERATION == MVN;
    const uint32_t x = unary ? 0 : (d.rn == 15 ? pc_value : s.r[d.rn]);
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
    if ((d.flags & F_S) || ((d.flags & F_S_OUT_IT) && !in_it)) {
        s.n = result >> 31;
        s.z = result == 0;
        s.c = carry;
        if constexpr (arithmetic) s.v = overflow;
    }
}

// The executor's operation codes: the decoder's, with data processing split by operation and
// operand kind (plain register, shifted register, immediate, register shifted by register).
constexpr uint8_t X_DP = 64;
constexpr uint8_t x_dp(unsigned sub, unsigned kind) { return uint8_t(X_DP + sub * 4 + kind); }
constexpr uint8_t K_REG_PLAIN = 3;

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
int32_t Interpreter::compile(uint32_t start, uint32_t size) {
    const uint32_t offset = start - memory_.flash_base;
    if (offset >= memory_.flash_size || memory_.flash_size - offset < size || size == 0) return -1;
    if (block_at_.empty()) block_at_.assign(memory_.flash_size / 2, -1);
    int32_t& index = block_at_[offset / 2];
    if (index >= 0 && blocks_[size_t(index)].size == size) return index;
    Block b;
    b.size = size;
    b.first = uint32_t(code_.size());
    uint32_t pc = start;
    while (pc < start + size) {
        Decoded d;
        uint16_t a;
        std::memcpy(&a, memory_.flash + (pc - memory_.flash_base), 2);
        if ((a >> 11) >= 0x1D) {
            uint16_t h2 = 0;
            if (pc + 4 <= start + size) std::memcpy(&h2, memory_.flash + (pc - memory_.flash_base) + 2, 2);
            decode32(d, a, h2);
        } else {
            decode16(d, a);
        }
        d.address = pc;
        pc += d.len;
        if (d.op == OP_DECLINE || pc > start + size || ((d.flags & F_PC_WRITE) && pc != start + size)) b.declines = true;
        if (may_decline(d.op)) b.may_decline = true;
        d.xop = d.op;
        if (d.op == OP_LDM || d.op == OP_STM) d.imm = uint32_t(std::popcount(d.reglist));
        if (d.op == OP_DP) {
            unsigned kind = d.kind;
            if (kind == K_REG && d.shift_type == LSL && d.shift_n == 0) kind = K_REG_PLAIN;
            d.xop = x_dp(d.sub, kind);
        }
        code_.push_back(d);
    }
    b.count = uint32_t(code_.size()) - b.first;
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

inline uint8_t* Interpreter::host(uint32_t address, uint32_t bytes, bool writing) {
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
                                   const HelperModel* model) {
    if (state.r[15] & 1) return BlockResult::Declined;
    if (slot < 0 || blocks_[size_t(slot)].size != size) slot = compile(state.r[15], size);
    if (slot < 0) return BlockResult::Declined;
    Block& block = blocks_[size_t(slot)];
    block.bios = bios;
    block.model = model;
    int32_t& at = block_at_[(state.r[15] - memory_.flash_base) / 2];
    if (at != slot) {
        at = slot;
        ++generation_;  // the chains' remembered successors may name the block that was there
    }
    return execute<true>(block, state);
}

void Interpreter::forget(uint32_t address) {
    const uint32_t offset = address - memory_.flash_base;
    if (offset < memory_.flash_size && !block_at_.empty()) block_at_[offset / 2] = -1;
    ++generation_;
}

uint64_t Interpreter::run_chain(CoreState& state, uint64_t& now, uint64_t horizon, uint32_t break_address,
                                ChainHooks& hooks, uint32_t& last, uint32_t& last_count, uint64_t& models,
                                bool& stopped_inside) {
    uint64_t executed = 0;
    stopped_inside = false;
    if (block_at_.empty()) return 0;
    Block* previous = nullptr;
    for (;;) {
        const uint32_t pc = state.r[15];
        const uint32_t offset = pc - memory_.flash_base;
        if (offset >= memory_.flash_size || now >= horizon || pc == break_address) break;
        // The block that followed the previous one last time, else the map.
        int32_t index;
        if (previous && previous->next_pc == pc && previous->next_generation == generation_) {
            index = previous->next;
        } else {
            index = block_at_[offset / 2];
            if (previous) {
                previous->next_pc = pc;
                previous->next = index;
                previous->next_generation = generation_;
            }
        }
        if (index < 0) break;
        Block& block = blocks_[size_t(index)];
        previous = &block;
        // A model runs code that no block start here sees: not while a stop address is set.
        if (block.model && break_address == 0xFFFFFFFF) {
            uint32_t n = 0;
            const uint64_t room = horizon - now;
            if (block.model->run(state, memory_, n, uint32_t(room > 0xFFFFFFFFu ? 0xFFFFFFFFu : room))) {
                now += n;
                executed += n;
                last = pc;
                last_count = n;
                ++models;
                continue;
            }
        }
        const BlockResult r = execute<false>(block, state);
        if (r == BlockResult::Declined) break;
        now += block.count;
        executed += block.count;
        last = pc;
        last_count = block.count;
        if (r == BlockResult::Stopped) {
            stopped_inside = true;
            break;
        }
        if (block.bios) {
            uint64_t skipped = 0;
            const bool go_on = hooks.bios_call(pc, state, now, skipped);
            executed += skipped;
            if (!go_on) break;
        }
    }
    return executed;
}

template <bool UNDO>
BlockResult Interpreter::execute(const Block& b, CoreState& state) {
    const Block* block = &b;
    if (block->declines) return BlockResult::Declined;
    if (UNDO && block->may_decline) {
        saved_ = state;
        undo_.clear();
    }
    CoreState& s = state;
    uint8_t it_before = 0;
    const Decoded* d = code_.data() + block->first;
    const Decoded* const last = d + block->count;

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
        if (UNDO && undo) {
            Undo u{address, bytes, 0};
            std::memcpy(&u.old, p, bytes);
            undo_.push_back(u);
        }
        std::memcpy(p, &value, bytes);
        return true;
    };
    auto decline = [&]() {
        if constexpr (UNDO) {
            for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
                std::memcpy(host(it->address, it->size, true), &it->old, it->size);
            undo_.clear();
            state = saved_;
            return BlockResult::Declined;
        } else {
            s.it = it_before;
            s.r[15] = d->address;
            return BlockResult::Stopped;
        }
    };

    // Threaded dispatch: each handler ends by jumping to the next instruction's handler.
    static void* table[128];
    static bool table_ready = false;
    if (!table_ready) {
        for (void*& t : table) t = &&L_DECLINE;
#define DP_LABELS(OPERATION)                                     \
    table[x_dp(OPERATION, K_IMM)] = &&L_DP_##OPERATION##_IMM;     \
    table[x_dp(OPERATION, K_REG)] = &&L_DP_##OPERATION##_REG;     \
    table[x_dp(OPERATION, K_REG_PLAIN)] = &&L_DP_##OPERATION##_PLAIN; \
    table[x_dp(OPERATION, K_REG_SHIFT_REG)] = &&L_DP_##OPERATION##_RSR;
        DP_LABELS(AND) DP_LABELS(EOR) DP_LABELS(ORR) DP_LABELS(ORN) DP_LABELS(BIC) DP_LABELS(MOV) DP_LABELS(MVN)
        DP_LABELS(TST) DP_LABELS(TEQ) DP_LABELS(ADD) DP_LABELS(ADC) DP_LABELS(SUB) DP_LABELS(SBC) DP_LABELS(RSB)
        DP_LABELS(CMP) DP_LABELS(CMN)
#undef DP_LABELS
        table[OP_NOP] = &&L_NOP;
        table[OP_IT] = &&L_IT;
        table[OP_MUL] = &&L_MUL;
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
        table[OP_BL] = &&L_BL;
        table[OP_BX] = &&L_BX;
        table[OP_BLX] = &&L_BX;
        table[OP_CBZ] = &&L_CBZ;
        table[OP_CBNZ] = &&L_CBZ;
        table[OP_TBB] = &&L_TB;
        table[OP_TBH] = &&L_TB;
        table[OP_ADD_PC] = &&L_ADD_PC;
        table[OP_MOV_PC] = &&L_MOV_PC;
        table_ready = true;
    }

    // No branch yet: 1, which no branch target can be (they are even).
    uint32_t target = 1;
    bool in_it = false;
    uint32_t pc_value = 0;
    // Enters the handler of *d: through the IT condition inside an IT block.
#define ENTER()                                           \
    do {                                                  \
        it_before = s.it;                                 \
        if (__builtin_expect(s.it != 0, 0)) goto L_IT_STEP; \
        in_it = false;                                    \
        pc_value = d->address + 4;                        \
        goto* table[d->xop];                              \
    } while (0)
#define NEXT()                        \
    do {                              \
        if (++d == last) goto L_END;  \
        ENTER();                      \
    } while (0)

    if (d == last) goto L_END;
    ENTER();

L_IT_STEP: {
    const bool pass = condition_holds(s, s.it >> 4);
    s.it = (s.it & 7) == 0 ? 0 : uint8_t((s.it & 0xE0) | ((s.it << 1) & 0x1F));
    if (!pass) NEXT();
    in_it = true;
    pc_value = d->address + 4;
    goto* table[d->xop];
}

#define DP_HANDLERS(OPERATION)                                                                             \
    L_DP_##OPERATION##_IMM : data_processing<OPERATION, K_IMM, false>(s, *d, in_it, pc_value);           \
    NEXT();                                                                                               \
    L_DP_##OPERATION##_REG : data_processing<OPERATION, K_REG, true>(s, *d, in_it, pc_value);            \
    NEXT();                                                                                               \
    L_DP_##OPERATION##_PLAIN : data_processing<OPERATION, K_REG, false>(s, *d, in_it, pc_value);         \
    NEXT();                                                                                               \
    L_DP_##OPERATION##_RSR : data_processing<OPERATION, K_REG_SHIFT_REG, false>(s, *d, in_it, pc_value); \
    NEXT();
    DP_HANDLERS(AND) DP_HANDLERS(EOR) DP_HANDLERS(ORR) DP_HANDLERS(ORN) DP_HANDLERS(BIC) DP_HANDLERS(MOV)
    DP_HANDLERS(MVN) DP_HANDLERS(TST) DP_HANDLERS(TEQ) DP_HANDLERS(ADD) DP_HANDLERS(ADC) DP_HANDLERS(SUB)
    DP_HANDLERS(SBC) DP_HANDLERS(RSB) DP_HANDLERS(CMP) DP_HANDLERS(CMN)
#undef DP_HANDLERS

L_NOP:
    NEXT();
L_IT:
    s.it = uint8_t(d->imm);
    NEXT();
L_MUL: {
    const uint32_t result = s.r[d->rn] * s.r[d->rm];
    s.r[d->rd] = result;
    if ((d->flags & F_S_OUT_IT) && !in_it) {
        s.n = result >> 31;
        s.z = result == 0;
    }
    NEXT();
}
L_MLA:
    s.r[d->rd] = s.r[d->ra] + s.r[d->rn] * s.r[d->rm];
    NEXT();
L_MLS:
    s.r[d->rd] = s.r[d->ra] - s.r[d->rn] * s.r[d->rm];
    NEXT();
L_UMULL: {
    uint64_t r = uint64_t(s.r[d->rn]) * s.r[d->rm];
    if (d->xop == OP_UMLAL) r += uint64_t(s.r[d->ra]) << 32 | s.r[d->rd];
    s.r[d->rd] = uint32_t(r);
    s.r[d->ra] = uint32_t(r >> 32);
    NEXT();
}
L_SMULL: {
    uint64_t r = uint64_t(int64_t(int32_t(s.r[d->rn])) * int64_t(int32_t(s.r[d->rm])));
    if (d->xop == OP_SMLAL) r += uint64_t(s.r[d->ra]) << 32 | s.r[d->rd];
    s.r[d->rd] = uint32_t(r);
    s.r[d->ra] = uint32_t(r >> 32);
    NEXT();
}
L_UDIV:
    if (s.r[d->rm] == 0) return decline();
    s.r[d->rd] = s.r[d->rn] / s.r[d->rm];
    NEXT();
L_SDIV: {
    const int32_t x = int32_t(s.r[d->rn]), y = int32_t(s.r[d->rm]);
    if (y == 0) return decline();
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
    s.r[d->rd] = d->xop == OP_UBFX ? (x & mask) : sign_extend(x & mask, d->imm);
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
    s.r[d->rd] = (pc_value & ~3u) + d->imm;
    NEXT();
L_LOAD: {
    const uint32_t base = d->rn == 15 ? (pc_value & ~3u) : s.r[d->rn];
    const uint32_t offset = (d->flags & F_REG_OFFSET) ? s.r[d->rm] << d->shift_n : d->imm;
    const uint32_t offset_address = (d->flags & F_U) ? base + offset : base - offset;
    const uint32_t address = (d->flags & F_P) ? offset_address : base;
    const uint32_t bytes = d->sub & 7;
    uint32_t value;
    if (!load(address, bytes, value)) return decline();
    if (d->sub & 8) value = sign_extend(value, bytes * 8);
    if (d->rd == 15 && !(value & 1)) return decline();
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
    if (!store(address, d->sub & 7, s.r[d->rd], d->flags2 & F2_UNDO)) return decline();
    if (d->flags & F_W) s.r[d->rn] = offset_address;
    NEXT();
}
L_LOADD: {
    const uint32_t base = d->rn == 15 ? (pc_value & ~3u) : s.r[d->rn];
    const uint32_t offset_address = (d->flags & F_U) ? base + d->imm : base - d->imm;
    const uint32_t address = (d->flags & F_P) ? offset_address : base;
    uint32_t lo, hi;
    if (!load(address, 4, lo) || !load(address + 4, 4, hi)) return decline();
    s.r[d->rd] = lo;
    s.r[d->ra] = hi;
    if (d->flags & F_W) s.r[d->rn] = offset_address;
    NEXT();
}
L_STORED: {
    const uint32_t base = s.r[d->rn];
    const uint32_t offset_address = (d->flags & F_U) ? base + d->imm : base - d->imm;
    const uint32_t address = (d->flags & F_P) ? offset_address : base;
    if (!host(address, 4, true) || !host(address + 4, 4, true)) return decline();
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
    if (!p || !host(first + 4 * (count - 1), 4, false)) return decline();
    uint32_t values[16];
    std::memcpy(values, p, 4 * count);
    if ((d->reglist & 0x8000) && !(values[count - 1] & 1)) return decline();
    unsigned i = 0;
    for (uint32_t list = d->reglist & 0x7FFF; list; list &= list - 1) s.r[std::countr_zero(list)] = values[i++];
    if (d->reglist & 0x8000) target = values[count - 1] & ~1u;
    if (d->flags & F_WB) s.r[d->rn] = (d->flags & F_DB) ? first : base + 4 * count;
    NEXT();
}
L_STM: {
    const uint32_t count = d->imm;
    const uint32_t base = s.r[d->rn];
    const uint32_t first = (d->flags & F_DB) ? base - 4 * count : base;
    uint8_t* p = host(first, 4, true);
    if (!p || !host(first + 4 * (count - 1), 4, true)) return decline();
    if (UNDO && (d->flags2 & F2_UNDO)) {
        for (uint32_t k = 0; k < count; ++k) {
            Undo u{first + 4 * k, 4, 0};
            std::memcpy(&u.old, p + 4 * k, 4);
            undo_.push_back(u);
        }
    }
    uint32_t values[16];
    unsigned i = 0;
    for (uint32_t list = d->reglist; list; list &= list - 1) values[i++] = s.r[std::countr_zero(list)];
    std::memcpy(p, values, 4 * count);
    ++stores_;
    if (d->flags & F_WB) s.r[d->rn] = (d->flags & F_DB) ? first : base + 4 * count;
    NEXT();
}
L_B:
    if (condition_holds(s, d->cond)) target = pc_value + d->imm;
    NEXT();
L_BL:
    s.r[14] = (d->address + 4) | 1u;
    target = pc_value + d->imm;
    NEXT();
L_BX: {
    const uint32_t to = s.r[d->rm];
    if (!(to & 1)) return decline();
    if (d->xop == OP_BLX) s.r[14] = (d->address + 2) | 1u;
    target = to & ~1u;
    NEXT();
}
L_CBZ:
    if ((s.r[d->rn] == 0) == (d->xop == OP_CBZ)) target = pc_value + d->imm;
    NEXT();
L_TB: {
    const uint32_t base = d->rn == 15 ? pc_value : s.r[d->rn];
    uint32_t entry;
    if (d->xop == OP_TBB ? !load(base + s.r[d->rm], 1, entry) : !load(base + 2 * s.r[d->rm], 2, entry))
        return decline();
    target = pc_value + 2 * entry;
    NEXT();
}
L_ADD_PC:
    target = (pc_value + s.r[d->rm]) & ~1u;
    NEXT();
L_MOV_PC:
    target = s.r[d->rm] & ~1u;
    NEXT();
L_DECLINE:
    return decline();
#undef NEXT
#undef ENTER

L_END:
    s.r[15] = target != 1 ? target : state.r[15] + block->size;
    return BlockResult::Done;
}

}  // namespace ds203
