// The Thumb-2 decoder (ARMv7-M encodings of compiled code) and the analyses made on its result.
#include "thumb.h"

#include <bit>
#include <cstring>

namespace ds203::thumb {
namespace {

// Turns Thumb machine code into Instruction records and answers questions about whole blocks from
// them. decode picks the 16-bit or 32-bit path by the first halfword; each path matches the
// encoding groups in turn, gives OP_DECLINE to what it does not handle and sets core_only on some
// irregular forms. The block functions step through the code by instruction length: find_access
// works out data addresses, while is_poll_loop sums up what one pass reads and writes. poll_test
// builds on is_poll_loop and reduces a loop to a test of the loaded value, which PollTest::leaves
// then evaluates. Nothing is kept between calls.
uint16_t halfword(const uint8_t* code, size_t offset) {
    uint16_t v;
    // memcpy permits an unaligned pointer. Thumb halfwords are stored low byte first, so this
    // relies on a little-endian host.
    std::memcpy(&v, code + offset, 2);
    return v;
}

// ThumbExpandImm_C: the value, and whether it defines the carry (then the carry in `carry`).
uint32_t expand_imm(uint32_t imm12, bool& has_carry, bool& carry) {
    const uint32_t imm8 = imm12 & 0xFF;
    has_carry = false;
    // With the top two bits clear the byte is replicated, not rotated, and the carry is left
    // undefined: 0x1AB gives 0x00AB00AB.
    if ((imm12 >> 10) == 0) {
        switch ((imm12 >> 8) & 3) {
            case 0: return imm8;
            case 1: return imm8 << 16 | imm8;
            case 2: return imm8 << 24 | imm8 << 8;
            default: return imm8 << 24 | imm8 << 16 | imm8 << 8 | imm8;
        }
    }
    // The top five bits are the rotation and bit 7 of the byte is implied. The rotation is at
    // least 8 here, so 0x400 gives 0x80000000 with carry 1, and 0x4FF (rotation 9) gives
    // 0x7F800000 with carry 0.
    const uint32_t value = std::rotr(0x80u | (imm12 & 0x7F), int(imm12 >> 7));
    has_carry = true;
    carry = value >> 31;
    return value;
}

// DecodeImmShift into the type and amount the executor uses.
void decode_imm_shift(Instruction& d, unsigned type, unsigned amount) {
    switch (type) {
        case 0: d.shift_type = LSL; d.shift_n = uint8_t(amount); break;
        // An encoded amount of 0 means 32 for LSR and ASR. So a shift_n of 0 is left to LSL, which
        // poll_effect uses to tell whether the shifter gives a carry.
        case 1: d.shift_type = LSR; d.shift_n = uint8_t(amount ? amount : 32); break;
        case 2: d.shift_type = ASR; d.shift_n = uint8_t(amount ? amount : 32); break;
        default:
            // ROR by 0 is the encoding of RRX, a rotation by one bit through the carry.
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

// SP and PC, which most encodings leave unpredictable as operands.
constexpr bool sp_or_pc(unsigned r) { return r == 13 || r == 15; }

// Sets op, sub, rd, rn and the S flag; the caller adds the second operand afterwards. With S, an
// rd of 15 turns AND, EOR, ADD and SUB into the comparisons TST, TEQ, CMN and CMP, and an rn of 15
// turns ORR and ORN into MOV and MVN. Flags are ORed in, so the record must be fresh.
void decode_dp_op(Instruction& d, unsigned op, unsigned rn, unsigned rd, bool s) {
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
    // An AND with rd 15 but no S keeps its sub and is declined here, as it would write PC.
    if (writes && rd == 15) d.op = OP_DECLINE;
    // For MOV and MVN an rn of 15 only marks the missing first operand, so they are exempt.
    if (d.sub != MOV && d.sub != MVN && rn == 15) d.op = OP_DECLINE;
}

// Dispatches on the top five bits. The three lambdas fill the common shapes and assign flags
// outright, so extra flags and changes of op or kind must come after the call. dp_reg does not
// touch the shift fields; where a shift is encoded, they are set after it.
void decode16(Instruction& d, uint16_t a) {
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
        // sub holds the access size in its low three bits and the sign extension in bit 3, so
        // LDRSH gives 2 | 8 = 10. access and poll_test take it apart again.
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
            // The 16-bit arithmetic forms set the flags only outside an IT block, which a single
            // instruction does not show, so they carry F_S_OUT_IT. The comparisons set them in
            // both cases and carry F_S.
            dp_reg(MOV, lo0, 0, lo3, F_S_OUT_IT);
            decode_imm_shift(d, type, imm5);
            return;
        }
        case 0x03: {
            // The same three bits, lo6, are a register or a small immediate, by bit 10: 0x1C48 is
            // ADD r0, r1, #1.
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
                        // A shift by a register becomes a MOV whose operand rm is shifted by the
                        // amount in ra. dp_reg sets K_REG, so the kind is replaced after it.
                        dp_reg(MOV, lo0, 0, lo0, F_S_OUT_IT);
                        d.kind = K_REG_SHIFT_REG;
                        d.ra = uint8_t(lo3);
                        d.shift_type = op == 2 ? LSL : op == 3 ? LSR : op == 4 ? ASR : ROR;
                        return;
                    case 5: dp_reg(ADC, lo0, lo0, lo3, F_S_OUT_IT); return;
                    case 6: dp_reg(SBC, lo0, lo0, lo3, F_S_OUT_IT); return;
                    case 8: dp_reg(TST, 0, lo0, lo3, F_S); return;
                    // Negation is expressed as 0 - Rm, a reverse subtract from an immediate 0.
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
                // The fourth bit of rdn sits apart, in bit 7: 0x4685 gives rdn 13 and rm 0, MOV
                // SP, r0. The forms that write a register here leave the flags alone.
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
                        // Bit 7 tells BLX from BX. The low three bits must be zero, or the
                        // instruction is declined below.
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
            // A base of 15 marks a literal load, for which access rounds the PC value down to a
            // word.
            d.rn = 15;
            d.imm = (a & 0xFF) * 4u;
            d.flags = F_P | F_U;
            return;
        case 0x0A:
        case 0x0B: {
            // Indexed by opb: STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH. Hence the loads
            // start at 3, and 3 and 7 are the signed ones.
            static constexpr uint8_t SIZE[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            const unsigned opb = (a >> 9) & 7;
            load_store(opb >= 3, SIZE[opb], opb == 3 || opb == 7, lo0, lo3, 0);
            // ORed in after load_store, which overwrites the flags.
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
                // The offset is unsigned, 0 to 126, as these branches go forward only: 0xB108
                // gives 2, a target of the address + 4 + 2.
                d.imm = (((a >> 9) & 1) << 6) | (((a >> 3) & 31) << 1);
                d.flags = F_PC_WRITE;
                return;
            }
            if ((a & 0xFF00) == 0xB200) {
                static constexpr uint8_t SUB[4] = {0, 4, 1, 5};  // SXTH SXTB UXTH UXTB
                d.op = OP_EXTEND;
                // The numbering is that of the op field of the 32-bit extends, so both forms give
                // the same sub, which PollTest::leaves also reads.
                d.sub = SUB[(a >> 6) & 3];
                d.rd = uint8_t(lo0);
                d.rm = uint8_t(lo3);
                // 15 stands for no addend, the form that poll_effect accepts.
                d.rn = 15;
                return;
            }
            if ((a & 0xFE00) == 0xB400) {  // PUSH
                d.op = OP_STM;
                d.rn = 13;
                // Bit 8 adds LR (bit 14) to the low registers; in POP below it adds PC (bit 15),
                // which makes the instruction a branch.
                d.reglist = uint16_t((a & 0xFF) | ((a & 0x100) ? 0x4000 : 0));
                d.flags = F_DB | F_WB;
                if (d.reglist == 0) d.core_only = true;
                return;
            }
            if ((a & 0xFE00) == 0xBC00) {  // POP
                d.op = OP_LDM;
                d.rn = 13;
                d.reglist = uint16_t((a & 0xFF) | ((a & 0x100) ? 0x8000 : 0));
                d.flags = uint8_t(F_WB | ((a & 0x100) ? F_PC_WRITE : 0));
                if (d.reglist == 0) d.core_only = true;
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
                    // A nonzero low nibble is an IT mask. imm keeps the first condition and the
                    // mask together; a first condition of 15 is declined.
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
                // If the base is in the list, the loaded value stays in it, so there is no
                // writeback.
                d.flags = (d.reglist & (1u << rn)) ? 0 : F_WB;
            } else {
                d.op = OP_STM;
                d.flags = F_WB;
            }
            if (d.reglist == 0) d.core_only = true;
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
            // Offsets count from the address + 4: 0xD0FE gives -4, a branch to itself.
            d.imm = sign_extend((a & 0xFFu) << 1, 9);
            d.flags = F_PC_WRITE;
            return;
        }
        case 0x1C:
            d.op = OP_B;
            // cond keeps its initial value here. poll_effect and is_branch_to_self take 14 as
            // unconditional.
            d.imm = sign_extend((a & 0x7FFu) << 1, 12);
            d.flags = F_PC_WRITE;
            return;
        default: d.op = OP_DECLINE; return;
    }
}

// Matches the groups on the first halfword a, with b refining the choice. Each group that matches
// returns, so later tests may assume that the earlier ones failed: the branch group, for one, is
// what remains of its prefix once b has bit 15 set.
void decode32(Instruction& d, uint16_t a, uint16_t b) {
    d.len = 4;
    const unsigned rn = a & 15;
    if ((a & 0xFE00) == 0xE800) {
        if ((a & 0x0040) == 0) {
            // Load and store multiple.
            const unsigned op = (a >> 7) & 3;
            // 1 is increment after and 2 is decrement before; 0 and 3 are not load or store
            // multiple of this kind.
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
                d.core_only = true;
            return;
        }
        // Table branches lie among the encodings with neither P nor W, next to the exclusives, so
        // the full pattern is compared.
        if ((a & 0xFFF0) == 0xE8D0 && (b & 0xFFE0) == 0xF000) {
            d.op = (b & 0x10) ? OP_TBH : OP_TBB;
            d.rn = uint8_t(rn);
            d.rm = uint8_t(b & 15);
            d.flags = F_PC_WRITE;
            if (sp_or_pc(b & 15)) d.core_only = true;
            return;
        }
        // Bit 8 is P and bit 5 is W. With both clear the encoding is not LDRD or STRD.
        if ((a & 0x0120) != 0) {
            // LDRD, STRD (immediate).
            const bool load = a & 0x10;
            d.op = load ? OP_LOADD : OP_STORED;
            d.rn = uint8_t(rn);
            d.rd = uint8_t(b >> 12);
            d.ra = uint8_t((b >> 8) & 15);
            d.imm = (b & 0xFFu) * 4u;
            d.flags = uint8_t(((a & 0x100) ? F_P : 0) | ((a & 0x80) ? F_U : 0) | ((a & 0x20) ? F_W : 0));
            // Left to the core: SP or PC as a data register, both words loaded into one register,
            // writeback to a base that is also a data register, and a PC base with writeback or in
            // a store.
            if (sp_or_pc(d.rd) || sp_or_pc(d.ra) || (load && d.rd == d.ra) || ((a & 0x20) && (rn == d.rd || rn == d.ra)) ||
                (rn == 15 && ((a & 0x20) || !load)))
                d.core_only = true;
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
        // The amount is split into three high and two low bits: 1 and 2 make 6. This sets only the
        // shift fields, so an earlier OP_DECLINE stands.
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
            // The 12 bits are gathered from three fields, one in a and two in b, before they are
            // expanded.
            d.imm = expand_imm(i << 11 | imm3 << 8 | imm8, has_carry, carry);
            if (has_carry) {
                d.flags |= F_IMM_CARRY;
                // An immediate needs no shift amount, so shift_n carries the carry out of the
                // expansion. It has that meaning only with F_IMM_CARRY set.
                d.shift_n = carry;
            }
            return;
        }
        // Data processing, plain binary immediate.
        const unsigned op = (a >> 4) & 31;
        const uint32_t imm12 = i << 11 | imm3 << 8 | imm8;
        d.rd = uint8_t(rd);
        d.rn = uint8_t(rn);
        // Checked once for all the operations below, each of which writes rd.
        if (rd == 15) {
            d.op = OP_DECLINE;
            return;
        }
        switch (op) {
            case 0:   // ADDW, ADR
            case 10:  // SUBW, ADR
                if (rn == 15) {
                    d.op = OP_ADR;
                    // The subtracting form stores the negated offset, so 8 becomes 0xFFFFFFF8 and
                    // both forms are one wrapping addition.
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
                // The rn field holds the top four bits of the 16-bit value, here and in MOVT:
                // 0xF241 0x2334 loads 0x1234 into r3. d.rn was filled from the same field and
                // names no register here.
                d.imm = uint32_t(rn) << 12 | imm12;
                return;
            case 12:  // MOVT
                d.op = OP_MOVT;
                d.imm = uint32_t(rn) << 12 | imm12;
                return;
            case 20:  // SBFX
            case 28:  // UBFX
            {
                // The field holds the width less one, so widths run from 1 to 32. A field that
                // would pass bit 31 is declined below.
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
                // Here imm is the top bit of the field, not a width as for SBFX and UBFX.
                d.imm = msb;
                // An rn of 15 is BFC, which clears the field, so only 13 is refused.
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
            // Conditions 14 and 15 are no branch conditions in this encoding; that space holds the
            // system instructions.
            if ((cond & 0xE) == 0xE) {
                d.op = OP_DECLINE;  // MSR, MRS, hints, barriers
                return;
            }
            d.op = OP_B;
            d.cond = uint8_t(cond);
            // In the conditional form J2 stands above J1 and both are used as they are, unlike in
            // the long form below.
            d.imm = sign_extend(s << 20 | j2 << 19 | j1 << 18 | (a & 0x3Fu) << 12 | (b & 0x7FFu) << 1, 21);
            d.flags = F_PC_WRITE;
            return;
        }
        // J1 and J2 are stored inverted against the sign. With both 1, a sign of 0 gives I1 = I2 =
        // 0 and a sign of 1 gives 1 and 1, so near branches in either direction have plain sign
        // bits there.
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
        // The size field is 0 to 2 here, giving 1, 2 or 4 bytes, since the group's test excludes
        // 3.
        const unsigned size = 1u << ((a >> 5) & 3), rt = b >> 12;
        d.op = load ? OP_LOAD : OP_STORE;
        d.sub = uint8_t(size | (sign ? 8 : 0));
        d.rd = uint8_t(rt);
        d.rn = uint8_t(rn);
        // Sign extension makes sense only for loads of less than a word, and a store cannot have
        // PC as its base.
        if ((sign && (!load || size == 4)) || (!load && rn == 15)) {
            d.op = OP_DECLINE;
            return;
        }
        // Must come before the test of bit 7: for a PC base that bit is the direction of a 12-bit
        // offset, while for other bases it selects the 12-bit form.
        if (rn == 15) {
            d.imm = b & 0xFFF;
            d.flags = F_P | ((a & 0x80) ? F_U : 0);
        } else if (a & 0x80) {
            d.imm = b & 0xFFF;
            d.flags = F_P | F_U;
        } else if (b & 0x800) {
            d.imm = b & 0xFF;
            // The 8-bit form alone can index after the access, go downward and write the base
            // back, by the bits P, U and W.
            d.flags = uint8_t(((b & 0x400) ? F_P : 0) | ((b & 0x200) ? F_U : 0) | ((b & 0x100) ? F_W : 0));
            if ((b & 0x700) == 0x600 || (b & 0x500) == 0) d.core_only = true;  // unprivileged forms
            // Writeback to the register that is loaded or stored is unpredictable.
            if ((d.flags & F_W) && rn == rt) d.core_only = true;
        } else if ((b & 0xFC0) == 0) {
            d.flags = F_P | F_U | F_REG_OFFSET;
            d.rm = uint8_t(b & 15);
            // The index can be shifted left by 0 to 3, which scales it by 1, 2, 4 or 8.
            d.shift_n = uint8_t((b >> 4) & 3);
            if (sp_or_pc(d.rm)) d.core_only = true;
        } else {
            d.op = OP_DECLINE;
            return;
        }
        if (rt == 15) {
            // A load into PC is a branch (a word only); other loads into PC are hints.
            if (!load || size != 4) d.op = OP_DECLINE;
            d.flags |= F_PC_WRITE;
        } else if (rt == 13) {
            d.core_only = true;
        }
        return;
    }
    if ((a & 0xFF80) == 0xFA00 && (b & 0xF0F0) == 0xF000) {
        // Shifts by a register.
        decode_dp_op(d, 2, 15, (b >> 8) & 15, a & 0x10);
        d.kind = K_REG_SHIFT_REG;
        d.rm = uint8_t(rn);
        d.ra = uint8_t(b & 15);
        // The encoded type is stored unchanged, so LSL, LSR, ASR and ROR must be numbered 0 to 3
        // in that order.
        d.shift_type = uint8_t((a >> 5) & 3);
        if (sp_or_pc(rn) || sp_or_pc(d.ra) || sp_or_pc(d.rd)) d.op = OP_DECLINE;
        return;
    }
    if ((a & 0xFF80) == 0xFA00 && (b & 0xF0C0) == 0xF080) {
        // Extends, with an optional addend.
        const unsigned op = (a >> 4) & 7;
        // 2 and 3 extend two bytes to two halfwords, which OP_EXTEND does not express here.
        if (op == 2 || op == 3 || op > 5) {
            d.op = OP_DECLINE;
            return;
        }
        d.op = OP_EXTEND;
        d.sub = uint8_t(op);
        d.rd = uint8_t((b >> 8) & 15);
        d.rn = uint8_t(rn);
        d.rm = uint8_t(b & 15);
        // The operand is rotated by 0, 8, 16 or 24 bits before it is extended.
        d.shift_n = uint8_t(((b >> 4) & 3) * 8);
        // An rn of 15 is allowed, as it means that there is no addend.
        if (sp_or_pc(d.rd) || sp_or_pc(d.rm) || rn == 13) d.op = OP_DECLINE;
        return;
    }
    if ((a & 0xFFF0) == 0xFA90 && (b & 0xF0C0) == 0xF080) {
        static constexpr uint8_t OPS[4] = {OP_REV, OP_REV16, OP_RBIT, OP_REVSH};
        d.op = OPS[(b >> 4) & 3];
        d.rd = uint8_t((b >> 8) & 15);
        d.rm = uint8_t(b & 15);
        // The encoding holds Rm twice, once in each halfword; copies that differ are
        // unpredictable. The same goes for CLZ below.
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
        // An ra of 15 marks the multiply without an addend. For the other operations the check
        // below declines it.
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
            // The divisions have one result, in the field that ra was also filled from. They
            // return here, since the check of rd against ra below would decline each of them.
            d.rd = uint8_t((b >> 8) & 15);
            if (sp_or_pc(rn) || sp_or_pc(d.rm) || sp_or_pc(d.rd)) d.op = OP_DECLINE;
            return;
        } else {
            d.op = OP_DECLINE;
            return;
        }
        // The two halves of a 64-bit result need different registers.
        if (sp_or_pc(rn) || sp_or_pc(d.rm) || sp_or_pc(d.rd) || sp_or_pc(d.ra) || d.rd == d.ra) d.op = OP_DECLINE;
        return;
    }
    d.op = OP_DECLINE;  // coprocessor, system and everything else
}


}  // namespace

// At least two bytes must be readable at code. The function never fails: what it cannot decode
// comes back as OP_DECLINE, with a len by which the caller can still step on.
Instruction decode(const uint8_t* code, size_t available, uint32_t address) {
    Instruction d;
    d.address = address;
    const uint16_t a = halfword(code, 0);
    if (length(a) == 2) {
        decode16(d, a);
    } else if (available >= 4) {
        decode32(d, a, halfword(code, 2));
    } else {
        // The second halfword is out of reach. A len of 4 makes the callers that compare it with
        // the bytes left see that the instruction does not fit.
        d.len = 4;
        d.op = OP_DECLINE;
    }
    return d;
}

namespace {

// Registers 0..15, then the N and Z flags, then the C and V flags, as bits of a mask.
constexpr uint32_t NZ = 1u << 16;
// The flags are tracked in two pairs because a TST can set N and Z and leave C and V.
constexpr uint32_t CV = 1u << 17;
constexpr uint32_t FLAGS = NZ | CV;
constexpr uint32_t reg(unsigned r) { return 1u << r; }

// What an instruction of a poll loop reads and writes; `allowed` only for the loads into
// registers, the comparisons, the extends, NOP and the branches that such a loop is made of.
struct Effect {
    // False until a case of poll_effect sets it, so an early return of the fresh record refuses
    // the instruction.
    bool allowed = false;
    uint32_t reads = 0;
    uint32_t writes = 0;
    bool branch = false;  // must be the block's last instruction
    bool conditional = false;
    uint32_t target = 0;
};

// Stores are not among the accepted cases, so a loop that passes changes no memory by itself. The
// registers and flags are given as masks for is_poll_loop to combine.
Effect poll_effect(const Instruction& d) {
    Effect e;
    if (d.core_only) return e;
    switch (d.op) {
        case OP_LOAD:
            if (d.rd == 15 || d.rd == 13 || (d.flags & F_W)) return e;  // a load into PC is a branch
            e.allowed = true;
            // A PC base is constant for the instruction and so does not count as a read.
            e.reads = (d.rn == 15 ? 0 : reg(d.rn)) | ((d.flags & F_REG_OFFSET) ? reg(d.rm) : 0);
            e.writes = reg(d.rd);
            return e;
        case OP_DP:
            if ((d.sub != CMP && d.sub != CMN && d.sub != TST) || d.kind == K_REG_SHIFT_REG) return e;
            e.allowed = true;
            e.reads = reg(d.rn) | (d.kind == K_REG ? reg(d.rm) : 0);
            // RRX shifts the old carry in, so it depends on a flag that an earlier instruction
            // set.
            if (d.kind == K_REG && d.shift_type == RRX) e.reads |= CV;
            // TST leaves C alone unless a shift or the immediate's expansion gives it.
            e.writes = d.sub != TST || (d.flags & F_IMM_CARRY) || (d.kind == K_REG && d.shift_n != 0) ? FLAGS : NZ;
            return e;
        case OP_EXTEND:
            if (d.rn != 15) return e;
            e.allowed = true;
            e.reads = reg(d.rm);
            e.writes = reg(d.rd);
            return e;
        case OP_NOP: e.allowed = true; return e;
        case OP_B:
            e.allowed = e.branch = true;
            e.conditional = d.cond != 14;
            // Counts all the flags as read, whichever the condition uses, which errs towards
            // refusing a loop.
            e.reads = e.conditional ? FLAGS : 0;
            e.target = d.address + 4 + d.imm;
            return e;
        default: return e;
    }
}

// The bytes from address up to, but not including, address + size.
struct Access {
    uint32_t address = 0;
    uint32_t size = 0;  // 0: not a load or store
};

// The data addresses the instruction reads or writes, from the registers before it runs.
Access access(const Instruction& d, const uint32_t r[16]) {
    const uint32_t pc_value = d.address + 4;
    // A load from PC uses the PC value rounded down to a word, while the table branches use it as
    // it is. A literal load at 0x102 has PC value 0x106 and base 0x104.
    const uint32_t base = d.rn == 15 ? (d.op == OP_TBB || d.op == OP_TBH ? pc_value : pc_value & ~3u) : r[d.rn];
    switch (d.op) {
        case OP_LOAD:
        case OP_STORE:
        case OP_LOADD:
        case OP_STORED: {
            const uint32_t offset = (d.flags & F_REG_OFFSET) ? r[d.rm] << d.shift_n : d.imm;
            const uint32_t offset_address = (d.flags & F_U) ? base + offset : base - offset;
            const uint32_t size = d.op == OP_LOADD || d.op == OP_STORED ? 8 : d.sub & 7u;
            // Without F_P the access is at the unchanged base, and the offset matters only for the
            // writeback.
            return {(d.flags & F_P) ? offset_address : base, size};
        }
        case OP_LDM:
        case OP_STM: {
            const uint32_t n = uint32_t(std::popcount(d.reglist));
            // Decrement before fills the words just below the base: three registers from 0x2000
            // take the 12 bytes from 0x1FF4.
            return {(d.flags & F_DB) ? base - 4 * n : base, 4 * n};
        }
        case OP_TBB: return {base + r[d.rm], 1};
        // The table of TBH has halfword entries, so the index is doubled.
        case OP_TBH: return {base + 2 * r[d.rm], 2};
        default: return {};
    }
}

}  // namespace

// Gives the offset in the block of the first instruction whose data range covers address. Nothing
// is executed: each instruction is tested against the same regs. The result is empty if none
// matches or the walk meets an instruction cut off by the end of the block.
std::optional<uint32_t> find_access(const uint8_t* code, size_t size, uint32_t block, const uint32_t regs[16],
                                    uint32_t address) {
    for (size_t offset = 0; offset + 2 <= size;) {
        const Instruction d = decode(code + offset, size - offset, block + uint32_t(offset));
        if (offset + d.len > size) break;
        const Access x = access(d, regs);
        // The unsigned difference checks both bounds at once: for 4 bytes at 0x1000, address
        // 0x1003 gives 3 and matches, while 0x0FFF wraps to 0xFFFFFFFF and does not.
        if (x.size && address - x.address < x.size) return uint32_t(offset);
        offset += d.len;
    }
    return std::nullopt;
}

// Needs only the first halfword of each instruction. size should end on an instruction boundary;
// an instruction that runs over the end counts as one.
unsigned count_instructions(const uint8_t* code, size_t size) {
    unsigned n = 0;
    for (size_t offset = 0; offset < size; offset += length(halfword(code, offset))) ++n;
    return n;
}

// True if the block is a loop to its own start in which no pass depends on an earlier one: nothing
// that is read before it is written may be written later in the pass. Then only the memory that it
// loads from can change its course, and skipped passes leave the same registers as executed ones.
bool is_poll_loop(const uint8_t* code, size_t size, uint32_t address) {
    uint32_t read_first = 0, written = 0;
    size_t offset = 0;
    while (offset + 2 <= size) {
        const Instruction d = decode(code + offset, size - offset, address + uint32_t(offset));
        if (offset + d.len > size) return false;
        const Effect e = poll_effect(d);
        if (!e.allowed) return false;
        // Reads are taken before this instruction's own writes are added, so an r0 = r0 + ...
        // pattern, such as a load through r0 into r0, counts as carried over and fails.
        read_first |= e.reads & ~written;
        written |= e.writes;
        offset += d.len;
        // The first branch decides: it must end the block exactly and lead back to its start.
        if (e.branch) return offset == size && e.target == address && (read_first & written) == 0;
    }
    return false;
}

// Follows the one loaded value from the load through at most one extend to a comparison with an
// immediate and the closing branch. Any other shape gives nothing, even where is_poll_loop accepts
// it, for instance two loads or a comparison of two registers.
std::optional<PollTest> poll_test(const uint8_t* code, size_t size, uint32_t address) {
    if (!is_poll_loop(code, size, address)) return std::nullopt;
    PollTest t;
    int holder = -1;             // the register that holds the loaded value, as the test sees it
    bool loaded = false, flags_from_value = false, c_known = false;
    for (size_t offset = 0; offset + 2 <= size;) {
        const Instruction d = decode(code + offset, size - offset, address + uint32_t(offset));
        offset += d.len;
        switch (d.op) {
            case OP_NOP: break;
            case OP_LOAD:
                if (loaded) return std::nullopt;
                loaded = true;
                t.size = d.sub & 7;
                t.load_signed = (d.sub & 8) != 0;
                holder = d.rd;
                break;
            case OP_EXTEND:
                // Only an extend before the comparison is part of the test. One that merely copies
                // the value elsewhere after it is ignored, but one that overwrites the holder ends
                // the analysis.
                if (d.rm == holder && t.extend == PollTest::NO_EXTEND && !flags_from_value) {
                    t.extend = d.sub;
                    t.rotation = d.shift_n;
                    holder = d.rd;
                } else if (d.rd == holder) {
                    return std::nullopt;
                }
                break;
            case OP_DP:  // CMP, CMN or TST (is_poll_loop admits no other)
                // The last comparison before the branch counts, so each one overwrites what an
                // earlier one left here.
                flags_from_value = d.kind == K_IMM && d.rn == holder && holder >= 0;
                t.compare = d.sub;
                t.imm = d.imm;
                c_known = d.sub != TST;  // a TST's C and V may be those of before the loop
                break;
            case OP_B: {
                // An unconditional branch never leaves the loop, so there is no test to give.
                if (d.cond == 14 || !flags_from_value) return std::nullopt;
                // EQ, NE, MI and PL (0, 1, 4, 5) use only N or Z, which a TST sets too. The others
                // need C or V.
                const bool needs_cv = !(d.cond <= 1 || d.cond == 4 || d.cond == 5);
                if (needs_cv && !c_known) return std::nullopt;
                t.cond = d.cond;
                return t;
            }
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// Replays the load's extension, the extend instruction and the comparison on a raw value from
// memory, in the order of the loop.
bool PollTest::leaves(uint32_t value) const {
    uint32_t x = value;
    if (size == 1) x = load_signed ? sign_extend(x, 8) : x & 0xFF;
    else if (size == 2) x = load_signed ? sign_extend(x, 16) : x & 0xFFFF;
    if (extend != NO_EXTEND) {
        // The rotation comes before the extension, so UXTB with rotation 8 tests the second byte:
        // 0x1234 gives 0x12.
        const uint32_t r = std::rotr(x, rotation);
        x = extend == 0 ? sign_extend(r, 16) : extend == 1 ? r & 0xFFFF : extend == 4 ? sign_extend(r, 8) : r & 0xFF;
    }
    uint32_t result = 0;
    bool c = false, v = false;
    if (compare == TST) {
        result = x & imm;
    } else {
        // CMP adds NOT imm with a carry in; CMN adds imm.
        const uint32_t y = compare == CMP ? ~imm : imm;
        // The sum is made in 64 bits so that bit 32 is the carry. Comparing 5 with 5 adds
        // 0xFFFFFFFA and 1, which gives result 0 with carry 1, the sign of no borrow.
        const uint64_t sum = uint64_t(x) + y + (compare == CMP ? 1 : 0);
        result = uint32_t(sum);
        c = (sum >> 32) != 0;
        // Signed overflow: both addends have one sign and the result has the other.
        v = (((x ^ result) & (y ^ result)) >> 31) != 0;
    }
    // The branch leads back to the start, so the loop ends when its condition fails.
    return !condition_holds(result >> 31, result == 0, c, v, cond);
}

// True if the whole block is one unconditional branch to its own address. 0xE7FE is such a branch:
// its offset is -4, which cancels the 4 that the PC value is ahead.
bool is_branch_to_self(const uint8_t* code, size_t size, uint32_t address) {
    if (size < 2) return false;
    const Instruction d = decode(code, size, address);
    return d.len == size && d.op == OP_B && d.cond == 14 && !d.core_only && d.address + 4 + d.imm == address;
}

}  // namespace ds203::thumb
