/* The host build of newlib's math: the host is little-endian, and that is all newlib needs to know. */
#define __IEEE_LITTLE_ENDIAN
