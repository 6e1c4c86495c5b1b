// Input channels A and B: the range table (Y_attr in guest RAM) that both use, each channel's
// 8-bit converter with its own noise and clipping, the sample clock they share, and the capture
// FIFO with its pipeline of 150 earlier samples. A capture started at cycle s takes sample k
// (FIFO word k + 150) of both channels at s + k * period, k from -150 on; the converters hold
// their inputs half a cycle into that cycle (see CircuitResponse).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "device.h"
#include "signal_output.h"

namespace ds203 {

// The Y_attr table lies in the BIOS's RAM, in the last 256 bytes below the image's RAM
// (0x20003000): the machine's scratch for direct calls grows upward from 0x20000000.
constexpr uint32_t Y_ATTR_ADDRESS = 0x20002F00;
constexpr int INPUT_RANGES = 8;
constexpr std::array<uint32_t, INPUT_RANGES> RANGE_SCALE_UV = {2000,  4000,   8000,   20000,
                                                               40000, 80000, 200000, 400000};
constexpr int CAPTURE_SAMPLES = 4096;  // samples after the start before the capture is ready
constexpr int PIPELINE_WORDS = 150;    // words before the start: samples taken before it

// Gaussian noise from a generator defined to the bit by the C++ library, so one seed gives the same run everywhere.
class NoiseSource {
public:
    explicit NoiseSource(uint64_t seed) : engine_(seed) {}
    double gaussian();  // mean 0, rms 1

private:
    std::mt19937_64 engine_;
    bool have_spare_ = false;
    double spare_ = 0.0;
};

// One channel's 8-bit converter: its range, zero level and noise, rounding and clipping.
class Converter {
public:
    Converter(double noise_counts, uint64_t seed) : noise_counts_(noise_counts), noise_(seed) {}

    // __Set kinds of the channel's range and zero level; false for a range it does not have.
    bool set_range(uint32_t range);
    void set_zero(uint32_t level) { zero_ = level & 0xFF; }
    int range() const { return range_; }
    uint32_t zero() const { return zero_; }
    // One reading of `volts` at the current range: zero level, noise, rounding, clip.
    uint8_t convert(double volts);

private:
    double noise_counts_;
    NoiseSource noise_;
    int range_ = 4;
    uint32_t zero_ = 128;
};

// Channel B's noise seed from the run's seed (splitmix64's mixer): B's generator starts far from
// A's whatever the seed, so the two noises are independent, and A's is that of the seed itself.
uint64_t channel_b_seed(uint64_t seed);

class InputChannel {
public:
    // The volts at inputs A and B at the given real cycles (ascending), one of each per time.
    using Source = std::function<void(const std::vector<Cycles>& times, std::vector<double>& a,
                                      std::vector<double>& b)>;

    InputChannel(double noise_counts, uint64_t seed)
        : a_(noise_counts, seed), b_(noise_counts, channel_b_seed(seed)) {}

    // Writes the eight Y_attr records at Y_ATTR_ADDRESS; false when that memory is not there.
    static bool place_table(GuestMemory& memory);

    Converter& a() { return a_; }
    Converter& b() { return b_; }
    // __Set kinds of the sample clock and the capture.
    void set_clock_prescaler(uint32_t value) { prescaler_ = value & 0xFFFF; }
    void set_clock_divider(uint32_t value) { divider_ = value & 0xFFFF; }
    void start_capture(Cycles now);
    bool ready(Cycles now) const;
    // When ready() next changes after `now`: the capture's last sample, or NEVER (until the next
    // capture starts it stays as it is).
    Cycles ready_change(Cycles now) const;
    // The next FIFO word: bits 0-7 channel A, bits 8-15 channel B, of the same sample moment.
    uint32_t read_fifo(const Source& source);

    Cycles sample_period() const { return Cycles(prescaler_ + 1) * (divider_ + 1); }
    // The earliest real cycle whose output a later FIFO read may still need; NEVER for none.
    Cycles oldest_needed() const {
        if (!capturing_) return NEVER;
        const int64_t word = int64_t(block_first_ + block_.size());
        const int64_t t = int64_t(start_) + (word - PIPELINE_WORDS) * int64_t(period_);
        return t < 0 ? 0 : Cycles(t);
    }
    // The latest real cycle whose output the capture's reads may need from `now` on while its
    // history stays pinned, that is while `now` is at most `pin_limit` past oldest_needed(): the
    // reads come at least `read_cycles` apart, one word each, and each block of words read moves
    // the pin on by its samples. NEVER where the reads keep up with the samples (a sample period
    // of `read_cycles` or more) or nothing is pinned.
    Cycles reach(Cycles now, Cycles pin_limit, Cycles read_cycles) const {
        return capturing_ && period_ < read_cycles ? reach_of_reads(now, pin_limit, read_cycles) : NEVER;
    }

private:
    void fill_block(const Source& source);
    Cycles reach_of_reads(Cycles now, Cycles pin_limit, Cycles read_cycles) const;

    Converter a_, b_;
    uint32_t prescaler_ = 0;
    uint32_t divider_ = 0;

    bool capturing_ = false;
    Cycles start_ = 0;
    Cycles period_ = 1;
    uint64_t read_ = 0;              // words read since the start
    uint64_t block_first_ = 0;       // word index of block_[0]
    std::vector<uint16_t> block_;    // converted words not read yet
};

}  // namespace ds203
