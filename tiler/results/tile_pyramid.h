// The zoomable view of the black mosaic in the report: a pyramid of
// 256-pixel tiles for a map viewer in a simple (flat) projection, where
// zoom 0 shows the mosaic at 75 pixels a cell and every level below it
// halves the scale.
//
// At 500 x 500 cells the full-size mosaic is 37500^2 pixels; its levels
// down to 75 px a cell would be about 30,000 PNG files, which cost more
// than the essential run itself. Most of that is repetition: a mosaic uses
// at most a few hundred distinct tiles. So only the coarse levels, where a
// cell is at most 75/16 pixels, are PNG tiles; the deep ones (75/8 px a
// cell to 75 and beyond) are drawn by the viewer from an atlas of the
// tiles the mosaic uses and the grid of which atlas slot each cell shows.
//
// The PNG levels hold whole pixels a cell (4 at zoom -4, 2 at -5, 1 at -6,
// then halves), 256 pixels a tile, and the viewer shows each tile 300
// pixels wide (64 cells at 75/16 pixels): painting cells at a fractional
// size took longer than the rest of the report.
#pragma once

#include "io/run_output.h"
#include "results/report_cells.h"
#include "tiles/source_tile.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

constexpr int pyramid_tile_side = 256;     // pixels of a pyramid tile's side
constexpr int pyramid_tile_shown = 300;    // the side a PNG tile is shown at (256 * 75 / 64)
constexpr int pyramid_png_deepest = -4;    // deepest zoom written as PNG tiles (4.7 px a cell)
constexpr int png_deepest_cell = 4;        // pixels of a cell's side at that level
constexpr int atlas_columns = 32;          // tiles per row of the atlas

struct PyramidPlan {
    int width = 0;          // the cells at full size: cols * 75 pixels
    int height = 0;         // rows * 75 pixels
    int min_zoom = 0;       // the level whose one tile shows the whole mosaic (<= 0)
    int png_max_zoom = 0;   // deepest PNG level; below min_zoom when there are none
};

PyramidPlan plan_pyramid(int cols, int rows);

// Width and height in pixels of the PNG level at `zoom` (rounded up):
// png_deepest_cell pixels a cell at pyramid_png_deepest, half at each level
// below.
cv::Size level_size(const PyramidPlan& plan, int zoom);

// Tiles across and down at PNG level `zoom`: those that overlap the mosaic.
cv::Size level_tiles(const PyramidPlan& plan, int zoom);

// The tiles the cells show, each once, as 75 x 75 grey squares (ink 0,
// paper 255) in rows of atlas_columns, and for every cell its slot + 1
// (0: a blank cell).
struct CellAtlas {
    cv::Mat image;                    // 8-bit, 1 channel, atlas_columns * 75 wide (fewer when fewer tiles)
    int slots = 0;                    // tiles in the atlas
    std::vector<std::uint16_t> cells; // [rows * cols] row-major
};

CellAtlas make_cell_atlas(const ReportCells& cells, const std::vector<SourceTile>& tiles);

// The mosaic at each PNG level, from png_max_zoom down to min_zoom, grey
// (0 ink .. 255 paper) and of level_size: each cell its tile averaged to
// png_deepest_cell pixels a side, each level below an area average of the
// one above at half its size.
std::vector<cv::Mat> pyramid_levels(const CellAtlas& atlas, const ReportCells& cells,
                                    const PyramidPlan& plan);

// Tile (x, y) of a level image, 256 x 256, paper beyond the mosaic.
cv::Mat pyramid_tile(const cv::Mat& level, int x, int y);

// report/cells.js: the plan and the cells' atlas slots for the viewer
// (`ombrilaMosaic`, the slots as base64 of 16-bit little-endian numbers).
std::string cells_script(const CellAtlas& atlas, const ReportCells& cells, const PyramidPlan& plan);

// Writes report/atlas.png, report/cells.js and the PNG levels as
// report/tiles/<zoom>/<x>_<y>.png into `folder`, the tiles encoded in
// parallel on the pool. False (the failure recorded) when a file failed.
bool write_tile_pyramid(RunOutput& output, const std::string& folder, const ReportCells& cells,
                        const std::vector<SourceTile>& tiles);
