// Compact formatter: %d %i %u %o %x %X %c %s %% with the "0" and "#" flags and a field width,
// handed character by character to a sink, or stored into a bounded buffer.
#include "compact_printf.h"

#include <cstdint>

#ifdef FIRMWARE_HOST_BUILD
namespace compact {
#endif

// Arguments are read as int and unsigned: long and int are both 32 bits on the instrument.
static_assert(sizeof(int) == 4 && sizeof(unsigned) == 4);

namespace {

// The state of one conversion.
struct param {
    int32_t width;  // minimum field width, 0 for none
    uint8_t lz;     // fill with zeros instead of spaces
    uint8_t sign;   // sign character printed before the digits, 0 for none
    uint8_t alt;    // alternate form: 0x/0X before hex, 0 before octal
    uint8_t base;   // 8, 10 or 16
    uint8_t uc;     // upper-case hex digits
    char* bf;       // the field's text: the digit buffer, or a string argument
};

// Writes num in p->base into p->bf, most significant digit first, no leading zeros, terminated.
void ui2a(uint32_t num, param* p) {
    const uint32_t base = p->base;
    uint32_t d = 1;
    while (num / d >= base) d *= base;
    char* bf = p->bf;
    while (d != 0) {
        const uint32_t dgt = num / d;
        num %= d;
        d /= base;
        *bf++ = static_cast<char>(dgt < 10 ? '0' + dgt : (p->uc ? 'A' : 'a') + dgt - 10);
    }
    *bf = 0;
}

// Emits one field: fill, sign, alternate prefix, zero fill, text. A field is never cut.
void putchw(void* putp, putcf putf, const param* p) {
    int32_t n = p->width;
    for (const char* bf = p->bf; *bf && n > 0; ++bf) --n;
    if (p->sign) --n;
    if (p->alt && p->base == 16)
        n -= 2;
    else if (p->alt && p->base == 8)
        n -= 1;

    if (!p->lz)
        for (; n > 0; --n) putf(putp, ' ');
    if (p->sign) putf(putp, static_cast<char>(p->sign));
    if (p->alt && p->base == 16) {
        putf(putp, '0');
        putf(putp, p->uc ? 'X' : 'x');
    } else if (p->alt && p->base == 8) {
        putf(putp, '0');
    }
    if (p->lz)
        for (; n > 0; --n) putf(putp, '0');
    for (const char* bf = p->bf; *bf; ++bf) putf(putp, *bf);
}

struct buf_putp_state {
    char* buffer;      // next free character
    uint32_t written;  // characters produced so far, stored or not
    uint32_t buflen;   // size of the buffer including the terminator
};

// Keeps the first buflen - 1 characters and counts them all.
void buf_putp(void* putp, char c) {
    auto* s = static_cast<buf_putp_state*>(putp);
    ++s->written;
    if (s->written < s->buflen) *s->buffer++ = c;
}

}  // namespace

void tfp_format(void* putp, putcf putf, const char* fmt, va_list va) {
    param p;
    char bf[12];  // 11 octal digits of the largest 32-bit value and the terminator
    p.bf = bf;

    char ch;
    while ((ch = *fmt++) != 0) {
        if (ch != '%') {
            putf(putp, ch);
            continue;
        }
        p.width = 0;
        p.sign = 0;
        p.lz = 0;
        p.alt = 0;
        p.uc = 0;

        for (;;) {
            ch = *fmt++;
            if (ch == '0')
                p.lz = 1;
            else if (ch == '#')
                p.alt = 1;
            else
                break;
        }
        // The width saturates rather than overflowing; no real field comes near it.
        while (ch >= '0' && ch <= '9') {
            const int32_t digit = ch - '0';
            p.width = p.width > (INT32_MAX - digit) / 10 ? INT32_MAX : p.width * 10 + digit;
            ch = *fmt++;
        }
        if (ch == 'l') ch = *fmt++;

        switch (ch) {
            case 0:
                return;
            case 'u':
            case 'd':
            case 'i': {
                p.base = 10;
                p.bf = bf;
                uint32_t magnitude;
                if (ch == 'u') {
                    magnitude = va_arg(va, unsigned);
                } else {
                    const int v = va_arg(va, int);
                    magnitude = static_cast<uint32_t>(v);
                    if (v < 0) {
                        magnitude = 0u - magnitude;
                        p.sign = '-';
                    }
                }
                ui2a(magnitude, &p);
                putchw(putp, putf, &p);
                break;
            }
            case 'o':
            case 'x':
            case 'X':
                p.base = ch == 'o' ? 8 : 16;
                p.uc = ch == 'X';
                p.bf = bf;
                ui2a(va_arg(va, unsigned), &p);
                putchw(putp, putf, &p);
                break;
            case 'c':
                putf(putp, static_cast<char>(va_arg(va, int)));
                break;
            case 's':
                // The alternate form belongs to octal and hex numbers, never to a string.
                p.alt = 0;
                p.base = 10;
                p.bf = va_arg(va, char*);
                putchw(putp, putf, &p);
                break;
            case '%':
                putf(putp, '%');
                break;
            default:
                // Unknown conversion: nothing printed, no argument taken.
                break;
        }
    }
}

int vsnprintf(char* buffer, uint32_t size, const char* fmt, va_list va) {
    buf_putp_state s{buffer, 0, size};
    tfp_format(&s, buf_putp, fmt, va);
    if (size > 0) *s.buffer = 0;
    return static_cast<int>(s.written);
}

int snprintf(char* buffer, uint32_t size, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    const int n = vsnprintf(buffer, size, fmt, va);
    va_end(va);
    return n;
}

#ifdef FIRMWARE_HOST_BUILD
}  // namespace compact
#endif
