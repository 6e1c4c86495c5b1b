// The models of libgcc's single-precision addition and multiplication for Thumb-2 (__addsf3 with
// its __aeabi_fsub and __aeabi_frsub entries, __aeabi_fmul), written from the helpers' own
// instructions: one statement per instruction, the count advanced per instruction passed, the
// flags set where the instruction sets them. Comments give the instruction each step stands for.
#include "helper_models.h"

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

bool fadd(CoreState& s, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    return add(s, m, instructions);
}

bool fsub(CoreState& s, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    m.r1 ^= 0x80000000u;  // eor.w r1, r1, #0x80000000
    m.count = 1;
    return add(s, m, instructions);
}

bool frsub(CoreState& s, uint32_t& instructions, uint32_t limit) {
    Regs m(s);
    m.limit = limit;
    m.r0 ^= 0x80000000u;  // eor.w r0, r0, #0x80000000; b.n __addsf3
    m.count = 2;
    return add(s, m, instructions);
}

bool fmul(CoreState& s, uint32_t& instructions, uint32_t limit) {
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

const std::vector<HelperModel> MODELS = {
    {"__aeabi_frsub", 0x16c, 0xf31575e42b35f4e9ull, frsub},
    {"__aeabi_fsub", 0x164, 0x3a680c9452ed1b1aull, fsub},
    {"__addsf3", 0x160, 0x765f9d54daf87418ull, fadd},
    {"__aeabi_fmul", 0x168, 0xe01f8b84c35552d3ull, fmul},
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
