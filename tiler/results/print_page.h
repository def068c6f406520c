// Page geometry of the print drawings (mosaic.pdf, mosaic.svg): the cell
// grid and an even margin on all four sides, in grid pixels (75 to a tile).
// Cell (row, col) covers col * 75 to (col + 1) * 75 and row * 75 to
// (row + 1) * 75 of the grid; the page reaches `margin` beyond it.
#pragma once

#include "workspace/tiling_workspace.h"

#include <vector>

// A printer's unprintable border is 3 to 6 mm on most office and photo
// printers: 10 mm keeps every tile on the paper with room to trim.
constexpr double default_margin_mm = 10;

// Without a print size a drawing's unit is the CSS pixel, 1/96 inch: one
// grid pixel each.
constexpr double css_pixels_per_mm = 96 / 25.4;

struct PrintPage {
    int rows = 0, cols = 0;  // the grid, in cells
    double margin = 0;       // margin on each side, grid pixels
    double width = 0;        // cols * 75 + 2 * margin, grid pixels
    double height = 0;       // rows * 75 + 2 * margin, grid pixels
};

// The page of `workspace`'s grid with a margin of margin_mm millimetres,
// 75 grid pixels being tile_mm millimetres, or one CSS pixel when tile_mm
// is 0. A margin that is not a finite number at least 0 counts as 0.
PrintPage print_page(const TilingWorkspace& workspace, double tile_mm, double margin_mm);

// Whether tile_mm is a print size: positive and finite.
bool is_print_size(double tile_mm);

// The drawings gather the ink of many cells into one clip and fill it once:
// the clip's area is one region under the nonzero rule, anti-aliased only
// along its outline, so touching tiles show no seam. Readers hold a clip
// whole (poppler and librsvg take about 25 KB a cell; a 500 x 500 page in
// one clip fails in both), so a page of more cells is drawn in bands of
// whole rows of up to band_cells cells. A band after the first also takes
// in the row above its own, so every border between two rows lies inside
// one band's clip and no band border shows either; the ink edges of that
// shared row are anti-aliased twice, which darkens a partly covered pixel
// by at most a quarter of full ink.
constexpr int band_cells = 4000;

struct InkBand {
    int first_row = 0;  // the row above the band's own rows, or 0 in the first band
    int end_row = 0;    // one past the band's last row
};

// The bands of a grid of rows x cols cells, top to bottom.
std::vector<InkBand> ink_bands(int rows, int cols);
