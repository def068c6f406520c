// The small images of the report beside the zoomable mosaic: the picture's
// target densities, the patch outlines and the density errors, a few
// pixels a cell, so that a browser shows them at once at any grid size
// (the full-size outline and error images reach 37500^2 pixels).
#pragma once

#include "io/run_output.h"
#include "results/report_cells.h"
#include "tiles/source_tile.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// One pixel a cell: 255 * (1 - target density), the grey picture as the
// tiler sees it.
cv::Mat target_panel(const ReportCells& cells);

// Pixels a cell of the outline panel: about 1000 pixels on the long side,
// 2 to 12 a cell.
int outline_cell_pixels(const ReportCells& cells);

// The outline of every patch in the colour of its side on white (BGR),
// outline_cell_pixels a cell.
cv::Mat outline_panel(const ReportCells& cells);

// One pixel a cell (BGR): the cell's |target - tile density| in the error
// map's colour bar; white for a cell without a tile.
cv::Mat error_panel(const ReportCells& cells, const std::vector<SourceTile>& tiles);

// Writes report/picture.png, report/outlines.png and report/errors.png
// into `folder` (report/ exists). False (the failure recorded) when one failed.
bool write_report_panels(RunOutput& output, const std::string& folder, const ReportCells& cells,
                         const std::vector<SourceTile>& tiles);
