/*
 * Finds which tiles of a tiling show ink and turns one tile's ink polygons into cleaned outlines
 * in cell coordinates. used_tiles filters the cells through has_ink, so each index it returns can
 * be used on `tiles` unchecked. cell_outlines works on a single tile and depends on neither of the
 * others.
 */
#include "results/mosaic_tiles.h"

#include <algorithm>

bool has_ink(int h, const std::vector<SourceTile>& tiles)
{
    return h >= 0 && h < static_cast<int>(tiles.size()) && !tiles[h].polygons.empty();
}

std::vector<int> used_tiles(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles)
{
    std::vector<bool> used(tiles.size(), false);
    for (int row = 0; row < workspace.grid_rows; ++row)
        for (int col = 0; col < workspace.grid_cols; ++col) {
            const int h = workspace.cell_tile[row][col];
            // has_ink checks the range first, so a negative or too large cell value never indexes
            // `used`.
            if (has_ink(h, tiles))
                used[h] = true;
        }
    std::vector<int> list;
    for (std::size_t h = 0; h < used.size(); ++h)
        if (used[h])
            list.push_back(static_cast<int>(h));
    return list;
}

std::vector<Polygon> cell_outlines(const SourceTile& tile)
{
    // The square's top-left corner: (20, 20) for every generated tile.
    const cv::Point2f corner(tile.bottom_left.x, tile.top_right.y);
    std::vector<Polygon> outlines;
    for (const Polygon& polygon : tile.polygons) {
        Polygon outline;
        for (const cv::Point2f& point : polygon) {
            const cv::Point2f p = point - corner;
            if (outline.empty() || p != outline.back())
                outline.push_back(p);
        }
        // A path closes by itself, so a repeated start point goes: (0,0) (75,0) (75,75) (0,0)
        // keeps three points.
        while (outline.size() > 1 && outline.back() == outline.front())
            outline.pop_back();
        if (outline.size() < 3)
            continue;
        // Twice the signed area; positive is clockwise with y pointing down.
        double area = 0;
        for (std::size_t i = 0; i < outline.size(); ++i) {
            const cv::Point2f& a = outline[i];
            const cv::Point2f& b = outline[(i + 1) % outline.size()];
            // For (0,0) (75,0) (75,75) the terms are 0, 5625 and 0: positive, so the order stays.
            area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
        }
        if (area < 0)
            std::reverse(outline.begin(), outline.end());
        outlines.push_back(std::move(outline));
    }
    return outlines;
}
