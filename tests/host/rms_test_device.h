// Test stand-in for what the tone measurement reads: the generator's DMA counter, the capture's
// ready flag and the FIFO, whose words carry channel A's synthetic tone or recorded words per
// capture, and channel B's tone when one is installed; also a DelayMs log.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace device {

// Channel A in one capture: round(mid + half · sin(2π f t + phase)), clipped to 0..255, with t
// counted from the first sample after the 150 that the measurement drops.
struct Tone {
    double mid = 128.0;
    double half = 0.0;
    double phase_deg = 0.0;

    // A tone whose samples span exactly `ptp` counts (0..255; larger values clip to 255).
    static Tone with_ptp(int ptp, double phase_deg = 0.0);
};

struct Options {
    int frequency = 1000;              // of the tone, Hz
    uint32_t table_length = 20;        // entries per pass of the generator's DMA counter
    uint32_t first_count = 3;          // the counter's value at the first read
    int not_ready_polls = 0;           // __Get kind 3 reads 0 this often per capture, then 1
    uint32_t high_bits = 0xC3A55A00u;  // put into bits 8..31 of every FIFO word (16..31 with channel B)
};

// Installs the counter, the ready flag and the FIFO into the fakes (after fake::reset and
// fake::reset_registers). `signal` gives the tone of each capture (0 for the first started after
// this call) from the
// input range in force when the capture started (the last kind-10 setting).
void install(const Options& options, std::function<Tone(int capture, int range)> signal);
// The same tone in every capture.
void install(const Options& options, Tone tone);
// Channel B's tone in bits 8..15 of the words of each capture, from its range in force when the
// capture started (the last kind-12 setting), after install.
void install_b(std::function<Tone(int capture, int range)> signal);
// Recorded words instead of a tone: capture k (counted from this call) reads recording k's words in
// order. Reading past a recording, or from a capture with no recording, throws.
void install_recorded(const Options& options, std::vector<std::vector<uint32_t>> recordings);

int captures();                          // captures started since install
int reads_in_capture(int capture);       // FIFO words read after that capture's start
int range_of_capture(int capture);
int b_range_of_capture(int capture);
int sample_at(int capture, int read);    // the sample that the read-th word (0-based) of it carries
int b_sample_at(int capture, int read);  // the same of channel B

// Every DMA counter read: the value read, and how many BIOS calls and FIFO reads came before it.
struct CounterRead {
    uint32_t value;
    size_t calls_before;
    int fifo_reads_before;
};
const std::vector<CounterRead>& counter_reads();
// Calls recorded by the fake BIOS before the first FIFO read of each capture.
const std::vector<size_t>& calls_before_first_read();

// Replaces the counter's behaviour by a script of values; past its end the counter reads 5.
void script_counter(std::vector<uint32_t> values);

// DelayMs, as this test binary links it: every wait, and the BIOS calls made before it.
struct Delay {
    uint16_t ms;
    size_t calls_before;
};
std::vector<Delay>& delays();

}  // namespace device
