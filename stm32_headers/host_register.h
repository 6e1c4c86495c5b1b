// Host builds only: a 32-bit register word that lives in RAM and tells the fake device of every
// read and write, so host tests can give a register behaviour (a counter that moves when read).
#pragma once

#include <cstdint>

struct host_reg32;
// Installed by a fake; null means the word behaves as plain memory.
extern uint32_t (*host_reg32_read_hook)(const host_reg32* reg, uint32_t stored);
extern void (*host_reg32_write_hook)(host_reg32* reg, uint32_t value);

struct host_reg32 {
    uint32_t value;

    operator uint32_t() const {
        return host_reg32_read_hook ? host_reg32_read_hook(this, value) : value;
    }
    host_reg32& operator=(uint32_t v) {
        value = v;
        if (host_reg32_write_hook) host_reg32_write_hook(this, v);
        return *this;
    }
    host_reg32& operator|=(uint32_t v) { return *this = static_cast<uint32_t>(*this) | v; }
    host_reg32& operator&=(uint32_t v) { return *this = static_cast<uint32_t>(*this) & v; }
};
static_assert(sizeof(host_reg32) == 4, "a register word is 32 bits");

// A counter shared with an interrupt handler. On the target it is a plain volatile; in host builds
// every read first tells the fake, which may run the tick handler (virtual time passing while the
// main program polls). The fake guards against the handler's own reads re-entering it.
extern void (*host_volatile_read_hook)(const void* counter);

template <class T>
struct host_volatile {
    T value;

    operator T() const {
        if (host_volatile_read_hook) host_volatile_read_hook(this);
        return value;
    }
    host_volatile& operator=(T v) {
        value = v;
        return *this;
    }
    T operator++(int) { T old = *this; value = static_cast<T>(old + 1); return old; }
    T operator--(int) { T old = *this; value = static_cast<T>(old - 1); return old; }
    host_volatile& operator++() { value = static_cast<T>(static_cast<T>(*this) + 1); return *this; }
    host_volatile& operator--() { value = static_cast<T>(static_cast<T>(*this) - 1); return *this; }
    host_volatile& operator+=(T v) { value = static_cast<T>(static_cast<T>(*this) + v); return *this; }
    host_volatile& operator-=(T v) { value = static_cast<T>(static_cast<T>(*this) - v); return *this; }
};
