// mosaic.pdf: the final tiling as a one-page vector PDF at a physical size,
// for printing. Like mosaic.svg, every tile used is drawn once (a form
// XObject) and every covered cell places it, and all streams are
// Flate-compressed, so a 500 x 500 tiling stays a few megabytes.
#pragma once

#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Receives the file bytes in order; returns false to stop the writing.
using PdfSink = std::function<bool(std::string_view bytes)>;

// Streams the PDF of cell_tile (grid_rows x grid_cols of `workspace`) into
// `sink`. The page shows the black mosaic's canvas of (cols + margin_cells) * tile_pixels by
// (rows + margin_cells) * tile_pixels pixels, 75 pixels being `tile_mm` millimetres, so the
// page is canvas_pixels / 75 * tile_mm / 25.4 * 72 points on each side:
// a white background, and black ink where mosaic.svg draws it. Each tile
// index used becomes one form XObject "/T<index>" of its ink polygons in
// tile coordinates (nonzero fill), placed at the cell's drawing origin
// (col * 75 + 10, row * 75 + 10) with the canvas's y axis pointing down.
// Cells whose tile index is outside `tiles`, or whose tile has no ink
// polygon, are left white. Memory stays at one cell row of page content
// or one tile drawing. False, having written nothing, when tile_mm is not
// positive and finite; false as soon as `sink` refuses or compression fails.
bool write_mosaic_pdf(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                      double tile_mm, const PdfSink& sink);

// The complete file of write_mosaic_pdf; empty when tile_mm is not
// positive and finite.
std::string mosaic_pdf_bytes(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                             double tile_mm);

// Writes the PDF of write_mosaic_pdf to `path` through one OutputFile of
// the run, streamed as it is made. Files outside the run's output set are
// skipped (true). False when the write failed (recorded as the run's write
// failure; a tile size that is not positive and finite counts as EINVAL).
bool write_mosaic_pdf_file(const std::string& path, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, double tile_mm);
