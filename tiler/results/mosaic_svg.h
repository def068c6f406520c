// mosaic.svg: a compact vector drawing of the final tiling. Every tile
// used is defined once and every covered cell refers to it, so the drawing
// takes a small fraction of the one-polygon-per-ink-region document and
// opens in a browser or a vector editor.
#pragma once

#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <string>
#include <vector>

// Writes the drawing of cell_tile (grid_rows x grid_cols of `workspace`)
// to `path` through one buffered OutputFile: a white background, one
// <path> in <defs> per tile index used (its ink polygons in tile
// coordinates at scale 1), and one <use> per covered cell at the cell's
// drawing origin (col * 75 + 10, row * 75 + 10). Width, height and viewBox
// are the black mosaic's size in pixels, (cols + margin_cells) * tile_pixels by
// (rows + margin_cells) * tile_pixels, so it draws over the black mosaic pixel for pixel;
// with a positive `tile_mm` width and height are in millimetres instead,
// 75 pixels (one tile) being tile_mm, over the same pixel viewBox.
// Cells whose tile index is outside `tiles`, or whose tile has no ink
// polygon, are left white. Files outside the run's output set are skipped
// (true). False when the write failed (recorded as the run's write failure).
bool write_mosaic_svg(const std::string& path, TilingWorkspace& workspace,
                      const std::vector<SourceTile>& tiles, double tile_mm = 0);

// The same through `output`, from the grid size and cell tiles of
// `workspace` alone (a copy of the tiling, painted_tiling.h, will do).
bool write_mosaic_svg(RunOutput& output, const std::string& path, const TilingWorkspace& workspace,
                      const std::vector<SourceTile>& tiles, double tile_mm = 0);
