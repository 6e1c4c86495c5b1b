// The stand-in channel A, DMA counter and DelayMs of the tone measurement tests.
#include "rms_test_device.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "BIOS.h"
#include "ds203_io.h"
#include "fake_bios.h"
#include "fake_registers.h"

namespace device {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int DROPPED = 150;
// A wait that reads the counter this often would never end on the instrument either.
constexpr long COUNTER_READ_LIMIT = 10'000'000;

// The tones, ranges and clock reload are fixed when the capture is first noticed; only reads and
// polls change after that.
struct Capture {
    Tone tone;
    Tone tone_b;
    int range = 0;
    int range_b = 0;
    uint32_t arr = 0;
    int reads = 0;
    int polls = 0;
};

// The one state that the fakes' callbacks and the accessors share. install replaces it whole, so a
// script, a channel B signal or recordings set earlier are lost.
struct State {
    Options options;
    std::function<Tone(int, int)> signal;
    std::function<Tone(int, int)> signal_b;  // none: bits 8..15 are high_bits'
    std::vector<Capture> captures;
    size_t starts_before = 0;  // kind-6 settings made before install
    uint32_t count = 0;
    long counter_read_total = 0;
    std::vector<uint32_t> script;
    size_t script_pos = 0;
    bool scripted = false;
    std::vector<CounterRead> counter_reads;
    std::vector<size_t> calls_before_first_read;
    std::vector<Delay> delays;
    std::vector<std::vector<uint32_t>> recordings;
};

State g;

// With arr 71 the sample rate is 1 MHz, so at 1000 Hz read 400 lies 250 µs after read 150, a
// quarter period: mid 128, half 50 and phase 0 give 178. Reads below 150 get a negative time,
// which continues the same sine backwards.
int sample_of(const Capture& c, const Tone& tone, int read) {
    const double samplef = 72'000'000.0 / (c.arr + 1);
    const double t = (read - DROPPED) / samplef;
    double v = tone.mid + tone.half * std::sin(2 * PI * g.options.frequency * t + tone.phase_deg * PI / 180);
    return static_cast<int>(std::clamp<long>(std::lround(v), 0, 255));
}

int sample(const Capture& c, int read) { return sample_of(c, c.tone, read); }

uint32_t word_of(const Capture& c, int read) {
    if (!g.signal_b) return g.options.high_bits | static_cast<uint32_t>(sample(c, read));
    // Bits 8..15 of high_bits are masked out first, or they would be ORed into channel B's sample.
    return (g.options.high_bits & 0xFFFF0000u) | static_cast<uint32_t>(sample_of(c, c.tone_b, read) << 8) |
           static_cast<uint32_t>(sample(c, read));
}

// A capture starts with the first ready poll after a new kind-6 setting.
Capture& current_capture() {
    size_t started = fake::sets_of(SET_CAPTURE_START).size() - g.starts_before;
    // Captures are noticed lazily, at a ready poll or a FIFO read. Should several starts have
    // passed since the last one, each gets an entry, with the settings in force now.
    while (g.captures.size() < started) {
        Capture c;
        c.range = static_cast<int>(fake::last_set(SET_CH_A_RANGE));
        c.range_b = static_cast<int>(fake::last_set(SET_CH_B_RANGE));
        c.arr = fake::last_set(SET_SAMPLE_CLOCK_DIV);
        c.tone = g.signal(static_cast<int>(g.captures.size()), c.range);
        if (g.signal_b) c.tone_b = g.signal_b(static_cast<int>(g.captures.size()), c.range_b);
        g.captures.push_back(c);
    }
    if (g.captures.empty()) throw std::logic_error("capture read before any capture started");
    return g.captures.back();
}

uint32_t read_counter(uint32_t) {
    if (++g.counter_read_total > COUNTER_READ_LIMIT)
        throw std::runtime_error("DMA counter polled without end: the wait would hang");
    uint32_t v;
    if (g.scripted) {
        v = g.script_pos < g.script.size() ? g.script[g.script_pos++] : 5;
    } else {
        v = g.count;
        // The counter runs down to 1 and reloads without showing 0: the default options read 3, 2,
        // 1, 20, 19.
        g.count = g.count == 1 ? g.options.table_length : g.count - 1;
    }
    g.counter_reads.push_back(CounterRead{v, fake::calls().size(), fake::fifo_reads()});
    return v;
}

}  // namespace

Tone Tone::with_ptp(int ptp, double phase) {
    // A half of 1000 drives the sine far past both limits, so clipping leaves a near-square wave
    // between 0 and 255.
    if (ptp >= 255) return Tone{128.0, 1000.0, phase};
    // The extra half count for odd spans puts both peaks on whole counts: 5 gives 128.5 ± 2.5, so
    // 126 to 131, and 4 gives 126 to 130. Otherwise odd peaks would sit on a rounding boundary.
    return Tone{128.0 + (ptp % 2) * 0.5, ptp / 2.0, phase};
}

void install(const Options& options, std::function<Tone(int, int)> signal) {
    g = State{};
    g.options = options;
    g.signal = std::move(signal);
    g.count = options.first_count;
    // Starts already in the fake's log are subtracted later, so capture 0 is the first one after
    // this call.
    g.starts_before = fake::sets_of(SET_CAPTURE_START).size();
    fake::on_read(host_DMA2_Channel4.CNDTR, read_counter);
    fake::set_reading(GET_CAPTURE_READY, [] {
        Capture& c = current_capture();
        // The count is compared before it is raised: with not_ready_polls 2 a capture reads 0, 0,
        // then 1.
        return c.polls++ < g.options.not_ready_polls ? 0u : 1u;
    });
    fake::set_fifo([] {
        Capture& c = current_capture();
        if (c.reads == 0) g.calls_before_first_read.push_back(fake::calls().size());
        if (g.recordings.empty()) return word_of(c, c.reads++);
        const size_t k = g.captures.size() - 1;
        if (k >= g.recordings.size() || static_cast<size_t>(c.reads) >= g.recordings[k].size())
            throw std::runtime_error("a word read beyond the recorded captures");
        return g.recordings[k][static_cast<size_t>(c.reads++)];
    });
}

void install_recorded(const Options& options, std::vector<std::vector<uint32_t>> recordings) {
    // This must come first, since it clears the recordings. The flat tone only serves
    // current_capture, which calls the signal for every capture; the FIFO takes its words from the
    // recordings.
    install(options, Tone{});
    g.recordings = std::move(recordings);
}

void install(const Options& options, Tone tone) {
    install(options, [tone](int, int) { return tone; });
}

// A start counts only once a ready poll or FIFO read has followed it.
int captures() { return static_cast<int>(g.captures.size()); }
int reads_in_capture(int capture) { return g.captures.at(static_cast<size_t>(capture)).reads; }
int range_of_capture(int capture) { return g.captures.at(static_cast<size_t>(capture)).range; }
int b_range_of_capture(int capture) { return g.captures.at(static_cast<size_t>(capture)).range_b; }

// A capture takes its channel B tone when it is first noticed, so captures noticed before this
// call keep the default one.
void install_b(std::function<Tone(int, int)> signal) { g.signal_b = std::move(signal); }
int sample_at(int capture, int read) { return sample(g.captures.at(static_cast<size_t>(capture)), read); }
int b_sample_at(int capture, int read) {
    const Capture& c = g.captures.at(static_cast<size_t>(capture));
    return sample_of(c, c.tone_b, read);
}
const std::vector<CounterRead>& counter_reads() { return g.counter_reads; }
const std::vector<size_t>& calls_before_first_read() { return g.calls_before_first_read; }

void script_counter(std::vector<uint32_t> values) {
    g.script = std::move(values);
    g.script_pos = 0;
    g.scripted = true;
}

std::vector<Delay>& delays() { return g.delays; }

}  // namespace device

// Returns at once and only logs, so tests spend no real time waiting.
void DelayMs(uint16_t ms) { device::g.delays.push_back(device::Delay{ms, fake::calls().size()}); }
