/*
 * Turns a scale type into preset density lists, one value per cell in row-major order, and renders
 * such lists as grey squares. set_density_presets builds the lists from the constant ladders,
 * stores them in the workspace and hands the same lists to draw_presets. That function works out
 * the layout and palette at once but leaves the pixels to background jobs, which read a shared
 * copy of the lists. thin_presets stands apart and only shortens a list of lists by even sampling.
 */
#include "patches/density_presets.h"

#include "io/background_images.h"
#include "io/image_output.h"
#include "setup/number_text.h"
#include "setup/run_parameters.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <ostream>

namespace {

using ValueLists = std::vector<std::vector<double>>;

ValueLists uniform_lists(const std::vector<double>& levels, int cells)
{
    ValueLists lists;
    for (double level : levels)
        lists.push_back(std::vector<double>(cells, level));
    return lists;
}

// The eight gradient presets of the 4*4 scale, one row of four per patch row.
ValueLists gradient_lists()
{
    // The first four presets repeat one row, so density changes only from left to right; the last
    // four fall towards the right and the bottom. Every value is also a level of
    // middle_scale_levels.
    const double rows[8][4][4] = {
        {{0.85, 0.67, 0.49, 0.31}, {0.85, 0.67, 0.49, 0.31}, {0.85, 0.67, 0.49, 0.31}, {0.85, 0.67, 0.49, 0.31}},
        {{0.67, 0.58, 0.49, 0.40}, {0.67, 0.58, 0.49, 0.40}, {0.67, 0.58, 0.49, 0.40}, {0.67, 0.58, 0.49, 0.40}},
        {{0.76, 0.49, 0.31, 0.31}, {0.76, 0.49, 0.31, 0.31}, {0.76, 0.49, 0.31, 0.31}, {0.76, 0.49, 0.31, 0.31}},
        {{0.76, 0.76, 0.76, 0.49}, {0.76, 0.76, 0.76, 0.49}, {0.76, 0.76, 0.76, 0.49}, {0.76, 0.76, 0.76, 0.49}},
        {{0.85, 0.85, 0.67, 0.49}, {0.85, 0.67, 0.49, 0.31}, {0.67, 0.49, 0.31, 0.31}, {0.49, 0.31, 0.31, 0.31}},
        {{0.85, 0.85, 0.85, 0.67}, {0.85, 0.85, 0.67, 0.49}, {0.85, 0.67, 0.49, 0.40}, {0.67, 0.49, 0.40, 0.31}},
        {{0.85, 0.85, 0.76, 0.67}, {0.85, 0.76, 0.67, 0.58}, {0.76, 0.67, 0.58, 0.49}, {0.67, 0.58, 0.49, 0.49}},
        {{0.85, 0.85, 0.67, 0.31}, {0.85, 0.67, 0.31, 0.22}, {0.67, 0.31, 0.22, 0.22}, {0.31, 0.22, 0.22, 0.22}},
    };
    ValueLists lists;
    for (const auto& preset : rows) {
        std::vector<double> values;
        // Rows are joined end to end, so value j belongs to column j % 4 and row j / 4, which is
        // how draw_presets reads it back.
        for (const auto& row : preset)
            values.insert(values.end(), row, row + 4);
        lists.push_back(values);
    }
    return lists;
}

const std::vector<double> first_scale_levels = {0.15, 0.22, 0.29, 0.36, 0.43, 0.50,
                                                0.57, 0.64, 0.71, 0.78, 0.85, 0.90};
const std::vector<double> middle_scale_levels = {0.22, 0.31, 0.40, 0.49, 0.58, 0.67, 0.76, 0.85};
const std::vector<double> largest_scale_levels = {0.15, 0.20, 0.30, 0.40, 0.50, 0.60, 0.70, 0.80};

} // namespace

void set_density_presets(TilingWorkspace& workspace, RunRecord& run, int type)
{
    workspace.sort_density.clear();
    ValueLists lists;
    switch (type) {
    case 1:
        lists = uniform_lists(first_scale_levels, 1);
        break;
    case 2:
        lists = uniform_lists(middle_scale_levels, 4);
        break;
    case 3: {
        lists = uniform_lists(middle_scale_levels, 16);
        const ValueLists gradients = gradient_lists();
        // Uniform lists come first, so indices 0..7 are flat and 8..15 are gradients. At eight
        // lists per row, the drawing shows them as two separate rows.
        lists.insert(lists.end(), gradients.begin(), gradients.end());
        break;
    }
    case 4:
        lists = uniform_lists(largest_scale_levels, 64);
        break;
    default:
        return;
    }
    for (const auto& values : lists) {
        DensityPreset preset;
        preset.values = values;
        preset.weight = 1;
        workspace.sort_density.push_back(preset);
    }
    std::ostream& out = *run.console;
    RunOutput& output = run.output;
    if (type == 2)
        draw_presets(output, run.result_folder + "intial_set2.png", lists, true, out);
    else if (type == 3)
        draw_presets(output, run.result_folder + "intial_set3.png", lists, true, out);
    else if (type == 4)
        draw_presets(output, run.result_folder + "intial_set_4th.png", lists, false, out);
}

void draw_presets(RunOutput& output, const std::string& path,
                  const std::vector<std::vector<double>>& lists, bool second, std::ostream& out)
{
    if (lists.empty())
        return;
    const int b = static_cast<int>(std::sqrt(static_cast<double>(lists[0].size())));
    // An empty first list has no cells to lay out (and would divide by zero).
    if (b < 1)
        return;
    // A row spans 32 cells whatever the list size: 16 lists of 2*2, 8 of 4*4 or 4 of 8*8.
    const int per_row = 32 / b;
    out << "draw_grey   size: " << b << "   each: " << per_row << '\n';

    // Both images are drawn band by band while they are encoded, from a
    // copy of the lists on the pool while the run goes on; a band draws the
    // squares whose rows (and labels, inside them) it holds.
    auto owned = std::make_shared<const std::vector<std::vector<double>>>(lists);
    // Each drawing holds its own reference to the shared lists, which therefore live until the
    // last job is done, even after the caller's lists are gone.
    const auto draw = [owned, b, per_row](bool labelled) {
        return [owned, b, per_row, labelled](cv::Mat& band, int first_row) {
            const std::vector<std::vector<double>>& lists = *owned;
            for (size_t i = 0; i < lists.size(); ++i) {
                // Lists sit 125 * b pixels apart and take 100 * b, leaving a gap of 25 * b. With b
                // = 4, list 9 is in column 1 of row 1, at x = y = 510.
                const int x = b * (static_cast<int>(i) % per_row) * 125 + 10;
                const int y = b * (static_cast<int>(i) / per_row) * 125 + 10;
                // cv::rectangle includes its lower right corner, so a list ending exactly on the
                // band's first row still touches it; hence the strict comparisons.
                if (y > first_row + band.rows || y + 100 * b < first_row) continue;
                const std::vector<double>& values = lists[i];
                for (size_t j = 0; j < values.size(); ++j) {
                    const int left = x + 100 * (static_cast<int>(j) % b);
                    // Relative to the band, so it is negative for a square begun in an earlier
                    // band; OpenCV clips the part outside.
                    const int top = y + 100 * (static_cast<int>(j) / b) - first_row;
                    if (top > band.rows || top + 100 < 0) continue;
                    // Density 0 is white and 1 is black; 0.85 gives 38.25. The palette below uses
                    // the same formula and must stay in step with it.
                    const double grey = (1 - values[j]) * 255;
                    const cv::Scalar colour(grey, grey, grey);
                    cv::rectangle(band, cv::Point(left, top), cv::Point(left + 100, top + 100),
                                  colour, cv::FILLED);
                    // The default line type does not smooth edges, so labels add pure black only.
                    // Smoothed text would bring in greys that are not in the palette.
                    if (labelled)
                        cv::putText(band, two_decimal_text(values[j]),
                                    cv::Point(left + 10, top + 25), cv::FONT_HERSHEY_SIMPLEX,
                                    0.45, cv::Scalar(0, 0, 0), 1);
                }
            }
        };
    };
    // White, the squares' greys and the labels' black: at most 256 greys.
    std::vector<cv::Scalar> colours = {cv::Scalar(255, 255, 255), cv::Scalar(0, 0, 0)};
    for (const std::vector<double>& values : lists)
        for (double value : values)
            colours.push_back(cv::Scalar::all((1 - value) * 255));
    const PngFormat format = png_palette(colours);
    const auto queue = [&output, &format](const std::string& image, BandDrawing drawing) {
        if (!output.wanted(image))
            return;
        // The job copies the name, drawing and format because it can run after this function has
        // returned; only the output is held by reference.
        write_in_background(output, image, [&output, image, drawing, format] {
            write_drawing_in_bands(output, image, 5500, 5500, drawing, format);
        });
    };
    queue(path, draw(true));
    if (second) {
        const std::string base = path.size() >= 4 ? path.substr(0, path.size() - 4) : std::string();
        queue(base + "_c.png", draw(false));
    }
}

std::vector<std::vector<double>> thin_presets(const std::vector<std::vector<double>>& lists)
{
    const size_t keep = 55;
    if (lists.size() < keep)
        return lists;
    // Rounding down keeps the last index, 54 * stride, inside the list. With 120 lists the stride
    // is 2, so entries 0, 2, ..., 108 are kept and the tail is dropped.
    const size_t stride = lists.size() / keep;
    std::vector<std::vector<double>> thinned;
    thinned.reserve(keep);
    for (size_t k = 0; k < keep; ++k)
        thinned.push_back(lists[k * stride]);
    return thinned;
}
