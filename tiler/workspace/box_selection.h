// Reading flag.txt (written by Selvane) into the box-selection grid.
//
// flag.txt: one line per cell row, top first; one integer per cell followed
// by a space; 1 = tile by single tiles only, 0 = free.
#pragma once

#include "workspace/tiling_workspace.h"

#include <string>

// Initialises cell_state (cells at or below 0.09 are done) and onetile, and
// reads `path` into onetile when box_flags is set.
void read_box_selection(TilingWorkspace& workspace, const std::string& path = "flag.txt");
