// The sine generator against the fake BIOS and registers: the settings chosen for each request,
// the table it fills, and the order of the register and BIOS accesses that start the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_bios.h"
#include "fake_registers.h"
#include "newlib_math.h"
#include "signal_generator.h"
#include "signal_trig_wrap.h"

namespace {

constexpr float TWO_PI = 6.2831855f;

// What one call of set_sine_frequency handed to the hardware.
struct Setting {
    int repeats;     // periods in the table that the output plays
    int arr;         // kind 13
    int sine_count;  // kind 15
    int returned;
};

class SignalGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::reset_registers();
        trig::reset();
    }
    void TearDown() override { trig::reset(); }

    Setting program(int frequency) {
        Setting s{};
        s.returned = set_sine_frequency(frequency);
        s.arr = static_cast<int>(fake::last_set(SET_OUT_TIMER));
        s.sine_count = static_cast<int>(fake::last_set(SET_OUT_COUNT));
        s.repeats = periods(played_table(), s.sine_count);
        return s;
    }

    // Periods in a table: each begins where the codes rise through 2047, the first at entry 0.
    // (A period spans more than two entries, so one pair of entries straddles each beginning.)
    static int periods(const uint16_t* t, int count) {
        int n = 1;
        for (int i = 1; i < count; ++i)
            if (t[i - 1] < 2047 && t[i] >= 2047) ++n;
        return n;
    }

    // The table that the output plays: the address handed over with kind 14.
    static const uint16_t* played_table() {
        return reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(fake::last_set(SET_OUT_TABLE)));
    }
};

TEST_F(SignalGenerator, SettingsForExampleRequests) {
    struct Case {
        int requested, repeats, arr, samplef, sine_count, returned;
    };
    const Case cases[] = {
        {10, 1, 899, 80'000, 8000, 10},
        {11, 1, 818, 87'912, 7992, 11},
        {125, 1, 71, 1'000'000, 8000, 125},
        {126, 2, 142, 503'496, 7992, 126},
        {1000, 8, 71, 1'000'000, 8000, 1000},
        {8008, 65, 73, 972'972, 7898, 8007},
        {12345, 99, 72, 986'301, 7910, 12344},
        {100000, 800, 71, 1'000'000, 8000, 100000},
        {125001, 1001, 72, 986'301, 7898, 125005},
        {199999, 1600, 72, 986'301, 7890, 200010},
        {200000, 1600, 71, 1'000'000, 8000, 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        Setting s = program(c.requested);
        EXPECT_EQ(s.repeats, c.repeats);
        EXPECT_EQ(s.arr, c.arr);
        EXPECT_EQ(72'000'000 / (s.arr + 1), c.samplef) << "real sample rate of timer 7";
        EXPECT_EQ(s.sine_count, c.sine_count);
        EXPECT_EQ(s.returned, c.returned);
    }
}

// Every request of the sweep's range, in shards that can run side by side. The example table shows
// each bound reached.
class EveryRequest : public SignalGenerator, public ::testing::WithParamInterface<int> {};

TEST_P(EveryRequest, StaysWithinBounds) {
    constexpr int FIRST = 10, LAST = 200'000, SHARDS = 8;
    const int per_shard = (LAST - FIRST + SHARDS) / SHARDS;
    const int from = FIRST + GetParam() * per_shard;
    const int to = std::min(LAST, from + per_shard - 1);
    // The largest deviation of all, 8008 Hz giving 8007 Hz.
    const double worst = 1.0 / 8008;
    int failures = 0;
    for (int f = from; f <= to && failures < 10; ++f) {
        fake::clear_calls();
        fake::reset_registers();
        Setting s = program(f);
        double deviation = std::fabs(s.returned - f) / f;
        bool ok = s.repeats == (f + 124) / 125 && s.arr >= 71 && s.arr <= 899 && s.sine_count >= 7890 &&
                  s.sine_count <= 8000 && deviation <= 0.000125 && (deviation < worst || f == 8008);
        if (!ok) {
            ADD_FAILURE() << f << " Hz: repeats " << s.repeats << ", arr " << s.arr << ", sine_count "
                          << s.sine_count << ", returned " << s.returned;
            ++failures;
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Shards, EveryRequest, ::testing::Range(0, 8));

TEST_F(SignalGenerator, TableAt10HzHoldsOnePeriod) {
    ASSERT_EQ(set_sine_frequency(10), 10);
    ASSERT_EQ(fake::last_set(SET_OUT_COUNT), 8000u);
    const uint16_t* t = played_table();
    EXPECT_EQ(std::vector<uint16_t>(t, t + 5), (std::vector<uint16_t>{2047, 2048, 2050, 2051, 2053}));
    EXPECT_EQ(*std::max_element(t, t + 8000), 4094);
    EXPECT_EQ(*std::min_element(t, t + 8000), 0);
    EXPECT_EQ(t[2000], 4094) << "positive peak a quarter period in";
    EXPECT_EQ(t[6000], 0) << "negative peak three quarters in";
    int rising = 0;
    for (int i = 1; i < 8000; ++i)
        if (t[i - 1] < 2047 && t[i] >= 2047) ++rising;
    EXPECT_EQ(rising, 0) << "one period: the only rise through the zero line is at entry 0";
}

TEST_F(SignalGenerator, TableAt200kHzRepeatsFiveCodes) {
    ASSERT_EQ(set_sine_frequency(200'000), 200'000);
    ASSERT_EQ(fake::last_set(SET_OUT_COUNT), 8000u);
    const uint16_t* t = played_table();
    const uint16_t period[5] = {2047, 3993, 3250, 843, 100};
    int mismatches = 0;
    for (int i = 0; i < 8000; ++i)
        if (t[i] != period[i % 5] && ++mismatches <= 5) ADD_FAILURE() << "entry " << i << " is " << t[i];
    EXPECT_EQ(mismatches, 0);
}

TEST_F(SignalGenerator, LaterSettingLeavesEntriesBeyondItsCount) {
    set_sine_frequency(10);
    const uint16_t* t = played_table();
    std::vector<uint16_t> first(t, t + 8000);
    set_sine_frequency(11);
    ASSERT_EQ(played_table(), t) << "one table for every setting";
    ASSERT_EQ(fake::last_set(SET_OUT_COUNT), 7992u);
    EXPECT_EQ(std::vector<uint16_t>(t + 7992, t + 8000), std::vector<uint16_t>(first.begin() + 7992, first.end()));
    EXPECT_EQ(t[1998], 4094) << "the new single period peaks a quarter of 7992 entries in";
    EXPECT_EQ(t[5994], 0);
}

TEST_F(SignalGenerator, GenerateSineWithNoEntriesWritesNothing) {
    for (int size : {0, -1, INT_MIN}) {
        std::vector<uint16_t> buffer(16, 0xBEEF);
        generate_sine(buffer.data(), size, 3);
        EXPECT_EQ(buffer, std::vector<uint16_t>(16, 0xBEEF)) << size;
    }
    EXPECT_EQ(trig::counts().sinf, 0);
}

TEST_F(SignalGenerator, GenerateSineWritesExactlySizeEntries) {
    std::vector<uint16_t> buffer(8, 0xBEEF);
    generate_sine(buffer.data(), 4, 1);
    EXPECT_EQ(std::vector<uint16_t>(buffer.begin(), buffer.begin() + 4), (std::vector<uint16_t>{2047, 4094, 2046, 0}));
    EXPECT_EQ(std::vector<uint16_t>(buffer.begin() + 4, buffer.end()), std::vector<uint16_t>(4, 0xBEEF));
}

// One line per BIOS call or register access, in the order they happened, and the table's first
// `count` entries at each register access.
class Timeline {
public:
    Timeline(const uint16_t* table, int count) : table_(table), count_(count) {
        fake::on_write(host_TIM7.PSC, [this](uint32_t v) { note("TIM7.PSC <- " + std::to_string(v)); });
        fake::on_read(host_DMA2_Channel4.CCR, [this](uint32_t stored) {
            note("CCR -> " + std::to_string(stored));
            return stored;
        });
        fake::on_write(host_DMA2_Channel4.CCR, [this](uint32_t v) { note("CCR <- " + std::to_string(v)); });
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const auto& calls = fake::calls();
        size_t next = 0;
        for (size_t k = 0; k <= calls.size(); ++k) {
            for (; next < accesses_.size() && accesses_[next].calls_before == k; ++next)
                out.push_back(accesses_[next].text);
            if (k < calls.size()) {
                std::string line = calls[k].name;
                for (auto a : calls[k].args) line += " " + std::to_string(a);
                out.push_back(line);
            }
        }
        return out;
    }
    // The table as it was at the access of that line (empty when there was none).
    std::vector<uint16_t> table_at(const std::string& text) const {
        for (const auto& a : accesses_)
            if (a.text == text) return a.table;
        return {};
    }

private:
    struct Access {
        size_t calls_before;
        std::vector<uint16_t> table;
        std::string text;
    };
    void note(std::string text) {
        accesses_.push_back({fake::calls().size(), std::vector<uint16_t>(table_, table_ + count_), std::move(text)});
    }
    const uint16_t* table_;
    int count_;
    std::vector<Access> accesses_;
};

TEST_F(SignalGenerator, StopsAndRestartsTheChannelAroundTheBiosSettings) {
    for (uint32_t ccr : {0x31B3u, 0x31B2u, 0x0u}) {
        SCOPED_TRACE(ccr);
        fake::reset();
        fake::reset_registers();
        set_sine_frequency(10);  // another table before, one period
        const uint16_t* t = played_table();
        const std::vector<uint16_t> before(t, t + 8000);
        fake::reset();
        fake::reset_registers();
        host_TIM7.PSC.value = 0x1234;
        host_DMA2_Channel4.CCR.value = ccr;
        Timeline timeline(t, 8000);
        ASSERT_EQ(set_sine_frequency(1000), 1000);
        const uint32_t table = fake::last_set(SET_OUT_TABLE);
        const uint32_t off = ccr & ~1u, on = ccr | 1u;
        EXPECT_EQ(timeline.lines(), (std::vector<std::string>{
                                        "TIM7.PSC <- 0",
                                        "CCR -> " + std::to_string(ccr),
                                        "CCR <- " + std::to_string(off),
                                        "Set 15 8000",
                                        "Set 14 " + std::to_string(table),
                                        "CCR -> " + std::to_string(off),
                                        "CCR <- " + std::to_string(on),
                                        "Set 13 71",
                                    }));
        const std::vector<uint16_t> after(t, t + 8000);
        ASSERT_NE(after, before);
        EXPECT_EQ(timeline.table_at("TIM7.PSC <- 0"), before) << "prescaler first, then the fill";
        EXPECT_EQ(timeline.table_at("CCR -> " + std::to_string(ccr)), after) << "table filled before the stop";
        for (const auto& a : fake::register_accesses())
            EXPECT_TRUE(std::string(a.name) == "TIM7.PSC" || std::string(a.name) == "DMA2_CH4.CCR") << a.name;
        EXPECT_EQ(t[0], 2047);
        EXPECT_EQ(t[250], 4094) << "8 periods of 1000 entries";
        EXPECT_EQ(t[750], 0);
    }
}

// A table that already holds the setting's entries is not filled again (a mark put into it stays),
// and the call makes the same register accesses and BIOS calls, in the same order, as one that fills.
TEST_F(SignalGenerator, SameSettingIsNotFilledAgain) {
    struct Case {
        int request;
        bool fills;
    };
    const Case cases[] = {
        {10, true},     // after 1000 Hz's 8 periods
        {10, false},    // the same setting
        {125, false},   // one period in 8000 entries as well, only played faster
        {11, true},     // one period in 7992 entries
        {1000, true},   // 8 periods in 8000
        {1000, false},  //
        {10, true},
    };
    set_sine_frequency(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        uint16_t* t = const_cast<uint16_t*>(played_table());
        const uint16_t entry = t[3];
        t[3] = 0xBEEF;
        fake::clear_calls();
        fake::reset_registers();
        Timeline timeline(t, 0);
        EXPECT_EQ(set_sine_frequency(c.request), c.request);
        EXPECT_EQ(t[3] == 0xBEEF, !c.fills);
        if (!c.fills) t[3] = entry;
        EXPECT_EQ(timeline.lines(), (std::vector<std::string>{
                                        "TIM7.PSC <- 0",
                                        "CCR -> 0",
                                        "CCR <- 0",
                                        "Set 15 " + std::to_string(fake::last_set(SET_OUT_COUNT)),
                                        "Set 14 " + std::to_string(fake::last_set(SET_OUT_TABLE)),
                                        "CCR -> 0",
                                        "CCR <- 1",
                                        "Set 13 " + std::to_string(fake::last_set(SET_OUT_TIMER)),
                                    }));
    }
    // What the last fill of 10 Hz wrote is what 10 Hz always plays.
    const uint16_t* t = played_table();
    EXPECT_EQ(std::vector<uint16_t>(t, t + 5), (std::vector<uint16_t>{2047, 2048, 2050, 2051, 2053}));
}

// Angles beyond one turn (more periods than entries, where the single wrap cannot keep up) are
// not the approximation's: those entries take sinf, as every entry once did.
TEST_F(SignalGenerator, GenerateSineBeyondOneTurnPerEntry) {
    std::vector<uint16_t> buffer(16);
    generate_sine(buffer.data(), 16, 40);
    EXPECT_EQ(trig::counts().sinf, 16) << "past the first entry every angle lies beyond 2π; the first is 0";
    float multiplier = (40.0f * TWO_PI) / 16.0f;
    float angle = 0.0f;
    for (size_t i = 0; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], static_cast<uint16_t>(static_cast<uint32_t>(newlib_sinf(angle) * 2047.0f + 2047.0f))) << i;
        angle = angle + multiplier;
        if (angle > TWO_PI) angle = angle - TWO_PI;
    }
}

TEST_F(SignalGenerator, SquareWaveExamples) {
    struct Case {
        int requested;
        uint32_t divider;
        int returned;
    };
    const Case cases[] = {
        {1000, 72'000, 1000},
        {7, 10'285'714, 7},  // the odd 10,285,715 rounded down to even
        {12345, 5832, 12346},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        fake::clear_calls();
        EXPECT_EQ(set_square_frequency(c.requested), c.returned);
        std::vector<std::vector<uint32_t>> sets;
        for (const auto& call : fake::calls()) {
            EXPECT_EQ(call.name, "Set");
            sets.push_back(call.args);
        }
        EXPECT_EQ(sets, (std::vector<std::vector<uint32_t>>{{16, 0}, {17, c.divider - 1}, {18, c.divider / 2}}));
    }
    EXPECT_TRUE(fake::register_accesses().empty()) << "the square wave touches no register";
}

}  // namespace
