// Drawing the Bode chart with cairo and writing it as SVG or PNG; see bode_chart.h.
#include "bode_chart.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "output_file.h"

namespace bode {

namespace {

// Turns sweeps and their markers into a two-panel picture and streams it to an output file.
// write_chart sizes the surface, then the painter scans the series to fit one frequency axis and
// two value axes before it draws in layers: background, grids, series, legend. The drawing shares
// one cairo context whose colour, line width, dash and font size carry over from call to call, so
// helpers rely on what their caller set and must restore or reset what would spoil the next step.
// Cairo keeps its first error, which is checked at a few points; the output is committed only
// after the last one.
constexpr int WIDTH = 1000;
constexpr double LEFT = 85.0;
constexpr double RIGHT = WIDTH - 30.0;
constexpr double GAIN_TOP = 50.0;
constexpr double PANEL_HEIGHT = 280.0;
constexpr double GAIN_BOTTOM = GAIN_TOP + PANEL_HEIGHT;
constexpr double PHASE_TOP = GAIN_BOTTOM + 24.0;
constexpr double PHASE_BOTTOM = PHASE_TOP + PANEL_HEIGHT;
// Text baseline of the first legend row, at 706. The 72 below the phase panel leave room for the
// frequency labels at +18 and the axis title at +42.
constexpr double LEGEND_TOP = PHASE_BOTTOM + 72.0;
constexpr double LEGEND_ROW = 22.0;
constexpr double MARKER_RADIUS = 4.5;

struct Rgb {
    double r, g, b;
};

constexpr Rgb PALETTE[] = {
    {0.12, 0.47, 0.71}, {0.84, 0.15, 0.16}, {0.17, 0.63, 0.17}, {0.58, 0.40, 0.74}, {1.00, 0.50, 0.05},
    {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.09, 0.75, 0.81}, {0.50, 0.50, 0.50}, {0.74, 0.74, 0.13},
};

// Colours repeat after the ten in the palette: series 10 looks like series 0. Curves and legend
// both call this with the series index, which keeps them matched.
Rgb colour_of(std::size_t i) { return PALETTE[i % std::size(PALETTE)]; }

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Frequency to x across whole decades.
struct LogAxis {
    double low_decade = 1.0;
    double high_decade = 5.0;
    // Needs a frequency above 0 and high_decade above low_decade. With decades 1 to 5, 1 kHz lands
    // at 85 + (3 - 1) / 4 * 885 = 527.5.
    double x(double frequency) const {
        return LEFT + (std::log10(frequency) - low_decade) / (high_decade - low_decade) * (RIGHT - LEFT);
    }
};

// Value to y within one panel, with its tick step.
struct LinearAxis {
    double low = 0.0;
    double high = 1.0;
    double step = 1.0;
    double top = 0.0;
    double bottom = 0.0;
    // Cairo's y grows downwards, so values are measured up from the bottom. On a -50..10 axis in
    // the gain panel (50 to 330), -20 gives 330 - 30 / 60 * 280 = 190.
    double y(double value) const { return bottom - (value - low) / (high - low) * (bottom - top); }
};

// The first of `steps`, or of them times a power of ten, that covers min..max (widened by `pad`)
// in at most 8 intervals.
LinearAxis nice_axis(double min, double max, std::initializer_list<double> steps, double pad, double top,
                     double bottom) {
    LinearAxis axis;
    axis.top = top;
    axis.bottom = bottom;
    // For gains -42.3..3.1 with pad 1, step 5 gives -45..5, 10 intervals and too many; step 10
    // gives -50..10, 6 intervals, and is taken. The bounds must be finite: with an infinity or NaN
    // the test below never holds and the loop never ends. A positive pad keeps high above low even
    // when min equals max, so y() does not divide by zero.
    for (double scale = 1.0;; scale *= 10.0) {
        for (double base : steps) {
            axis.step = base * scale;
            axis.low = std::floor((min - pad) / axis.step) * axis.step;
            axis.high = std::ceil((max + pad) / axis.step) * axis.step;
            if ((axis.high - axis.low) / axis.step <= 8.0) return axis;
        }
    }
}

// Starts inverted, so the first finite value sets both ends and an untouched extent is recognised
// by min > max. A NaN fails both comparisons and changes nothing.
struct Extent {
    double min = INFINITY;
    double max = -INFINITY;
    void add(double v) {
        min = std::min(min, v);
        max = std::max(max, v);
    }
    bool empty() const { return min > max; }
};

// Divides by 1000 until the number is below 1000 or the suffixes run out: 200000 becomes "200k",
// 1e13 becomes "10000G".
std::string frequency_label(double hz) {
    const char* suffix[] = {"", "k", "M", "G"};
    int n = 0;
    while (hz >= 1000.0 && n < 3) {
        hz /= 1000.0;
        ++n;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g%s", hz, suffix[n]);
    return buf;
}

class ChartPainter {
public:
    // Keeps a reference to the series and borrows the context, so both must outlive the painter.
    // The axes are fitted here because each later drawing step converts through them.
    ChartPainter(cairo_t* cr, const std::vector<ChartSeries>& series) : cr_(cr), series_(series) {
        cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        fit_axes();
    }

    void paint(ChartSize size) {
        // An RGB24 image surface starts out black, so the background has to be painted before
        // anything else.
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_rectangle(cr_, 0, 0, size.width, size.height);
        cairo_fill(cr_);

        cairo_set_font_size(cr_, 16);
        set_colour(cr_, {0, 0, 0});
        text_centred("Frequency response", (LEFT + RIGHT) / 2, 30);

        draw_panel(gain_, "Gain (dB)", "");
        draw_panel(phase_, "Phase (\u00B0)", "\u00B0");
        draw_frequency_labels();

        for (std::size_t i = 0; i < series_.size(); ++i) draw_series(series_[i], colour_of(i));
        draw_legend();
    }

private:
    void fit_axes() {
        Extent freq, gain, phase;
        // Each series needs non-null sweep and markers, and unwrapped_phase must have an entry for
        // each point, since both are read with the same index.
        for (const ChartSeries& s : series_) {
            for (std::size_t i = 0; i < s.sweep->points.size(); ++i) {
                const Point& p = s.sweep->points[i];
                freq.add(p.frequency);
                // Infinite or NaN gains must stay out, or nice_axis would not return. Points with
                // marks still count, so their crosses and rings fall inside the panel.
                if (std::isfinite(p.gain_db)) gain.add(p.gain_db);
                if (const auto& ph = s.markers->unwrapped_phase[i]) phase.add(*ph);
            }
        }
        // Without any rows the axis keeps its defaults, 10 Hz to 100 kHz.
        if (!freq.empty()) {
            freq_.low_decade = std::floor(std::log10(freq.min));
            // The right edge at the first 1, 2 or 5 times a power of ten at or above the top row:
            // a sweep to 200 kHz ends at 200k, not at 1M.
            double decade = std::pow(10.0, std::floor(std::log10(freq.max)));
            // Used when 1, 2 and 5 are all too small: a top row of 700 kHz has decade 1e5 and ends
            // at 1 MHz.
            double edge = 10.0 * decade;
            for (double m : {1.0, 2.0, 5.0}) {
                if (m * decade >= freq.max) {
                    edge = m * decade;
                    break;
                }
            }
            // At least one decade wide, which also keeps the divisor in LogAxis::x from being
            // zero. A sweep from 100 to 150 Hz would end at 200 Hz and is widened to 1 kHz.
            freq_.high_decade = std::max(std::log10(edge), freq_.low_decade + 1.0);
        }
        if (gain.empty()) gain = Extent{-10.0, 10.0};
        if (phase.empty()) phase = Extent{-180.0, 180.0};
        gain_ = nice_axis(gain.min, gain.max, {5, 10, 20, 50}, 1.0, GAIN_TOP, GAIN_BOTTOM);
        phase_ = nice_axis(phase.min, phase.max, {45, 90, 180, 360, 720}, 5.0, PHASE_TOP,
                           PHASE_BOTTOM);
    }

    void text_at(const std::string& text, double x, double y) {
        cairo_move_to(cr_, x, y);
        cairo_show_text(cr_, text.c_str());
    }

    // Centres by the advance width in x only; y is the baseline, which is why callers add a few
    // units to line text up with a grid line.
    void text_centred(const std::string& text, double x, double y) {
        cairo_text_extents_t e;
        cairo_text_extents(cr_, text.c_str(), &e);
        text_at(text, x - e.x_advance / 2, y);
    }

    void text_right(const std::string& text, double x, double y) {
        cairo_text_extents_t e;
        cairo_text_extents(cr_, text.c_str(), &e);
        text_at(text, x - e.x_advance, y);
    }

    void line(double x1, double y1, double x2, double y2) {
        cairo_move_to(cr_, x1, y1);
        cairo_line_to(cr_, x2, y2);
        cairo_stroke(cr_);
    }

    void draw_panel(const LinearAxis& axis, const std::string& title, const std::string& unit) {
        cairo_set_line_width(cr_, 1.0);
        // Minor lines at 2..9 of each decade, major lines at the decades.
        for (double d = freq_.low_decade; d < freq_.high_decade; d += 1.0) {
            cairo_set_source_rgb(cr_, 0.90, 0.90, 0.90);
            // Stops short of the right edge, where the frame is drawn anyway. With the edge at 200
            // kHz, the line for m = 2 in the last decade is already left out; the 1e-9 absorbs
            // rounding in the logarithms.
            for (int m = 2; m <= 9 && d + std::log10(m) < freq_.high_decade - 1e-9; ++m) {
                double x = freq_.x(m * std::pow(10.0, d));
                line(x, axis.top, x, axis.bottom);
            }
            cairo_set_source_rgb(cr_, 0.70, 0.70, 0.70);
            double x = freq_.x(std::pow(10.0, d));
            line(x, axis.top, x, axis.bottom);
        }
        cairo_set_font_size(cr_, 12);
        // The half step of slack keeps the top tick when repeated addition has drifted slightly
        // past axis.high.
        for (double v = axis.low; v <= axis.high + axis.step / 2; v += axis.step) {
            double y = axis.y(v);
            cairo_set_source_rgb(cr_, 0.70, 0.70, 0.70);
            line(LEFT, y, RIGHT, y);
            char buf[32];
            // Negative zero compares equal to 0.0 and is replaced, since %g would print it as
            // "-0".
            std::snprintf(buf, sizeof buf, "%g%s", v == 0.0 ? 0.0 : v, unit.c_str());
            set_colour(cr_, {0, 0, 0});
            text_right(buf, LEFT - 6, y + 4);
        }
        set_colour(cr_, {0, 0, 0});
        cairo_rectangle(cr_, LEFT, axis.top, RIGHT - LEFT, axis.bottom - axis.top);
        cairo_stroke(cr_);

        cairo_set_font_size(cr_, 13);
        // The rotation makes the title read upwards, centred on the panel's middle. Without the
        // restore, everything drawn later would be rotated too.
        cairo_save(cr_);
        cairo_translate(cr_, 22, (axis.top + axis.bottom) / 2);
        cairo_rotate(cr_, -M_PI / 2);
        text_centred(title, 0, 0);
        cairo_restore(cr_);
    }

    void draw_frequency_labels() {
        set_colour(cr_, {0, 0, 0});
        cairo_set_font_size(cr_, 12);
        double d = freq_.low_decade;
        for (; d <= freq_.high_decade + 1e-9; d += 1.0)
            text_centred(frequency_label(std::pow(10.0, d)), freq_.x(std::pow(10.0, d)), PHASE_BOTTOM + 18);
        // The loop leaves d one past the last decade labelled. If the axis ends between decades,
        // the edge gets its own label: with an end at 200 kHz the loop stops after 100k and this
        // adds 200k. Rounding removes the error of going through the logarithm and back.
        if (d - 1.0 < freq_.high_decade - 1e-9) {
            double edge = std::pow(10.0, freq_.high_decade);
            text_centred(frequency_label(std::round(edge)), freq_.x(edge), PHASE_BOTTOM + 18);
        }
        cairo_set_font_size(cr_, 13);
        text_centred("Frequency (Hz)", (LEFT + RIGHT) / 2, PHASE_BOTTOM + 42);
    }

    // A polyline through the rows that have a value, broken where one has none; a lone row
    // between gaps is drawn as a dot.
    void draw_curve(const Sweep& sweep, const std::vector<std::optional<double>>& values, const LinearAxis& axis) {
        cairo_save(cr_);
        cairo_rectangle(cr_, LEFT, axis.top, RIGHT - LEFT, axis.bottom - axis.top);
        cairo_clip(cr_);
        std::size_t run = 0;
        // Runs one index past the end so that a run reaching the last row is closed by the same
        // code as one before a gap. Values 1, 2, none, 3 give a line through the first two and a
        // dot for the last.
        for (std::size_t i = 0; i <= values.size(); ++i) {
            bool has = i < values.size() && values[i];
            if (has) {
                double x = freq_.x(sweep.points[i].frequency);
                double y = axis.y(*values[i]);
                if (run == 0)
                    cairo_move_to(cr_, x, y);
                else
                    cairo_line_to(cr_, x, y);
                ++run;
                continue;
            }
            if (run == 1) {
                // A path with only a move_to strokes to nothing, so its point is read back and the
                // path replaced by a filled dot.
                double x, y;
                cairo_get_current_point(cr_, &x, &y);
                cairo_new_path(cr_);
                cairo_arc(cr_, x, y, 2.0, 0, 2 * M_PI);
                cairo_fill(cr_);
            } else if (run > 1) {
                cairo_stroke(cr_);
            }
            run = 0;
        }
        cairo_restore(cr_);
    }

    // analyzer-plus's marked points where their gain would be: a red cross for a clipped or
    // range-limited one, a grey ring for a weak one (at the foot of the panel when it has no
    // gain), each in the series' own place on the frequency axis.
    void draw_marked_points(const Sweep& sweep) {
        // The restore at the end brings back the series colour, which draw_series still needs for
        // its circles.
        cairo_save(cr_);
        cairo_set_line_width(cr_, 1.4);
        for (const Point& p : sweep.points) {
            if (!(p.marks & MARKS_UNUSABLE)) continue;
            const double x = freq_.x(p.frequency);
            const double g = std::isfinite(p.gain_db) ? std::clamp(p.gain_db, gain_.low, gain_.high) : gain_.low;
            const double y = gain_.y(g);
            // A point that is also weak gets only the cross, as this test comes first.
            if (p.marks & (MARK_CLIPPED | MARK_RANGE_LIMITED)) {
                cairo_set_source_rgb(cr_, 0.85, 0.1, 0.1);
                line(x - 4, y - 4, x + 4, y + 4);
                line(x - 4, y + 4, x + 4, y - 4);
            } else {
                cairo_set_source_rgb(cr_, 0.55, 0.55, 0.55);
                cairo_new_sub_path(cr_);
                cairo_arc(cr_, x, y, 3.5, 0, 2 * M_PI);
                cairo_stroke(cr_);
            }
        }
        cairo_restore(cr_);
    }

    void marker(double frequency, double value, const LinearAxis& axis) {
        // Without a new sub-path, the arc would be joined by a line to any current point left by
        // earlier drawing.
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, freq_.x(frequency), axis.y(value), MARKER_RADIUS, 0, 2 * M_PI);
        cairo_stroke(cr_);
    }

    void draw_series(const ChartSeries& s, Rgb colour) {
        set_colour(cr_, colour);
        cairo_set_line_width(cr_, 1.8);
        if (s.is_reference) {
            const double dash[] = {6.0, 4.0};
            cairo_set_dash(cr_, dash, 2, 0);
        }
        // Unusable points become gaps in the gain curve even when their gain is finite;
        // draw_marked_points shows them instead. The phase curve takes its gaps from
        // unwrapped_phase.
        std::vector<std::optional<double>> gains;
        for (const Point& p : s.sweep->points)
            gains.push_back(std::isfinite(p.gain_db) && !(p.marks & MARKS_UNUSABLE) ? std::optional<double>(p.gain_db)
                                                                                     : std::nullopt);
        draw_curve(*s.sweep, gains, gain_);
        draw_curve(*s.sweep, s.markers->unwrapped_phase, phase_);
        // Back to solid lines, or the crosses, rings and circles of a reference would be dashed.
        cairo_set_dash(cr_, nullptr, 0, 0);
        draw_marked_points(*s.sweep);

        cairo_set_line_width(cr_, 1.2);
        const Markers& m = *s.markers;
        for (const auto& bw : {m.below_peak, m.below_low_frequency}) {
            if (!bw) continue;
            // Either edge of a band can be absent. The circle sits 3 dB under that band's own
            // reference: 0.5 dB gives -2.5 dB.
            if (bw->lower_hz) marker(*bw->lower_hz, bw->reference_db - 3.0, gain_);
            if (bw->upper_hz) marker(*bw->upper_hz, bw->reference_db - 3.0, gain_);
        }
        for (std::size_t i = 0; i < m.unity_gain.size() && i < CROSSINGS_SHOWN; ++i)
            marker(m.unity_gain[i].crossing.frequency, 0.0, gain_);
        for (std::size_t i = 0; i < m.phase_180.size() && i < CROSSINGS_SHOWN; ++i)
            marker(m.phase_180[i].crossing.frequency, -180.0, phase_);
    }

    void draw_legend() {
        cairo_set_font_size(cr_, 13);
        double y = LEGEND_TOP;
        for (std::size_t i = 0; i < series_.size(); ++i, y += LEGEND_ROW) {
            set_colour(cr_, colour_of(i));
            cairo_set_line_width(cr_, 2.0);
            if (series_[i].is_reference) {
                const double dash[] = {6.0, 4.0};
                cairo_set_dash(cr_, dash, 2, 0);
            }
            line(LEFT, y - 4, LEFT + 36, y - 4);
            cairo_set_dash(cr_, nullptr, 0, 0);
            set_colour(cr_, {0, 0, 0});
            std::string label = series_[i].sweep->name;
            if (series_[i].is_reference) label += " (reference)";
            if (series_[i].sweep->extended && !series_[i].sweep->calibration.empty())
                label += ", thru calibration: " + series_[i].sweep->calibration;
            text_at(label, LEFT + 46, y);
        }
        // y now stands one row below the last entry. For two series the notes go at 750 and 764,
        // inside the height of 776 from chart_size; another note line needs a larger allowance
        // there and in max_png_series.
        cairo_set_source_rgb(cr_, 0.35, 0.35, 0.35);
        cairo_set_font_size(cr_, 11);
        text_at("Circles: -3 dB points, 0 dB and -180\u00B0 crossings. Phase unwrapped from the first row.", LEFT,
                y);
        text_at("Red crosses: clipped or range-limited points; grey rings: weak points (left out of the curves).", LEFT,
                y + 14);
    }

    cairo_t* cr_;
    const std::vector<ChartSeries>& series_;
    LogAxis freq_;
    LinearAxis gain_;
    LinearAxis phase_;
};

// The closure must be the open FILE* given when the surface or PNG write was set up. A short write
// becomes a cairo error, which check() later turns into an exception.
cairo_status_t write_to_stream(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                     : CAIRO_STATUS_WRITE_ERROR;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Hands back cairo's and fontconfig's caches when the chart is done or has failed (it is the last
// thing drawn), so that leak checkers see only the program's own memory.
struct FontCaches {
    FontCaches() = default;
    FontCaches(const FontCaches&) = delete;
    FontCaches& operator=(const FontCaches&) = delete;
    // Cairo goes first because its cached fonts hold fontconfig objects. No cairo object may be
    // alive by then.
    ~FontCaches() {
        cairo_debug_reset_static_data();
        FcFini();
    }
};

void check(cairo_status_t status, const std::string& path) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(path + ": cannot draw the chart: " + cairo_status_to_string(status));
}

}  // namespace

std::optional<ImageFormat> image_format_for(const std::string& path) {
    auto dot = path.rfind('.');
    // A dot in a folder name does not count: "out.d/plot" has a slash after its last dot and
    // yields no format.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "svg") return ImageFormat::svg;
    if (ext == "png") return ImageFormat::png;
    return std::nullopt;
}

ChartSize chart_size(std::size_t series_count) {
    return {WIDTH, static_cast<int>(LEGEND_TOP + LEGEND_ROW * static_cast<double>(series_count) + 26.0)};
}

std::size_t max_png_series() {
    constexpr double MAX_IMAGE_SIDE = 32767.0;  // cairo's image surfaces
    // Inverts the height formula of chart_size, so the two must change together: 32035 / 22 rounds
    // down to 1456 series, whose height is 32764.
    return static_cast<std::size_t>((MAX_IMAGE_SIDE - 26.0 - LEGEND_TOP) / LEGEND_ROW);
}

void write_chart(const std::vector<ChartSeries>& series, const std::string& path, ImageFormat format) {
    ChartSize size = chart_size(series.size());
    OutputFile out(path);
    const FontCaches caches;  // released after the surface, on every way out
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        format == ImageFormat::svg
            ? cairo_svg_surface_create_for_stream(write_to_stream, out.stream(), size.width, size.height)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height));
    // Cairo reports a failed creation through an error surface rather than null, so the status is
    // what tells.
    check(cairo_surface_status(surface.get()), path);
    {
        std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
        ChartPainter(cr.get(), series).paint(size);
        // One check covers the whole painting, because a context stays in its first error state
        // and ignores later calls.
        check(cairo_status(cr.get()), path);
    }
    if (format == ImageFormat::png)
        check(cairo_surface_write_to_png_stream(surface.get(), write_to_stream, out.stream()), path);
    // Finishing makes an SVG surface write out what remains, through write_to_stream, so the
    // stream must still be open and the status is checked again afterwards.
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()), path);
    // The surface goes before the commit so that nothing can still write to the stream. An
    // exception from any check above skips the commit.
    surface.reset();
    out.commit();
}

}  // namespace bode
