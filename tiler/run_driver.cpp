#include "run_driver.h"

#include "patches/compute_patch_sets.h"
#include "patches/patch_data_file.h"
#include "results/density_image.h"
#include "results/error_map.h"
#include "results/render_result.h"
#include "results/usage_statistics.h"
#include "setup/number_text.h"
#include "setup/platform.h"
#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"
#include "tiles/tile_rotation.h"
#include "tiling/merge_patches.h"
#include "tiling/single_tile_fill.h"
#include "tiling/tile_and_regenerate.h"
#include "workspace/box_selection.h"
#include "workspace/tiling_workspace.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

namespace {

const char* const dash_line = "-----------------------------------------";

using Clock = std::chrono::steady_clock;

// Seconds since the start of the job, as every timing line prints them.
double seconds_since(Clock::time_point start)
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return elapsed.count() / 1000.0;
}

void print_timing(const char* label, Clock::time_point start)
{
    std::cout << std::endl << label << seconds_since(start) << " s " << std::endl;
}

void print_banner(const char* title)
{
    std::cout << dash_line << std::endl << title << std::endl << dash_line << std::endl;
}

void print_settings()
{
    std::cout << "Image name: " << params.Image_name << std::endl;
    std::cout << "Image path: " << image_path << std::endl;
    std::cout << "Dynamic matching tolerance: " << params.dynamic_mt << std::endl;
    std::cout << "Iteration times: " << params.iter_num << std::endl;
    std::cout << "Scale level: " << params.scale_nums << std::endl;
    std::cout << "Target max density: " << params.Target_max << std::endl;
    std::cout << "Target min density: " << params.Target_min << std::endl;
    std::cout << "Coefficients: " << params.local_coef << "  " << params.average_coef << "  "
              << params.gradient_coef << "  " << std::endl;
}

// The seed of the one random sequence of the run: the given random_seed, or
// the time of day, so that any run can be repeated from seed.txt.
unsigned choose_seed()
{
    return params.has_random_seed ? params.random_seed
                                  : static_cast<unsigned>(std::time(nullptr));
}

// The folder base is the file-name part of Image_name only, so a name with
// folders or ".." in it cannot place results outside result/. The base is
// always followed by "_", so an empty base still names a folder of its own.
std::string folder_base()
{
    std::string name = params.Image_name;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.size() >= 4)
        name = name.substr(0, name.size() - 4);
    return name;
}

std::string build_result_folder()
{
    std::string suffix = params.error_diffusion      ? ")_diff/"
                         : params.error_diffusion_11 ? ")_dif11/"
                                                     : ")_nodiff/";
    return "result/" + folder_base() + "_" + two_decimal_text(params.dynamic_mt) + "_" +
           integer_text(params.scale_nums) + "(" + integer_text(params.iter_num) + ")_(" +
           two_decimal_text(params.Target_max) + "," + two_decimal_text(params.Target_min) +
           suffix;
}

std::string build_patch_file_name()
{
    std::string name = integer_text(params.scale_nums) + "_scale_patch_data";
    for (double width : edge_widths)
        name += "_" + two_decimal_text(width);
    return name + ".txt";
}

// Creates result/ and the run's folder. Returns false (after saying so)
// when the folder cannot be made: every result would be lost.
bool create_result_folder()
{
    if (path_exists(result_folder))
        return true;
    std::cout << "Creat new folder: " << result_folder << std::endl << std::endl;
    if (make_directory("result") && make_directory(result_folder))
        return true;
    std::cout << "Cannot create the result folder " << result_folder
              << "; stopping so that no result is lost." << std::endl;
    return false;
}

void write_seed_file(unsigned seed)
{
    std::ofstream out(result_folder + "seed.txt");
    out << seed << std::endl;
}

void run_selector()
{
    std::string selector = find_program("Selvane");
    if (selector.empty()) {
        std::cout << "Selvane was not found (working directory, beside Ombrila, PATH); "
                     "reading flag.txt as it stands."
                  << std::endl;
        return;
    }
    // Everything printed so far reaches the console before the window's own output.
    std::cout << std::flush;
    if (!run_and_wait(selector))
        std::cout << "Selvane could not be started (" << selector
                  << "); reading flag.txt as it stands." << std::endl;
}

std::string final_folder_name(const TilingWorkspace& workspace)
{
    std::string base = result_folder.substr(0, result_folder.size() - 1);
    return base + "_" + integer_text(workspace.total_classes_used) + "_" +
           integer_text(workspace.total_patches_used);
}

} // namespace

int run_job(const JobInspector& inspect)
{
    std::cout << "------------Load All Parameters-----------" << std::endl;
    read_parameters("para.txt");
    print_settings();
    unsigned seed = choose_seed();
    std::srand(seed);
    std::cout << "Random seed: " << seed << std::endl << std::endl;
    start_tolerance = params.dynamic_mt;

    result_folder = build_result_folder();
    result_num_path = result_folder + "result_num.txt";
    if (!create_result_folder())
        return 1;
    write_seed_file(seed);
    const Clock::time_point start = Clock::now();

    std::vector<BoundaryEdge> edges = build_edge_set();
    std::cout << std::endl;
    print_banner("        Generate source tiles set!");
    std::vector<SourceTile> tiles = generate_tile_set(edges);
    for (SourceTile& tile : tiles)
        tile.ink = measure_ink(tile);
    sort_edge_set(edges);
    print_timing("Time consumption for source tile set generation: ", start);

    std::unique_ptr<TilingWorkspace> workspace = make_workspace(params.scale_nums);
    if (load_picture(*workspace, image_path) != PictureLoad::loaded)
        return 0;
    if (params.box_flags)
        run_selector();
    read_box_selection(*workspace);
    build_rotation_maps(tiles);
    print_timing("Time consumption for loading image: ", start);

    const std::string patch_file_name = build_patch_file_name();
    compute_patch_sets(*workspace, tiles, edges);
    save_patch_sets(*workspace, result_folder + patch_file_name);
    print_timing("Time consumption for multi-scale tiles generation: ", start);

    usage_statistics(*workspace, 0, tiles, edges, result_folder + "all_data.txt");
    reset_tiling_grids(*workspace);
    write_density_image(*workspace, "den_fre.png");

    std::cout << std::endl;
    print_banner("           Tiling dynamically!");
    for (int P = params.scale_nums; P >= 2; --P) {
        tile_and_regenerate(*workspace, tiles, edges, P);
        write_density_image(*workspace, "rest_image_after_" + integer_text(P) + "_scale_tiling.png");
    }
    fill_single_tiles(*workspace, tiles, edges);
    for (int Q = params.scale_nums - 1; Q >= 2; --Q)
        merge_similar_patches(*workspace, tiles, edges, Q);
    print_timing("Time consumption for calculate all: ", start);

    usage_statistics(*workspace, 1, tiles, edges, result_folder + "selected_data.txt");
    render_result(*workspace, tiles, edges, 1, 0);
    usage_statistics(*workspace, 3, tiles, edges, std::string());
    save_patch_sets(*workspace, result_folder + "patch_data.txt");
    std::cout << "compute over!" << std::endl;
    write_error_maps();

    std::cout << result_folder << std::endl;
    std::cout << workspace->total_classes_used << "  " << workspace->total_patches_used
              << std::endl;
    std::string final_folder = final_folder_name(*workspace);
    if (path_exists(result_folder) &&
        !rename_path(result_folder.substr(0, result_folder.size() - 1), final_folder)) {
        // The results stay under the first name (for example because a folder
        // of the final name is left from an earlier run); say where they are.
        std::cout << "Cannot rename " << result_folder << " to " << final_folder
                  << "; the results stay in " << result_folder << std::endl;
        final_folder = result_folder.substr(0, result_folder.size() - 1);
    }
    const double total = seconds_since(start);
    std::cout << std::endl << "All time consumption: " << total << " s " << std::endl;
    std::ofstream(final_folder + "/result_num.txt", std::ios::app) << "times: " << total << std::endl;

    if (inspect)
        inspect(*workspace, tiles);
    workspace.reset();
    wait_for_key();
    return 0;
}
