// The Bode chart drawn with cairo: gain above, unwrapped phase below, a shared logarithmic
// frequency axis, one colour per sweep and a legend of the file names under the panels.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "response_analysis.h"
#include "sweep_file.h"

namespace bode {

enum class ImageFormat { svg, png };

// By the extension of the output path, in any case; empty for anything but .svg and .png.
std::optional<ImageFormat> image_format_for(const std::string& path);

struct ChartSeries {
    const Sweep* sweep = nullptr;
    const Markers* markers = nullptr;
    bool is_reference = false;  // drawn dashed and labelled as the reference
};

struct ChartSize {
    int width = 0;
    int height = 0;
};

// In pixels for PNG and points for SVG; the height grows with the legend.
ChartSize chart_size(std::size_t series_count);

// The most sweeps (the reference included) a PNG chart holds: its legend, a row a sweep, makes it
// taller than the 32767 pixels an image may have beyond that. An SVG has no such bound.
std::size_t max_png_series();

// Draws the chart and writes it to `path` in `format`. The file appears only when complete;
// throws std::runtime_error on failure.
void write_chart(const std::vector<ChartSeries>& series, const std::string& path, ImageFormat format);

}  // namespace bode
