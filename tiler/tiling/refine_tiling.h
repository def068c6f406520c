// Edge-exact refinement of a finished tiling: the edge ids on the cell
// sides are chosen again, and every covered cell takes the best of the nine
// kinds for its four edges, so that the density error against
// reference_density falls while every shared side still matches.
#pragma once

#include "setup/refine_mode.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <vector>

struct RefineResult {
    int covered_cells = 0;      // cells with a tile; the only cells looked at
    int cells_changed = 0;      // covered cells whose cell_tile changed
    int mismatched_sides = 0;   // shared sides whose two edge ids differed at the start
    int sweeps = 0;             // row-then-column sweeps of single lines (0: nothing solved)
    int strip_sweeps = 0;       // sweeps of two-line strips that followed
    double error_before = 0;    // mean |reference_density - ink / 5625| over covered cells
    double error_after = 0;     // the same after refinement; never above error_before
};

// Refines the tiling of `workspace` in place. Covered cells are those whose
// cell_tile is an index of `tiles`; every other cell (blank or empty) keeps
// its state and is not looked at, and a side that faces one, or the picture
// border, is bound by one cell only. `tiles` is the set of
// edge_count^4 * 9 tiles in tile_index order with ink measured; with any
// other set, edge_count < 1 or mode off nothing changes and only the error
// figures are filled in.
//
// A placed patch is the block of scale_sides[s] x scale_sides[s] cells whose
// top-left cell has patch_scale_at s; in outline mode a side keeps its edge
// id when it lies on the outline of such a block of more than one tile
// (between the block and any other cell, blank cells and the picture border
// included). A shared side whose two edge ids differ at the start is kept
// on both cells as it is.
//
// Rows and then columns are solved exactly one line at a time, the sides
// across the line held, until no line improves; then two sweeps of strips
// of two neighbouring lines, which also move the sides between them (a grid
// of one or two rows is thus solved exactly).
//
// Only cell_tile changes; cell_patch and patch_scale_at keep the placement,
// so the usage statistics still describe it. The result is deterministic
// and never worse than the start, the error sums added row by row as the
// result rendering adds them. Nothing is printed.
RefineResult refine_tiling(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                           int edge_count, RefineMode mode);
