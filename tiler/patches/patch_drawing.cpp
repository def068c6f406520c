/*
 * Paints the tiles of a patch onto a canvas and counts those without polygons. Painting goes
 * through for_each_placed_tile, which passes each moved tile to a callback; the count applies the
 * same index test but draws nothing, so both leave out the same entries.
 */
#include "patches/patch_drawing.h"

#include "tiles/tile_render.h"

namespace {

// Calls `use` with every tile of `patch` moved to its place in the drawing
// (see draw_patch_tiles), row by row; tile indices outside the set are skipped.
template <typename Use>
void for_each_placed_tile(const Patch& patch, int m, cv::Point corner,
                          const std::vector<SourceTile>& tiles, Use use)
{
    for (int j = 0; j < m; ++j) {
        for (int q = 0; q < m; ++q) {
            const int h = patch.tile[j][q];
            if (h < 0 || h >= static_cast<int>(tiles.size())) continue;
            // A copy is moved, so the shared set keeps its coordinates for the next patch or
            // thread.
            SourceTile tile = tiles[h];
            // With corner (0, 0), the tile at j = 1, q = 2 goes to (170, 170).
            move_tile(tile, cv::Point2f(static_cast<float>(corner.x + 85 * q),
                                        static_cast<float>(corner.y + 85 * (j + 1))));
            use(tile);
        }
    }
}

} // namespace

void paint_patch_tiles(const Patch& patch, int m, cv::Point corner, cv::Mat& canvas,
                       const std::vector<SourceTile>& tiles, cv::Point shift,
                       const CanvasColours& colours)
{
    const cv::Scalar black = canvas_colour(colours, cv::Scalar(0, 0, 0, 0));
    for_each_placed_tile(patch, m, corner, tiles, [&](const SourceTile& tile) {
        draw_sides(tile, colours, canvas, cv::Point2f(0, 0), shift);
        fill_tile_at(tile, canvas, cv::Point2f(0, 0), black, shift);
    });
}

int patch_tiles_without_ink(const Patch& patch, int m, const std::vector<SourceTile>& tiles)
{
    int count = 0;
    for (int j = 0; j < m; ++j)
        for (int q = 0; q < m; ++q) {
            const int h = patch.tile[j][q];
            // Counts places, not distinct tiles: an inkless tile used twice adds two.
            if (h >= 0 && h < static_cast<int>(tiles.size()) && tiles[h].polygons.empty())
                ++count;
        }
    return count;
}
