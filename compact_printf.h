// Compact formatter: integers, characters and strings with width and zero fill, no floating point,
// into a caller's sink or a bounded buffer.
#pragma once

#include <cstdarg>
#include <cstdint>

// The sink: receives the opaque pointer given to tfp_format and one character; it cannot refuse.
typedef void (*putcf)(void* putp, char c);

// The target links these under their own names. Host builds keep them in a namespace, so that they
// never collide with the C library's snprintf/vsnprintf; the units call them unqualified either way.
#ifdef FIRMWARE_HOST_BUILD
namespace compact {
#else
extern "C" {
#endif

void tfp_format(void* putp, putcf putf, const char* fmt, va_list va);
// Stores at most size - 1 characters and a terminator (nothing when size is 0); returns the length
// of the whole output.
int vsnprintf(char* buffer, uint32_t size, const char* fmt, va_list va);
int snprintf(char* buffer, uint32_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#ifdef FIRMWARE_HOST_BUILD
}  // namespace compact
using compact::snprintf;
using compact::tfp_format;
using compact::vsnprintf;
#else
}
#endif
