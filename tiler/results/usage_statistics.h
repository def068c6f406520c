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

// One drawn class of a usage chart: the patch's tiles with the corner of
// its item and its three labels (measured density, class uses, patch uses).
struct UsageLabel {
    std::string text;
    cv::Point at;        // bottom-left corner of the text
    double scale = 0.9;  // font scale
};
struct UsageItem {
    Patch patch;                     // the patch drawn for the class
    int k = 1;                       // tiles per side
    cv::Point corner;                // item corner, as for draw_patch_tiles
    std::vector<UsageLabel> labels;  // drawn black, scale 0.9, thickness 2
};

// The used classes of `group` (mode 1 or 3) laid out with the given bases,
// with everything draw_group_usage prints and changes, but nothing drawn:
// a caller that redraws an image keeps the items instead of the pixels.
// Mode 1 appends its usage lines to `summary_path` (the run's
// result_num.txt).
std::vector<UsageItem> lay_out_group_usage(PatchGroup& group, int mode, int x_base, int y_base,
                                           const std::vector<SourceTile>& tiles,
                                           const std::string& summary_path);

// Draws items laid out by lay_out_group_usage, in their order.
void paint_usage_items(const std::vector<UsageItem>& items, cv::Mat& canvas,
                       const std::vector<SourceTile>& tiles);

// Draws the items that reach into `band`, which holds the image rows from
// `first_row` on (BandDrawing); prints nothing, so bands may be drawn on
// several threads at once.
void paint_usage_items_in_band(const std::vector<UsageItem>& items, cv::Mat& band, int first_row,
                               const std::vector<SourceTile>& tiles);

// Prints the message paint_usage_items gives for every tile without ink.
void report_tiles_without_ink(const std::vector<UsageItem>& items,
                              const std::vector<SourceTile>& tiles);

// Draws the used classes of `group` (mode 1 or 3) with the given bases onto
// `canvas`; rebuilds class_times/patch_times and reorders the patch list.
// Returns the number of classes drawn.
int draw_group_usage(PatchGroup& group, int mode, int x_base, int y_base, cv::Mat& canvas,
                     const std::vector<SourceTile>& tiles, const std::vector<BoundaryEdge>& edges,
                     const std::string& summary_path);
