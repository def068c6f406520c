// The tiling state of one picture: patch groups, target density maps and
// the cell grids, sized to the picture. What the run writes and shows (its
// streams, files, progress and folder) is its record, apart (run_record.h).
#pragma once

#include "setup/run_parameters.h"
#include "workspace/cell_grid.h"
#include "workspace/patch.h"
#include "workspace/run_record.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The largest picture the tiler takes, in cells a side.
constexpr int grid_capacity = 500;

using DensityRows = std::vector<std::vector<double>>; // [row][column]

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

// What loading the picture found besides the workspace's maps.
struct LoadedPicture {
    PictureLoad status = PictureLoad::unreadable;
    int width = 0;       // the picture's size in pixels as read (before --cells); 0: not read
    int height = 0;
    bool colour = false; // the picture has colour (looked at only with arguments)
};

// Loads the picture at `path` as grey, sizes the grids to it and builds
// density_map and reference_density (mapped to the settings' Target_min ..
// Target_max), with the loading console output on the run's streams; it
// writes no file (the driver writes the map's files,
// results/density_map_files.h). With run.picture_cells the picture is
// scaled to its cells, a PNG or large JPEG while it is decoded (see
// read_cells_quietly). Every status but `loaded` leaves no map and empty
// grids and has named the file and the cause on the run's error stream
// (with arguments in one line that also says what to do); `too_large` also
// prints its console line. The driver ends the run on all of them.
LoadedPicture load_picture(TilingWorkspace& workspace, const RunRecord& run, const std::string& path,
                           const RunParameters& settings);

// Sets cell_tile, cell_patch and patch_scale_at to -1 everywhere.
void reset_tiling_grids(TilingWorkspace& workspace);
