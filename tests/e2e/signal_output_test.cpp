// The real image's sine generator on the simulated instrument: the frequency that goes out, as
// measured from the codes the model plays, is the one set_sine_frequency reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "signal_bench.h"
#include "sim_run.h"

namespace {

using ds203::CodeChange;
using ds203::Cycles;

// The output as measured from its code changes.
struct Played {
    bool periodic = false;
    Cycles period = 0;       // cycles after which the sequence of changes repeats
    Cycles entry = 0;        // cycles of one table entry (shortest time between two changes)
    int rising = 0;          // rising crossings of the zero code 2047 in one period
    double hz() const { return double(rising) * double(ds203::CORE_HZ) / double(period); }
};

// Finds the shortest shift k under which the changes repeat (same code, same time offset) all
// through the record, which must hold it at least twice, and counts the sine's rising crossings
// in one such period.
Played analyse(const std::vector<CodeChange>& c) {
    Played p;
    const size_t n = c.size();
    for (size_t k = 1; 2 * k <= n; ++k) {
        const Cycles shift = c[k].start - c[0].start;
        bool same = true;
        for (size_t i = 0; i + k < n && same; ++i)
            same = c[i + k].code == c[i].code && c[i + k].start - c[i].start == shift;
        if (!same) continue;
        p.periodic = true;
        p.period = shift;
        for (size_t i = 1; i <= k; ++i)
            if (c[i - 1].code < ds203::OUTPUT_ZERO_CODE && c[i].code >= ds203::OUTPUT_ZERO_CODE) ++p.rising;
        break;
    }
    p.entry = ~Cycles(0);
    for (size_t i = 1; i < n; ++i) p.entry = std::min(p.entry, c[i].start - c[i - 1].start);
    return p;
}

// The requests of a sweep at 50 points per decade as the sweep driver makes them (single
// precision, truncated to whole hertz), and the generator's edge cases.
std::vector<int> requests() {
    std::set<int> r;
    const float mul = std::pow(10.0f, 1.0f / 50.0f);
    for (float f = 10.0f; f <= 200000.0f; f *= mul) r.insert(int(f));
    for (int f : {10, 11, 125, 126, 1000, 8008, 12345, 100000, 125001, 199999, 200000}) r.insert(f);
    return {r.begin(), r.end()};
}

TEST(SimulatedGenerator, PlayedFrequencyIsTheReturnedOneAcrossTheSweep) {
    E2E_REQUIRE_IMAGE();
    sigbench::Bench bench("through");
    ASSERT_EQ(bench.error(), "");
    sigbench::Probe& probe = bench.probe();
    int worst_request = 0;
    double worst = 0;
    uint64_t fewest = ~uint64_t(0), most = 0;
    for (int request : requests()) {
        SCOPED_TRACE("request " + std::to_string(request) + " Hz");
        const uint64_t before = bench.machine().instructions();
        const auto returned = bench.call("set_sine_frequency", {uint32_t(request)});
        ASSERT_TRUE(returned) << bench.error();
        const uint64_t instructions = bench.machine().instructions() - before;
        fewest = std::min(fewest, instructions), most = std::max(most, instructions);
        // The first pass after the restart runs at the old entry rate; a pass lasts at most
        // 8000 entries at 80,000 per second.
        const unsigned pass_ms = request <= 125 ? 101 : 17;
        ASSERT_TRUE(bench.wait_ms(pass_ms));
        probe.start_recording();
        ASSERT_TRUE(bench.wait_ms(2 * pass_ms + 1));
        probe.stop_recording();
        // The model's own counter, read as the image would, agrees with the copy's.
        ASSERT_TRUE(probe.read_register(ds203::DMA2_CH4_CNDTR_ADDRESS, 4, bench.machine().now(), bench.machine().memory()));

        const Played p = analyse(probe.changes());
        ASSERT_TRUE(p.periodic) << probe.changes().size() << " changes without a repeating pass";
        ASSERT_GT(p.rising, 0);
        // The rate is 72 MHz over a whole number of cycles, never above 1 MHz; the table holds up
        // to 8000 entries.
        EXPECT_GE(p.entry, 72u);
        EXPECT_LE(p.period / p.entry, 8000u);
        // The generator rounds from its sample rate truncated to whole samples per second, which
        // moves the result by less than one entry's share of a hertz, f / rate.
        const double rate = double(ds203::CORE_HZ) / double(p.entry);
        const double off = std::fabs(p.hz() - double(int32_t(*returned)));
        EXPECT_LE(off, 0.5 + p.hz() / rate) << "played " << p.hz() << " Hz, returned " << int32_t(*returned);
        // Within 0.0125 % of the request, as the choice of the table promises.
        EXPECT_LE(std::fabs(p.hz() - request), 1.25e-4 * request + 0.5 + p.hz() / rate);
        if (off > worst) worst = off, worst_request = request;
    }
    EXPECT_GT(probe.cndtr_reads, 0u);
    EXPECT_EQ(probe.cndtr_mismatches, 0u) << "the copy of the output ran apart from the model's";
    std::printf("%zu requests; largest distance of played from returned frequency: %.4f Hz (request %d Hz); "
                "set_sine_frequency %llu to %llu instructions\n",
                requests().size(), worst, worst_request, (unsigned long long)fewest, (unsigned long long)most);
}

}  // namespace
