// What the print drawings' tests share: a tile that is all ink, the page
// geometry in rendered pixels, and a scan of the cell borders for seams.
#pragma once

#include "tiles/source_tile.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <string>

// A tile whose one ink polygon is its whole square: two of them side by
// side are one solid area.
inline SourceTile solid_tile()
{
    SourceTile tile;
    tile.bottom_left = cv::Point2f(20, 95);
    tile.top_right = cv::Point2f(95, 20);
    tile.tile_width = tile.tile_height = 75;
    tile.polygons = {{cv::Point2f(20, 20), cv::Point2f(95, 20), cv::Point2f(95, 95), cv::Point2f(20, 95)}};
    tile.kind = 0;
    tile.ink = 5625;
    return tile;
}

// Where the grid lies in a page rendered at `dpi`: its top-left corner and
// a cell's side, in pixels.
struct RenderedGrid {
    double left = 0, top = 0;  // the margin
    double cell = 0;           // one tile
    int rows = 0, cols = 0;
};

inline RenderedGrid rendered_grid(int rows, int cols, double tile_mm, double margin_mm, int dpi)
{
    const double per_mm = dpi / 25.4;
    return RenderedGrid{margin_mm * per_mm, margin_mm * per_mm, tile_mm * per_mm, rows, cols};
}

struct SeamScan {
    int checked = 0;  // border pixels whose surroundings are solid ink
    int worst = 0;    // the lightest of them (0: no seam)
    std::string where;  // the lightest one's position
};

// Every pixel that a border between two cells crosses, where the pixels
// two to four away on both sides across the border and two along it are
// all solid ink (0): such a pixel lies inside ink on both cells and must
// be solid too. A drawing that fills each tile on its own leaves these
// pixels grey (each tile's anti-aliased edge covers part of the pixel).
inline SeamScan scan_seams(const cv::Mat& page, const RenderedGrid& grid)
{
    SeamScan scan;
    auto at = [&page](int row, int col) -> int {
        if (row < 0 || col < 0 || row >= page.rows || col >= page.cols)
            return 255;
        return page.at<uchar>(row, col);
    };
    // `across(d, s)`: the pixel d across the border and s along it.
    auto check = [&](auto across, int along_first, int along_last, const std::string& name) {
        for (int s = along_first; s <= along_last; ++s) {
            bool solid = true;
            for (int d : {-4, -3, -2, 2, 3, 4})
                for (int ds : {-2, 0, 2})
                    solid = solid && across(d, s + ds) == 0;
            if (!solid)
                continue;
            for (int d = -1; d <= 1; ++d) {
                ++scan.checked;
                if (across(d, s) > scan.worst) {
                    scan.worst = across(d, s);
                    scan.where = name + " at " + std::to_string(s);
                }
            }
        }
    };
    const int first_row = static_cast<int>(grid.top);
    const int last_row = static_cast<int>(grid.top + grid.rows * grid.cell);
    const int first_col = static_cast<int>(grid.left);
    const int last_col = static_cast<int>(grid.left + grid.cols * grid.cell);
    for (int k = 1; k < grid.cols; ++k) {
        const int col = static_cast<int>(std::floor(grid.left + k * grid.cell));
        check([&](int d, int s) { return at(s, col + d); }, first_row, last_row,
              "column " + std::to_string(col));
    }
    for (int k = 1; k < grid.rows; ++k) {
        const int row = static_cast<int>(std::floor(grid.top + k * grid.cell));
        check([&](int d, int s) { return at(row + d, s); }, first_col, last_col,
              "row " + std::to_string(row));
    }
    return scan;
}
