// mosaic.svg: a compact vector drawing of the final tiling, the cell grid
// and an even margin (print_page.h). Every tile used is defined once and
// every covered cell refers to it from the clip path of its band of rows;
// one black rectangle filled through each clip paints the band's ink at
// once, so touching tiles show no seam (print_page.h) in readers that clip
// to the union of the shapes (librsvg, cairo); browsers draw a clip path of
// more than a few dozen shapes through a mask (Chromium: 42) and still show
// faint seams. The drawing takes a small fraction of the
// one-polygon-per-ink-region document and opens in a browser or a vector
// editor.
#pragma once

#include "results/print_page.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <string>
#include <vector>

// Writes the drawing of cell_tile (grid_rows x grid_cols of `workspace`)
// to `path` through one buffered OutputFile: a white page, one <path> in
// <defs> per tile index used (its ink outlines in cell coordinates,
// mosaic_tiles.h), and for each band with ink a <clipPath> ("ink", or
// "ink0", "ink1", ... for several bands) of one <use> per covered cell at
// (col * 75, row * 75) and the grid's black rectangle clipped by it. The viewBox is
// the page in grid pixels, from (-margin, -margin); with a positive
// `tile_mm` width and height are in millimetres, 75 grid pixels being
// tile_mm and the margin margin_mm, else in CSS pixels (a grid pixel each,
// the margin margin_mm at 96 per inch). Cells whose tile index is outside
// `tiles`, or whose tile has no ink polygon, are left white. Only the grid
// size and cell tiles of `workspace` are read (a copy of the tiling,
// painted_tiling.h, will do). Files outside the run's output set are
// skipped (true). False when the write failed (recorded as the run's write
// failure).
bool write_mosaic_svg(RunOutput& output, const std::string& path, const TilingWorkspace& workspace,
                      const std::vector<SourceTile>& tiles, double tile_mm = 0,
                      double margin_mm = default_margin_mm);
