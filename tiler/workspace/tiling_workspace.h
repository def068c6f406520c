// The one object that holds everything the tiling of one picture needs:
// patch groups, target density maps and the cell grids, sized to the picture.
#pragma once

#include "io/progress.h"
#include "io/run_output.h"
#include "setup/run_parameters.h"
#include "workspace/cell_grid.h"
#include "workspace/patch.h"

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The largest picture the tiler takes, in cells a side.
constexpr int grid_capacity = 500;

using DensityRows = std::vector<std::vector<double>>; // [row][column]

// What belongs to one picture's run besides its grids: made fresh with the
// workspace for every picture and read and written by the stages through
// it, so that nothing of one picture's run reaches the next. The jobs that
// stages queue on the pool (background_images.h) hold a reference to
// `output` and, for the progress of the final images, `progress`, and copy
// the grids and tiles they paint (painted_tiling.h); the driver keeps the
// workspace until finish_background_images() has returned, also when a
// stage throws.
struct RunState {
    std::ostream* console = &std::cout;  // the stage output of the run
    std::ostream* warnings = &std::cout; // warnings: among the stage output, or apart when quiet
    std::ostream* errors = &std::cerr;   // why the picture cannot be tiled
    ProgressLine* progress = nullptr;    // the job's progress line; null: none
    mutable RunOutput output;        // the files of the run and its first write failure; stages
                                     // that only read the workspace still write through it
    std::string result_folder;       // the run's folder, ends with "/"
    std::string result_num_path;     // result_folder + "result_num.txt"
    double start_tolerance = 0.15;   // dynamic_mt as read
    int picture_cells = 0;           // cells of the picture's longer side (scaled); 0: as is
    bool with_arguments = false;     // a run with arguments: extra notes on the picture
    int picture_width = 0;           // the picture's size in pixels as read (before --cells)
    int picture_height = 0;
    bool colour_picture = false;     // set by load_picture when the picture has colour (with arguments)
    int first_gathering = 1;         // 1 until the first rest gathering has run
    int threshold_adjust_counts[scale_count_max] = {0, 0, 0, 0}; // per scale, by the passes
};

struct TilingWorkspace {
    std::vector<PatchGroup> patch_g;  // one group per scale index
    int scale_count = 0;              // entries of patch_g
    int grid_rows = 0;                // cells per column = picture height
    int grid_cols = 0;                // cells per row = picture width
    DensityRows density_map;          // working target density; diffusion changes it
    DensityRows reference_density;    // target density as computed
    std::vector<std::vector<double>> density_situ; // only its size is printed
    // The grids are grid_rows x grid_cols once the picture is loaded (size_grids).
    CellGrid<int> cell_state;         // -1 free, 1 tiled or needing no tile
    CellGrid<int> cell_tile;          // source tile index, -1 none
    CellGrid<int> cell_patch;         // index of the covering patch, -1 none
    CellGrid<int> patch_scale_at;     // scale index at a patch's top-left cell, else -1
    CellGrid<int> onetile;            // 1 where single tiles are required
    std::map<std::vector<double>, int> regeneration_map; // rest pattern -> occurrences
    std::vector<DensityPreset> sort_density; // density presets of the current step
    RunState run;                     // the picture's run: folder, counters

    TilingWorkspace() = default;
    TilingWorkspace(const TilingWorkspace&) = delete;
    TilingWorkspace& operator=(const TilingWorkspace&) = delete;
};

// Size of the full-resolution result images: (cells + margin_cells) * tile_pixels.
inline int canvas_width(const TilingWorkspace& workspace)
{
    return (workspace.grid_cols + margin_cells) * tile_pixels;
}
inline int canvas_height(const TilingWorkspace& workspace)
{
    return (workspace.grid_rows + margin_cells) * tile_pixels;
}

enum class PictureLoad {
    loaded,     // density maps built, outputs written
    unreadable, // missing, empty, not openable or not decodable
    too_large,  // wider or taller than grid_capacity (without --cells), or more
                // pixels than the tiler decodes (picture_pixel_limit)
    not_a_file, // a directory, FIFO, device or socket; never opened
};

// A workspace with `scale_nums` empty groups (group i of side scale_sides[i])
// and empty grids; no picture loaded yet.
std::unique_ptr<TilingWorkspace> make_workspace(int scale_nums);

// Sets the grid size to rows x cols and makes the five grids that size,
// every cell 0.
void size_grids(TilingWorkspace& workspace, int rows, int cols);

// Loads the picture at `path` as grey, sizes the grids to it and builds
// density_map and reference_density (mapped to the settings' Target_min ..
// Target_max), with the loading console output; it writes no file (the
// driver writes the map's files, results/density_map_files.h). With
// run.picture_cells the picture is scaled to its cells, a PNG or large JPEG
// while it is decoded (see read_cells_quietly). Every other result leaves
// no map and has named the file and the cause on the run's error stream
// (with arguments in one line that also says what to do); `too_large` also
// prints its console line. The driver ends the run on all of them.
PictureLoad load_picture(TilingWorkspace& workspace, const std::string& path,
                         const RunParameters& settings);

// Sets cell_tile, cell_patch and patch_scale_at to -1 everywhere.
void reset_tiling_grids(TilingWorkspace& workspace);
