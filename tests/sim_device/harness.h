// Test doubles for driving the device model without a CPU: guest RAM and call arguments.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"

namespace simtest {

// Guest RAM 0x20000000..0x2000C000; everything else is unmapped.
class Ram : public ds203::GuestMemory {
public:
    static constexpr uint32_t BASE = 0x20000000;
    static constexpr uint32_t SIZE = 0xC000;
    Ram() : bytes_(SIZE, 0) {}
    bool read(uint32_t address, void* out, size_t size) override {
        if (!inside(address, size)) return false;
        std::memcpy(out, &bytes_[address - BASE], size);
        return true;
    }
    bool write(uint32_t address, const void* data, size_t size) override {
        if (!inside(address, size)) return false;
        std::memcpy(&bytes_[address - BASE], data, size);
        return true;
    }
    void put16(uint32_t address, uint16_t v) { write(address, &v, 2); }
    void put32(uint32_t address, uint32_t v) { write(address, &v, 4); }
    uint32_t get32(uint32_t address) {
        uint32_t v = 0;
        read(address, &v, 4);
        return v;
    }
    void put_text(uint32_t address, const std::string& s) { write(address, s.c_str(), s.size() + 1); }

private:
    bool inside(uint32_t address, size_t size) const {
        return address >= BASE && size <= SIZE && address - BASE <= SIZE - size;
    }
    std::vector<uint8_t> bytes_;
};

class Args : public ds203::CallArgs {
public:
    Args(std::initializer_list<uint32_t> values) : values_(values) {}
    uint32_t arg(int index) override { return size_t(index) < values_.size() ? values_[size_t(index)] : 0; }

private:
    std::vector<uint32_t> values_;
};

}  // namespace simtest
