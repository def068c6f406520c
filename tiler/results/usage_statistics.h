// Patch usage charts, data files and the two run totals.
#pragma once

#include "io/png_encoder.h"
#include "io/run_output.h"
#include "results/painted_tiling.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <ostream>
#include <string>
#include <vector>

// What usage_statistics draws; the values are the numbers the console
// lines print ("choice 1").
enum class UsageChart {
    all_classes = 0,    // all_patch.png, all_edges.png, data to `data_path`
    used_classes = 1,   // used_patch.png, data, result_num.txt lines, totals
    density_order = 3,  // used classes in density order: used_patch_density_order.png
};

// The two totals of the used classes' chart, which name the result folder.
struct UsageTotals {
    int classes_used = 0;   // rotation classes drawn, over all scales
    int patches_used = 0;   // patches placed, over all scales
};

// Lays out, prints and writes the data of the chart, then draws its images
// band by band into the run's folder; the groups' patches are sorted on
// the way. Messages go to the run's console, also those of tiles without
// ink, before any band is drawn. The images and the used classes' data
// file are written on the pool (on disk once finish_background_images()
// has returned, background_images.h). The used classes' chart also
// appends the totals to result_num.txt, with `total_error` (the density
// error total of the placement) as the run's error, and returns them;
// the other charts return zeros.
UsageTotals usage_statistics(TilingWorkspace& workspace, RunRecord& run, UsageChart chart,
                             const std::vector<SourceTile>& tiles,
                             const std::vector<BoundaryEdge>& edges, const std::string& data_path,
                             double total_error = 0);
// The same with the tiles shared by the charts' jobs instead of copied.
UsageTotals usage_statistics(TilingWorkspace& workspace, RunRecord& run, UsageChart chart, const SharedTiles& tiles,
                             const std::vector<BoundaryEdge>& edges, const std::string& data_path,
                             double total_error = 0);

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
    cv::Point corner;                // item corner, as for paint_patch_tiles
    std::vector<UsageLabel> labels;  // drawn black, scale 0.9, thickness 2
};

// The used classes of `group` (used_classes or density_order) laid out
// with the given bases, with everything draw_group_usage prints (to `out`)
// and changes, but nothing drawn: a caller that redraws an image keeps the
// items instead of the pixels. used_classes appends its usage lines to
// `summary_path` (the run's result_num.txt) in `output`.
std::vector<UsageItem> lay_out_group_usage(RunOutput& output, PatchGroup& group, UsageChart chart,
                                           int x_base, int y_base,
                                           const std::vector<SourceTile>& tiles,
                                           const std::string& summary_path, std::ostream& out);

// Draws items laid out by lay_out_group_usage, in their order, into a
// whole image; the tiles without ink are reported to `out` first.
void paint_usage_items(const std::vector<UsageItem>& items, cv::Mat& canvas,
                       const std::vector<SourceTile>& tiles, std::ostream& out);

// Draws the items that reach into `band`, which holds the image rows from
// `first_row` on (BandDrawing); prints nothing, so bands may be drawn on
// several threads at once.
void paint_usage_items_in_band(const std::vector<UsageItem>& items, cv::Mat& band, int first_row,
                               const std::vector<SourceTile>& tiles);

// Writes a width x height chart of `items` (paint_usage_items_in_band),
// drawn band by band on the pool from the items and the shared tiles while
// the run goes on (background_images.h).
void queue_items_chart(RunOutput& output, const std::string& path, int width, int height,
                       std::vector<UsageItem> items, const SharedTiles& tiles,
                       const PngFormat& format);

// Prints "No content pattern!" to `out` once for every tile without ink
// of the items: what drawing them reports, said before they are drawn.
void report_tiles_without_ink(const std::vector<UsageItem>& items,
                              const std::vector<SourceTile>& tiles, std::ostream& out);

// Draws the used classes of `group` (used_classes or density_order) with
// the given bases onto `canvas`; rebuilds class_times/patch_times and
// reorders the patch list. Returns the number of classes drawn.
int draw_group_usage(RunOutput& output, PatchGroup& group, UsageChart chart, int x_base,
                     int y_base, cv::Mat& canvas, const std::vector<SourceTile>& tiles,
                     const std::string& summary_path, std::ostream& out);

// One patch of the outline chart (all_edges.png) of all_classes.
struct OutlineItem {
    const PatchGroup* group;  // the group whose side sequences the patch uses
    Patch patch;
    int k;                    // tiles per side
    cv::Point corner;         // item corner, as for UsageItem
};

// The two charts of all_classes, laid out group by group.
struct AllClassesCharts {
    std::vector<UsageItem> chart;       // all_patch.png
    std::vector<OutlineItem> outlines;  // all_edges.png
};

// Lays out every rotation class of the workspace's groups once, printing
// to the run's console and appending the class data to `data_path`.
AllClassesCharts lay_out_all_classes(const TilingWorkspace& workspace, RunRecord& run,
                                     const std::vector<SourceTile>& tiles,
                                     const std::string& data_path);

// Draws the outline items that reach into `band` (rows from `first_row`
// on, as paint_usage_items_in_band); prints nothing.
void paint_outline_items_in_band(const std::vector<OutlineItem>& items, cv::Mat& band,
                                 int first_row, const std::vector<BoundaryEdge>& edges);

// Size of the usage chart images, pixels.
constexpr int usage_chart_width = 9000;
constexpr int usage_chart_height = 10500;
