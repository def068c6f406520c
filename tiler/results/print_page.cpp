/*
 * Works out the page size of a print drawing and cuts its rows into overlapping bands.
 */
#include "results/print_page.h"

#include <algorithm>
#include <cmath>

bool is_print_size(double tile_mm)
{
    return tile_mm > 0 && std::isfinite(tile_mm);
}

PrintPage print_page(const TilingWorkspace& workspace, double tile_mm, double margin_mm)
{
    PrintPage page;
    page.rows = workspace.grid_rows;
    page.cols = workspace.grid_cols;
    // With 25 mm tiles, a 10 mm margin becomes 10 / 25 * 75 = 30 grid pixels.
    if (margin_mm > 0 && std::isfinite(margin_mm))
        page.margin = is_print_size(tile_mm) ? margin_mm / tile_mm * tile_pixels
                                             : margin_mm * css_pixels_per_mm;
    page.width = page.cols * tile_pixels + 2 * page.margin;
    page.height = page.rows * tile_pixels + 2 * page.margin;
    return page;
}

std::vector<InkBand> ink_bands(int rows, int cols)
{
    // At 100 columns a band has 40 rows: {0, 40}, then {39, 80}. The outer max keeps the loop
    // advancing on very wide grids.
    const int band_rows = std::max(1, band_cells / std::max(1, cols));
    std::vector<InkBand> bands;
    for (int row = 0; row < rows; row += band_rows)
        bands.push_back(InkBand{std::max(0, row - 1), std::min(rows, row + band_rows)});
    return bands;
}
