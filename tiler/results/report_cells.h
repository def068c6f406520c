// What the report shows of a finished tiling, copied from the workspace so
// that its images can be made on the pool while the run goes on.
#pragma once

#include "workspace/tiling_workspace.h"

#include <vector>

struct ReportCells {
    int cols = 0;                 // cells per row
    int rows = 0;                 // cells per column
    std::vector<int> tile;        // [rows * cols] row-major: source tile index, -1 none
    std::vector<int> patch_side;  // [rows * cols]: side of the patch whose top-left cell it is, 0 none
    std::vector<float> target;    // [rows * cols]: target density 0..1
};

ReportCells report_cells(const TilingWorkspace& workspace);
