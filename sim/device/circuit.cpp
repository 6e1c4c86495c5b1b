// The circuit parser and the series connection of its stages into one state-space system.
#include "circuit.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <vector>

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

// A finite decimal number, the whole text and nothing else.
std::optional<double> parse_number(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::vector<double> parse_list(const std::string& text, bool& ok) {
    std::vector<double> values;
    std::istringstream in(text);
    std::string word;
    ok = true;
    while (in >> word) {
        const auto v = parse_number(word);
        if (!v) {
            ok = false;
            return {};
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

// y = C x + D u with u driving the last state; H = (b0 s^n + ... + bn) / (s^n + a1 s^(n-1) + ... + an).
StateSpace companion(const std::vector<double>& num, const std::vector<double>& den) {
    const size_t n = den.size() - 1;
    const double lead = den[0];
    std::vector<double> a(n + 1), b(n + 1, 0.0);
    for (size_t i = 0; i <= n; ++i) a[i] = den[i] / lead;
    // Numerator right-aligned to the denominator's powers.
    for (size_t i = 0; i < num.size(); ++i) b[n + 1 - num.size() + i] = num[i] / lead;
    StateSpace s;
    s.a = Matrix(n, n);
    s.b = Matrix(n, 1);
    s.c = Matrix(1, n);
    s.d = b[0];
    for (size_t j = 0; j < n; ++j) {
        s.a(0, j) = -a[j + 1];
        s.c(0, j) = b[j + 1] - b[0] * a[j + 1];
        if (j + 1 < n) s.a(j + 1, j) = 1.0;
    }
    if (n > 0) s.b(0, 0) = 1.0;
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

std::string format_number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

std::complex<double> Circuit::response(double hz) const {
    if (open) return 0.0;
    using cd = std::complex<double>;
    const size_t n = linear.order();
    const cd jw(0.0, 2.0 * std::numbers::pi * hz);
    // Solve (jw I - A) x = B by Gaussian elimination with partial pivoting.
    std::vector<std::vector<cd>> m(n, std::vector<cd>(n + 1));
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) m[r][c] = (r == c ? jw : cd(0.0)) - linear.a(r, c);
        m[r][n] = linear.b(r, 0);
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
    cd h = linear.d;
    for (size_t r = 0; r < n; ++r) h += linear.c(0, r) * (m[r][n] / m[r][r]);
    return h * std::exp(-jw * delay_seconds);
}

std::optional<Circuit> parse_circuit(const std::string& description, std::string& error) {
    Circuit circuit;
    circuit.linear = gain_stage(1.0);
    std::vector<std::string> summary;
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
        auto positive = [&](size_t index, const char* what, double& out) -> bool {
            const auto v = parse_number(params[index]);
            if (!v) {
                error = "circuit stage \"" + stage + "\": " + what + " \"" + params[index] +
                        "\" is not a number";
                return false;
            }
            if (*v <= 0.0) {
                error = "circuit stage \"" + stage + "\": " + what + " must be positive";
                return false;
            }
            out = *v;
            return true;
        };

        StateSpace next;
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
            const auto db = parse_number(params[0]);
            if (!db) return fail("gain \"" + params[0] + "\" is not a number");
            next = gain_stage(std::pow(10.0, *db / 20.0));
            summary.push_back("gain " + format_number(*db) + " dB");
        } else if (name == "lowpass" || name == "highpass") {
            if (!want(1, name == "lowpass" ? "lowpass:HZ" : "highpass:HZ")) return std::nullopt;
            double hz = 0;
            if (!positive(0, "frequency", hz)) return std::nullopt;
            const double w = 2.0 * std::numbers::pi * hz;
            next.a = Matrix(1, 1);
            next.a(0, 0) = -w;
            next.b = Matrix(1, 1);
            next.b(0, 0) = w;
            next.c = Matrix(1, 1);
            next.c(0, 0) = name == "lowpass" ? 1.0 : -1.0;
            next.d = name == "lowpass" ? 0.0 : 1.0;
            summary.push_back(std::string(name == "lowpass" ? "first-order low-pass " : "first-order high-pass ") +
                              format_number(hz) + " Hz");
        } else if (name == "bandpass" || name == "notch") {
            if (!want(2, name == "bandpass" ? "bandpass:HZ:Q" : "notch:HZ:Q")) return std::nullopt;
            double hz = 0, q = 0;
            if (!positive(0, "frequency", hz) || !positive(1, "Q", q)) return std::nullopt;
            next = name == "bandpass" ? second_order(hz, q, 1.0 / q, 0.0) : second_order(hz, q, -1.0 / q, 1.0);
            summary.push_back(name + " " + format_number(hz) + " Hz Q " + format_number(q));
        } else if (name == "delay") {
            if (!want(1, "delay:SECONDS")) return std::nullopt;
            const auto s = parse_number(params[0]);
            if (!s) return fail("delay \"" + params[0] + "\" is not a number");
            if (*s < 0.0) return fail("a delay cannot be negative");
            if (*s > 1.0) return fail("a delay of more than 1 s is not modelled");
            circuit.delay_seconds += *s;
            summary.push_back("delay " + format_number(*s) + " s");
            continue;
        } else if (name == "tf") {
            const auto semi = rest.find(';');
            if (colon == std::string::npos || semi == std::string::npos || rest.find(';', semi + 1) != std::string::npos)
                return fail("expected tf:B0 B1 ...;A0 A1 ... (numerator;denominator, highest power of s first)");
            bool ok_num = false, ok_den = false;
            std::vector<double> num = parse_list(rest.substr(0, semi), ok_num);
            std::vector<double> den = parse_list(rest.substr(semi + 1), ok_den);
            if (!ok_num || !ok_den) return fail("a coefficient is not a number");
            while (num.size() > 1 && num[0] == 0.0) num.erase(num.begin());
            if (num.empty()) return fail("the numerator has no coefficient");
            if (den.empty()) return fail("the denominator has no coefficient");
            if (den[0] == 0.0) return fail("the leading denominator coefficient A0 must not be zero");
            if (num.size() > den.size()) return fail("improper: the numerator's degree exceeds the denominator's");
            if (den.size() > 13) return fail("orders above 12 are not modelled");
            next = companion(num, den);
            summary.push_back("tf of order " + std::to_string(den.size() - 1));
        } else {
            return fail("unknown stage \"" + name +
                        "\" (through, gain, lowpass, highpass, bandpass, notch, delay, tf, open)");
        }
        if (circuit.linear.order() + next.order() > 24)
            return fail("the circuit's total order exceeds 24");
        circuit.linear = series(circuit.linear, next);
    }
    std::string joined;
    for (const auto& s : summary) joined += (joined.empty() ? "" : ", ") + s;
    circuit.summary = joined;
    return circuit;
}

}  // namespace ds203
