// The circuit under test: the parser's errors, the steady-state response of each stage, and the
// time-domain solution from a held output checked against closed-form theory.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "circuit.h"
#include "circuit_response.h"

using namespace ds203;
using std::numbers::pi;

namespace {

Circuit parse(const std::string& text) {
    std::string error;
    auto c = parse_circuit(text, error);
    EXPECT_TRUE(c) << text << ": " << error;
    return c ? *c : Circuit{};
}

auto no_future = [](Cycles, std::vector<CodeChange>&) {};

double at(CircuitResponse& r, Cycles t) {
    std::vector<double> out;
    r.evaluate({t}, no_future, out);
    return out[0];
}

constexpr double seconds(Cycles c) { return double(c) / double(CORE_HZ); }

// The output's top code and its level, the step of most cases below.
constexpr uint16_t TOP = 4094;
const double TOP_VOLTS = output_volts(TOP);

// "tf:K;A0 A1 ..." with real poles at each of `pole_hz` (negative real parts) and unity DC gain.
std::string tf_with_poles(const std::vector<double>& pole_hz) {
    std::vector<double> a{1.0};
    for (double hz : pole_hz) {
        const double w = 2 * pi * hz;
        a.push_back(0.0);
        for (size_t i = a.size() - 1; i > 0; --i) a[i] += w * a[i - 1];
    }
    std::ostringstream text;
    text << std::setprecision(17) << "tf:" << a.back() << ";";
    for (size_t i = 0; i < a.size(); ++i) text << (i ? " " : "") << a[i];
    return text.str();
}

}  // namespace

TEST(CircuitParser, BadDescriptionsNameTheStage) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"", "empty"},
        {"wire", "unknown stage \"wire\""},
        {"lowpass:abc", "\"lowpass:abc\": frequency \"abc\" is not a number"},
        {"lowpass:0", "frequency must be positive"},
        {"highpass:-5", "frequency must be positive"},
        {"lowpass", "expected lowpass:HZ"},
        {"lowpass:1000:2", "expected lowpass:HZ"},
        {"bandpass:1000", "expected bandpass:HZ:Q"},
        {"notch:1000:0", "Q must be positive"},
        {"bandpass:1000:x", "Q \"x\" is not a number"},
        {"gain:loud", "gain \"loud\" is not a number"},
        {"delay:-1e-6", "cannot be negative"},
        {"tf:1 2 3;1 1", "improper"},
        {"tf:1;0 1", "A0 must not be zero"},
        {"tf:1 x;1 2", "not a number"},
        {"tf:1", "expected tf:"},
        {"through,lowpass:1k", "\"lowpass:1k\""},
        {"through:3", "expected through"},
        {"gain:1e400", "gain \"1e400\" is too large"},
        {"delay:1e-320", "delay \"1e-320\" is too small"},
        {"tf:1 nan;1 1", "numerator coefficient \"nan\" is not a number"},
        {"tf:1;1 inf", "denominator coefficient \"inf\" is not finite"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_circuit(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
    }
}

// Descriptions that would feed the input a waveform or a response that is not finite, or that
// leaves the band the exact stepping at 72 MHz represents; the first seven came from fuzzing.
TEST(CircuitParser, RefusesWhatWouldNotStayFinite) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        // 2 pi f overflows.
        {"lowpass:1e308", "frequency 1e+308 Hz is outside 0.001 Hz .. 1e+09 Hz"},
        {"bandpass:1e308:5", "frequency 1e+308 Hz is outside"},
        // The linear gain overflows.
        {"gain:7000", "gain 7000 dB is outside -200 dB .. 200 dB"},
        // A subnormal leading coefficient: dividing by it overflows.
        {"tf:10;0x1p-1074 1", "denominator coefficient \"0x1p-1074\" is too small"},
        // A pole near s = 4e8 and another near 5e-1: unstable and stiff.
        {"tf:1 0 0;1e-8 -4 2", "unstable"},
        {"bandpass:21e90:5", "frequency 2.1e+91 Hz is outside"},
        {"tf:1;1 -1", "unstable"},
        // On the imaginary axis: a pole at 0, a pair at +-j; an unstable pair with positive
        // coefficients, which only the Routh array shows: (s + 2)(s^2 - s + 4).
        {"tf:1;1 0", "unstable"},
        {"tf:1;1 0 1", "unstable"},
        {"tf:1;1 1 2 8", "unstable"},
        {"lowpass:1e-4", "frequency 0.0001 Hz is outside 0.001 Hz .. 1e+09 Hz"},
        {"highpass:2e9", "frequency 2e+09 Hz is outside"},
        {"notch:1000:1e7", "Q 1e+07 is outside 0.001 .. 1e+06"},
        {"bandpass:1000:1e-4", "Q 0.0001 is outside"},
        // Overdamped: the fast pole lies near f / Q.
        {"bandpass:1e9:0.1", "a pole at 9.89898e+09 Hz lies above 1e+09 Hz"},
        {"notch:0.01:0.01", "a pole at 0.00010001 Hz lies below 0.001 Hz"},
        {"tf:1;1 1e12", "a pole at 1.59155e+11 Hz lies above 1e+09 Hz"},
        {"tf:1e-5;1 1e-5", "a pole at 1.59155e-06 Hz lies below 0.001 Hz"},
        {"tf:1 1;1e-300 1", "a pole at 1.59155e+299 Hz lies above"},
        {"tf:1e300;1e-300 1", "dividing the numerator by A0"},
        // The gain at DC, at a resonance between the sampled frequencies (poles at 1 kHz with a
        // damping of 1e-7 s^-1: a peak of 210 dB), and that of a chain.
        {"tf:1e20;1 1", "the gain reaches 400 dB at 0 Hz"},
        {"tf:39478417.6;1 2e-7 39478417.6", "the gain reaches 209.9"},
        {"gain:150,lowpass:10,gain:60", "\"gain:60\": with the stages before it, the gain reaches 210 dB"},
        // The history kept for a delay grows with it (about 40 MB a second of delay): the chain's
        // delays together are bounded as one stage's is.
        {"delay:1,delay:0.5", "\"delay:0.5\": the delays add up to 1.5 s, more than the 1 s of delay in total that is modelled"},
        {"delay:0.6,lowpass:1000,delay:0.6", "add up to 1.2 s, more than the 1 s"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_circuit(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
    }
    // Six poles at 1 Hz and six at 1 GHz: each within the band, but the twelfth-order
    // polynomial's coefficients span 10^63 and its exponential cannot be formed.
    std::string error;
    std::vector<double> poles(6, 1.0);
    poles.insert(poles.end(), 6, 1e9);
    EXPECT_FALSE(parse_circuit(tf_with_poles(poles), error));
    EXPECT_NE(error.find("cannot be stepped at the 72 MHz clock"), std::string::npos) << error;
}

// What the project's runs describe and the edges of every bound: accepted, with a finite
// response across the band and a finite step response from a cycle to a second.
TEST(CircuitParser, AcceptsTheBoundsWithFiniteResponses) {
    std::vector<std::string> texts = {
        "lowpass:1000", "highpass:1000", "bandpass:10000:5", "notch:5000:2", "gain:-20", "gain:-40",
        "gain:60", "delay:2e-6", "open", "through", "lowpass:3000,lowpass:3000",
        "lowpass:50000,delay:1e-6", "tf:6283.185307179586;1 6283.185307179586", "tf:2;4", "tf:0;1 1",
        "lowpass:1e-3", "lowpass:1e9", "highpass:1e9", "gain:200", "gain:-200", "bandpass:1e9:0.5",
        "notch:1e9:1e6", "bandpass:1e-3:1e6", "bandpass:1:1e-3", "gain:100,gain:100,lowpass:1000",
        "lowpass:1e9,lowpass:1e-3,bandpass:1000:1e6,notch:1e6:1e-3", "delay:0.5,lowpass:10,delay:0.5",
    };
    texts.push_back(tf_with_poles(std::vector<double>(12, 1e8)));
    std::vector<double> spread(6, 1e3);
    spread.insert(spread.end(), 6, 1e9);
    texts.push_back(tf_with_poles(spread));
    for (const std::string& text : texts) {
        const Circuit circuit = parse(text);
        for (double hz : {0.0, 1e-3, 1.0, 1e3, 1e6, 1e9}) {
            const auto h = circuit.response(hz);
            EXPECT_TRUE(std::isfinite(h.real()) && std::isfinite(h.imag())) << text << " at " << hz;
        }
        CircuitResponse r(circuit, 0.5);
        r.record(0, TOP);
        const std::vector<Cycles> times{1, 720, 72'000, 72'000'000};
        std::vector<double> y;
        r.evaluate(times, no_future, y);
        for (size_t i = 0; i < times.size(); ++i) EXPECT_TRUE(std::isfinite(y[i])) << text << " at " << times[i];
    }
}

TEST(CircuitParser, SteadyStateResponseOfEachStage) {
    struct Case {
        const char* text;
        double hz;
        std::complex<double> want;
    };
    const std::complex<double> j(0.0, 1.0);
    const Case cases[] = {
        {"through", 1234, 1.0},
        {"gain:-6.0206", 50, 0.5},
        {"lowpass:1000", 1000, 1.0 / (1.0 + j)},
        {"highpass:1000", 1000, j / (1.0 + j)},
        {"lowpass:1000", 10000, 1.0 / (1.0 + 10.0 * j)},
        {"bandpass:5000:4", 5000, 1.0},
        {"bandpass:5000:4", 10000, (1250.0 * j * 10000.0) / (5000.0 * 5000.0 - 1e8 + 1250.0 * j * 10000.0)},
        {"notch:5000:2", 5000, 0.0},
        {"delay:0.00025", 1000, std::exp(-j * (2 * pi * 0.25))},
        {"tf:6283.185307179586;1 6283.185307179586", 1000, 1.0 / (1.0 + j)},
        {"tf:1 0;1 6283.185307179586", 1000, j / (1.0 + j)},
        {"lowpass:1000,lowpass:1000", 1000, 1.0 / ((1.0 + j) * (1.0 + j))},
        // s^2 / (s + w)^2 with w at 1 kHz, and the same scaled by 2: (-1 / (1 + j)^2).
        {"tf:1 0 0;1 12566.370614359172 39478417.60435743", 1000, 0.5 * j},
        {"tf:2 0 0;2 25132.741228718344 78956835.20871486", 1000, 0.5 * j},
        {"open", 1000, 0.0},
    };
    for (const Case& c : cases) {
        const Circuit circuit = parse(c.text);
        const auto h = circuit.response(c.hz);
        EXPECT_NEAR(h.real(), c.want.real(), 1e-6) << c.text << " at " << c.hz;
        EXPECT_NEAR(h.imag(), c.want.imag(), 1e-6) << c.text << " at " << c.hz;
    }
}

TEST(CircuitResponse, FirstOrderLowPassStep) {
    CircuitResponse r(parse("lowpass:1000"));
    const Cycles t0 = 7200;
    r.record(t0, TOP);
    const double tau = 1.0 / (2 * pi * 1000);
    EXPECT_DOUBLE_EQ(at(r, t0 - 1), 0.0);
    for (Cycles dt : {Cycles(0), Cycles(1), Cycles(720), Cycles(11459), Cycles(72000), Cycles(360000)}) {
        const double want = TOP_VOLTS * (1.0 - std::exp(-seconds(dt) / tau));
        EXPECT_NEAR(at(r, t0 + dt), want, 1e-12) << dt;
    }
}

TEST(CircuitResponse, StepOfTwoStagesInSeriesMatchesTheirClosedForm) {
    // Two equal first-order low-passes: 1 - (1 + t/tau) e^(-t/tau).
    CircuitResponse r(parse("lowpass:2000,lowpass:2000"));
    r.record(1000, 1000);
    const double v = output_volts(1000), tau = 1.0 / (2 * pi * 2000);
    for (Cycles dt : {Cycles(100), Cycles(5729), Cycles(40000)}) {
        const double x = seconds(dt) / tau;
        EXPECT_NEAR(at(r, 1000 + dt), v * (1.0 - (1.0 + x) * std::exp(-x)), 1e-12) << dt;
    }
}

TEST(CircuitResponse, StepOfTransferFunctionsMatchesTheirClosedForm) {
    // Poles of multiplicity 4 at 1 MHz, far from 1 rad/s, and a numerator of full degree.
    const double w = 2 * pi * 1e6, w2 = w * w;
    struct Case {
        std::string text;
        double (*step)(double x);  // x = w t
    };
    const Case cases[] = {
        {tf_with_poles({1e6, 1e6, 1e6, 1e6}),
         [](double x) { return 1.0 - std::exp(-x) * (1.0 + x + x * x / 2 + x * x * x / 6); }},
        {"tf:1 0 0;1 " + std::to_string(2 * w) + " " + std::to_string(w2),
         [](double x) { return std::exp(-x) * (1.0 - x); }},
    };
    for (const Case& c : cases) {
        CircuitResponse r(parse(c.text));
        r.record(0, TOP);
        for (Cycles t : {Cycles(1), Cycles(11), Cycles(72), Cycles(300), Cycles(7200)})
            EXPECT_NEAR(at(r, t), TOP_VOLTS * c.step(w * seconds(t)), 1e-9) << c.text << " at " << t;
    }
}

TEST(CircuitResponse, HeldSineThroughLowPassSettlesToTheHoldsResponse) {
    // A 1 kHz sine held at 100 kS/s through a 1 kHz low-pass. In steady state the output's
    // fundamental is H(f) times the hold's sinc(f/fs) and half-sample delay times the codes'
    // own fundamental.
    const double f = 1000, fs = 100000;
    const Cycles period = Cycles(CORE_HZ / fs);
    const Circuit circuit = parse("lowpass:1000");
    CircuitResponse r(circuit);
    const int per_cycle = int(fs / f);
    const Cycles cycles = 40;  // 40 ms: the transient (tau 0.16 ms) is long gone
    const auto code = [&](int k) { return uint16_t(std::lround(2047 + 2047 * std::sin(2 * pi * k / per_cycle))); };
    for (int k = 0; k < per_cycle * int(cycles); ++k) r.record(Cycles(k) * period, code(k));
    std::complex<double> sampled = 0;
    for (int k = 0; k < per_cycle; ++k) sampled += output_volts(code(k)) * std::exp(std::complex<double>(0, -2 * pi * k / per_cycle));
    sampled *= (2.0 / per_cycle) * std::complex<double>(0, 1);
    // One period sampled at every 20 cycles, starting at a period boundary late in the run.
    const Cycles start = (cycles - 2) * Cycles(CORE_HZ / f);
    std::vector<Cycles> times;
    for (Cycles t = 0; t < Cycles(CORE_HZ / f); t += 20) times.push_back(start + t);
    std::vector<double> y;
    r.evaluate(times, no_future, y);
    std::complex<double> sum = 0;
    for (size_t i = 0; i < y.size(); ++i) sum += y[i] * std::exp(std::complex<double>(0, -2 * pi * f * seconds(times[i] - start)));
    const std::complex<double> fundamental = sum * (2.0 / double(y.size())) * std::complex<double>(0, 1);
    const double x = f / fs;
    const std::complex<double> hold = std::sin(pi * x) / (pi * x) * std::exp(std::complex<double>(0, -pi * x));
    const std::complex<double> want = circuit.response(f) * hold * sampled;
    EXPECT_NEAR(std::abs(fundamental), std::abs(want), 2e-4);
    EXPECT_NEAR(std::arg(fundamental), std::arg(want), 2e-4);
}

TEST(CircuitResponse, PureDelayShiftsTheHeldSignalExactly) {
    // 100 us is 7200 cycles; 100.5 cycles more puts the edge between two cycles.
    struct Case {
        double delay;
        Cycles edge_before, edge_after;
    };
    const Case cases[] = {
        {1e-4, 1000 + 7200 - 1, 1000 + 7200},
        {(7200 + 0.5) / double(CORE_HZ), 1000 + 7200, 1000 + 7201},
    };
    for (const Case& c : cases) {
        Circuit circuit = parse("delay:" + std::to_string(c.delay));
        circuit.delay_seconds = c.delay;  // the exact value, not its decimal text
        CircuitResponse r(circuit);
        r.record(1000, 3000);
        r.record(2000, 1500);
        EXPECT_DOUBLE_EQ(at(r, c.edge_before), 0.0) << c.delay;
        EXPECT_DOUBLE_EQ(at(r, c.edge_after), output_volts(3000)) << c.delay;
        EXPECT_DOUBLE_EQ(at(r, c.edge_after + 1000), output_volts(1500)) << c.delay;
    }
}

TEST(CircuitResponse, DelayCommutesWithTheLinearStages) {
    CircuitResponse a(parse("delay:0.0001,lowpass:3000"));
    CircuitResponse b(parse("lowpass:3000,delay:0.0001"));
    CircuitResponse plain(parse("lowpass:3000"));
    for (auto* r : {&a, &b, &plain}) r->record(500, TOP);
    for (Cycles t : {Cycles(7700), Cycles(9000), Cycles(20000)}) {
        EXPECT_DOUBLE_EQ(at(a, t), at(b, t));
        EXPECT_NEAR(at(a, t), at(plain, t - 7200), 1e-12);
    }
}

TEST(CircuitResponse, HoldGainAndDelayAt200kHz) {
    // The firmware's 200 kHz table: five codes per period at 1 MS/s. Through a plain wire the
    // held output's fundamental is the codes' own fundamental times sinc(0.2) e^(-j pi 0.2):
    // the hold loses 6.5 % and lags half a sample (0.5 us, 36 degrees).
    const uint16_t codes[5] = {2047, 3993, 3250, 843, 100};
    CircuitResponse r(parse("through"));
    for (int k = 0; k < 5 * 20; ++k) r.record(Cycles(k) * 72, codes[k % 5]);
    std::vector<Cycles> times;
    const Cycles start = 72 * 5 * 10;
    for (Cycles t = 0; t < 360; ++t) times.push_back(start + t);
    std::vector<double> y;
    r.evaluate(times, no_future, y);
    std::complex<double> held = 0, sampled = 0;
    for (size_t i = 0; i < y.size(); ++i) held += y[i] * std::exp(std::complex<double>(0, -2 * pi * double(i) / 360.0));
    held *= 2.0 / 360.0;
    for (int k = 0; k < 5; ++k) sampled += output_volts(codes[k]) * std::exp(std::complex<double>(0, -2 * pi * k / 5.0));
    sampled *= 2.0 / 5.0;
    const std::complex<double> ratio = held / sampled;
    // Read once a cycle, each held code spans 72 readings, so the sum sees the hold's sinc and
    // half-sample lag through its 72-point form: sin(pi x) / (72 sin(pi x / 72)) and a lag of
    // 71/72 of half a sample (0.9355 against the continuous 0.9355, 35.5 degrees against 36).
    const double x = 0.2;
    EXPECT_NEAR(std::abs(ratio), std::sin(pi * x) / (72 * std::sin(pi * x / 72)), 1e-9);
    EXPECT_NEAR(std::abs(ratio), std::sin(pi * x) / (pi * x), 2e-5);
    EXPECT_NEAR(std::arg(ratio), -pi * x * 71.0 / 72.0, 1e-9);
}

TEST(CircuitResponse, FutureOutputComesFromThePrediction) {
    CircuitResponse r(parse("through"));
    r.record(100, 3000);
    std::vector<double> y;
    r.evaluate({150, 250, 400}, [](Cycles until, std::vector<CodeChange>& changes) {
        EXPECT_EQ(until, 400u);
        changes.push_back({200, 4094});
        changes.push_back({300, 2047});
    }, y);
    EXPECT_DOUBLE_EQ(y[0], output_volts(3000));
    EXPECT_DOUBLE_EQ(y[1], output_volts(4094));
    EXPECT_DOUBLE_EQ(y[2], 0.0);
}

TEST(CircuitResponse, OpenCircuitGivesNoSignal) {
    CircuitResponse r(parse("open"));
    r.record(0, TOP);
    EXPECT_EQ(at(r, 1000), 0.0);
}

// The output's changes recorded as a sync does, many through one recorder (with intervals that
// vary, changes that repeat a level or replace one at the same cycle, checkpoints and a new chunk
// of the log on the way), read the same to the bit as the same changes recorded one by one, for
// a plain gain, a first-order circuit and a higher-order one; the first-order one also matches
// its closed form over every interval, whatever dt the step table serves.
TEST(CircuitResponse, ARunRecordedAtOnceReadsAsOneByOne) {
    struct Change {
        Cycles start;
        uint16_t code;
    };
    std::vector<Change> changes;
    uint64_t seed = 12345;
    const auto next = [&] { return seed = seed * 6364136223846793005u + 1442695040888963407u; };
    Cycles t = 100;
    for (int k = 0; k < 200'000; ++k) {
        const uint64_t r = next() >> 33;
        t += r % 8 == 0 ? 0 : 72 * (1 + r % 3) + (r % 5 == 0 ? r % 400 : 0);  // some at the same cycle
        changes.push_back({t, r % 11 == 0 ? changes.empty() ? OUTPUT_ZERO_CODE : changes.back().code : uint16_t(r % 4096)});
    }
    std::vector<Cycles> times;
    for (Cycles m = 150; m < t; m += 997) times.push_back(m);

    for (const char* text : {"through", "lowpass:3000", "bandpass:2000:3,highpass:100"}) {
        SCOPED_TRACE(text);
        const Circuit circuit = parse(text);
        CircuitResponse one(circuit, 0.5), run(circuit, 0.5);
        for (const Change& c : changes) one.record(c.start, c.code);
        size_t k = 0;
        for (size_t sync : {size_t(1), size_t(2), size_t(7), size_t(50'000), changes.size()}) {
            CircuitResponse::Recorder recorder(run);
            for (; k < std::min(sync + k, changes.size()); ++k) recorder.record(changes[k].start, changes[k].code);
            recorder.done();
        }
        ASSERT_EQ(k, changes.size());
        EXPECT_EQ(run.history_size(), one.history_size());
        // One time a read: each starts from the checkpoint before it, which the recorder left.
        for (size_t i = 0; i < times.size(); i += 7) ASSERT_EQ(at(one, times[i]), at(run, times[i])) << "at cycle " << times[i];
    }

    // lowpass:3000 against its closed form: over each interval of constant input the state moves
    // toward the input by 1 - e^(-dt/tau).
    CircuitResponse r(parse("lowpass:3000"));
    for (const Change& c : changes) r.record(c.start, c.code);
    const double tau = 1.0 / (2 * pi * 3000);
    double x = 0.0, u = 0.0;
    Cycles at_cycle = 0;
    size_t k = 0;
    for (Cycles m : times) {
        for (; k < changes.size() && changes[k].start <= m; ++k) {
            x = u + (x - u) * std::exp(-seconds(changes[k].start - at_cycle) / tau);
            at_cycle = changes[k].start;
            u = output_volts(changes[k].code);
        }
        const double want = u + (x - u) * std::exp(-seconds(m - at_cycle) / tau);
        ASSERT_NEAR(at(r, m), want, 1e-9) << "at cycle " << m;
    }
}

// A copy of the history keeps reads of the past exact once the log has dropped it: a read that
// starts before the log's front and ends within the copy gives, evaluated and held, what a
// response that kept everything gives, for a plain gain, a first-order circuit read a fraction
// of a cycle late and a second-order one. Without the copy the same read differs.
TEST(CircuitResponse, ACopyOfTheHistoryReadsAsTheWholeHistory) {
    const uint16_t codes[5] = {2047, 3993, 3250, 843, 100};
    std::vector<Cycles> old_times, new_times;
    for (Cycles t = 1'000'000; t < 1'000'000 + 4096; ++t) old_times.push_back(t);
    for (Cycles t = 13'000'000; t < 13'000'000 + 4096; t += 3) new_times.push_back(t);
    for (const char* text : {"through", "lowpass:30000,delay:1e-8", "bandpass:20000:3"}) {
        SCOPED_TRACE(text);
        const Circuit circuit = parse(text);
        CircuitResponse whole(circuit, 0.5), cut(circuit, 0.5);
        for (int k = 0; k < 200'000; ++k)
            for (CircuitResponse* r : {&whole, &cut}) r->record(Cycles(k) * 72, codes[k % 5]);
        cut.keep_copy(old_times.back());
        cut.forget_before(10'000'000);
        EXPECT_LT(cut.history_size(), whole.history_size() / 2);
        for (const auto& times : {old_times, new_times}) {
            std::vector<double> want, got;
            whole.evaluate(times, no_future, want);
            cut.evaluate(times, no_future, got);
            ASSERT_EQ(got, want) << "evaluated from cycle " << times.front();
            whole.held_output(times, no_future, want);
            cut.held_output(times, no_future, got);
            ASSERT_EQ(got, want) << "held from cycle " << times.front();
        }
        cut.drop_copy();
        std::vector<double> want, got;
        whole.held_output(old_times, no_future, want);
        cut.held_output(old_times, no_future, got);
        EXPECT_NE(got, want);
    }
}

// The history over several chunks of the segment log (2^18 segments each), dropped from the front
// across chunk boundaries and grown again into the dropped chunks: every kept moment reads the
// level recorded for it.
TEST(CircuitResponse, LongHistoryReadsAsRecordedAcrossItsChunks) {
    CircuitResponse r(parse("through"));
    constexpr Cycles STEP = 10;
    const auto code = [](uint64_t k) { return uint16_t(k % 997 + 1); };
    uint64_t recorded = 0;
    const auto record_up_to = [&](uint64_t n) {
        for (; recorded < n; ++recorded) r.record(recorded * STEP, code(recorded));
    };
    const auto expect_reads = [&](uint64_t from, uint64_t to) {
        std::vector<Cycles> times;
        for (uint64_t k = from; k < to; k += 4999) times.push_back(k * STEP + 3);
        std::vector<double> y;
        r.evaluate(times, no_future, y);
        for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(y[i], output_volts(code(times[i] / STEP))) << "at cycle " << times[i];
    };
    record_up_to(1'400'000);  // six chunks
    expect_reads(0, 1'400'000);
    r.forget_before(900'000 * STEP);
    EXPECT_LT(r.history_size(), 520'000u);
    expect_reads(900'000, 1'400'000);
    record_up_to(3'000'000);  // into the dropped chunks, then new ones
    r.forget_before(2'200'000 * STEP);
    expect_reads(2'200'000, 3'000'000);
}
