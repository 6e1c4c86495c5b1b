// The circuit parser and the series connection of its stages into one state-space system.
#include "circuit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <sstream>
#include <vector>

#include "device.h"

namespace ds203 {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string current;
    for (char ch : text) {
        if (ch == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    parts.push_back(current);
    return parts;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The bounds of what the model represents faithfully. Poles and corner frequencies from 1 mHz (a
// time constant of minutes) to 1 GHz (a time constant of a ninetieth of a 72 MHz cycle: the exact
// stepping still holds, but nothing faster would show in any sample); Q from heavily overdamped
// to a crystal's; gains within 200 dB either way, which keeps the waveform of a volt-sized input
// far inside a double.
constexpr double MIN_HZ = 1e-3;
constexpr double MAX_HZ = 1e9;
constexpr double MIN_Q = 1e-3;
constexpr double MAX_Q = 1e6;
constexpr double MAX_GAIN_DB = 200.0;
constexpr double MAX_DELAY_SECONDS = 1.0;  // of one stage and of all together

std::string format_number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// A finite decimal number, the whole text and nothing else. Numbers too small for a normal double
// are refused too: subnormals lose their precision and underflow to zero in the first product.
// On failure `why` completes a sentence about the text, e.g. "is not a number".
std::optional<double> parse_number(const std::string& text, std::string& why) {
    const std::string t = trim(text);
    why = "is not a number";
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    if (std::isnan(v)) return std::nullopt;
    if (std::isinf(v)) {
        why = errno == ERANGE ? "is too large to be represented" : "is not finite";
        return std::nullopt;
    }
    if (errno == ERANGE || std::fpclassify(v) == FP_SUBNORMAL) {
        why = "is too small to be represented (write 0, or a magnitude of at least " +
              format_number(std::numeric_limits<double>::min()) + ")";
        return std::nullopt;
    }
    return v;
}

// The words of `text` as numbers; on failure `error` names the word and what is wrong with it.
std::optional<std::vector<double>> parse_list(const std::string& text, std::string& error) {
    std::vector<double> values;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        std::string why;
        const auto v = parse_number(word, why);
        if (!v) {
            error = "coefficient \"" + word + "\" " + why;
            return std::nullopt;
        }
        values.push_back(*v);
    }
    return values;
}

StateSpace gain_stage(double k) {
    StateSpace s;
    s.d = k;
    return s;
}

// y = C x + D u with u driving the last state; H = (b0 s^n + ... + bn) / (a0 s^n + ... + an).
// The states are those of the companion form in z = s / g, g the geometric mean of the poles'
// magnitudes, so that A holds g times coefficients near 1 instead of an's g^n: the exponential of
// A over an interval then stays well scaled, as the second-order sections' do.
StateSpace companion(const std::vector<double>& num, const std::vector<double>& den) {
    const size_t n = den.size() - 1;
    const double lead = den[0];
    const double ratio = std::fabs(den[n] / lead);
    const double g = n > 0 && ratio > 0.0 && std::isfinite(ratio) ? std::pow(ratio, 1.0 / double(n)) : 1.0;
    std::vector<double> a(n + 1), b(n + 1, 0.0);
    for (size_t i = 0; i <= n; ++i) a[i] = den[i] / lead / std::pow(g, double(i));
    // Numerator right-aligned to the denominator's powers.
    for (size_t i = 0; i < num.size(); ++i) {
        const size_t k = n + 1 - num.size() + i;
        b[k] = num[i] / lead / std::pow(g, double(k));
    }
    StateSpace s;
    s.a = Matrix(n, n);
    s.b = Matrix(n, 1);
    s.c = Matrix(1, n);
    s.d = b[0];
    for (size_t j = 0; j < n; ++j) {
        s.a(0, j) = -a[j + 1] * g;
        s.c(0, j) = b[j + 1] - b[0] * a[j + 1];
        if (j + 1 < n) s.a(j + 1, j) = g;
    }
    if (n > 0) s.b(0, 0) = g;
    return s;
}

// Second-order sections in states scaled by w0, so that the matrices stay near w0 in size:
// x1' = w0 x2, x2' = -w0 x1 - (w0/Q) x2 + w0 u; x2 / u is the band-pass of peak gain Q.
StateSpace second_order(double hz, double q, double c2, double d) {
    const double w = 2.0 * std::numbers::pi * hz;
    StateSpace s;
    s.a = Matrix(2, 2);
    s.a(0, 1) = w;
    s.a(1, 0) = -w;
    s.a(1, 1) = -w / q;
    s.b = Matrix(2, 1);
    s.b(1, 0) = w;
    s.c = Matrix(1, 2);
    s.c(0, 1) = c2;
    s.d = d;
    return s;
}

}  // namespace

// first then second: A = [A1 0; B2 C1 A2], B = [B1; B2 D1], C = [D2 C1, C2], D = D2 D1.
StateSpace series(const StateSpace& first, const StateSpace& second) {
    const size_t n1 = first.order(), n2 = second.order();
    StateSpace s;
    s.a = Matrix(n1 + n2, n1 + n2);
    s.b = Matrix(n1 + n2, 1);
    s.c = Matrix(1, n1 + n2);
    for (size_t r = 0; r < n1; ++r) {
        for (size_t c = 0; c < n1; ++c) s.a(r, c) = first.a(r, c);
        s.b(r, 0) = first.b(r, 0);
        s.c(0, r) = second.d * first.c(0, r);
    }
    for (size_t r = 0; r < n2; ++r) {
        for (size_t c = 0; c < n1; ++c) s.a(n1 + r, c) = second.b(r, 0) * first.c(0, c);
        for (size_t c = 0; c < n2; ++c) s.a(n1 + r, n1 + c) = second.a(r, c);
        s.b(n1 + r, 0) = second.b(r, 0) * first.d;
        s.c(0, n1 + r) = second.c(0, r);
    }
    s.d = second.d * first.d;
    return s;
}

namespace {

using cd = std::complex<double>;

bool normal_or_zero(double v) {
    const int kind = std::fpclassify(v);
    return kind == FP_NORMAL || kind == FP_ZERO;
}

// Routh-Hurwitz: whether every root of c0 s^n + c1 s^(n-1) + ... + cn (c0 > 0) has a negative real
// part, i.e. every coefficient and the whole first column of the Routh array are positive. Roots on
// the imaginary axis give a zero there and count as unstable; so does a column that overflows.
bool hurwitz(const std::vector<double>& c) {
    for (double v : c)
        if (!(v > 0.0) || !std::isfinite(v)) return false;
    const size_t n = c.size() - 1;
    std::vector<double> upper, lower;
    for (size_t i = 0; i <= n; i += 2) upper.push_back(c[i]);
    for (size_t i = 1; i <= n; i += 2) lower.push_back(c[i]);
    auto at = [](const std::vector<double>& row, size_t i) { return i < row.size() ? row[i] : 0.0; };
    for (size_t k = 1; k < n; ++k) {
        // Row k + 1 from rows k - 1 (upper) and k (lower), whose first entry is known positive.
        std::vector<double> next(std::max<size_t>(upper.size(), 2) - 1);
        for (size_t i = 0; i < next.size(); ++i)
            next[i] = (lower[0] * at(upper, i + 1) - upper[0] * at(lower, i + 1)) / lower[0];
        if (!(next[0] > 0.0) || !std::isfinite(next[0])) return false;
        upper = std::move(lower);
        lower = std::move(next);
    }
    return true;
}

// The roots of the monic z^n + c1 z^(n-1) + ... + cn, by the Aberth-Ehrlich iteration. Meant for
// a polynomial scaled so that the roots' magnitudes have a geometric mean of 1; a multiple root
// comes out only to about the n-th root of the precision, ample for bounding its frequency.
std::vector<cd> roots(const std::vector<double>& c) {
    const size_t n = c.size() - 1;
    std::vector<cd> z(n);
    // Off the real axis and not symmetric about it, so that conjugate pairs separate.
    for (size_t k = 0; k < n; ++k) z[k] = std::polar(1.0, 2.0 * std::numbers::pi * double(k) / double(n) + 0.4);
    for (int iteration = 0; iteration < 500; ++iteration) {
        double largest_step = 0.0;
        for (size_t k = 0; k < n; ++k) {
            cd p = 1.0, dp = 0.0;
            for (size_t i = 1; i <= n; ++i) {
                dp = dp * z[k] + p;
                p = p * z[k] + c[i];
            }
            if (p == 0.0) continue;
            const cd ratio = p / dp;
            cd repulsion = 0.0;
            for (size_t j = 0; j < n; ++j)
                if (j != k) repulsion += 1.0 / (z[k] - z[j]);
            const cd step = ratio / (1.0 - ratio * repulsion);
            if (!std::isfinite(step.real()) || !std::isfinite(step.imag())) continue;
            z[k] -= step;
            largest_step = std::max(largest_step, std::abs(step) / std::max(std::abs(z[k]), 1e-300));
        }
        if (largest_step < 1e-14) break;
    }
    return z;
}

// What is wrong with the poles of a stage whose denominator is `den` (highest power first, any
// non-zero leading coefficient), or nothing; appends the poles' frequencies (|p| / 2 pi) to `hz`.
std::optional<std::string> pole_fault(const std::vector<double>& den, std::vector<double>& hz) {
    const size_t n = den.size() - 1;
    if (n == 0) return std::nullopt;
    std::vector<double> c(n + 1);
    for (size_t i = 0; i <= n; ++i) {
        c[i] = den[i] / den[0];
        if (!normal_or_zero(c[i]))
            return "dividing by the leading denominator coefficient takes a coefficient out of the "
                   "range of numbers";
    }
    const std::string unstable =
        "unstable: a pole lies on or right of the imaginary axis (every pole of a circuit must have "
        "a negative real part)";
    if (!(c[n] > 0.0)) return unstable;
    // s = g z with g the geometric mean of the poles' magnitudes: coefficients near 1 in size.
    const double g = std::pow(c[n], 1.0 / double(n));
    std::vector<double> scaled(n + 1);
    for (size_t i = 0; i <= n; ++i) scaled[i] = c[i] / std::pow(g, double(i));
    if (!hurwitz(scaled)) return unstable;
    // The named stages' own parameters are checked exactly; here 1 % is forgiven, the error of a
    // computed root at the bounds (a root of multiplicity m moves by about the m-th root of the
    // rounding of the coefficients).
    constexpr double slack = 1.01;
    for (const cd& z : roots(scaled)) {
        const double f = std::abs(z) * g / (2.0 * std::numbers::pi);
        if (!(f <= MAX_HZ * slack))
            return "a pole at " + format_number(f) + " Hz lies above " + format_number(MAX_HZ) + " Hz";
        if (!(f >= MIN_HZ / slack))
            return "a pole at " + format_number(f) + " Hz lies below " + format_number(MIN_HZ) + " Hz";
        hz.push_back(f);
    }
    return std::nullopt;
}

// H(j 2 pi hz) = D + C (jw I - A)^-1 B, by Gaussian elimination with partial pivoting.
cd linear_response(const StateSpace& s, double hz) {
    const size_t n = s.order();
    const cd jw(0.0, 2.0 * std::numbers::pi * hz);
    std::vector<std::vector<cd>> m(n, std::vector<cd>(n + 1));
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) m[r][c] = (r == c ? jw : cd(0.0)) - s.a(r, c);
        m[r][n] = s.b(r, 0);
    }
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        std::swap(m[col], m[pivot]);
        for (size_t r = 0; r < n; ++r) {
            if (r == col || m[col][col] == cd(0.0)) continue;
            const cd f = m[r][col] / m[col][col];
            for (size_t c = col; c <= n; ++c) m[r][c] -= f * m[col][c];
        }
    }
    cd h = s.d;
    for (size_t r = 0; r < n; ++r) h += s.c(0, r) * (m[r][n] / m[r][r]);
    return h;
}

// Whether stepping `s` exactly over `seconds` of constant input gives finite matrices: the same
// exponential of [A B; 0 0] that the time-domain solution takes over each interval.
bool discretises(const StateSpace& s, double seconds) {
    const size_t n = s.order();
    Matrix m(n + 1, n + 1);
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) m(r, c) = s.a(r, c) * seconds;
        m(r, n) = s.b(r, 0) * seconds;
    }
    const Matrix e = expm(m);
    for (size_t r = 0; r <= n; ++r)
        for (size_t c = 0; c <= n; ++c)
            if (!std::isfinite(e(r, c))) return false;
    return true;
}

// What is wrong with the stages in series, each sound on its own, or nothing. `pole_hz` holds the
// frequencies of all their poles, where a resonance peaks.
std::optional<std::string> circuit_fault(const StateSpace& s, const std::vector<double>& pole_hz) {
    const size_t n = s.order();
    bool finite = std::isfinite(s.d);
    for (size_t r = 0; r < n; ++r) {
        finite = finite && std::isfinite(s.b(r, 0)) && std::isfinite(s.c(0, r));
        for (size_t c = 0; c < n; ++c) finite = finite && std::isfinite(s.a(r, c));
    }
    if (!finite) return "the stages' gains in series overflow";
    // The peak gain, sought at DC, at every pole, over the modelled band and beyond it (D). A
    // stable system's output stays within a small multiple of the peak gain times its input.
    std::vector<double> hz = pole_hz;
    hz.push_back(0.0);
    for (double f = MIN_HZ; f <= MAX_HZ * 1.001; f *= std::pow(10.0, 0.25)) hz.push_back(f);
    double peak = std::fabs(s.d), peak_hz = std::numeric_limits<double>::infinity();
    for (double f : hz) {
        const double gain = std::abs(linear_response(s, f));
        if (!std::isfinite(gain)) return "the response at " + format_number(f) + " Hz is not finite";
        if (gain > peak) peak = gain, peak_hz = f;
    }
    const double max_gain = std::pow(10.0, MAX_GAIN_DB / 20.0);
    if (!(peak <= max_gain)) {
        const std::string where = std::isinf(peak_hz) ? "at high frequencies" : "at " + format_number(peak_hz) + " Hz";
        return "the gain reaches " + format_number(20.0 * std::log10(peak)) + " dB " + where + ", above the " +
               format_number(MAX_GAIN_DB) + " dB that is modelled";
    }
    // From a fraction of a cycle to the longest a held output lasts in practice.
    for (double seconds : {1.0 / double(CORE_HZ), 1e-3, 1.0})
        if (!discretises(s, seconds))
            return "the circuit cannot be stepped at the 72 MHz clock: its exact discretisation over " +
                   format_number(seconds) + " s overflows (a stiff or badly scaled transfer function)";
    return std::nullopt;
}

}  // namespace

std::complex<double> Circuit::response(double hz) const {
    if (open) return 0.0;
    return linear_response(linear, hz) * std::exp(cd(0.0, -2.0 * std::numbers::pi * hz) * delay_seconds);
}

std::optional<Circuit> parse_circuit(const std::string& description, std::string& error) {
    Circuit circuit;
    circuit.linear = gain_stage(1.0);
    std::vector<std::string> summary;
    std::vector<double> pole_hz;  // of every linear stage so far
    if (trim(description).empty()) {
        error = "the circuit description is empty";
        return std::nullopt;
    }
    for (const std::string& raw : split(description, ',')) {
        const std::string stage = trim(raw);
        const auto colon = stage.find(':');
        const std::string name = stage.substr(0, colon);
        const std::string rest = colon == std::string::npos ? "" : stage.substr(colon + 1);
        const std::vector<std::string> params =
            colon == std::string::npos ? std::vector<std::string>{} : split(rest, ':');
        auto fail = [&](const std::string& why) {
            error = "circuit stage \"" + stage + "\": " + why;
            return std::nullopt;
        };
        auto want = [&](size_t count, const char* form) -> bool {
            if (params.size() == count) return true;
            error = "circuit stage \"" + stage + "\": expected " + form;
            return false;
        };
        auto number = [&](size_t index, const std::string& what) -> std::optional<double> {
            std::string why;
            const auto v = parse_number(params[index], why);
            if (!v) error = "circuit stage \"" + stage + "\": " + what + " \"" + params[index] + "\" " + why;
            return v;
        };
        // A positive parameter within [lo, hi], `unit` after the bounds in the message.
        auto bounded = [&](size_t index, const std::string& what, double lo, double hi, const std::string& unit,
                           double& out) -> bool {
            const auto v = number(index, what);
            if (!v) return false;
            if (*v <= 0.0) {
                error = "circuit stage \"" + stage + "\": " + what + " must be positive";
                return false;
            }
            if (*v < lo || *v > hi) {
                error = "circuit stage \"" + stage + "\": " + what + " " + format_number(*v) + unit + " is outside " +
                        format_number(lo) + unit + " .. " + format_number(hi) + unit;
                return false;
            }
            out = *v;
            return true;
        };

        StateSpace next;
        std::vector<double> den;  // the stage's denominator, highest power of s first
        if (name == "through") {
            if (!want(0, "through")) return std::nullopt;
            summary.push_back("through");
            continue;
        } else if (name == "open") {
            if (!want(0, "open")) return std::nullopt;
            circuit.open = true;
            summary.push_back("open (nothing connected)");
            continue;
        } else if (name == "gain") {
            if (!want(1, "gain:DB")) return std::nullopt;
            const auto db = number(0, "gain");
            if (!db) return std::nullopt;
            if (std::fabs(*db) > MAX_GAIN_DB)
                return fail("gain " + format_number(*db) + " dB is outside " + format_number(-MAX_GAIN_DB) +
                            " dB .. " + format_number(MAX_GAIN_DB) + " dB");
            next = gain_stage(std::pow(10.0, *db / 20.0));
            summary.push_back("gain " + format_number(*db) + " dB");
        } else if (name == "lowpass" || name == "highpass") {
            if (!want(1, name == "lowpass" ? "lowpass:HZ" : "highpass:HZ")) return std::nullopt;
            double hz = 0;
            if (!bounded(0, "frequency", MIN_HZ, MAX_HZ, " Hz", hz)) return std::nullopt;
            const double w = 2.0 * std::numbers::pi * hz;
            next.a = Matrix(1, 1);
            next.a(0, 0) = -w;
            next.b = Matrix(1, 1);
            next.b(0, 0) = w;
            next.c = Matrix(1, 1);
            next.c(0, 0) = name == "lowpass" ? 1.0 : -1.0;
            next.d = name == "lowpass" ? 0.0 : 1.0;
            den = {1.0, w};
            summary.push_back(std::string(name == "lowpass" ? "first-order low-pass " : "first-order high-pass ") +
                              format_number(hz) + " Hz");
        } else if (name == "bandpass" || name == "notch") {
            if (!want(2, name == "bandpass" ? "bandpass:HZ:Q" : "notch:HZ:Q")) return std::nullopt;
            double hz = 0, q = 0;
            if (!bounded(0, "frequency", MIN_HZ, MAX_HZ, " Hz", hz) || !bounded(1, "Q", MIN_Q, MAX_Q, "", q))
                return std::nullopt;
            next = name == "bandpass" ? second_order(hz, q, 1.0 / q, 0.0) : second_order(hz, q, -1.0 / q, 1.0);
            const double w = 2.0 * std::numbers::pi * hz;
            den = {1.0, w / q, w * w};  // overdamped below Q 0.5: poles near w Q and w / Q
            summary.push_back(name + " " + format_number(hz) + " Hz Q " + format_number(q));
        } else if (name == "delay") {
            if (!want(1, "delay:SECONDS")) return std::nullopt;
            const auto s = number(0, "delay");
            if (!s) return std::nullopt;
            if (*s < 0.0) return fail("a delay cannot be negative");
            if (*s > MAX_DELAY_SECONDS) return fail("a delay of more than 1 s is not modelled");
            // The output's history is kept for as long as the delay: about 40 MB a second.
            if (circuit.delay_seconds + *s > MAX_DELAY_SECONDS)
                return fail("the delays add up to " + format_number(circuit.delay_seconds + *s) +
                            " s, more than the 1 s of delay in total that is modelled");
            circuit.delay_seconds += *s;
            summary.push_back("delay " + format_number(*s) + " s");
            continue;
        } else if (name == "tf") {
            const auto semi = rest.find(';');
            if (colon == std::string::npos || semi == std::string::npos || rest.find(';', semi + 1) != std::string::npos)
                return fail("expected tf:B0 B1 ...;A0 A1 ... (numerator;denominator, highest power of s first)");
            std::string why;
            auto num = parse_list(rest.substr(0, semi), why);
            if (!num) return fail("numerator " + why);
            auto parsed_den = parse_list(rest.substr(semi + 1), why);
            if (!parsed_den) return fail("denominator " + why);
            den = *parsed_den;
            while (num->size() > 1 && num->front() == 0.0) num->erase(num->begin());
            if (num->empty()) return fail("the numerator has no coefficient");
            if (den.empty()) return fail("the denominator has no coefficient");
            if (den[0] == 0.0) return fail("the leading denominator coefficient A0 must not be zero");
            if (num->size() > den.size()) return fail("improper: the numerator's degree exceeds the denominator's");
            if (den.size() > 13) return fail("orders above 12 are not modelled");
            for (double b : *num)
                if (!normal_or_zero(b / den[0]))
                    return fail("dividing the numerator by A0 takes a coefficient out of the range of numbers");
            next = companion(*num, den);
            summary.push_back("tf of order " + std::to_string(den.size() - 1));
        } else {
            return fail("unknown stage \"" + name +
                        "\" (through, gain, lowpass, highpass, bandpass, notch, delay, tf, open)");
        }
        if (circuit.linear.order() + next.order() > 24)
            return fail("the circuit's total order exceeds 24");
        if (!den.empty())
            if (const auto why = pole_fault(den, pole_hz)) return fail(*why);
        circuit.linear = series(circuit.linear, next);
        if (const auto why = circuit_fault(circuit.linear, pole_hz))
            return fail(summary.size() == 1 ? *why : "with the stages before it, " + *why);
    }
    std::string joined;
    for (const auto& s : summary) joined += (joined.empty() ? "" : ", ") + s;
    circuit.summary = joined;
    return circuit;
}

}  // namespace ds203
