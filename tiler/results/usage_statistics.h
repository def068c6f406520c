// Patch usage charts, data files and the two run totals.
#pragma once

#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// mode 0: all classes (all_patch.png, all_edges.png, data to `data_path`);
// mode 1: used classes (used_patch.png, data, result_num.txt lines, totals);
// mode 3: used classes in density order (used_patch_density_order.png).
void usage_statistics(TilingWorkspace& workspace, int mode, const std::vector<SourceTile>& tiles,
                      const std::vector<BoundaryEdge>& edges, const std::string& data_path);

// Draws the used classes of `group` (mode 1 or 3) with the given bases onto
// `canvas`; rebuilds class_times/patch_times and reorders the patch list.
// Returns the number of classes drawn.
int draw_group_usage(PatchGroup& group, int mode, int x_base, int y_base, cv::Mat& canvas,
                     const std::vector<SourceTile>& tiles, const std::vector<BoundaryEdge>& edges);
