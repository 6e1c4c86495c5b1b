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

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include "BIOS.h"
#include "input_channel.h"
#include "signal_output.h"

namespace simtest {

// A device with guest RAM and a clock that the test moves by hand; calls happen at `t` and do
// not move it, so each call's moment is the test's choice.
struct Bench {
    ds203::DeviceOptions options;
    std::unique_ptr<ds203::Device> dev;
    Ram ram;
    ds203::Cycles t = 1000;

    explicit Bench(const std::string& dut, double noise = 0.0, uint64_t seed = 1) : Bench(dut, ds203::Wiring{}, noise, seed) {}
    Bench(const std::string& dut, const ds203::Wiring& wiring, double noise = 0.0, uint64_t seed = 1) {
        options.dut = dut;
        options.wiring = wiring;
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
    uint16_t fifo_word() { return uint16_t(call(SLOT_READ_FIFO, {}).r0); }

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

// The fundamentals that inputs A and B read in one capture of a full-scale sine: `hz` played as
// the generator plays it (whole periods in up to 8000 entries, at most 1 MS/s), the capture
// started `settle` cycles later at the first entry of a pass, about 986.5 samples a period, and
// whole periods of the words after the pipeline transformed. In volts, as complex amplitudes of
// sines: A sin(wt + phi) with t 0 at the first word after the pipeline gives A e^(j phi).
struct SineCapture {
    double hz;           // the frequency the table really plays
    double output_rate;  // the output's entries per second
    std::complex<double> a, b;
};

inline SineCapture capture_sine(Bench& b, int hz, uint32_t range_a, uint32_t range_b, ds203::Cycles settle) {
    using std::numbers::pi;
    const uint32_t repeats = (uint32_t(hz) * 8000 - 1) / 1'000'000 + 1;
    const uint32_t target = uint32_t(hz) * 8000 / repeats;
    const uint32_t arr = (72'000'000 - 1) / target;  // div_round_up(72 MHz, target) - 1
    const uint32_t samplef = 72'000'000 / (arr + 1);
    const uint32_t count = std::min<uint32_t>(8000, (repeats * samplef + uint32_t(hz) / 2) / uint32_t(hz));
    SineCapture c;
    c.hz = double(repeats) * samplef / count;
    c.output_rate = samplef;
    std::vector<uint16_t> codes(count);
    for (uint32_t i = 0; i < count; ++i)
        codes[i] = uint16_t(std::sin(2 * pi * repeats * i / count) * 2047.0 + 2047.0);
    b.set(SET_CH_A_RANGE, range_a);
    b.set(SET_CH_B_RANGE, range_b);
    b.play(codes, arr);
    b.t += settle;

    const uint32_t sarr = uint32_t(std::max<int64_t>(0, (72'000'000 - 1) / (int64_t(hz) * 3946 / 4)));
    b.set(SET_SAMPLE_CLOCK_MODE, 0);
    b.set(SET_SAMPLE_CLOCK_DIV, sarr);
    while (*b.dev->read_register(ds203::DMA2_CH4_CNDTR_ADDRESS, 4, b.t, b.ram) != 1)
        b.t = b.dev->next_register_change(ds203::DMA2_CH4_CNDTR_ADDRESS, b.t, b.ram);
    b.t = b.dev->next_register_change(ds203::DMA2_CH4_CNDTR_ADDRESS, b.t, b.ram);
    b.set(SET_CAPTURE_START, 1);
    const double fs_in = 72e6 / (sarr + 1);
    const int periods = int(3946 / (fs_in / c.hz));
    const int n = int(std::lround(periods * fs_in / c.hz));
    for (int k = 0; k < ds203::PIPELINE_WORDS; ++k) b.fifo();
    std::complex<double> sum_a = 0, sum_b = 0;
    for (int i = 0; i < n; ++i) {
        const uint16_t word = b.fifo_word();
        const std::complex<double> turn = std::exp(std::complex<double>(0, -2 * pi * c.hz * i / fs_in));
        sum_a += double(word & 0xFF) * turn;
        sum_b += double(word >> 8) * turn;
    }
    // A sine A sin(wt + phi) gives sum = (n/2) A e^(j(phi - pi/2)).
    const std::complex<double> to_sine = (2.0 / n) * std::complex<double>(0, 1) * 1e-6;
    c.a = sum_a * to_sine * double(ds203::RANGE_SCALE_UV[range_a]);
    c.b = sum_b * to_sine * double(ds203::RANGE_SCALE_UV[range_b]);
    return c;
}

}  // namespace simtest
