/*
 * Works out which PNG format can hold an image's colours before the image is painted. The result
 * and error-map functions gather colours into a list that starts with white, partly by walking the
 * workspace's cell grids, and palette_or_rgb turns the list into a palette or falls back to RGB.
 * The lists have to follow what the painters draw: a colour added to a painter needs adding here
 * too.
 */
#include "results/result_formats.h"

#include "setup/run_parameters.h"
#include "tiles/tile_render.h"

#include <iterator>

namespace {

const cv::Scalar white(255, 255, 255);
const cv::Scalar black(0, 0, 0);

// A palette of `colours`, or RGB when they are too many for one.
PngFormat palette_or_rgb(const std::vector<cv::Scalar>& colours)
{
    // The limit is checked on the palette png_palette returns, not on the list passed in. Indices
    // are held in one byte, so 256 entries still fit and 257 do not.
    PngFormat format = png_palette(colours);
    return format.colours.size() <= 256 ? format : PngFormat();
}

// The outline colours of the patch sides in use (division image).
void add_outline_colours(const TilingWorkspace& workspace, std::vector<cv::Scalar>& colours)
{
    bool used[scale_count_max] = {};
    for (int row = 0; row < workspace.grid_rows; ++row)
        for (int col = 0; col < workspace.grid_cols; ++col) {
            // Flags rather than a list, so a scale covering many cells adds its colour once; cells
            // with a negative scale add nothing.
            const int s = workspace.patch_scale_at[row][col];
            if (s >= 0 && s < scale_count_max) used[s] = true;
        }
    for (int s = 0; s < scale_count_max; ++s)
        if (used[s])
            colours.push_back(division_outline_colour(scale_sides[s]));
}

}  // namespace

PngFormat result_image_format(ResultImage kind, const TilingWorkspace& workspace,
                              const std::vector<SourceTile>& tiles, const std::vector<int>& scales)
{
    if (kind == ResultImage::black)
        return PngFormat{PngFormat::black_white, {}};
    std::vector<cv::Scalar> colours = {white};
    if (kind == ResultImage::division) {
        add_outline_colours(workspace, colours);
        return palette_or_rgb(colours);
    }
    constexpr int palette_size = static_cast<int>(std::size(scale_colours));
    bool used[palette_size] = {};
    const int cols = workspace.grid_cols;
    for (int row = 0; row < workspace.grid_rows; ++row)
        for (int col = 0; col < cols; ++col) {
            const int h = workspace.cell_tile[row][col];
            if (h < 0 || h >= static_cast<int>(tiles.size())) continue;
            int index = scales[static_cast<std::size_t>(row) * cols + col];
            // The last entry of scale_colours stands for any scale outside the table, -1 for an
            // uncovered cell included.
            if (index < 0 || index >= palette_size) index = palette_size - 1;
            used[index] = true;
        }
    for (int i = 0; i < palette_size; ++i)
        if (used[i]) colours.push_back(scale_colours[i]);
    return palette_or_rgb(colours);
}

PngFormat error_map_format(ErrorMapImage kind, const ErrorMapPicture& picture,
                           const TilingWorkspace& workspace)
{
    std::vector<cv::Scalar> colours = {white};
    if (kind == ErrorMapImage::merge_map2) {
        colours.push_back(black);
    } else {
        // Only the previous colour is compared, which shortens runs of equal cells: A, A, B, A
        // adds A, B, A.
        for (const cv::Scalar& c : picture.cell_colours)
            if (colours.back() != c) colours.push_back(c);
        if (!picture.legend.empty()) {
            const PngFormat legend = lowest_png_format(picture.legend_drawn);
            if (legend.kind == PngFormat::black_white) {
                colours.push_back(black);
            } else if (legend.kind == PngFormat::palette) {
                for (const cv::Vec3b& c : legend.colours) colours.emplace_back(c[0], c[1], c[2]);
            } else {
                // A legend with too many colours for a palette settles it for the whole image, so
                // the outline colours need not be gathered.
                return PngFormat();
            }
        }
    }
    if (kind != ErrorMapImage::error_map) add_outline_colours(workspace, colours);
    return palette_or_rgb(colours);
}

PngFormat tile_drawing_format(const std::vector<SourceTile>& tiles,
                              const std::vector<BoundaryEdge>& edges)
{
    return palette_or_rgb(tile_drawing_colours(tiles, edges));
}
