// The models of libgcc's single-precision addition and multiplication for Thumb-2 (__addsf3 with
// its __aeabi_fsub and __aeabi_frsub entries, __aeabi_fmul), written from the helpers' own
// instructions: one statement per instruction, the count advanced per instruction passed, the
// flags set where the instruction sets them. Comments give the instruction each step stands for.
#include "helper_models.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <iterator>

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
// Inlined, as the steps below, so that the registers stay in the host's registers.
[[gnu::always_inline]] inline bool finish(CoreState& s, const Regs& m, uint32_t& instructions) {
    const uint32_t lr = s.r[14];
    if (!(lr & 1) || m.count > m.limit) return false;
    m.store(s);
    s.r[15] = lr & ~1u;
    instructions = m.count;
    return true;
}

uint32_t asr(uint32_t x, unsigned n) { return uint32_t(int32_t(x) >> n); }

// __addsf3 from its entry; the entries before it have already run their instructions.
[[gnu::always_inline]] inline bool add(CoreState& s, Regs& m, uint32_t& instructions) {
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
    if (m.eq()) {  // beq: zeros, equal magnitudes, infinities, NaNs
        m.r3 = m.r1 << 1;                      // mov.w r3, r1, lsl #1
        m.c = (m.r2 >> 23) & 1;                // mvns.w ip, r2, asr #24
        m.ip = ~asr(m.r2, 24);
        m.nz(m.ip);
        if (m.ne()) {                          // it ne; mvnsne.w ip, r3, asr #24
            m.c = (m.r3 >> 23) & 1;
            m.ip = ~asr(m.r3, 24);
            m.nz(m.ip);
        }
        m.count += 5;
        if (m.eq()) return false;              // beq: infinities and NaNs
        m.nz(m.r2 ^ m.r3);                     // teq r2, r3
        m.count += 2;                          // ... beq
        if (m.ne()) {
            m.nz(m.r2);                        // teq r2, #0
            if (m.eq()) m.r0 = m.r1;           // it eq; moveq r0, r1
            m.count += 4;                      // ... bx lr
            return finish(s, m, instructions);
        }
        m.nz(m.r0 ^ m.r1);                     // teq r0, r1
        m.count += 4;                          // itt ne; movne r0, #0; bxne lr
        if (m.ne()) {
            m.r0 = 0;
            return finish(s, m, instructions);
        }
        m.nz(m.r2 & 0xFF000000u);              // tst.w r2, #0xFF000000
        m.c = true;
        m.count += 2;                          // ... bne
        if (m.eq()) {
            m.c = m.r0 >> 31;                  // lsls r0, r0, #1
            m.r0 <<= 1;
            m.nz(m.r0);
            if (m.c) m.r0 |= 0x80000000u;      // it cs; orrcs.w r0, r0, #0x80000000
            m.count += 4;                      // ... bx lr
            return finish(s, m, instructions);
        }
        m.r2 = m.add(m.r2, 0x2000000u);        // adds.w r2, r2, #0x2000000
        m.count += 4;                          // itt cc; addcc.w r0, r0, #0x800000; bxcc lr
        if (m.c) return false;                 // overflow to infinity
        m.r0 += 0x800000u;
        return finish(s, m, instructions);
    }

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
    if (m.eq()) {                      // beq: zero, subnormal, infinite or NaN operands
        m.r3 = m.ip & (m.r1 >> 23);    // and.w r3, ip, r1, lsr #23
        m.nz(m.r2 ^ m.ip);             // teq r2, ip
        if (m.ne()) m.nz(m.r3 ^ m.ip); // it ne; teqne r3, ip
        m.count += 5;
        if (m.eq()) return false;      // beq: infinities and NaNs
        m.ip = m.r0 & ~0x80000000u;    // bics.w ip, r0, #0x80000000
        m.nz(m.ip);
        m.c = true;
        if (m.ne()) {                  // it ne; bicsne.w ip, r1, #0x80000000
            m.ip = m.r1 & ~0x80000000u;
            m.nz(m.ip);
        }
        m.count += 4;
        if (m.ne()) return false;      // bne: subnormal operands
        m.r0 = (m.r0 ^ m.r1) & 0x80000000u;  // eor.w r0, r0, r1; and.w r0, r0, #0x80000000; bx lr
        m.count += 3;
        return finish(s, m, instructions);
    }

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

// The helpers' main paths by the host's arithmetic, for calls whose scratch registers and flags
// the code sets again before it reads them: the result and the instruction count only. Both
// operands normal and a normal result, or false; the count is the one the helper's path gives.
// Rounding to nearest even, as the host's float arithmetic does, is also what the helpers do.
[[gnu::always_inline]] inline bool quick_fadd(uint32_t a, uint32_t b, uint32_t& result, uint32_t& instructions) {
    const uint32_t ea = (a >> 23) & 0xFF, eb = (b >> 23) & 0xFF;
    if (ea - 1 >= 254 || eb - 1 >= 254 || (a << 1) == (b << 1)) return false;
    const uint32_t e = ea > eb ? ea : eb, d = ea > eb ? ea - eb : eb - ea;
    if (d > 25) [[unlikely]] {  // the larger operand, as it stands
        result = eb > ea ? b : a;
        instructions = 19;
        return true;
    }
    const float fa = std::bit_cast<float>(a), fb = std::bit_cast<float>(b);
    result = std::bit_cast<uint32_t>(fa + fb);
    if (((result >> 23) & 0xFF) - 1 >= 254) return false;
    // The exact sum (the exponents differ by 25 at most) against the larger operand's 1.0, whose
    // exponent as a double is e + 896: 38 instructions to the compare with the carry's bound, 2
    // more for a negative sum; then by the sum's size, below a half (normalised by a count of
    // leading zeros, exact), below 1 (one step to the left), below 2, or a carry out of the
    // mantissa.
    const uint64_t sum = std::bit_cast<uint64_t>(double(fa) + double(fb));
    const int size = std::clamp(int((sum >> 52) & 0x7FF) - int(e + 894), 0, 3);
    constexpr uint8_t tail[4] = {20, 14, 10, 15};
    instructions = 38 + 2 * uint32_t(sum >> 63) + tail[size];
    return true;
}

[[gnu::always_inline]] inline bool quick_fsub(uint32_t a, uint32_t b, uint32_t& result, uint32_t& instructions) {
    if (!quick_fadd(a, b ^ 0x80000000u, result, instructions)) return false;
    instructions += 1;
    return true;
}

[[gnu::always_inline]] inline bool quick_fmul(uint32_t a, uint32_t b, uint32_t& result, uint32_t& instructions) {
    const uint32_t ea = (a >> 23) & 0xFF, eb = (b >> 23) & 0xFF;
    if (ea - 1 >= 254 || eb - 1 >= 254) return false;
    result = std::bit_cast<uint32_t>(std::bit_cast<float>(a) * std::bit_cast<float>(b));
    // From exponent 2 on, the product was normal before its rounding too.
    const uint32_t er = (result >> 23) & 0xFF;
    if (er - 2 >= 253) return false;
    instructions = (a & 0x7FFFFF) && (b & 0x7FFFFF) ? 32 : 24;  // 24: a power of two
    return true;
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
[[gnu::always_inline]] inline bool int_to_float(CoreState& s, Regs& m, uint32_t& instructions) {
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
[[gnu::always_inline]] inline bool compare(Regs& m, uint32_t sp, uint32_t lr, bool swap, CompareFrame& frame,
                                           const DirectMemory& memory) {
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

// Models of compiled library code (sinf, cosf and what they call): the registers in a copy of
// the core, stores made at once (to the stack window below SP only) and undone on a decline, calls
// of the helper models through LR as BL sets it; the helpers they call store nothing. Each statement stands for the instruction
// named in its comment; `count` advances per straight run of instructions.
thread_local const ModelLinks* model_links = nullptr;

class Glue {
public:
    static constexpr uint32_t WINDOW = 512;  // bytes below SP that the calls may write

    Glue(CoreState& state, const DirectMemory& memory, uint32_t limit)
        : out_(state), s(state), memory_(memory), limit_(limit) {
        const uint32_t sp = state.r[13];
        low_ = sp - WINDOW;
        const uint32_t offset = low_ - memory.ram_base;
        window_ok_ = model_links && (sp & 3) == 0 && offset < memory.ram_size && memory.ram_size - offset >= WINDOW + 64;
        if (window_ok_) sites_ = &checked_sites(memory.flash, model_links->generation);
    }

    CoreState& out_;
    CoreState s;
    uint32_t count = 0;
    bool ok = true;

    const ModelLinks& links() const { return *model_links; }
    bool usable() const { return window_ok_; }

    uint32_t& r(int i) { return s.r[size_t(i)]; }
    void nz(uint32_t x) {
        s.n = x >> 31;
        s.z = x == 0;
    }
    uint32_t sub(uint32_t a, uint32_t b) {  // CMP, SUBS
        const uint32_t x = a - b;
        nz(x);
        s.c = a >= b;
        s.v = ((a ^ b) & (a ^ x)) >> 31;
        return x;
    }
    bool hi() const { return s.c && !s.z; }
    bool ls() const { return !s.c || s.z; }
    bool gt() const { return !s.z && s.n == s.v; }
    bool le() const { return s.z || s.n != s.v; }
    bool ge() const { return s.n == s.v; }
    bool lt() const { return s.n != s.v; }

    // `n` words from `address`, or null when they are not all aligned words of the window.
    uint8_t* words(uint32_t address, uint32_t n) const {
        const uint32_t offset = address - low_;
        if ((address & 3) || offset >= WINDOW + 64 || WINDOW + 64 - offset < 4 * n) return nullptr;
        return memory_.ram + (address - memory_.ram_base);
    }
    uint8_t* word(uint32_t address) {
        uint8_t* p = words(address, 1);
        if (!p) ok = false;
        return p;
    }
    void str(uint32_t address, uint32_t value) {
        uint8_t* p = word(address);
        if (!p) return;
        if (undo_count_ == std::size(undo_)) {
            ok = false;
            return;
        }
        undo_[undo_count_].address = p;
        std::memcpy(&undo_[undo_count_++].old, p, 4);
        std::memcpy(p, &value, 4);
    }
    uint32_t ldr(uint32_t address) {
        uint32_t v = 0;
        if (const uint8_t* p = word(address)) std::memcpy(&v, p, 4);
        return v;
    }
    // STMDB SP!, {list}; LDMIA SP!, {list} without PC.
    void push(uint16_t list) {
        const uint32_t n = uint32_t(std::popcount(list));
        const uint32_t a = s.r[13] - 4 * n;
        s.r[13] = a;
        uint8_t* p = words(a, n);
        if (!p || undo_count_ + n > std::size(undo_)) {
            ok = false;
            return;
        }
        for (uint32_t bits = list; bits; bits &= bits - 1, p += 4) {
            undo_[undo_count_].address = p;
            std::memcpy(&undo_[undo_count_++].old, p, 4);
            std::memcpy(p, &s.r[size_t(std::countr_zero(bits))], 4);
        }
    }
    // LDMIA SP!, {list} with PC: the return; false when the popped PC is not a Thumb address.
    void pop(uint16_t list) {
        const uint32_t a = s.r[13];
        const uint32_t n = uint32_t(std::popcount(list));
        const uint8_t* p = words(a, n);
        if (!p) {
            ok = false;
            return;
        }
        s.r[13] = a + 4 * n;
        for (uint32_t bits = list; bits; bits &= bits - 1, p += 4) {
            const int i = std::countr_zero(bits);
            uint32_t v;
            std::memcpy(&v, p, 4);
            if (i == 15) {
                if (!(v & 1)) ok = false;
                s.r[15] = v & ~1u;
            } else {
                s.r[size_t(i)] = v;
            }
        }
    }
    // BL at `at` to the helper `expected` (checked against the code), run by its model. An
    // addition or multiplication takes its quick path where it can: only r0, LR and the count
    // change, and the helper's r1-r3, ip and flags are left out. That is exact where the code
    // sets those again before it reads them, which compiled code does after any call; the last
    // call before they can be seen (pushed, or returned to the caller) is an exact_call.
    using Run = bool (*)(CoreState&, const DirectMemory&, uint32_t&, uint32_t);
    // The count may pass the limit on the quick path: finish declines then.
    [[gnu::always_inline]] void call(uint32_t at, uint32_t expected, Run run) {
        uint32_t result, n;
        const bool quick = run == fmul   ? quick_fmul(s.r[0], s.r[1], result, n)
                           : run == fadd ? quick_fadd(s.r[0], s.r[1], result, n)
                           : run == fsub ? quick_fsub(s.r[0], s.r[1], result, n)
                                         : false;
        if (quick && ok && site_checked(at, expected)) {
            s.r[0] = result;
            s.r[14] = (at + 4) | 1u;
            s.r[15] = at + 4;
            count += n;
            return;
        }
        exact_call(at, expected, run);
    }
    // The same with the helper's whole effect.
    void exact_call(uint32_t at, uint32_t expected, Run run) {
        if (!ok) return;
        if (!site_checked(at, expected)) {
            ok = false;
            return;
        }
        s.r[14] = (at + 4) | 1u;
        s.r[15] = expected;
        uint32_t n = 0;
        if (count >= limit_ || !run(s, memory_, n, limit_ - count) || s.r[15] != at + 4) {
            ok = false;
            return;
        }
        count += n;
    }
    // Whether the BL or B.W at `at` goes to `expected` (never to 0, a function the image lacks).
    [[gnu::always_inline]] bool site_checked(uint32_t at, uint32_t expected) {
        Site& c = sites_->at[(at >> 1) % Sites::SIZE];
        if (c.at != at || c.target != expected) {
            if (expected == 0 || branch_target(at) != expected) return false;
            c = Site{at, expected};
        }
        return true;
    }
    // The target of the BL or B.W at `at`.
    uint32_t branch_target(uint32_t at) const {
        const uint32_t offset = at - memory_.flash_base;
        if (offset >= memory_.flash_size - 4) return 0;
        uint16_t a, b;
        std::memcpy(&a, memory_.flash + offset, 2);
        std::memcpy(&b, memory_.flash + offset + 2, 2);
        if ((a & 0xF800) != 0xF000 || (b & 0xD000) == 0 || (b & 0x1000) == 0) return 0;
        const uint32_t s_bit = (a >> 10) & 1, j1 = (b >> 13) & 1, j2 = (b >> 11) & 1;
        const uint32_t i1 = !(j1 ^ s_bit), i2 = !(j2 ^ s_bit);
        uint32_t imm = s_bit << 24 | i1 << 23 | i2 << 22 | (a & 0x3FFu) << 12 | (b & 0x7FFu) << 1;
        if (s_bit) imm |= 0xFE000000u;
        return at + 4 + imm;
    }
    // Flash word for the literal loads that hold addresses.
    uint32_t literal(uint32_t address) const {
        uint32_t v = 0;
        const uint32_t offset = address - memory_.flash_base;
        if (offset < memory_.flash_size - 4) std::memcpy(&v, memory_.flash + offset, 4);
        return v;
    }
    bool finish(uint32_t& instructions) {
        if (!ok || count > limit_) return false;
        out_ = s;
        instructions = count;
        committed_ = true;
        return true;
    }
    // A model that returns without finishing declines: its stores are undone, the last first.
    ~Glue() {
        if (committed_) return;
        while (undo_count_ > 0) {
            --undo_count_;
            std::memcpy(undo_[undo_count_].address, &undo_[undo_count_].old, 4);
        }
    }
    Glue(const Glue&) = delete;
    Glue& operator=(const Glue&) = delete;

private:
    // The call sites checked so far, for one flash and one set of links; direct-mapped over 8 KiB
    // of code, which holds the library code the models follow.
    struct Site {
        uint32_t at = 0, target = 0;
    };
    struct Sites {
        static constexpr size_t SIZE = 4096;
        const uint8_t* flash = nullptr;
        uint64_t generation = 0;
        std::array<Site, SIZE> at{};
    };
    static Sites& checked_sites(const uint8_t* flash, uint64_t generation) {
        static thread_local Sites sites;
        if (sites.flash != flash || sites.generation != generation) {
            sites.at.fill(Site{});
            sites.flash = flash;
            sites.generation = generation;
        }
        return sites;
    }

    Sites* sites_ = nullptr;
    const DirectMemory& memory_;
    uint32_t limit_;
    uint32_t low_ = 0;
    bool window_ok_ = false;
    bool committed_ = false;
    struct Undo {
        uint8_t* address;
        uint32_t old;
    };
    Undo undo_[64];
    size_t undo_count_ = 0;
};

constexpr uint16_t R3_R9_LR = 0x43F8, R3_R9_PC = 0x83F8, R4_R11_LR = 0x4FF0, R4_R11_PC = 0x8FF0;
constexpr uint16_t LR = 1u << 14;

// A step of a polynomial in the kernels: `ldr r1, =literal` (or `mov r1, rN` when the literal is
// 0), then the BL at `offset` to the helper.
struct PolynomialStep {
    uint8_t offset;
    uint32_t literal;
    Glue::Run run;
    uint32_t ModelLinks::*link;
};

void polynomial(Glue& g, uint32_t base, int reg, std::initializer_list<PolynomialStep> steps) {
    for (const PolynomialStep& step : steps) {
        g.r(1) = step.literal ? step.literal : g.r(reg);
        g.count += 2;
        g.call(base + step.offset, g.links().*step.link, step.run);
    }
}

constexpr uint32_t ModelLinks::*FADD = &ModelLinks::fadd;
constexpr uint32_t ModelLinks::*FSUB = &ModelLinks::fsub;
constexpr uint32_t ModelLinks::*FMUL = &ModelLinks::fmul;

// __kernel_sinf(x, y, iy) at `k`, from its first instruction; returns through LR.
void kernel_sinf(Glue& g, uint32_t k) {
    const ModelLinks& l = g.links();
    g.push(R3_R9_LR);                          // stmdb sp!, {r3-r9, lr}
    g.r(3) = g.r(0) & ~0x80000000u;            // bic.w r3, r0, #0x80000000
    g.sub(g.r(3), 0x32000000u);                // cmp.w r3, #0x32000000
    g.r(4) = g.r(0);                           // mov r4, r0
    g.r(6) = g.r(1);                           // mov r6, r1
    g.r(8) = g.r(2);                           // mov r8, r2
    g.count += 7;                              // ... bcs
    if (!g.s.c) {
        g.count += 1;
        g.call(k + 0x14, l.f2iz, f2iz);        // bl __aeabi_f2iz
        g.sub(g.r(0), 0);                      // cmp r0, #0
        g.count += 2;                          // ... beq
        if (g.s.z) {
            g.r(0) = g.r(4);                   // mov r0, r4
            g.pop(R3_R9_PC);                   // ldmia.w sp!, {r3-r9, pc}
            g.count += 2;
            return;
        }
    }
    g.r(1) = g.r(4);                           // mov r1, r4
    g.r(0) = g.r(4);                           // mov r0, r4
    g.count += 3;
    g.call(k + 0x20, l.fmul, fmul);            // z = x * x
    g.r(5) = g.r(0);                           // mov r5, r0
    g.r(0) = g.r(4);                           // mov r0, r4
    g.r(1) = g.r(5);                           // mov r1, r5
    g.count += 4;
    g.call(k + 0x2A, l.fmul, fmul);            // v = z * x
    g.r(1) = 0x2F2EC9D3u;                      // ldr r1, =S6
    g.r(9) = g.r(0);                           // mov r9, r0
    g.r(0) = g.r(5);                           // mov r0, r5
    g.count += 4;
    g.call(k + 0x34, l.fmul, fmul);
    polynomial(g, k, 5, {{0x3A, 0x32D72F34u, fsub, FSUB},   // - S5
                         {0x40, 0, fmul, FMUL},             // * z
                         {0x46, 0x3638EF1Bu, fadd, FADD},   // + S4
                         {0x4C, 0, fmul, FMUL},
                         {0x52, 0x39500D01u, fsub, FSUB},   // - S3
                         {0x58, 0, fmul, FMUL},
                         {0x5E, 0x3C088889u, fadd, FADD}}); // + S2: r
    g.r(7) = g.r(0);                           // mov r7, r0
    g.sub(g.r(8), 0);                          // cmp.w r8, #0
    g.count += 3;                              // ... beq
    if (g.s.z) {
        g.r(1) = g.r(0);                       // mov r1, r0
        g.r(0) = g.r(5);                       // mov r0, r5
        g.count += 3;
        g.call(k + 0xB6, l.fmul, fmul);
        g.r(1) = 0x3E2AAAABu;                  // ldr r1, =S1
        g.count += 2;
        g.call(k + 0xBC, l.fsub, fsub);
        g.r(1) = g.r(9);
        g.count += 2;
        g.call(k + 0xC2, l.fmul, fmul);
        g.r(1) = g.r(4);
        g.count += 2;
        g.exact_call(k + 0xC8, l.fadd, fadd);
        g.pop(R3_R9_PC);
        g.count += 1;
        return;
    }
    g.r(1) = 0x3F000000u;                      // mov.w r1, #0x3f000000
    g.r(0) = g.r(6);                           // mov r0, r6
    g.count += 3;
    g.call(k + 0x70, l.fmul, fmul);            // half * y
    g.r(3) = g.r(0);                           // mov r3, r0
    g.r(1) = g.r(7);                           // mov r1, r7
    g.r(0) = g.r(9);                           // mov r0, r9
    g.r(7) = g.r(3);                           // mov r7, r3
    g.count += 5;
    g.call(k + 0x7C, l.fmul, fmul);            // v * r
    g.r(1) = g.r(0);
    g.r(0) = g.r(7);
    g.count += 3;
    g.call(k + 0x84, l.fsub, fsub);
    g.r(1) = g.r(5);
    g.count += 2;
    g.call(k + 0x8A, l.fmul, fmul);
    g.r(1) = g.r(6);
    g.count += 2;
    g.call(k + 0x90, l.fsub, fsub);
    g.r(1) = 0x3E2AAAABu;                      // S1
    g.r(5) = g.r(0);
    g.r(0) = g.r(9);
    g.count += 4;
    g.call(k + 0x9A, l.fmul, fmul);
    g.r(1) = g.r(0);
    g.r(0) = g.r(5);
    g.count += 3;
    g.call(k + 0xA2, l.fadd, fadd);
    g.r(1) = g.r(0);
    g.r(0) = g.r(4);
    g.count += 3;
    g.exact_call(k + 0xAA, l.fsub, fsub);
    g.pop(R3_R9_PC);
    g.count += 1;
}

// The polynomial of __kernel_cosf from `at` (its two copies differ only in their place).
void cosf_polynomial(Glue& g, uint32_t at) {
    const ModelLinks& l = g.links();
    g.call(at, l.fmul, fmul);                  // z = x * x
    g.r(4) = g.r(0);                           // mov r4, r0
    g.r(1) = 0xAD47D74Eu;                      // ldr r1, =C6
    g.count += 3;
    g.call(at + 0x08, l.fmul, fmul);
    polynomial(g, at, 4, {{0x0E, 0x310F74F6u, fadd, FADD},   // + C5
                          {0x14, 0, fmul, FMUL},             // * z
                          {0x1A, 0x3493F27Cu, fsub, FSUB},   // - C4
                          {0x20, 0, fmul, FMUL},
                          {0x26, 0x37D00D01u, fadd, FADD},   // + C3
                          {0x2C, 0, fmul, FMUL},
                          {0x32, 0x3AB60B61u, fsub, FSUB},   // - C2
                          {0x38, 0, fmul, FMUL},
                          {0x3E, 0x3D2AAAABu, fadd, FADD},   // + C1
                          {0x44, 0, fmul, FMUL}});           // * z: r
}

// The end of __kernel_cosf: 1 - (hz - (z*r - x*y)) from `at` (0x6A), or a - (...) with qx from
// `at` = 0x112 where r9 holds a and r6 qx.
void cosf_tail(Glue& g, uint32_t k, bool with_qx) {
    const ModelLinks& l = g.links();
    if (!with_qx) {
        g.r(1) = 0x3F000000u;                  // mov.w r1, #0x3f000000
        g.r(0) = g.r(4);                       // mov r0, r4
        g.count += 3;
        g.call(k + 0x70, l.fmul, fmul);        // hz = 0.5 * z
    } else {
        g.r(0) = g.r(4);                       // mov r0, r4
        g.r(1) = 0x3F000000u;                  // mov.w r1, #0x3f000000
        g.count += 3;
        g.call(k + 0x118, l.fmul, fmul);
        g.r(1) = g.r(6);                       // mov r1, r6
        g.count += 2;
        g.call(k + 0x11E, l.fsub, fsub);       // hz = 0.5 * z - qx
    }
    const uint32_t base = with_qx ? k + 0x122 : k + 0x74;
    g.r(3) = g.r(0);                           // mov r3, r0
    g.r(1) = g.r(7);                           // mov r1, r7
    g.r(0) = g.r(4);                           // mov r0, r4
    g.r(4) = g.r(3);                           // mov r4, r3
    g.count += 5;
    g.call(base + 0x08, l.fmul, fmul);         // z * r
    g.r(3) = g.r(0);                           // mov r3, r0
    g.r(1) = g.r(8);                           // mov r1, r8
    g.r(0) = g.r(5);                           // mov r0, r5
    g.r(5) = g.r(3);                           // mov r5, r3
    g.count += 5;
    g.call(base + 0x14, l.fmul, fmul);         // x * y
    g.r(1) = g.r(0);
    g.r(0) = g.r(5);
    g.count += 3;
    g.call(base + 0x1C, l.fsub, fsub);
    g.r(1) = g.r(0);
    g.r(0) = g.r(4);
    g.count += 3;
    g.call(base + 0x24, l.fsub, fsub);
    g.r(1) = g.r(0);
    g.r(0) = with_qx ? g.r(9) : 0x3F800000u;   // mov r0, r9 / mov.w r0, #0x3f800000 (two bytes more)
    g.count += 3;
    g.exact_call(base + (with_qx ? 0x2C : 0x2E), l.fsub, fsub);
    g.pop(R3_R9_PC);
    g.count += 1;
}

// __kernel_cosf(x, y) at `k`.
void kernel_cosf(Glue& g, uint32_t k) {
    g.push(R3_R9_LR);                          // stmdb sp!, {r3-r9, lr}
    g.r(6) = g.r(0) & ~0x80000000u;            // bic.w r6, r0, #0x80000000
    g.sub(g.r(6), 0x32000000u);                // cmp.w r6, #0x32000000
    g.r(5) = g.r(0);                           // mov r5, r0
    g.r(8) = g.r(1);                           // mov r8, r1
    g.count += 6;                              // ... bcs
    if (!g.s.c) {
        g.count += 1;
        g.call(k + 0x12, g.links().f2iz, f2iz);
        g.sub(g.r(0), 0);                      // cmp r0, #0
        g.count += 2;                          // ... beq.w
        if (g.s.z) {
            g.r(0) = 0x3F800000u;              // mov.w r0, #0x3f800000
            g.pop(R3_R9_PC);
            g.count += 2;
            return;
        }
        g.r(1) = g.r(5);                       // mov r1, r5
        g.r(0) = g.r(5);                       // mov r0, r5
        g.count += 3;
        cosf_polynomial(g, k + 0x20);
        g.r(7) = g.r(0);                       // mov r7, r0
        g.count += 1;
        cosf_tail(g, k, false);
        return;
    }
    g.r(1) = g.r(0);                           // mov r1, r0
    g.count += 2;
    cosf_polynomial(g, k + 0xAC);
    g.r(3) = 0x3E999999u;                      // ldr r3, =0x3e999999
    g.r(7) = g.r(0);                           // mov r7, r0
    g.sub(g.r(6), g.r(3));                     // cmp r6, r3
    g.count += 4;                              // ... bls
    if (g.ls()) {
        cosf_tail(g, k, false);
        return;
    }
    g.r(3) = 0x3F480000u;                      // ldr r3, =0x3f480000
    g.sub(g.r(6), g.r(3));                     // cmp r6, r3
    g.count += 3;                              // ... bhi
    if (g.hi()) {
        g.r(9) = 0x3F380000u;                  // ldr.w r9, =0x3f380000
        g.r(6) = 0x3E900000u;                  // ldr r6, =0x3e900000
        g.count += 3;                          // ... b.n
        cosf_tail(g, k, true);
        return;
    }
    g.r(6) += 0xFF000000u;                     // add.w r6, r6, #0xff000000
    g.r(1) = g.r(6);                           // mov r1, r6
    g.r(0) = 0x3F800000u;                      // mov.w r0, #0x3f800000
    g.count += 4;
    g.call(k + 0x10C, g.links().fsub, fsub);   // a = 1 - qx
    g.r(9) = g.r(0);                           // mov r9, r0
    g.count += 1;
    cosf_tail(g, k, true);
}

// A further step of the range reduction, from the BL at `at`: w = fn * pio2 (fn in fp), the
// remainder from `from` less w into `to`, the tail w = fn * pio2t - ((from - to) - w) into r9;
// `spare` is the register the compiler chose for the middle term.
void reduce_again(Glue& g, uint32_t at, uint32_t pio2, uint32_t pio2t, int from, int to, int spare) {
    const ModelLinks& l = g.links();
    g.r(1) = pio2;                             // ldr r1, =pio2_N
    g.r(0) = g.r(11);                          // mov r0, fp
    g.count += 3;
    g.call(at, l.fmul, fmul);                  // w = fn * pio2_N
    g.r(8) = g.r(0);                           // mov r8, r0
    g.r(0) = g.r(from);
    g.r(1) = g.r(8);
    g.count += 4;
    g.call(at + 0x0A, l.fsub, fsub);           // t = r - w
    g.r(to) = g.r(0);
    g.r(0) = g.r(from);
    g.r(1) = g.r(to);
    g.count += 4;
    g.call(at + 0x14, l.fsub, fsub);           // r - t
    g.r(1) = g.r(8);
    g.count += 2;
    g.call(at + 0x1A, l.fsub, fsub);           // (r - t) - w
    g.r(spare) = g.r(0);
    g.r(1) = pio2t;                            // ldr r1, =pio2_Nt
    g.r(0) = g.r(11);
    g.count += 4;
    g.call(at + 0x24, l.fmul, fmul);
    g.r(1) = g.r(spare);
    g.count += 2;
    g.call(at + 0x2A, l.fsub, fsub);           // w
    g.r(9) = g.r(0);                           // mov r9, r0
}

// __ieee754_rem_pio2f(x, y) at `rp` for |x| up to 2^7 pi/2; larger arguments decline.
int rem_pio2f(Glue& g, uint32_t rp) {
    const ModelLinks& l = g.links();
    g.push(R4_R11_LR);                         // stmdb sp!, {r4-r11, lr}
    g.r(2) = 0x3F490FD8u;                      // ldr r2, =0x3f490fd8
    g.r(6) = g.r(0) & ~0x80000000u;            // bic.w r6, r0, #0x80000000
    g.sub(g.r(6), g.r(2));                     // cmp r6, r2
    g.r(4) = g.r(1);                           // mov r4, r1
    g.r(13) -= 36;                             // sub sp, #36
    g.count += 7;                              // ... bls
    auto done = [&]() {
        g.r(0) = g.r(7);                       // mov r0, r7
        g.r(13) += 36;                         // add sp, #36
        g.pop(R4_R11_PC);                      // ldmia.w sp!, {r4-r11, pc}
        g.count += 3;
    };
    if (g.ls()) {
        g.r(2) = 0;                            // movs r2, #0
        g.nz(0);
        g.str(g.r(4), g.r(0));                 // str r0, [r4]
        g.str(g.r(1) + 4, g.r(2));             // str r2, [r1, #4]
        g.r(7) = 0;                            // movs r7, #0
        g.nz(0);
        g.count += 5;                          // ... b.n
        done();
        return 0;
    }
    g.r(2) = 0x4016CBE3u;                      // ldr r2, =0x4016cbe3
    g.r(5) = g.r(0);                           // mov r5, r0
    g.sub(g.r(6), g.r(2));                     // cmp r6, r2
    g.count += 4;                              // ... bhi
    if (!g.hi()) {
        // |x| < 3pi/4: n is 1 or -1.
        g.sub(g.r(0), 0);                      // cmp r0, #0
        g.r(1) = 0x3FC90F80u;                  // ldr r1, =pio2_1
        g.count += 3;                          // ... ble.w
        const bool negative = g.le();
        const uint32_t at = negative ? rp + 0x252 : rp + 0x22;
        if (negative) g.call(at, l.fadd, fadd); else g.call(at, l.fsub, fsub);
        g.r(5) &= ~0x80000000u;                // bic.w r5, r5, #0x80000000
        g.r(3) = 0x3FC90FD0u;                  // ldr r3, =0x3fc90fd0
        g.r(5) &= ~15u;                        // bic.w r5, r5, #15
        g.sub(g.r(5), g.r(3));                 // cmp r5, r3
        g.r(6) = g.r(0);                       // mov r6, r0
        g.count += 7;                          // bl ... beq
        auto step = [&](uint32_t first, bool wide) {
            // y0 = z -+ tail; y1 = (z - y0) -+ tail
            const uint32_t tail = wide ? 0x2E85A308u : 0x37354443u;
            if (wide) {
                g.r(1) = 0x37354400u;          // ldr r1, =pio2_2
                g.count += 2;
                if (negative) g.call(first, l.fadd, fadd); else g.call(first, l.fsub, fsub);
                g.r(1) = tail;                 // ldr r1, =pio2_2t
                g.r(6) = g.r(0);               // mov r6, r0
                g.count += 3;
                first += 0x08;
            } else {
                g.r(1) = tail;                 // ldr r1, =pio2_1t
                g.count += 2;
            }
            if (negative) g.call(first, l.fadd, fadd); else g.call(first, l.fsub, fsub);
            g.r(5) = g.r(0);                   // mov r5, r0
            g.r(0) = g.r(6);                   // mov r0, r6
            g.r(1) = g.r(5);                   // mov r1, r5
            g.count += 4;
            g.call(first + 0x0A, l.fsub, fsub);
            g.r(1) = tail;
            g.count += 2;
            // The last call: the kernel pushes the r3 it leaves.
            if (negative) g.exact_call(first + 0x10, l.fadd, fadd); else g.exact_call(first + 0x10, l.fsub, fsub);
            if (wide) g.count += 1;            // b.n
        };
        if (g.s.z)
            step(negative ? rp + 0x288 : rp + 0x10A, true);
        else
            step(negative ? rp + 0x268 : rp + 0x38, false);
        if (negative) {
            g.r(7) = 0xFFFFFFFFu;              // mov.w r7, #-1
        } else {
            g.r(7) = 1;                        // movs r7, #1
            g.nz(1);
        }
        g.str(g.r(4), g.r(5));                 // str r5, [r4]
        g.str(g.r(4) + 4, g.r(0));             // str r0, [r4, #4]
        g.count += negative ? 4 : 3;           // ... (b.n)
        done();
        return negative ? -1 : 1;
    }
    g.r(2) = 0x43490F80u;                      // ldr r2, =0x43490f80
    g.sub(g.r(6), g.r(2));                     // cmp r6, r2
    g.count += 3;                              // ... bls
    if (g.hi()) {
        g.ok = false;                          // large arguments: __kernel_rem_pio2f
        return 0;
    }
    // Medium arguments: n = nearest integer of |x| 2/pi.
    if (!g.site_checked(rp + 0x128, l.fabsf)) g.ok = false;
    g.r(14) = (rp + 0x12C) | 1u;               // bl fabsf
    g.r(0) &= ~0x80000000u;                    // bic.w r0, r0, #0x80000000; bx lr
    g.r(1) = 0x3F22F984u;                      // ldr r1, =invpio2
    g.r(8) = g.r(0);                           // mov r8, r0
    g.count += 6;                              // bl, bic.w, bx lr, ldr, mov, bl
    g.call(rp + 0x130, l.fmul, fmul);
    g.r(1) = 0x3F000000u;                      // mov.w r1, #0x3f000000
    g.count += 2;
    g.call(rp + 0x138, l.fadd, fadd);
    g.count += 1;
    g.call(rp + 0x13C, l.f2iz, f2iz);
    g.r(7) = g.r(0);                           // mov r7, r0
    g.count += 2;
    g.call(rp + 0x142, l.i2f, i2f);
    g.r(1) = 0x3FC90F80u;                      // ldr r1, =pio2_1
    g.r(11) = g.r(0);                          // mov fp, r0
    g.count += 3;
    g.call(rp + 0x14A, l.fmul, fmul);
    g.r(1) = g.r(0);
    g.r(0) = g.r(8);
    g.count += 3;
    g.call(rp + 0x152, l.fsub, fsub);          // r = t - fn * pio2_1
    g.r(1) = 0x37354443u;                      // ldr r1, =pio2_1t
    g.r(10) = g.r(0);                          // mov sl, r0
    g.r(0) = g.r(11);                          // mov r0, fp
    g.count += 4;
    g.call(rp + 0x15C, l.fmul, fmul);          // w = fn * pio2_1t
    g.sub(g.r(7), 31);                         // cmp r7, #31
    g.r(9) = g.r(0);                           // mov r9, r0
    g.r(1) = g.r(0);                           // mov r1, r0
    g.r(0) = g.r(10);                          // mov r0, sl
    g.count += 5;                              // ... bgt
    bool check_exponent = g.gt();
    if (!check_exponent) {
        const uint32_t table = g.literal(rp + 0x2D0);  // ldr r3, =npio2_hw
        g.r(3) = table;
        g.r(2) = g.sub(g.r(7), 1);             // subs r2, r7, #1
        g.r(2) = g.literal(table + 4 * g.r(2)); // ldr.w r2, [r3, r2, lsl #2]
        g.r(3) = g.r(5) & ~0x80000000u;        // bic.w r3, r5, #0x80000000
        g.r(3) &= ~0xFFu;                      // bic.w r3, r3, #255
        g.sub(g.r(3), g.r(2));                 // cmp r3, r2
        g.count += 7;                          // ... beq
        check_exponent = g.s.z;
    }
    if (check_exponent) {
        g.call(rp + 0x1B0, l.fsub, fsub);      // y0 = r - w
        g.r(3) = (g.r(0) >> 23) & 0xFF;        // ubfx r3, r0, #23, #8
        g.r(3) = (g.r(6) >> 23) - g.r(3);      // rsb r3, r3, r6, lsr #23
        g.s.c = (g.r(6) >> 22) & 1;            // asrs r2, r6, #23
        g.r(2) = uint32_t(int32_t(g.r(6)) >> 23);
        g.nz(g.r(2));
        g.sub(g.r(3), 8);                      // cmp r3, #8
        g.r(8) = g.r(0);                       // mov r8, r0
        g.str(g.r(13) + 12, g.r(2));           // str r2, [sp, #12]
        g.count += 8;                          // ... ble
        if (!g.le()) {
            // A second iteration: 118 bits of pi/2.
            reduce_again(g, rp + 0x1CA, 0x37354400u, 0x2E85A308u, 10, 6, 8);
            g.r(0) = g.r(6);
            g.r(1) = g.r(9);
            g.count += 4;
            g.call(rp + 0x1FE, l.fsub, fsub);  // y0 = t - w
            g.r(2) = g.ldr(g.r(13) + 12);      // ldr r2, [sp, #12]
            g.r(3) = (g.r(0) >> 23) & 0xFF;    // ubfx r3, r0, #23, #8
            g.r(2) = g.sub(g.r(2), g.r(3));    // subs r2, r2, r3
            g.sub(g.r(2), 25);                 // cmp r2, #25
            g.r(8) = g.r(0);                   // mov r8, r0
            g.count += 6;                      // ... ble
            if (g.le()) {
                g.r(10) = g.r(6);              // mov sl, r6
                g.count += 2;                  // ... b.n
            } else {
                // A third iteration: 151 bits.
                reduce_again(g, rp + 0x214, 0x2E85A300u, 0x248D3132u, 6, 10, 6);
                g.r(0) = g.r(10);
                g.r(1) = g.r(9);
                g.count += 4;                  // ... b.n
                g.call(rp + 0x17E, l.fsub, fsub);  // y0 = r - w
                g.r(8) = g.r(0);
                g.count += 2;
            }
        }
    } else {
        g.call(rp + 0x17E, l.fsub, fsub);      // y0 = r - w
        g.r(8) = g.r(0);                       // mov r8, r0
        g.count += 2;
    }
    g.r(1) = g.r(8);                           // mov r1, r8
    g.r(0) = g.r(10);                          // mov r0, sl
    g.str(g.r(4), g.r(8));                     // str.w r8, [r4]
    g.count += 4;
    g.call(rp + 0x18C, l.fsub, fsub);          // r - y0
    g.r(1) = g.r(9);                           // mov r1, r9
    g.count += 2;
    g.exact_call(rp + 0x192, l.fsub, fsub);    // y1 = (r - y0) - w; the kernel pushes the r3 it leaves
    g.sub(g.r(5), 0);                          // cmp r5, #0
    g.str(g.r(4) + 4, g.r(0));                 // str r0, [r4, #4]
    g.count += 3;                              // ... bge.w
    int n = int(int32_t(g.r(7)));
    if (g.lt()) {
        g.r(8) += 0x80000000u;                 // add.w r8, r8, #0x80000000
        g.r(0) += 0x80000000u;                 // add.w r0, r0, #0x80000000
        g.str(g.r(4), g.r(8));                 // str.w r8, [r4]
        g.str(g.r(4) + 4, g.r(0));             // str r0, [r4, #4]
        const uint32_t v = g.r(7);             // negs r7, r7
        g.r(7) = 0 - v;
        g.nz(g.r(7));
        g.s.c = v == 0;
        g.s.v = v == 0x80000000u;
        g.count += 6;                          // ... b.n
        n = -n;
    }
    done();
    return n;
}

// sinf and cosf at `e`: the shared shape, the kernels chosen by n mod 4.
template <bool SINE>
bool sincos(CoreState& s, const DirectMemory& memory, uint32_t& instructions, uint32_t limit) {
    Glue g(s, memory, limit);
    if (!g.usable()) return false;
    const ModelLinks& l = g.links();
    const uint32_t e = s.r[15];
    const uint32_t caller = s.r[14];
    g.r(2) = 0x3F490FD8u;                      // ldr r2, =0x3f490fd8
    g.r(3) = g.r(0) & ~0x80000000u;            // bic.w r3, r0, #0x80000000
    g.sub(g.r(3), g.r(2));                     // cmp r3, r2
    g.count += 4;                              // ... bls
    if (g.ls()) {
        // |x| <= pi/4: a tail call of the kernel, which returns to the caller.
        const uint32_t jump = e + (SINE ? 0x46 : 0x42);
        if (SINE) {
            g.r(2) = 0;                        // movs r2, #0
            g.nz(0);
        }
        g.r(1) = 0;                            // movs r1, #0
        g.nz(0);
        g.count += SINE ? 3 : 2;               // ... b.w
        const uint32_t kernel = SINE ? l.kernel_sinf : l.kernel_cosf;
        if (!g.site_checked(jump, kernel)) return false;
        if (SINE)
            kernel_sinf(g, kernel);
        else
            kernel_cosf(g, kernel);
        if (g.s.r[15] != (caller & ~1u)) g.ok = false;
        return g.finish(instructions);
    }
    g.push(LR);                                // push {lr}
    g.sub(g.r(3), 0x7F800000u);                // cmp.w r3, #0x7f800000
    g.r(13) -= 12;                             // sub sp, #12
    g.count += 4;                              // ... bcc
    if (g.s.c) return false;                   // infinities and NaNs
    g.r(1) = g.r(13);                          // mov r1, sp
    g.count += 2;
    if (!g.site_checked(e + 0x22, l.rem_pio2f)) return false;
    g.r(14) = (e + 0x26) | 1u;                 // bl __ieee754_rem_pio2f
    rem_pio2f(g, l.rem_pio2f);
    if (!g.ok || g.r(15) != e + 0x26) return false;
    const uint32_t quadrant = g.r(0) & 3;      // and.w r0/r2, r0, #3
    g.r(SINE ? 0 : 2) = quadrant;
    // Which kernel, whether negated, and where: from the compare chain.
    g.sub(quadrant, 1);                        // cmp #1
    g.count += 3;                              // ... beq
    uint32_t bl_at;
    bool use_sine, negate, set_iy = false;
    if (quadrant == 1) {
        bl_at = e + (SINE ? 0x4E : 0x4A);
        use_sine = !SINE;
        negate = !SINE;
    } else {
        g.sub(quadrant, 2);                    // cmp #2
        g.count += 2;                          // ... beq
        if (quadrant == 2) {
            bl_at = e + (SINE ? 0x66 : 0x62);
            use_sine = SINE;
            negate = true;
            set_iy = SINE;
        } else {
            g.count += 1;                      // cbz
            if (quadrant == 0) {
                bl_at = e + (SINE ? 0x5A : 0x58);
                use_sine = SINE;
                negate = false;
                set_iy = SINE;
            } else {
                bl_at = e + (SINE ? 0x38 : 0x3A);
                use_sine = !SINE;
                negate = SINE;
                set_iy = !SINE;
            }
        }
    }
    if (set_iy) {
        g.r(2) = 1;                            // movs r2, #1
        g.nz(1);
        g.count += 1;
    }
    g.r(1) = g.ldr(g.r(13) + 4);               // ldr r1, [sp, #4]
    g.r(0) = g.ldr(g.r(13));                   // ldr r0, [sp, #0]
    g.count += 3;                              // ... bl
    const uint32_t kernel = use_sine ? l.kernel_sinf : l.kernel_cosf;
    if (!g.site_checked(bl_at, kernel)) return false;
    g.r(14) = (bl_at + 4) | 1u;
    if (use_sine)
        kernel_sinf(g, kernel);
    else
        kernel_cosf(g, kernel);
    if (!g.ok || g.r(15) != bl_at + 4) return false;
    if (negate) {
        g.r(0) += 0x80000000u;                 // add.w r0, r0, #0x80000000
        g.count += 1;
    }
    g.count += 1;                              // b.n
    g.r(13) += 12;                             // add sp, #12
    g.pop(1u << 15);                           // ldr.w pc, [sp], #4
    g.count += 2;
    if (g.r(15) != (caller & ~1u)) g.ok = false;
    return g.finish(instructions);
}

constexpr ModelPart SINCOS_PARTS[] = {
    {"sinf", 0x74, 0x814f44c7db1800b4ull},
    {"cosf", 0x70, 0xbbcd360780a651b4ull},
    {"__ieee754_rem_pio2f", 0x2dc, 0x5029e2a0c570afe6ull},
    {"__kernel_sinf", 0xf0, 0x254ac57896501854ull},
    {"__kernel_cosf", 0x190, 0x9098afb1a5326522ull},
    {"fabsf", 0x8, 0xe0f0569247e09ef5ull},
};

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
    {"sinf", 0, 0, 0, sincos<true>, SINCOS_PARTS, std::size(SINCOS_PARTS)},
    {"cosf", 0, 0, 0, sincos<false>, SINCOS_PARTS, std::size(SINCOS_PARTS)},
};

}  // namespace

const std::vector<HelperModel>& helper_models() { return MODELS; }

const std::vector<QuickHelper>& quick_helpers() {
    static const std::vector<QuickHelper> quick = {
        {"__addsf3", quick_fadd}, {"__aeabi_fsub", quick_fsub}, {"__aeabi_fmul", quick_fmul}};
    return quick;
}

void set_model_links(const ModelLinks* links) { model_links = links; }

ModelLinks find_model_links(const std::function<uint32_t(const char*)>& entry_of) {
    static std::atomic<uint64_t> generations{0};
    ModelLinks l;
    l.generation = ++generations;
    l.fadd = entry_of("__addsf3");
    l.fsub = entry_of("__aeabi_fsub");
    l.fmul = entry_of("__aeabi_fmul");
    l.f2iz = entry_of("__aeabi_f2iz");
    l.i2f = entry_of("__aeabi_i2f");
    l.fabsf = entry_of("fabsf");
    l.rem_pio2f = entry_of("__ieee754_rem_pio2f");
    l.kernel_sinf = entry_of("__kernel_sinf");
    l.kernel_cosf = entry_of("__kernel_cosf");
    return l;
}

uint64_t code_hash(const uint8_t* code, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= code[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

uint64_t masked_code_hash(const uint8_t* code, size_t size, uint32_t address) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](uint8_t b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    size_t i = 0;
    while (i + 1 < size) {
        const uint16_t a = uint16_t(code[i] | code[i + 1] << 8);
        uint32_t word = 0;
        const bool whole = i + 3 < size;
        if (whole) std::memcpy(&word, code + i, 4);
        const bool branch = whole && (a & 0xF800) == 0xF000 && (word >> 16 & 0xD000) >= 0x9000 && (word >> 16 & 0x1000);
        const bool flash_address = whole && (address + i) % 4 == 0 && (word >> 19) == (0x08000000u >> 19);
        if (branch || flash_address) {
            for (int k = 0; k < 4; ++k) mix(0);  // the linker's choice
            i += 4;
        } else {
            const size_t n = whole && (a >> 11) >= 0x1D ? 4 : 2;
            for (size_t k = 0; k < n; ++k) mix(code[i + k]);
            i += n;
        }
    }
    if (i < size) mix(code[i]);
    return h;
}

}  // namespace ds203
