// The points as a comma-separated file; see points_csv.h.
#include "points_csv.h"

#include <cmath>
#include <cstdio>

#include "output_file.h"

namespace bode {

std::string points_csv(const Sweep& sweep) {
    std::string out(POINTS_CSV_HEADER);
    out += '\n';
    char field[64];
    for (const Point& p : sweep.points) {
        out += std::to_string(p.frequency) + ',';
        // Infinities and NaN are tested first to keep them away from printf's own spelling; a NaN
        // gain passes both branches and leaves its field empty between the commas.
        if (std::isinf(p.gain_db)) {
            out += p.gain_db < 0 ? "-inf" : "inf";
        } else if (!std::isnan(p.gain_db)) {
            std::snprintf(field, sizeof field, "%.3f", p.gain_db);
            out += field;
        }
        out += ',';
        if (p.phase_deg) {
            std::snprintf(field, sizeof field, "%.2f", *p.phase_deg);
            out += field;
        }
        out += '\n';
    }
    return out;
}

void write_points_csv(const Sweep& sweep, const std::string& path) {
    const std::string text = points_csv(sweep);
    // The text is complete before the file is opened, and only commit gives the file its name, so
    // an exception on the way leaves no partial CSV at path.
    OutputFile out(path);
    std::fwrite(text.data(), 1, text.size(), out.stream());
    out.commit();
}

}  // namespace bode
