// mosaic.pdf: the final tiling as a one-page vector PDF at its print size:
// the cell grid and an even margin (print_page.h). Every tile used is one
// glyph of an embedded font (tile_font.h); each cell row is a line of
// text that adds its glyphs to the clipping path, and one black fill
// through the clip of a band of rows paints all of its ink at once, so
// touching tiles show no seam (print_page.h). Streams are
// Flate-compressed: a 500 x 500 tiling takes under half a megabyte.
#pragma once

#include "results/pdf_file.h"
#include "results/print_page.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <string>
#include <vector>

// The largest page side in units that many readers accept; larger pages
// give their page a user unit (PDF 1.6) of a whole number of points.
constexpr double pdf_page_limit = 14400;

// Streams the PDF of cell_tile (grid_rows x grid_cols of `workspace`) into
// `sink`. One tile (75 grid pixels) is tile_mm millimetres on the page and
// the margin margin_mm on each side, so the page is cols * tile_mm + 2 *
// margin_mm by rows * tile_mm + 2 * margin_mm millimetres: white, with
// black ink where the black mosaic has it. Cells whose tile index is
// outside `tiles`, or whose tile has no ink polygon, stay white. Memory
// stays at one cell row of page content and the font. False, having
// written nothing, when tile_mm is not positive and finite; false as soon
// as `sink` refuses or compression fails.
bool write_mosaic_pdf(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                      double tile_mm, const PdfSink& sink, double margin_mm = default_margin_mm);

// The complete file of write_mosaic_pdf; empty when tile_mm is not
// positive and finite.
std::string mosaic_pdf_bytes(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                             double tile_mm, double margin_mm = default_margin_mm);

// Writes the PDF of write_mosaic_pdf to `path` through one OutputFile of
// the run, streamed as it is made. Files outside the run's output set are
// skipped (true). False when the write failed (recorded as the run's write
// failure; a tile size that is not positive and finite counts as EINVAL).
bool write_mosaic_pdf_file(RunOutput& output, const std::string& path, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, double tile_mm,
                           double margin_mm = default_margin_mm);
