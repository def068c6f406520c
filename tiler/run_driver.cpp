#include "run_driver.h"

#include "patches/compute_patch_sets.h"
#include "patches/patch_data_file.h"
#include "results/density_image.h"
#include "results/error_map.h"
#include "results/render_result.h"
#include "results/usage_statistics.h"
#include "setup/number_text.h"
#include "setup/output_file.h"
#include "setup/platform.h"
#include "setup/run_folder.h"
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
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Text of a number as stream insertion prints it.
std::string number_text(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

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

// Claims a folder of the run's own (see run_folder.h) and makes it the
// result folder. Returns false (after saying so) when none can be made:
// every result would be lost.
bool create_result_folder()
{
    const FolderClaim claim = claim_result_folder(result_folder);
    if (!claim.set_aside.empty())
        std::cerr << "Warning: " << result_folder << " was left by a run that did not finish; "
                  << "renamed it to " << claim.set_aside << std::endl;
    if (claim.folder.empty()) {
        std::cout << "Cannot create the result folder " << result_folder
                  << "; stopping so that no result is lost." << std::endl;
        std::cerr << "Ombrila: cannot create the result folder " << claim.error << std::endl;
        return false;
    }
    if (!claim.in_use.empty())
        std::cerr << "Warning: " << claim.in_use << " is in use by another run; this run writes to "
                  << claim.folder << std::endl;
    result_folder = claim.folder;
    result_num_path = result_folder + "result_num.txt";
    set_interruptible_folder(result_folder);
    std::cout << "Creat new folder: " << result_folder << std::endl << std::endl;
    return true;
}

// A run that cannot go on: one line naming the cause, the folder set aside
// under its "_unfinished" name so that it is never taken for a result.
int abandon_run(const std::string& cause, int status)
{
    std::cout << std::flush;
    std::cerr << "Ombrila: " << cause << std::endl;
    const std::string aside = set_aside_run_folder(result_folder);
    std::cerr << "Ombrila: the unfinished results are in " << aside << std::endl;
    return status;
}

// Ends the run when a file could not be written.
bool write_failed(int& status)
{
    if (!writes_failed())
        return false;
    const WriteFailure failure = first_write_failure();
    status = abandon_run("cannot write " + failure.path + ": " + failure.cause, exit_write_failed);
    return true;
}

// A picture that cannot be tiled leaves no folder: the run made it, and it
// holds nothing but seed.txt.
void remove_folder_of_failed_picture()
{
    set_interruptible_folder(std::string());
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(result_folder, error))
        if (entry.path().filename() != "seed.txt")
            return;
    fs::remove(result_folder + "seed.txt", error);
    fs::remove(result_folder, error);
}

// Moves the folder to its final name; a folder of that name left by an
// earlier run with the same result is never replaced: the name gets a
// number. Returns the final name, or an empty string on failure.
std::string move_to_final_name(const std::string& final_name)
{
    const std::string from = result_folder.substr(0, result_folder.size() - 1);
    for (int n = 1; n <= 10000; ++n) {
        const std::string target = n == 1 ? final_name : final_name + "_" + integer_text(n);
        if (rename_without_replacing(from, target))
            return target;
        if (errno != EEXIST && errno != ENOTEMPTY)
            break;
    }
    return std::string();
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
    const ChildResult ended = run_and_wait(selector, {image_path});
    if (!ended.started)
        std::cout << "Selvane could not be started (" << selector
                  << "); reading flag.txt as it stands." << std::endl;
    else if (ended.signal != 0)
        std::cout << "Selvane ended abnormally (signal " << ended.signal << ", "
                  << strsignal(ended.signal) << "); reading flag.txt as it stands." << std::endl;
    else if (ended.exit_status != 0)
        std::cout << "Selvane ended abnormally (exit status " << ended.exit_status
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
    reset_write_failures();
    int status = exit_complete;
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
        return exit_write_failed;
    write_text_file(result_folder + "seed.txt", std::to_string(seed) + "\n");
    if (write_failed(status))
        return status;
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
    if (load_picture(*workspace, image_path) != PictureLoad::loaded) {
        if (write_failed(status))
            return status;
        remove_folder_of_failed_picture();
        return exit_bad_picture;
    }
    if (write_failed(status))
        return status;
    if (params.box_flags)
        run_selector();
    read_box_selection(*workspace);
    build_rotation_maps(tiles);
    print_timing("Time consumption for loading image: ", start);

    const std::string patch_file_name = build_patch_file_name();
    compute_patch_sets(*workspace, tiles, edges);
    save_patch_sets(*workspace, result_folder + patch_file_name);
    print_timing("Time consumption for multi-scale tiles generation: ", start);
    if (write_failed(status))
        return status;

    usage_statistics(*workspace, 0, tiles, edges, result_folder + "all_data.txt");
    reset_tiling_grids(*workspace);
    write_density_image(*workspace, "den_fre.png");
    if (write_failed(status))
        return status;

    std::cout << std::endl;
    print_banner("           Tiling dynamically!");
    for (int P = params.scale_nums; P >= 2; --P) {
        tile_and_regenerate(*workspace, tiles, edges, P);
        write_density_image(*workspace, "rest_image_after_" + integer_text(P) + "_scale_tiling.png");
        if (write_failed(status))
            return status;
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
    write_error_maps(*workspace, tiles);
    if (write_failed(status))
        return status;

    std::cout << result_folder << std::endl;
    std::cout << workspace->total_classes_used << "  " << workspace->total_patches_used
              << std::endl;
    // The total goes into result_num.txt before the folder takes its final
    // name: a folder under its final name is complete.
    const double total = seconds_since(start);
    write_text_file(result_num_path, "times: " + number_text(total) + "\n", WriteMode::append);
    if (write_failed(status))
        return status;
    set_interruptible_folder(std::string());
    const std::string final_folder = move_to_final_name(final_folder_name(*workspace));
    if (final_folder.empty()) {
        const int error = errno;
        set_interruptible_folder(result_folder);
        return abandon_run("cannot rename " + result_folder + " to " +
                               final_folder_name(*workspace) + ": " + std::strerror(error),
                           exit_write_failed);
    }
    std::cout << std::endl << "All time consumption: " << total << " s " << std::endl;

    if (inspect)
        inspect(*workspace, tiles);
    workspace.reset();
    wait_for_key();
    return status;
}