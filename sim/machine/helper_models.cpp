// The models of libgcc's single-precision addition and multiplication for Thumb-2 (__addsf3 with
// its __aeabi_fsub and __aeabi_frsub entries, __aeabi_fmul), written from the helpers' own
// instructions: one statement per instruction, the count advanced per instruction passed, the
// flags set where the instruction sets them. Comments give the instruction each step stands for.
#include "helper_models.h"

#include <cstring>

namespace ds203 {
namespace {

// The registers and flags the helpers use; copied back only when the model finishes.
struct Regs {
    uint32_t r0, r1, r2, r3, ip;
    bool n, z, c, v;
    uint32_t count = 0;
    uint32_t limit = 0;

    explicit Regs(const CoreState& s)
        : r0(s.r[0]), r1(s.r[1]), r2(s.r[2]), r3(s.r[3]), ip(s.r[12]), n(s.n), z(s.z), c(s.c), v(s.v) {}
    void store(CoreState& s) const {
        s.r[0] = r0;
        s.r[1] = r1;
        s.r[2] = r2;
        s.r[3] = r3;
        s.r[12] = ip;
        s.n = n;
        s.z = z;
        s.c = c;
        s.v = v;
    }
    void nz(uint32_t x) {
        n = x >> 31;
        z = x == 0;
    }
    // a - b with the flags of SUBS/CMP.
    uint32_t sub(uint32_t a, uint32_t b) {
        const uint32_t r = a - b;
        nz(r);
        c = a >= b;
        v = ((a ^ b) & (a ^ r)) >> 31;
        return r;
    }
    // a + b with the flags of ADDS.
    uint32_t add(uint32_t a, uint32_t b) {
        const uint32_t r = a + b;
        nz(r);
        c = r < a;
        v = (~(a ^ b) & (a ^ r)) >> 31;
        return r;
    }
    bool ne() const { return !z; }
    bool eq() const { return z; }
    bool gt() const { return !z && n == v; }
    bool ge() const { return n == v; }
    bool lt() const { return n != v; }
    bool hi() const { return c && !z; }
};

// Returns through LR as `bx lr` does.
bool finish(CoreState& s, const Regs& m, uint32_t& instructions) {
    const uint32_t lr = s.r[14];
    if (!(lr & 1) || m.count > m.limit) return false;
    m.store(s);
    s.r[15] = lr & ~1u;
    instructions = m.count;
    return true;
}

uint32_t asr(uint32_t x, unsigned n) { return uint32_t(int32_t(x) >> n); }

// __addsf3 from its entry; the entries before it have already run their instructions.
bool add(CoreState& s, Regs& m, uint32_t& instructions) {
    // lsls r2, r0, #1
    m.c = m.r0 >> 31;
    m.r2 = m.r0 << 1;
    m.nz(m.r2);
    // itttt ne
    if (m.ne()) {  // movsne.w r3, r1, lsl #1
        m.c = m.r1 >> 31;
        m.r3 = m.r1 << 1;
        m.nz(m.r3);
    }
    if (m.ne()) m.nz(m.r2 ^ m.r3);  // teqne r2, r3
    if (m.ne()) {                  // mvnsne.w ip, r2, asr #24
        m.c = (m.r2 >> 23) & 1;
        m.ip = ~asr(m.r2, 24);
        m.nz(m.ip);
    }
    if (m.ne()) {  // mvnsne.w ip, r3, asr #24
        m.c = (m.r3 >> 23) & 1;
        m.ip = ~asr(m.r3, 24);
        m.nz(m.ip);
    }
    m.count += 7;
    if (m.eq()) return false;  // beq: zeros, equal magnitudes, infinities, NaNs

    m.r2 = m.r2 >> 24;                 // mov.w r2, r2, lsr #24
    m.r3 = m.sub(m.r3 >> 24, m.r2);    // rsbs r3, r2, r3, lsr #24
    if (m.gt()) {                      // itttt gt
        m.r2 = m.r2 + m.r3;            // addgt r2, r2, r3
        m.r1 ^= m.r0;                  // eorgt r1, r0
        m.r0 ^= m.r1;                  // eorgt r0, r1
        m.r1 ^= m.r0;                  // eorgt r1, r0
    }
    if (m.lt()) m.r3 = 0 - m.r3;       // it lt; neglt r3, r3
    m.sub(m.r3, 25);                   // cmp r3, #25
    m.count += 12;
    if (m.hi()) return finish(s, m, instructions);  // it hi; bxhi lr

    // tst.w r0, #0x80000000 (the immediate's carry is 1)
    m.nz(m.r0 & 0x80000000u);
    m.c = true;
    m.r0 |= 0x800000u;                 // orr.w r0, r0, #0x800000
    m.r0 &= ~0xFF000000u;              // bic.w r0, r0, #0xFF000000
    if (m.ne()) m.r0 = 0 - m.r0;       // it ne; negne r0, r0
    m.nz(m.r1 & 0x80000000u);          // tst.w r1, #0x80000000
    m.c = true;
    m.r1 |= 0x800000u;                 // orr.w r1, r1, #0x800000
    m.r1 &= ~0xFF000000u;              // bic.w r1, r1, #0xFF000000
    if (m.ne()) m.r1 = 0 - m.r1;       // it ne; negne r1, r1
    m.nz(m.r2 ^ m.r3);                 // teq r2, r3
    m.count += 12;
    if (m.eq()) {                      // beq: equal exponents (or a subnormal operand)
        m.nz(m.r2);                    // teq r2, #0
        m.r1 ^= 0x800000u;             // eor.w r1, r1, #0x800000
        if (m.eq()) {                  // itte eq
            m.r0 ^= 0x800000u;         // eoreq.w r0, r0, #0x800000
            m.r2 += 1;                 // addeq r2, #1
        } else {
            m.r3 -= 1;                 // subne r3, #1
        }
        m.count += 7;                  // ... b.n back
    }
    m.r2 -= 1;                                    // sub.w r2, r2, #1
    m.ip = (m.r3 & 0xFF) >= 32 ? asr(m.r1, 31) : asr(m.r1, m.r3 & 0xFF);  // asr.w ip, r1, r3
    m.r0 = m.add(m.r0, m.ip);                     // adds.w r0, r0, ip
    m.r3 = 32 - m.r3;                             // rsb r3, r3, #32
    m.r1 = (m.r3 & 0xFF) >= 32 ? 0 : m.r1 << (m.r3 & 0xFF);  // lsl.w r1, r1, r3
    m.r3 = m.r0 & 0x80000000u;                    // and.w r3, r0, #0x80000000
    m.count += 7;
    if (m.n) {                                    // bpl skips:
        m.c = m.r1 == 0;                          // negs r1, r1
        m.v = m.r1 == 0x80000000u;
        m.r1 = 0 - m.r1;
        m.nz(m.r1);
        m.r0 = m.r0 - (m.r0 << 1) - (m.c ? 0 : 1);  // sbc.w r0, r0, r0, lsl #1
        m.count += 2;
    }
    m.sub(m.r0, 0x800000u);                       // cmp.w r0, #0x800000
    m.count += 2;
    bool round = true;
    if (m.c) {                                    // bcc skips: no normalising to the left
        m.sub(m.r0, 0x1000000u);                  // cmp.w r0, #0x1000000
        m.count += 2;
        if (m.c) {                                // bcc skips: no carry out of the mantissa
            const bool carry = m.r0 & 1;          // lsrs r0, r0, #1
            m.r0 >>= 1;
            m.nz(m.r0);
            m.r1 = (uint32_t(carry) << 31) | (m.r1 >> 1);  // mov.w r1, r1, rrx
            m.c = carry;
            m.r2 += 1;                            // add.w r2, r2, #1
            m.sub(m.r2, 254);                     // cmp r2, #254
            m.count += 5;
            if (m.c) return false;                // bcs: overflow
        }
    } else {
        // lsls r1, r1, #1; adc.w r0, r0, r0; subs r2, #1; it cs; cmpcs.w r0, #0x800000; bcs
        m.c = m.r1 >> 31;
        m.r1 <<= 1;
        m.nz(m.r1);
        m.r0 = m.r0 + m.r0 + (m.c ? 1 : 0);
        m.r2 = m.sub(m.r2, 1);
        if (m.c) m.sub(m.r0, 0x800000u);
        m.count += 6;
        if (!m.c) {
            round = false;
            m.ip = m.r0 == 0 ? 32 : uint32_t(__builtin_clz(m.r0));  // clz ip, r0
            m.ip -= 8;                                   // sub.w ip, ip, #8
            m.r2 = m.sub(m.r2, m.ip);                    // subs.w r2, r2, ip
            m.r0 = (m.ip & 0xFF) >= 32 ? 0 : m.r0 << (m.ip & 0xFF);  // lsl.w r0, r0, ip
            // itet ge; addge.w r0, r0, r2, lsl #23; neglt r2, r2; orrge r0, r3
            if (m.ge()) {
                m.r0 += m.r2 << 23;
                m.r0 |= m.r3;
            } else {
                m.r2 = 0 - m.r2;
            }
            // itt lt; lsrlt r0, r2; orrlt r0, r3
            if (m.lt()) {
                m.r0 = (m.r2 & 0xFF) >= 32 ? 0 : m.r0 >> (m.r2 & 0xFF);
                m.r0 |= m.r3;
            }
            m.count += 12;  // ... bx lr
            return finish(s, m, instructions);
        }
    }
    if (round) {
        m.sub(m.r1, 0x80000000u);                        // cmp.w r1, #0x80000000
        m.r0 = m.r0 + (m.r2 << 23) + (m.c ? 1 : 0);      // adc.w r0, r0, r2, lsl #23
        if (m.eq()) m.r0 &= ~1u;                         // it eq; biceq.w r0, r0, #1
        m.r0 |= m.r3;                                    // orr.w r0, r0, r3
        m.count += 6;                                    // ... bx lr
    }
    return finish(s, m, instructions);
}

bool fadd(CoreState& s, const DirectMemory&, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    return add(s, m, instructions);
}

bool fsub(CoreState& s, const DirectMemory&, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    m.r1 ^= 0x80000000u;  // eor.w r1, r1, #0x80000000
    m.count = 1;
    return add(s, m, instructions);
}

bool frsub(CoreState& s, const DirectMemory&, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    m.r0 ^= 0x80000000u;  // eor.w r0, r0, #0x80000000; b.n __addsf3
    m.count = 2;
    return add(s, m, instructions);
}

bool fmul(CoreState& s, const DirectMemory&, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    m.ip = 255;                        // mov.w ip, #255
    m.c = (m.r0 >> 22) & 1;            // ands.w r2, ip, r0, lsr #23
    m.r2 = m.ip & (m.r0 >> 23);
    m.nz(m.r2);
    if (m.ne()) {                      // ittt ne; andsne.w r3, ip, r1, lsr #23
        m.c = (m.r1 >> 22) & 1;
        m.r3 = m.ip & (m.r1 >> 23);
        m.nz(m.r3);
    }
    if (m.ne()) m.nz(m.r2 ^ m.ip);     // teqne r2, ip
    if (m.ne()) m.nz(m.r3 ^ m.ip);     // teqne r3, ip
    m.count += 7;
    if (m.eq()) return false;          // beq: zero, subnormal, infinite or NaN operands

    m.r2 += m.r3;                      // add r2, r3
    m.ip = m.r0 ^ m.r1;                // eor.w ip, r0, r1
    m.c = (m.r0 >> 23) & 1;            // lsls r0, r0, #9
    m.r0 <<= 9;
    m.nz(m.r0);
    if (m.ne()) {                      // it ne; movsne.w r1, r1, lsl #9
        m.c = (m.r1 >> 23) & 1;
        m.r1 <<= 9;
        m.nz(m.r1);
    }
    m.count += 6;
    if (m.eq()) {
        // beq: a mantissa is zero (a power of two); the product is the other operand's mantissa.
        m.nz(m.r0);                                // teq r0, #0
        m.ip &= 0x80000000u;                       // and.w ip, ip, #0x80000000
        if (m.eq()) m.r1 <<= 9;                    // it eq; lsleq r1, r1, #9
        m.r0 = m.ip | (m.r0 >> 9);                 // orr.w r0, ip, r0, lsr #9
        m.r0 |= m.r1 >> 9;                         // orr.w r0, r0, r1, lsr #9
        m.r2 = m.sub(m.r2, 127);                   // subs r2, #127
        if (m.gt()) m.r3 = m.sub(255, m.r2);       // ittt gt; rsbsgt r3, r2, #255
        if (m.gt()) m.r0 |= m.r2 << 23;            // orrgt.w r0, r0, r2, lsl #23
        m.count += 11;
        if (m.gt()) return finish(s, m, instructions);  // bxgt lr
        return false;                              // overflow or a result below the normal range
    }
    m.r3 = 0x8000000u;                             // mov.w r3, #0x8000000
    m.r0 = m.r3 | (m.r0 >> 5);                     // orr.w r0, r3, r0, lsr #5
    m.r1 = m.r3 | (m.r1 >> 5);                     // orr.w r1, r3, r1, lsr #5
    const uint64_t product = uint64_t(m.r0) * m.r1;  // umull r3, r1, r0, r1
    m.r3 = uint32_t(product);
    m.r1 = uint32_t(product >> 32);
    m.r0 = m.ip & 0x80000000u;                     // and.w r0, ip, #0x80000000
    m.sub(m.r1, 0x800000u);                        // cmp.w r1, #0x800000
    if (!m.c) {                                    // ittt cc
        m.r1 <<= 1;                                // lslcc r1, r1, #1
        m.r1 |= m.r3 >> 31;                        // orrcc.w r1, r1, r3, lsr #31
        m.r3 <<= 1;                                // lslcc r3, r3, #1
    }
    m.r0 |= m.r1;                                  // orr.w r0, r0, r1
    m.r2 = m.r2 - 127 - (m.c ? 0 : 1);             // sbc.w r2, r2, #127
    m.sub(m.r2, 253);                              // cmp r2, #253
    m.count += 14;
    if (m.hi()) return false;                      // bhi: overflow or a result below the normal range
    m.sub(m.r3, 0x80000000u);                      // cmp.w r3, #0x80000000
    m.r0 = m.r0 + (m.r2 << 23) + (m.c ? 1 : 0);    // adc.w r0, r0, r2, lsl #23
    if (m.eq()) m.r0 &= ~1u;                       // it eq; biceq.w r0, r0, #1
    m.count += 5;                                  // ... bx lr
    return finish(s, m, instructions);
}

// Conversions between floats and integers.
bool f2iz(CoreState& s, const DirectMemory&, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    m.r2 = m.r0 << 1;                  // mov.w r2, r0, lsl #1
    m.sub(m.r2, 0x7F000000u);          // cmp.w r2, #0x7F000000
    m.count += 3;
    if (!m.c) {                        // bcc: below one
        m.r0 = 0;                      // mov.w r0, #0; bx lr
        m.count += 2;
        return finish(s, m, instructions);
    }
    m.r3 = 158;                        // mov.w r3, #158
    m.r2 = m.sub(m.r3, m.r2 >> 24);    // subs.w r2, r3, r2, lsr #24
    m.count += 3;
    if (!m.c || m.z) return false;     // bls: out of range, infinities, NaNs
    m.r3 = (m.r0 << 8) | 0x80000000u;  // mov.w r3, r0, lsl #8; orr.w r3, r3, #0x80000000
    m.nz(m.r0 & 0x80000000u);          // tst.w r0, #0x80000000
    m.c = true;
    m.r0 = m.r3 >> m.r2;               // lsr.w r0, r3, r2 (r2 is 1..31)
    if (m.ne()) m.r0 = 0 - m.r0;       // it ne; negne r0, r0
    m.count += 7;                      // ... bx lr
    return finish(s, m, instructions);
}

bool f2uiz(CoreState& s, const DirectMemory&, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    m.c = m.r0 >> 31;                  // lsls r2, r0, #1
    m.r2 = m.r0 << 1;
    m.nz(m.r2);
    m.count += 2;                      // bcs: negative
    if (!m.c) {
        m.sub(m.r2, 0x7F000000u);      // cmp.w r2, #0x7F000000
        m.count += 2;                  // bcc: below one
        if (m.c) {
            m.r3 = 158;                        // mov.w r3, #158
            m.r2 = m.sub(m.r3, m.r2 >> 24);    // subs.w r2, r3, r2, lsr #24
            m.count += 3;
            if (m.n) return false;             // bmi: out of range, infinities, NaNs
            m.r3 = (m.r0 << 8) | 0x80000000u;  // mov.w r3, r0, lsl #8; orr.w r3, r3, #0x80000000
            m.r0 = m.r3 >> m.r2;               // lsr.w r0, r3, r2 (r2 is 0..30)
            m.count += 4;                      // ... bx lr
            return finish(s, m, instructions);
        }
    }
    m.r0 = 0;                          // mov.w r0, #0; bx lr
    m.count += 2;
    return finish(s, m, instructions);
}

// The shared tail of the integer-to-float conversions, from `movs.w ip, r0` with the sign in r3.
bool int_to_float(CoreState& s, Regs& m, uint32_t& instructions) {
    m.ip = m.r0;                       // movs.w ip, r0
    m.nz(m.ip);
    m.count += 3;                      // it eq; bxeq lr
    if (m.eq()) return finish(s, m, instructions);
    m.r3 |= 0x4B000000u;               // orr.w r3, r3, #0x4B000000
    m.r1 = m.r0;                       // mov r1, r0
    m.r0 = 0;                          // mov.w r0, #0; b.n
    m.r3 -= 0x800000u;                 // sub.w r3, r3, #0x800000
    m.r2 = uint32_t(__builtin_clz(m.ip));  // clz r2, ip (ip is not zero)
    m.r2 = m.sub(m.r2, 8);             // subs r2, #8
    m.r3 -= m.r2 << 23;                // sub.w r3, r3, r2, lsl #23
    m.count += 9;                      // ... blt
    if (m.lt()) {
        m.r2 += 32;                                   // add.w r2, r2, #32
        m.ip = m.r1 << m.r2;                          // lsl.w ip, r1, r2 (r2 is 24..31)
        m.r2 = 32 - m.r2;                             // rsb r2, r2, #32
        m.c = m.ip >> 31;                             // orrs.w r0, r0, ip, lsl #1
        m.r0 |= m.ip << 1;
        m.nz(m.r0);
        m.r2 = m.r1 >> m.r2;                          // lsr.w r2, r1, r2
        m.r0 = m.r3 + m.r2 + (m.c ? 1 : 0);           // adc.w r0, r3, r2
        if (m.eq()) m.r0 &= ~(m.ip >> 31);            // it eq; biceq.w r0, r0, ip, lsr #31
        m.count += 9;                                 // ... bx lr
        return finish(s, m, instructions);
    }
    m.ip = m.r1 << m.r2;               // lsl.w ip, r1, r2 (r2 is 0..23)
    m.r3 += m.ip;                      // add r3, ip
    m.ip = 0;                          // lsl.w ip, r0, r2 (r0 is 0)
    m.r2 = 32 - m.r2;                  // rsb r2, r2, #32
    m.sub(m.ip, 0x80000000u);          // cmp.w ip, #0x80000000
    m.r2 = 0;                          // lsr.w r2, r0, r2 (r0 is 0)
    m.r0 = m.r3 + m.r2 + (m.c ? 1 : 0);  // adc.w r0, r3, r2
    if (m.eq()) m.r0 &= ~1u;           // it eq; biceq.w r0, r0, #1
    m.count += 10;                     // ... bx lr
    return finish(s, m, instructions);
}

bool i2f(CoreState& s, const DirectMemory&, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    m.r3 = m.r0 & 0x80000000u;         // ands.w r3, r0, #0x80000000
    m.nz(m.r3);
    m.c = true;
    if (m.n) m.r0 = 0 - m.r0;          // it mi; negmi r0, r0
    m.count += 3;
    return int_to_float(s, m, instructions);
}

bool ui2f(CoreState& s, const DirectMemory&, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    m.r3 = 0;                          // mov.w r3, #0; b.n
    m.count += 2;
    return int_to_float(s, m, instructions);
}

// Word access to RAM for the comparisons' stack traffic; null when not an aligned RAM word.
uint8_t* stack_word(const DirectMemory& memory, uint32_t address) {
    const uint32_t offset = address - memory.ram_base;
    if ((address & 3) || offset >= memory.ram_size || memory.ram_size - offset < 4) return nullptr;
    return memory.ram + offset;
}

// What __aeabi_cfcmpeq leaves below SP: __cmpsf2's word at sp-24, then the pushed r0-r3 and LR.
struct CompareFrame {
    uint8_t* at = nullptr;
    uint32_t words[6] = {};
};

// __cmpsf2 as __aeabi_cfcmpeq (at `cfcmpeq`) calls it, from the entry's push to its pop, with SP
// as at that entry and `lr` the link it pushes. `swap` is __aeabi_cfrcmple's exchange of the
// operands first. Leaves the comparison's flags, r0-r3 as the pop restores them and the frame to
// store; declines infinities and NaNs.
bool compare(Regs& m, uint32_t sp, uint32_t lr, bool swap, CompareFrame& frame, const DirectMemory& memory) {
    if (swap) {
        m.ip = m.r0;                   // mov ip, r0
        m.r0 = m.r1;                   // mov r0, r1
        m.r1 = m.ip;                   // mov r1, ip; b.n
        m.count += 4;
    }
    frame.at = stack_word(memory, sp - 24);
    if (!frame.at || !stack_word(memory, sp - 4)) return false;
    const uint32_t saved[4] = {m.r0, m.r1, m.r2, m.r3};  // push {r0, r1, r2, r3, lr}; bl __cmpsf2
    m.count += 2;
    m.ip = 1;                          // mov.w ip, #1; str.w ip, [sp, #-4]!
    m.r2 = m.r0 << 1;                  // mov.w r2, r0, lsl #1
    m.r3 = m.r1 << 1;                  // mov.w r3, r1, lsl #1
    m.c = (m.r2 >> 23) & 1;            // mvns.w ip, r2, asr #24
    m.ip = ~asr(m.r2, 24);
    m.nz(m.ip);
    if (m.ne()) {                      // it ne; mvnsne.w ip, r3, asr #24
        m.c = (m.r3 >> 23) & 1;
        m.ip = ~asr(m.r3, 24);
        m.nz(m.ip);
    }
    m.count += 8;
    if (m.eq()) return false;          // beq: infinities and NaNs
    m.c = m.r3 & 1;                    // add sp, #4; orrs.w ip, r2, r3, lsr #1
    m.ip = m.r2 | (m.r3 >> 1);
    m.nz(m.ip);
    if (m.ne()) m.nz(m.r0 ^ m.r1);     // it ne; teqne r0, r1
    if (!m.n) m.r0 = m.sub(m.r2, m.r3);  // it pl; subspl.w r0, r2, r3
    if (m.hi()) m.r0 = asr(m.r1, 31);  // it hi; asrhi r0, r1, #31
    if (!m.c) m.r0 = ~asr(m.r1, 31);   // it cc; mvncc.w r0, r1, asr #31
    if (m.ne()) m.r0 |= 1;             // it ne; orrne.w r0, r0, #1
    m.count += 13;                     // ... bx lr
    m.sub(m.r0, 0);                    // cmp r0, #0
    if (m.n) {                         // it mi; cmnmi.w r0, #0
        m.nz(m.r0);
        m.c = false;
        m.v = false;
    }
    m.count += 4;                      // ... pop {r0, r1, r2, r3, pc}
    frame.words[0] = 1;
    for (int i = 0; i < 4; ++i) frame.words[i + 1] = saved[i];
    frame.words[5] = lr;
    m.r0 = saved[0];
    m.r1 = saved[1];
    m.r2 = saved[2];
    m.r3 = saved[3];
    return true;
}

// __aeabi_cfcmpeq and __aeabi_cfcmple (one entry), __aeabi_cfrcmple (8 bytes before it): the
// result in the flags.
template <bool SWAP>
bool cfcmp(CoreState& s, const DirectMemory& memory, uint32_t& instructions, uint32_t limit) {
    const uint32_t cfcmpeq = s.r[15] + (SWAP ? 8 : 0);
    if (!(s.r[14] & 1)) return false;
    Regs m(s);
    m.limit = limit;
    CompareFrame frame;
    if (!compare(m, s.r[13], s.r[14], SWAP, frame, memory) || m.count > limit) return false;
    std::memcpy(frame.at, frame.words, sizeof frame.words);
    m.store(s);
    s.r[15] = s.r[14] & ~1u;
    s.r[14] = (cfcmpeq + 6) | 1u;  // the link of the bl to __cmpsf2
    instructions = m.count;
    return true;
}

enum class Relation { Eq, Lt, Le, Ge, Gt };

// __aeabi_fcmpeq and the others: 1 or 0 in r0, by way of the flag-returning comparison at
// `offset` bytes from the entry.
template <Relation R, int32_t OFFSET>
bool fcmp(CoreState& s, const DirectMemory& memory, uint32_t& instructions, uint32_t limit) {
    constexpr bool swap = R == Relation::Ge || R == Relation::Gt;
    const uint32_t entry = s.r[15], sp = s.r[13];
    const uint32_t cfcmpeq = entry + uint32_t(OFFSET) + (swap ? 8 : 0);
    uint8_t* slot = stack_word(memory, sp - 8);
    if (!slot || !(s.r[14] & 1)) return false;
    Regs m(s);
    m.limit = limit;
    m.count = 2;  // str.w lr, [sp, #-8]!; bl
    CompareFrame frame;
    if (!compare(m, sp - 8, (entry + 8) | 1u, swap, frame, memory)) return false;
    bool holds;
    switch (R) {
        case Relation::Eq: holds = m.z; break;
        case Relation::Lt:
        case Relation::Gt: holds = !m.c; break;
        default: holds = !m.c || m.z; break;
    }
    m.r0 = holds ? 1 : 0;  // ite; mov r0, #1; mov r0, #0; ldr.w pc, [sp], #8
    m.count += 4;
    if (m.count > limit) return false;
    std::memcpy(slot, &s.r[14], 4);
    std::memcpy(frame.at, frame.words, sizeof frame.words);
    m.store(s);
    s.r[15] = s.r[14] & ~1u;
    s.r[14] = (cfcmpeq + 6) | 1u;
    instructions = m.count;
    return true;
}

const std::vector<HelperModel> MODELS = {
    {"__aeabi_frsub", 0, 0x16c, 0xf31575e42b35f4e9ull, frsub},
    {"__aeabi_fsub", 0, 0x164, 0x3a680c9452ed1b1aull, fsub},
    {"__addsf3", 0, 0x160, 0x765f9d54daf87418ull, fadd},
    {"__aeabi_fmul", 0, 0x168, 0xe01f8b84c35552d3ull, fmul},
    {"__aeabi_f2iz", 0, 0x4c, 0xb9f782a54cb21bfeull, f2iz},
    {"__aeabi_f2uiz", 0, 0x3e, 0xa3e38ca9ceaf856full, f2uiz},
    {"__aeabi_i2f", 0, 0xa8, 0xb77eb758c86cf2f9ull, i2f},
    {"__aeabi_ui2f", 0, 0xb0, 0x0ec90bf1356d0ac6ull, ui2f},
    {"__aeabi_cfcmpeq", -0x68, 0xdc, 0x3d46c068369b09b3ull, cfcmp<false>},
    {"__aeabi_cfrcmple", -0x60, 0xdc, 0x3d46c068369b09b3ull, cfcmp<true>},
    {"__aeabi_fcmpeq", -0x78, 0xdc, 0x3d46c068369b09b3ull, fcmp<Relation::Eq, -0x10>},
    {"__aeabi_fcmplt", -0x8c, 0xdc, 0x3d46c068369b09b3ull, fcmp<Relation::Lt, -0x24>},
    {"__aeabi_fcmple", -0xa0, 0xdc, 0x3d46c068369b09b3ull, fcmp<Relation::Le, -0x38>},
    {"__aeabi_fcmpge", -0xb4, 0xdc, 0x3d46c068369b09b3ull, fcmp<Relation::Ge, -0x54>},
    {"__aeabi_fcmpgt", -0xc8, 0xdc, 0x3d46c068369b09b3ull, fcmp<Relation::Gt, -0x68>},
};

}  // namespace

const std::vector<HelperModel>& helper_models() { return MODELS; }

uint64_t code_hash(const uint8_t* code, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= code[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace ds203
