// Thumb decoding for block costs and poll loops. Only the few encodings that a compiled polling
// loop uses are recognised; anything else makes a block "not a poll loop", which is always safe.
#include "thumb.h"

#include <bit>
#include <cstring>

namespace ds203::thumb {
namespace {

uint16_t halfword(const uint8_t* code, size_t offset) {
    uint16_t v;
    std::memcpy(&v, code + offset, 2);
    return v;
}

// Registers 0..15, then the N and Z flags, then the C and V flags, as bits of a mask.
constexpr uint32_t NZ = 1u << 16;
constexpr uint32_t CV = 1u << 17;
constexpr uint32_t FLAGS = NZ | CV;
constexpr uint32_t reg(unsigned r) { return 1u << r; }

struct Effect {
    bool allowed = false;
    uint32_t reads = 0;
    uint32_t writes = 0;
    bool branch = false;      // a branch; must be the block's last instruction
    bool conditional = false;
    uint32_t target = 0;
};

// The effect of the instruction at `pc` (first halfword a, second b for 32-bit encodings).
Effect decode(uint16_t a, uint16_t b, uint32_t pc) {
    Effect e;
    auto load = [&](uint32_t reads, unsigned rt) {
        if (rt == 15) return;  // a load into PC is a branch, not a poll
        e.allowed = true;
        e.reads = reads;
        e.writes = reg(rt);
    };
    if (length(a) == 2) {
        const unsigned lo0 = a & 7, lo3 = (a >> 3) & 7, lo6 = (a >> 6) & 7;
        if ((a & 0xF800) == 0x6800 || (a & 0xF800) == 0x7800 || (a & 0xF800) == 0x8800) {
            load(reg(lo3), lo0);  // LDR, LDRB, LDRH with an immediate offset
        } else if ((a & 0xF000) == 0x5000 && (a & 0x0E00) >= 0x0600) {
            load(reg(lo3) | reg(lo6), lo0);  // LDRSB, LDR, LDRH, LDRB, LDRSH with a register offset
        } else if ((a & 0xF800) == 0x4800) {
            load(0, (a >> 8) & 7);  // LDR from a literal
        } else if ((a & 0xF800) == 0x9800) {
            load(reg(13), (a >> 8) & 7);  // LDR from the stack
        } else if ((a & 0xF800) == 0x2800) {
            e.allowed = true;  // CMP with an immediate
            e.reads = reg((a >> 8) & 7);
            e.writes = FLAGS;
        } else if ((a & 0xFFC0) == 0x4280 || (a & 0xFFC0) == 0x42C0) {
            e.allowed = true;  // CMP, CMN of two low registers
            e.reads = reg(lo0) | reg(lo3);
            e.writes = FLAGS;
        } else if ((a & 0xFFC0) == 0x4200) {
            e.allowed = true;  // TST: N and Z only
            e.reads = reg(lo0) | reg(lo3);
            e.writes = NZ;
        } else if ((a & 0xFF00) == 0x4500) {
            e.allowed = true;  // CMP with a high register
            e.reads = reg((a & 7) | ((a >> 4) & 8)) | reg((a >> 3) & 15);
            e.writes = FLAGS;
        } else if ((a & 0xFF00) == 0xB200) {
            e.allowed = true;  // SXTH, SXTB, UXTH, UXTB
            e.reads = reg(lo3);
            e.writes = reg(lo0);
        } else if (a == 0xBF00) {
            e.allowed = true;  // NOP
        } else if ((a & 0xF000) == 0xD000 && (a & 0x0E00) != 0x0E00) {
            e.allowed = e.branch = e.conditional = true;
            e.reads = FLAGS;
            e.target = pc + 4 + uint32_t(int32_t(int8_t(a & 0xFF)) * 2);
        } else if ((a & 0xF800) == 0xE000) {
            e.allowed = e.branch = true;
            const int32_t offset = int32_t(uint32_t(a & 0x7FF) << 21) >> 20;
            e.target = pc + 4 + uint32_t(offset);
        }
        return e;
    }
    const unsigned rn = a & 15, rt = b >> 12;
    const uint16_t op = a & 0xFFF0;
    if (op == 0xF8D0 || op == 0xF8B0 || op == 0xF890 || op == 0xF9B0 || op == 0xF990) {
        load(rn == 15 ? 0 : reg(rn), rt);  // LDR.W, LDRH.W, LDRB.W, LDRSH.W, LDRSB.W, offset 12 bits
    } else if ((op == 0xF850 || op == 0xF830 || op == 0xF810) && (b & 0x0F00) == 0x0C00 && rn != 15) {
        load(reg(rn), rt);  // the same with a negative 8-bit offset, no write-back
    } else if ((a & 0xFBF0) == 0xF1B0 && (b & 0x8F00) == 0x0F00) {
        e.allowed = true;  // CMP.W with an immediate
        e.reads = reg(rn);
        e.writes = FLAGS;
    } else if ((a & 0xF800) == 0xF000 && (b & 0xD000) == 0x8000 && ((a >> 6) & 0xE) != 0xE) {
        e.allowed = e.branch = e.conditional = true;  // B<cond>.W
        e.reads = FLAGS;
        const uint32_t s = (a >> 10) & 1, j1 = (b >> 13) & 1, j2 = (b >> 11) & 1;
        const uint32_t imm = (s << 20) | (j2 << 19) | (j1 << 18) | (uint32_t(a & 0x3F) << 12) |
                             (uint32_t(b & 0x7FF) << 1);
        e.target = pc + 4 + uint32_t(int32_t(imm << 11) >> 11);
    }
    return e;
}

struct Access {
    uint32_t address = 0;
    uint32_t size = 0;  // 0: not a load or store
};

// The data addresses the instruction at `pc` reads or writes, from the registers before it runs.
Access access(uint16_t a, uint16_t b, uint32_t pc, const uint32_t r[16]) {
    const uint32_t literal_base = (pc + 4) & ~3u;
    if (length(a) == 2) {
        const uint32_t rt_n = (a >> 3) & 7, rm = (a >> 6) & 7;
        if ((a & 0xE000) == 0x6000) {
            const uint32_t imm = (a >> 6) & 31;
            return (a & 0x1000) ? Access{r[rt_n] + imm, 1} : Access{r[rt_n] + imm * 4, 4};
        }
        if ((a & 0xF000) == 0x8000) return {r[rt_n] + ((a >> 6) & 31) * 2, 2};
        if ((a & 0xF000) == 0x5000) {
            static constexpr uint32_t SIZES[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            return {r[rt_n] + r[rm], SIZES[(a >> 9) & 7]};
        }
        if ((a & 0xF800) == 0x4800) return {literal_base + (a & 0xFFu) * 4, 4};
        if ((a & 0xF000) == 0x9000) return {r[13] + (a & 0xFFu) * 4, 4};
        const uint32_t n = uint32_t(std::popcount(unsigned(a & 0xFF)));
        if ((a & 0xFE00) == 0xB400) return {r[13] - 4 * (n + ((a >> 8) & 1)), 4 * (n + ((a >> 8) & 1))};
        if ((a & 0xFE00) == 0xBC00) return {r[13], 4 * (n + ((a >> 8) & 1))};
        if ((a & 0xF000) == 0xC000) return {r[(a >> 8) & 7], 4 * n};
        return {};
    }
    const uint32_t rn = a & 15;
    const uint32_t base = rn == 15 ? literal_base : r[rn];
    if ((a & 0xFE00) == 0xF800 && (a & 0x0060) != 0x0060) {
        const uint32_t size = 1u << ((a >> 5) & 3);
        if (rn == 15) {
            const uint32_t imm = b & 0xFFF;
            return {(a & 0x80) ? base + imm : base - imm, size};
        }
        if (a & 0x80) return {base + (b & 0xFFF), size};
        if (b & 0x800) {
            const uint32_t imm = b & 0xFF;
            const uint32_t offset = (b & 0x200) ? base + imm : base - imm;
            return {(b & 0x400) ? offset : base, size};
        }
        if ((b & 0x0FC0) == 0) return {base + (r[b & 15] << ((b >> 4) & 3)), size};
        return {};
    }
    if ((a & 0xFE40) == 0xE840 && (a & 0x0120) != 0) {  // LDRD, STRD (not the exclusives)
        const uint32_t imm = (b & 0xFF) * 4;
        const uint32_t offset = (a & 0x80) ? base + imm : base - imm;
        return {(a & 0x100) ? offset : base, 8};
    }
    if ((a & 0xFE40) == 0xE800) {  // LDM, STM
        const uint32_t n = uint32_t(std::popcount(unsigned(b)));
        const uint32_t op = (a >> 7) & 3;
        if (op == 1) return {base, 4 * n};
        if (op == 2) return {base - 4 * n, 4 * n};
    }
    return {};
}

}  // namespace

std::optional<uint32_t> find_access(const uint8_t* code, size_t size, uint32_t block, const uint32_t regs[16],
                                    uint32_t address) {
    for (size_t offset = 0; offset + 2 <= size;) {
        const uint16_t a = halfword(code, offset);
        const unsigned len = length(a);
        if (offset + len > size) break;
        const Access x = access(a, len == 4 ? halfword(code, offset + 2) : 0, block + uint32_t(offset), regs);
        if (x.size && address - x.address < x.size) return uint32_t(offset);
        offset += len;
    }
    return std::nullopt;
}

bool is_relocatable(const uint8_t* code) {
    const uint16_t a = halfword(code, 0), b = halfword(code, 2);
    if (length(a) == 2) {
        if ((a & 0xF800) == 0x4800 || (a & 0xF000) == 0xD000 || (a & 0xF800) == 0xE000) return false;  // literal, B
        if ((a & 0xFF00) == 0xBF00 && (a & 0x000F) != 0) return false;                                // IT
        if ((a & 0xF500) == 0xB100) return false;                                                     // CBZ, CBNZ
        if ((a & 0xFF00) == 0x4700 || (a & 0xF800) == 0xA000) return false;                           // BX, BLX, ADR
        if ((a & 0xFF00) == 0x4400 && ((a >> 3) & 15) == 15) return false;                            // ADD with PC
        if ((a & 0xFF00) == 0x4600 && ((a >> 3) & 15) == 15) return false;                            // MOV from PC
        if ((a & 0xFF00) == 0x4600 && ((a & 7) | ((a >> 4) & 8)) == 15) return false;                 // MOV to PC
        return true;
    }
    if ((a & 0xF800) == 0xF000 && (b & 0x8000)) return false;  // branches, BL, and the system instructions
    const bool load_store = (a & 0xFE00) == 0xF800 || (a & 0xFE00) == 0xE800;
    if (load_store && (a & 0x000F) == 0x000F) return false;                   // literal loads
    if ((a & 0xFBFF) == 0xF20F || (a & 0xFBFF) == 0xF2AF) return false;      // ADR
    return true;
}

bool ends_with_barrier(const uint8_t* code, size_t size) {
    bool barrier = false;
    unsigned it_left = 0;
    size_t offset = 0;
    while (offset + 2 <= size) {
        const uint16_t a = halfword(code, offset);
        const unsigned len = length(a);
        if (offset + len > size) return false;
        const uint16_t b = len == 4 ? halfword(code, offset + 2) : 0;
        const bool conditional = it_left > 0;
        if (it_left) --it_left;
        if (a == 0xBF00) {  // NOP: padding keeps the state
            offset += len;
            continue;
        }
        if ((a & 0xFF00) == 0xBF00) {  // IT: its mask's lowest set bit gives the block's length
            const unsigned mask = a & 0xF;
            it_left = mask & 1 ? 4 : mask & 2 ? 3 : mask & 4 ? 2 : 1;
            barrier = false;
            offset += len;
            continue;
        }
        bool ends = false;
        if (len == 2) {
            ends = (a & 0xFF87) == 0x4700 ||  // BX
                   (a & 0xFF00) == 0xBD00 ||  // POP with PC
                   (a & 0xF800) == 0xE000 ||  // B
                   (a & 0xFF87) == 0x4687;    // MOV PC, Rm
        } else {
            ends = ((a & 0xF800) == 0xF000 && (b & 0xD000) == 0x9000) ||           // B.W
                   ((a & 0xFFD0) == 0xE890 && (b & 0x8000)) ||                       // LDM with PC
                   (((a & 0xFFF0) == 0xF850 || (a & 0xFFF0) == 0xF8D0) && (b >> 12) == 15);  // LDR PC
        }
        barrier = ends && !conditional;
        offset += len;
    }
    return offset == size && barrier;
}

void encode_branch(uint8_t* code, uint32_t from, uint32_t to) {
    const uint32_t offset = to - (from + 4);
    const uint32_t s = (offset >> 24) & 1, i1 = (offset >> 23) & 1, i2 = (offset >> 22) & 1;
    const uint32_t j1 = (~(i1 ^ s)) & 1, j2 = (~(i2 ^ s)) & 1;
    const uint16_t a = uint16_t(0xF000 | (s << 10) | ((offset >> 12) & 0x3FF));
    const uint16_t b = uint16_t(0x9000 | (j1 << 13) | (j2 << 11) | ((offset >> 1) & 0x7FF));
    std::memcpy(code, &a, 2);
    std::memcpy(code + 2, &b, 2);
}

unsigned count_instructions(const uint8_t* code, size_t size) {
    unsigned n = 0;
    for (size_t offset = 0; offset < size; offset += length(halfword(code, offset))) ++n;
    return n;
}

bool is_poll_loop(const uint8_t* code, size_t size, uint32_t address) {
    uint32_t read_first = 0, written = 0;
    size_t offset = 0;
    while (offset + 2 <= size) {
        const uint16_t a = halfword(code, offset);
        const unsigned len = length(a);
        if (offset + len > size) return false;
        const uint16_t b = len == 4 ? halfword(code, offset + 2) : 0;
        const Effect e = decode(a, b, address + uint32_t(offset));
        if (!e.allowed) return false;
        read_first |= e.reads & ~written;
        written |= e.writes;
        offset += len;
        if (e.branch) return offset == size && e.target == address && (read_first & written) == 0;
    }
    return false;
}

bool is_branch_to_self(const uint8_t* code, size_t size, uint32_t address) {
    if (size < 2) return false;
    const uint16_t a = halfword(code, 0);
    const unsigned len = length(a);
    if (len != size) return false;
    const Effect e = decode(a, len == 4 ? halfword(code, 2) : 0, address);
    return e.branch && !e.conditional && e.target == address;
}

}  // namespace ds203::thumb
