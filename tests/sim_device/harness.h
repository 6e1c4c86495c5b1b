// Test doubles for driving the device model without a CPU: guest RAM and call arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// A report stream in memory: what the device or a scenario prints for the user, read back.
class Report {
public:
    Report() : file_(open_memstream(&buffer_, &size_)) {}
    ~Report() {
        std::fclose(file_);
        std::free(buffer_);
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    std::FILE* file() const { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

class Args : public ds203::CallArgs {
public:
    Args(std::initializer_list<uint32_t> values) : values_(values) {}
    uint32_t arg(int index) override { return size_t(index) < values_.size() ? values_[size_t(index)] : 0; }

private:
    std::vector<uint32_t> values_;
};

}  // namespace simtest

#include <gtest/gtest.h>

#include <memory>

#include "BIOS.h"
#include "signal_output.h"

namespace simtest {

// A device with guest RAM and a clock that the test moves by hand; calls happen at `t` and do
// not move it, so each call's moment is the test's choice.
struct Bench {
    ds203::DeviceOptions options;
    std::unique_ptr<ds203::Device> dev;
    Ram ram;
    ds203::Cycles t = 1000;

    explicit Bench(const std::string& dut, double noise = 0.0, uint64_t seed = 1) {
        options.dut = dut;
        options.noise_counts = noise;
        options.seed = seed;
        options.disk_dir = testing::TempDir() + "/bench-disk";
        std::string error;
        dev = ds203::make_device(options, error);
        EXPECT_TRUE(dev) << error;
    }
    ds203::CallResult call(int slot, std::initializer_list<uint32_t> a) {
        Args args(a);
        return dev->bios_call(slot, args, ram, t);
    }
    uint32_t set(uint32_t kind, uint32_t value) { return call(SLOT_SET, {kind, value}).r0; }
    uint32_t get(uint32_t kind) { return call(SLOT_GET, {kind}).r0; }
    uint8_t fifo() { return uint8_t(call(SLOT_READ_FIFO, {}).r0 & 0xFF); }

    // Plays `codes` from 0x20004000 with one entry every timer + 1 cycles, from now on.
    void play(const std::vector<uint16_t>& codes, uint32_t timer) {
        constexpr uint32_t TABLE = 0x20004000;
        for (size_t i = 0; i < codes.size(); ++i) ram.put16(TABLE + 2 * uint32_t(i), codes[i]);
        dev->write_register(ds203::TIM7_PSC_ADDRESS, 0, 4, t, ram);
        dev->write_register(ds203::DMA2_CH4_CCR_ADDRESS, 0, 4, t, ram);
        set(SET_OUT_COUNT, uint32_t(codes.size()));
        set(SET_OUT_TABLE, TABLE);
        set(SET_OUT_TIMER, timer);
        dev->write_register(ds203::DMA2_CH4_CCR_ADDRESS, 1, 4, t, ram);
    }
};

}  // namespace simtest
