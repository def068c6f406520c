// Reading flag.txt (written by Selvane) into the box-selection grid.
//
// flag.txt: one line per cell row, top first; one integer per cell followed
// by a space; 1 = tile by single tiles only, 0 = free.
#pragma once

#include "workspace/tiling_workspace.h"

#include <string>

// Initialises cell_state (cells at or below 0.09 are done) and onetile, and
// reads `path` into onetile when the settings' box_flags is set. Only a regular file is
// read; anything else at the path gets one warning and no marks. A token
// that is no whole number leaves its cell unmarked and is reported (the
// first by row and column, counted from 1); the marks after it are read.
// The console line goes to the run's console, warnings to its warnings.
// When `picture` is given and flag_picture.txt beside the file says its
// marks were made on another picture (by the file's digest) or on another
// grid, one warning says so; the marks are read all the same.
void read_box_selection(TilingWorkspace& workspace, const RunRecord& run, const RunParameters& settings,
                        const std::string& path = "flag.txt", const std::string& picture = "");
