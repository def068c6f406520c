#include "workspace/tiling_workspace.h"

#include "io/shown_name.h"
#include "setup/run_parameters.h"
#include "workspace/picture_cells.h"
#include "workspace/picture_file.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <iostream>
#include <utility>

namespace {

const char* const dash_line = "-----------------------------------------";

// Darkness (255 - p) / 255 of every pixel, row by row.
DensityRows darkness_rows(const cv::Mat& grey)
{
    DensityRows rows(grey.rows, std::vector<double>(grey.cols));
    for (int r = 0; r < grey.rows; ++r) {
        const uchar* pixel = grey.ptr<uchar>(r);
        for (int c = 0; c < grey.cols; ++c)
            rows[r][c] = (255 - pixel[c]) / 255.0;
    }
    return rows;
}

// Maps darkness linearly from [dmin, dmax] onto [Target_min, Target_max]
// as v = (Target_max - Target_min) / (dmax - dmin) * (d - dmin) + Target_min.
// Rounding can leave the darkest cells a last bit off Target_max, so the
// cells at the two ends get the ends exactly; every other cell keeps the
// formula's value. A picture of one grey level has no range of its own and
// is placed on the whole grey scale instead: black gives Target_max, white
// Target_min, a middle grey its share in between.
void map_to_target(DensityRows& rows, double dmin, double dmax, const RunParameters& settings)
{
    if (dmax == dmin) {
        dmin = 0;
        dmax = 1;
    }
    const double low = settings.Target_min;
    const double high = settings.Target_max;
    for (auto& row : rows)
        for (double& d : row) {
            if (d == dmin)
                d = low;
            else if (d == dmax)
                d = high;
            else
                d = (high - low) / (dmax - dmin) * (d - dmin) + low;
        }
}

// The size of a picture that is not tiled, for its messages; its grids
// stay empty.
void set_grid_size(TilingWorkspace& workspace, int cols, int rows)
{
    workspace.grid_cols = cols;
    workspace.grid_rows = rows;
}

// The size refusal keeps its console line; the error stream says which
// file and how large, as for every other picture that cannot be tiled.
PictureLoad refuse_size(const RunRecord& run, const std::string& path, int cols, int rows)
{
    *run.console << "Image size error: Exceed the preset value!" << std::endl;
    *run.errors << "Picture " << shown_name(path) << " is " << cols << " x " << rows
                << " pixels; at most " << grid_capacity << " x " << grid_capacity << " can be tiled."
                << std::endl;
    if (run.with_arguments)
        *run.errors << "Give --cells N (1 to " << grid_capacity
                    << ") to scale it so that its longer side has N cells." << std::endl;
    return PictureLoad::too_large;
}

// A picture over what the tiler decodes is too large for the grids as well:
// the same console line, and the real cause on the error stream.
PictureLoad refuse_pixels(const RunRecord& run, const std::string& path, const std::string& cause)
{
    *run.console << "Image size error: Exceed the preset value!" << std::endl;
    *run.errors << "Picture " << shown_name(path) << " " << cause << "." << std::endl;
    if (run.with_arguments)
        *run.errors << "Make it smaller first, for example with an image editor." << std::endl;
    return PictureLoad::too_large;
}

// Without arguments the run keeps its first line; with them, one line says
// what is wrong and what to do.
PictureLoad refuse_unreadable(const RunRecord& run, const std::string& path, const std::string& cause,
                              const std::string& remedy)
{
    if (run.with_arguments) {
        *run.errors << "Picture " << shown_name(path) << ": " << cause << ". " << remedy << std::endl;
    } else {
        *run.errors << "No image supplied for computing density!" << std::endl
                    << "Picture " << shown_name(path) << ": " << cause << "." << std::endl;
    }
    return PictureLoad::unreadable;
}

} // namespace

std::unique_ptr<TilingWorkspace> make_workspace(int scale_nums)
{
    auto workspace = std::make_unique<TilingWorkspace>();
    const int count = std::clamp(scale_nums, 0, scale_count_max);
    workspace->scale_count = count;
    for (int i = 0; i < count; ++i)
        workspace->patch_g.push_back(make_group(scale_sides[i]));
    return workspace;
}

void size_grids(TilingWorkspace& workspace, int rows, int cols)
{
    workspace.grid_rows = rows;
    workspace.grid_cols = cols;
    for (CellGrid<int>* grid : {&workspace.cell_state, &workspace.cell_tile, &workspace.cell_patch,
                                &workspace.patch_scale_at, &workspace.onetile})
        grid->assign(rows, cols, 0);
}

LoadedPicture load_picture(TilingWorkspace& workspace, const RunRecord& run, const std::string& path,
                           const RunParameters& settings)
{
    std::ostream& out = *run.console;
    out << "\n" << dash_line << "\n"
              << "               Load Image!\n"
              << dash_line << "\n";

    LoadedPicture loaded;
    const PictureFile file = inspect_picture_file(path);
    if (file.kind != PictureFileKind::decodable) {
        set_grid_size(workspace, 0, 0);
        if (file.kind == PictureFileKind::unreadable) {
            loaded.status = refuse_unreadable(run, path, file.problem, file.remedy);
            return loaded;
        }
        *run.errors << "Picture " << shown_name(path) << " " << file.problem << "." << std::endl;
        loaded.status = PictureLoad::not_a_file;
        return loaded;
    }
    // A small file can hold a huge picture; its header says so before the
    // picture is decoded. A picture scaled to cells may be of any size the
    // tiler decodes.
    const std::string too_many = size_problem(file);
    if (!too_many.empty()) {
        set_grid_size(workspace, file.width, file.height);
        loaded.status = refuse_pixels(run, path, too_many);
        return loaded;
    }
    const int cells = run.picture_cells;
    if (cells <= 0 && (file.width > grid_capacity || file.height > grid_capacity)) {
        set_grid_size(workspace, file.width, file.height);
        loaded.status = refuse_size(run, path, file.width, file.height);
        return loaded;
    }

    // With cells, the picture is reduced as it is decoded where its format
    // allows, so that a large one is never held whole.
    CellPicture read;
    if (cells > 0) {
        read = read_cells_quietly(path, file, cv::IMREAD_GRAYSCALE, cells);
    } else {
        read.picture = read_grey_quietly(path);
        read.size = read.picture.size();
    }
    cv::Mat grey = std::move(read.picture);
    set_grid_size(workspace, grey.cols, grey.rows);
    if (grey.empty()) {
        const PictureProblem problem = decode_failure(file);
        loaded.status = refuse_unreadable(run, path, problem.cause, problem.remedy);
        return loaded;
    }
    loaded.width = read.size.width;
    loaded.height = read.size.height;
    loaded.colour = run.with_arguments && picture_has_colour(path, file);
    if (cells > 0)
        out << "Scaled from " << read.size.width << " x " << read.size.height << " pixels to "
            << grey.cols << " x " << grey.rows << " cells." << std::endl;
    if (grey.cols > grid_capacity || grey.rows > grid_capacity) {
        loaded.status = refuse_size(run, path, grey.cols, grey.rows);
        return loaded;
    }
    size_grids(workspace, grey.rows, grey.cols);
    out << "Image col: " << workspace.grid_cols << "  row: " << workspace.grid_rows << std::endl;

    DensityRows rows = darkness_rows(grey);
    double dmin = 10000;
    double dmax = 0;
    for (const auto& row : rows)
        for (double d : row) {
            dmin = std::min(dmin, d);
            dmax = std::max(dmax, d);
        }

    out << "The density of original image:" << "\n"
              << "Dmax: " << dmax << "\n"
              << "Dmin: " << dmin << "\n"
              << "Target_max:  " << settings.Target_max << "\n"
              << "Target_min:  " << settings.Target_min << std::endl;

    map_to_target(rows, dmin, dmax, settings);
    grey.release();

    workspace.density_map = rows;
    workspace.reference_density = std::move(rows);
    loaded.status = PictureLoad::loaded;
    return loaded;
}

void reset_tiling_grids(TilingWorkspace& workspace)
{
    workspace.cell_tile.fill(-1);
    workspace.cell_patch.fill(-1);
    workspace.patch_scale_at.fill(-1);
}
