// Test support: sweep tables byte for byte as the analyser saves them, made from known responses.
#pragma once

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bode_test {

struct Row {
    int frequency;
    float gain_db;
    float phase_deg;  // NaN: the row has no phase
};

// One field as the firmware prints it: the integer part truncated toward zero, a minus sign in
// front of a 0 for values between -1 and 0, `digits` truncated decimals of the magnitude;
// a value without digits is printed as its name, right-aligned in `width` characters.
inline std::string firmware_field(float v, int digits, int width) {
    char buf[32];
    if (!std::isfinite(v)) {
        std::snprintf(buf, sizeof buf, "%*s", width, std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf"));
        return buf;
    }
    int scale = digits == 3 ? 1000 : 100;
    int whole = static_cast<int>(v);
    int decimals = std::abs(static_cast<int>(v * static_cast<float>(scale))) % scale;
    if (v < 0.0f && whole == 0)
        std::snprintf(buf, sizeof buf, " -0.%0*d", digits, decimals);
    else
        std::snprintf(buf, sizeof buf, "%3d.%0*d", whole, digits, decimals);
    return buf;
}

// The whole file: header, rows with CR LF, spaces up to a multiple of 512 bytes.
inline std::string firmware_csv(const std::vector<Row>& rows) {
    std::string out = "# Freq   dB    Phase(deg)\r\n";
    for (const Row& r : rows) {
        char freq[16];
        std::snprintf(freq, sizeof freq, "%10d ", r.frequency);
        out += freq + firmware_field(r.gain_db, 3, 7) + " ";
        if (!std::isnan(r.phase_deg)) out += firmware_field(r.phase_deg, 2, 6);
        out += "\r\n";
    }
    out.append((512 - out.size() % 512) % 512, ' ');
    return out;
}

// The frequencies of a sweep from 10 Hz, `per_decade` points a decade, as whole hertz.
inline std::vector<int> sweep_frequencies(int per_decade, double top_hz = 200000.0) {
    std::vector<int> f;
    for (int i = 0;; ++i) {
        double hz = 10.0 * std::pow(10.0, static_cast<double>(i) / per_decade);
        if (hz > top_hz) break;
        f.push_back(static_cast<int>(hz));
    }
    return f;
}

// Rows of a response H(f), its phase wrapped into (-180, 180] as the instrument saves it.
inline std::vector<Row> response_rows(const std::vector<int>& freqs,
                                      const std::function<std::complex<double>(double)>& h) {
    std::vector<Row> rows;
    for (int f : freqs) {
        std::complex<double> v = h(f);
        double phase = std::arg(v) * 180.0 / M_PI;
        if (phase <= -180.0) phase += 360.0;
        rows.push_back({f, static_cast<float>(20.0 * std::log10(std::abs(v))), static_cast<float>(phase)});
    }
    return rows;
}

inline std::complex<double> low_pass(double f, double corner) { return 1.0 / std::complex<double>(1.0, f / corner); }

}  // namespace bode_test
