// The input channels' converters, capture and FIFO.
#include "input_channel.h"

#include <cmath>
#include <cstring>

#include "BIOS.h"

namespace ds203 {
namespace {
constexpr uint64_t FIRST_BLOCK = PIPELINE_WORDS + CAPTURE_SAMPLES + 64;
constexpr uint64_t LATER_BLOCK = 1024;
}  // namespace

double NoiseSource::gaussian() {
    // Box-Muller on 53-bit uniforms: unlike std::normal_distribution the same on every library.
    if (have_spare_) {
        have_spare_ = false;
        return spare_;
    }
    auto uniform = [&] { return double((engine_() >> 11) + 1) * (1.0 / 9007199254740993.0); };
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double a = 2.0 * 3.14159265358979323846 * uniform();
    spare_ = r * std::sin(a);
    have_spare_ = true;
    return r * std::cos(a);
}

bool InputChannel::place_table(GuestMemory& memory) {
    static const char* names[INPUT_RANGES] = {"50mV", "100mV", "200mV", "500mV",
                                              "1V",   "2V",    "5V",    "10V"};
    Y_attr table[INPUT_RANGES];
    std::memset(table, 0, sizeof table);
    for (int i = 0; i < INPUT_RANGES; ++i) {
        std::memcpy(table[i].STR, names[i], std::strlen(names[i]));
        table[i].KA2 = 1024;  // unit gain and no offset correction: the model is calibrated
        table[i].KB2 = 1024;
        table[i].SCALE = RANGE_SCALE_UV[size_t(i)];
    }
    return memory.write(Y_ATTR_ADDRESS, table, sizeof table);
}

uint64_t channel_b_seed(uint64_t seed) {
    uint64_t z = seed + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

bool Converter::set_range(uint32_t range) {
    if (range >= INPUT_RANGES) return false;
    range_ = int(range);
    return true;
}

void InputChannel::start_capture(Cycles now) {
    capturing_ = true;
    start_ = now;
    period_ = sample_period();
    read_ = 0;
    block_first_ = 0;
    block_.clear();
}

bool InputChannel::ready(Cycles now) const {
    return capturing_ && now >= start_ + Cycles(CAPTURE_SAMPLES - 1) * period_;
}

Cycles InputChannel::ready_change(Cycles now) const {
    if (!capturing_) return NEVER;
    const Cycles at = start_ + Cycles(CAPTURE_SAMPLES - 1) * period_;
    return now < at ? at : NEVER;
}

Cycles InputChannel::reach_of_reads(Cycles now, Cycles pin_limit, Cycles read_cycles) const {
    const Cycles pin = oldest_needed();
    if (now > pin + pin_limit) return NEVER;
    // The block that starts `d` words past the first unconverted one, w, is filled by a read at
    // least (w - read_ + d) * read_cycles after `now`, and only while its first sample is no more
    // than pin_limit before that read:
    //     d * (read_cycles - period_) <= pin + pin_limit - now - (w - read_) * read_cycles.
    // The block runs up to FIRST_BLOCK words on from its first, the longest a block can be.
    const uint64_t w = block_first_ + block_.size();
    const Cycles slack = pin + pin_limit - now, spent = (w - read_) * read_cycles;
    const uint64_t d = slack > spent ? (slack - spent) / (read_cycles - period_) : 0;
    const uint64_t last_word = w + d + FIRST_BLOCK;
    return start_ + Cycles(int64_t(last_word) - PIPELINE_WORDS) * period_;
}

uint8_t Converter::convert(double volts) {
    const double counts = volts * 1e6 / double(RANGE_SCALE_UV[size_t(range_)]) + double(zero_) +
                          noise_counts_ * noise_.gaussian();
    if (!(counts < 255.0)) return 255;  // NaN too: an overloaded input
    if (counts <= 0.0) return 0;
    const double rounded = std::floor(counts + 0.5);
    return uint8_t(rounded > 255.0 ? 255.0 : rounded);
}

void InputChannel::fill_block(const Source& source) {
    block_first_ = read_;
    const uint64_t count = read_ == 0 ? FIRST_BLOCK : LATER_BLOCK;
    std::vector<Cycles> times(count);
    for (uint64_t k = 0; k < count; ++k) {
        const int64_t t = int64_t(start_) + (int64_t(read_ + k) - PIPELINE_WORDS) * int64_t(period_);
        times[k] = t < 0 ? 0 : Cycles(t);
    }
    std::vector<double> a, b;
    source(times, a, b);
    block_.resize(count);
    for (uint64_t k = 0; k < count; ++k) block_[k] = uint16_t(a_.convert(a[k]) | (b_.convert(b[k]) << 8));
}

uint32_t InputChannel::read_fifo(const Source& source) {
    if (!capturing_) return (b_.zero() << 8) | a_.zero();
    if (read_ < block_first_ || read_ >= block_first_ + block_.size()) fill_block(source);
    const uint16_t word = block_[read_ - block_first_];
    ++read_;
    return word;
}

}  // namespace ds203
