#include "run_driver.h"

#include "patches/compute_patch_sets.h"
#include "patches/patch_data_file.h"
#include "results/density_image.h"
#include "results/error_map.h"
#include "results/mosaic_svg.h"
#include "results/preview.h"
#include "results/render_result.h"
#include "results/usage_statistics.h"
#include "selector_launch.h"
#include "io/console.h"
#include "setup/number_text.h"
#include "io/legacy_output.h"
#include "io/platform.h"
#include "io/progress.h"
#include "io/run_folder.h"
#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"
#include "tiles/tile_rotation.h"
#include "tiling/merge_patches.h"
#include "tiling/single_tile_fill.h"
#include "tile_and_regenerate.h"
#include "workspace/box_selection.h"
#include "workspace/tiling_workspace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <streambuf>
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

// The first name of the run's folder below `root` ("result", or --output).
std::string build_result_folder(const std::string& root)
{
    std::string suffix = params.error_diffusion      ? ")_diff/"
                         : params.error_diffusion_11 ? ")_dif11/"
                                                     : ")_nodiff/";
    return root + "/" + folder_base() + "_" + two_decimal_text(params.dynamic_mt) + "_" +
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
bool create_result_folder(const std::string& root, RunState& state)
{
    const std::string result_folder = build_result_folder(root);
    const FolderClaim claim = claim_result_folder(root, result_folder);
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
    state.result_folder = claim.folder;
    state.result_num_path = claim.folder + "result_num.txt";
    set_interruptible_folder(claim.folder);
    std::cout << "Creat new folder: " << claim.folder << std::endl << std::endl;
    return true;
}

// A run that cannot go on: one line naming the cause, the folder set aside
// under its "_unfinished" name so that it is never taken for a result.
int abandon_run(const std::string& result_folder, const std::string& cause, int status)
{
    std::cout << std::flush;
    std::cerr << "Ombrila: " << cause << std::endl;
    const std::string aside = set_aside_run_folder(result_folder);
    std::cerr << "Ombrila: the unfinished results are in " << aside << std::endl;
    return status;
}

// Ends the run when a file could not be written.
bool write_failed(const RunState& state, int& status)
{
    if (!writes_failed())
        return false;
    const WriteFailure failure = first_write_failure();
    status = abandon_run(state.result_folder, "cannot write " + failure.path + ": " + failure.cause,
                         exit_write_failed);
    return true;
}

// A picture that cannot be tiled leaves no folder: the run made it, and it
// holds nothing but seed.txt.
void remove_folder_of_failed_picture(const std::string& result_folder)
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


std::string final_folder_name(const TilingWorkspace& workspace)
{
    const std::string& folder = workspace.run.result_folder;
    std::string base = folder.substr(0, folder.size() - 1);
    return base + "_" + integer_text(workspace.total_classes_used) + "_" +
           integer_text(workspace.total_patches_used);
}

// A stream buffer that drops everything.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Standard output that also keeps a copy of what it prints.
class TeeBuffer : public std::streambuf {
public:
    explicit TeeBuffer(std::streambuf* target) : target_(target) {}
    std::streambuf* target() const { return target_; }
    std::string text;

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        text += static_cast<char>(c);
        return target_->sputc(static_cast<char>(c));
    }
    std::streamsize xsputn(const char* p, std::streamsize n) override
    {
        text.append(p, static_cast<std::size_t>(n));
        return target_->sputn(p, n);
    }
    int sync() override { return target_->pubsync(); }

private:
    std::streambuf* target_;
};

// The patch sets of a job's first picture, reused by the later ones: they
// depend on the settings and the seed only, never on the picture, and their
// random draws are the only ones of a run, so reusing them gives every
// picture exactly the result of a single run with the same seed.
struct SharedPatchSets {
    bool made = false;                                    // filled by a first run
    std::vector<PatchGroup> groups;                       // patch_g after generation
    std::vector<DensityPreset> sort_density;              // presets of the last step
    std::vector<std::vector<double>> density_situ;        // as generation left it
    std::string console;                                  // what generation printed
    std::vector<std::pair<std::string, std::string>> files; // name in the folder -> bytes
};

std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void make_patch_sets(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                     const std::vector<BoundaryEdge>& edges, SharedPatchSets& shared)
{
    if (shared.made) {
        workspace.patch_g = shared.groups;
        workspace.sort_density = shared.sort_density;
        workspace.density_situ = shared.density_situ;
        std::cout << shared.console;
        for (const auto& [name, bytes] : shared.files)
            write_text_file(workspace.run.result_folder + name, bytes);
        return;
    }
    TeeBuffer tee(std::cout.rdbuf());
    std::cout.rdbuf(&tee);
    start_recording_files();
    compute_patch_sets(workspace, tiles, edges);
    const std::vector<std::string> written = stop_recording_files();
    std::cout.rdbuf(tee.target());
    if (writes_failed())
        return;
    shared.made = true;
    shared.groups = workspace.patch_g;
    shared.sort_density = workspace.sort_density;
    shared.density_situ = workspace.density_situ;
    shared.console = std::move(tee.text);
    for (const std::string& path : written)
        shared.files.emplace_back(path.substr(workspace.run.result_folder.size()),
                                  read_whole_file(path));
}


// Reads the settings of one picture's run: the settings file, then the
// command line's values, then the picture given on the command line.
void load_settings(const JobSettings& job, const std::string& picture)
{
    params = RunParameters();
    read_parameters(job.config, job.overrides);
    if (!picture.empty()) {
        const std::size_t slash = picture.find_last_of('/');
        params.data_path = slash == std::string::npos ? "./" : picture.substr(0, slash + 1);
        params.Image_name = slash == std::string::npos ? picture : picture.substr(slash + 1);
        image_path = params.data_path + params.Image_name;
    }
}

// What one picture's run of a job gives.
struct PictureRun {
    std::string picture;  // as given on the command line; empty for the settings' picture
    std::string folder;   // where its results are (final name, or the set-aside one)
    std::string error;    // why it failed; empty on success
    int status = exit_complete;
    double seconds = 0;   // wall time of the run
};

// The whole pipeline for one picture. `job_seed` is the seed of the job,
// chosen by its first picture.
PictureRun run_picture(const JobSettings& job, const std::string& picture, int index,
                       unsigned& job_seed, bool& job_seed_chosen, SharedPatchSets& shared,
                       const JobInspector& inspect)
{
    PictureRun run;
    run.picture = picture;
    const Clock::time_point run_start = Clock::now();
    const auto finish = [&](int status) {
        run.status = status;
        run.seconds = seconds_since(run_start);
        if (status != exit_complete) {
            const WriteFailure failure = first_write_failure();
            run.error = !failure.path.empty() ? "cannot write " + failure.path + ": " + failure.cause
                        : status == exit_bad_picture ? "the picture cannot be tiled"
                                                     : "the result folder cannot be made";
        }
        return run;
    };
    const auto stage = [&](const char* name, double share) { progress_stage(index, name, share, legacy_output()); };

    reset_write_failures();
    stage("settings", 0);
    int status = exit_complete;
    std::cout << "------------Load All Parameters-----------" << std::endl;
    load_settings(job, picture);
    print_settings();
    // Every picture of a job has the same settings, so one seed serves them
    // all (the time of day of the first one when none is given).
    if (!job_seed_chosen) {
        job_seed = choose_seed();
        job_seed_chosen = true;
    }
    const unsigned seed = job_seed;
    std::srand(seed);
    std::cout << "Random seed: " << seed << std::endl << std::endl;

    // The picture's workspace, and with it the record of its run, is made
    // fresh for every picture.
    std::unique_ptr<TilingWorkspace> workspace = make_workspace(params.scale_nums);
    RunState& state = workspace->run;
    state.start_tolerance = params.dynamic_mt;
    if (!create_result_folder(job.output_root, state))
        return finish(exit_write_failed);
    const std::string& result_folder = state.result_folder;
    run.folder = result_folder;
    write_text_file(result_folder + "seed.txt", std::to_string(seed) + "\n");
    if (write_failed(state, status))
        return finish(status);
    const Clock::time_point start = Clock::now();

    stage("source tiles", 0.002);
    std::vector<BoundaryEdge> edges = build_edge_set();
    std::cout << std::endl;
    print_banner("        Generate source tiles set!");
    std::vector<SourceTile> tiles = generate_tile_set(edges);
    for (SourceTile& tile : tiles)
        tile.ink = measure_ink(tile);
    sort_edge_set(edges);
    print_timing("Time consumption for source tile set generation: ", start);

    stage("loading the picture", 0.004);
    if (load_picture(*workspace, image_path) != PictureLoad::loaded) {
        if (write_failed(state, status))
            return finish(status);
        remove_folder_of_failed_picture(result_folder);
        run.folder.clear();
        return finish(exit_bad_picture);
    }
    if (write_failed(state, status))
        return finish(status);
    if (params.box_flags)
        run_selector(image_path, std::cout);
    read_box_selection(*workspace);
    build_rotation_maps(tiles);
    print_timing("Time consumption for loading image: ", start);

    stage("patch sets", 0.006);
    const std::string patch_file_name = build_patch_file_name();
    make_patch_sets(*workspace, tiles, edges, shared);
    save_patch_sets(*workspace, result_folder + patch_file_name);
    print_timing("Time consumption for multi-scale tiles generation: ", start);
    if (write_failed(state, status))
        return finish(status);

    stage("statistics of all patches", 0.24);
    usage_statistics(*workspace, 0, tiles, edges, result_folder + "all_data.txt");
    reset_tiling_grids(*workspace);
    write_density_image(*workspace, "den_fre.png");
    if (write_failed(state, status))
        return finish(status);

    std::cout << std::endl;
    print_banner("           Tiling dynamically!");
    for (int P = params.scale_nums; P >= 2; --P) {
        const std::string name = "tiling " + integer_text(scale_sides[P - 1]) + "*" +
                                 integer_text(scale_sides[P - 1]) + " patches";
        progress_stage(index, name, 0.28 + 0.52 * (params.scale_nums - P) / params.scale_nums, legacy_output());
        tile_and_regenerate(*workspace, tiles, edges, P);
        write_density_image(*workspace, "rest_image_after_" + integer_text(P) + "_scale_tiling.png");
        if (write_failed(state, status))
            return finish(status);
    }
    stage("single tiles and merge", 0.80);
    fill_single_tiles(*workspace, tiles, edges);
    for (int Q = params.scale_nums - 1; Q >= 2; --Q)
        merge_similar_patches(*workspace, tiles, edges, Q);
    print_timing("Time consumption for calculate all: ", start);

    stage("final results", 0.84);
    usage_statistics(*workspace, 1, tiles, edges, result_folder + "selected_data.txt");
    // The preview is built from the bands of the final black mosaic as they
    // are drawn, so the whole mosaic never has to exist.
    PreviewBuilder preview(cv::Size(canvas_width(*workspace), canvas_height(*workspace)), CV_8UC3);
    render_result(*workspace, tiles, edges, 1, 0,
                  [&preview](const cv::Mat& rows, int first_row) { preview.add_rows(rows, first_row); });
    if (output_wanted(result_folder + "preview.png"))
        preview.write_preview(result_folder + "preview.png");
    write_mosaic_svg(result_folder + "mosaic.svg", *workspace, tiles);
    usage_statistics(*workspace, 3, tiles, edges, std::string());
    save_patch_sets(*workspace, result_folder + "patch_data.txt");
    std::cout << "compute over!" << std::endl;
    stage("error maps", 0.95);
    write_error_maps(*workspace, tiles);
    if (write_failed(state, status))
        return finish(status);

    std::cout << result_folder << std::endl;
    std::cout << workspace->total_classes_used << "  " << workspace->total_patches_used
              << std::endl;
    // The total goes into result_num.txt before the folder takes its final
    // name: a folder under its final name is complete.
    const double total = seconds_since(start);
    write_text_file(state.result_num_path, "times: " + stream_text(total) + "\n", WriteMode::append);
    if (write_failed(state, status))
        return finish(status);
    set_interruptible_folder(std::string());
    // A folder of the final name left by an earlier run with the same
    // result is never replaced: the name gets a number.
    const std::string final_folder = rename_to_free_name(
        result_folder.substr(0, result_folder.size() - 1), final_folder_name(*workspace));
    if (final_folder.empty()) {
        const int error = errno;
        set_interruptible_folder(result_folder);
        status = abandon_run(result_folder, "cannot rename " + result_folder + " to " +
                                 final_folder_name(*workspace) + ": " + std::strerror(error),
                             exit_write_failed);
        return finish(status);
    }
    run.folder = final_folder + "/";
    std::cout << std::endl << "All time consumption: " << total << " s " << std::endl;
    if (!job.pause)
        std::cout << "Preview: " << run.folder << "preview.png" << std::endl;

    if (inspect)
        inspect(*workspace, tiles);
    return finish(exit_complete);
}

void print_batch_summary(const std::vector<PictureRun>& runs)
{
    std::size_t width = 7;
    for (const PictureRun& run : runs)
        width = std::max(width, run.picture.size());
    std::ostringstream table;
    table << std::endl << "Batch of " << runs.size() << " pictures:" << std::endl;
    for (const PictureRun& run : runs) {
        table << "  " << run.picture << std::string(width - run.picture.size() + 2, ' ');
        table << std::fixed << std::setprecision(1) << std::setw(8) << run.seconds << " s  ";
        table << (run.status == exit_complete ? run.folder : "FAILED (" + run.error + ")")
              << std::endl;
    }
    std::cerr << std::flush;
    std::cout << table.str() << std::flush;
}

} // namespace

int run_job(const JobInspector& inspect)
{
    return run_job(JobSettings(), inspect);
}

int run_job(const JobSettings& job, const JobInspector& inspect)
{
    set_output_set(job.outputs);
    std::vector<std::string> pictures = job.pictures;
    const bool batch = pictures.size() > 1;
    if (pictures.empty())
        pictures.push_back(std::string());
    // Quiet: the stage output goes nowhere. A buffer that drops it, rather
    // than a failed stream state, survives the buffers that later stages
    // put in front of standard output.
    set_quiet_console(job.quiet);
    NullBuffer nowhere;
    std::streambuf* const console = std::cout.rdbuf();
    if (job.quiet)
        std::cout.rdbuf(&nowhere);
    if (job.progress)
        start_progress(static_cast<int>(pictures.size()));

    unsigned job_seed = 0;
    bool job_seed_chosen = false;
    SharedPatchSets shared;
    std::vector<PictureRun> runs;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        runs.push_back(run_picture(job, pictures[i], static_cast<int>(i), job_seed,
                                   job_seed_chosen, shared, inspect));

    stop_progress();
    if (job.quiet) {
        set_quiet_console(false);
        std::cout.rdbuf(console);
        for (const PictureRun& run : runs)
            if (run.status == exit_complete)
                std::cout << run.folder << std::endl;
    }
    if (batch)
        print_batch_summary(runs);
    if (job.pause)
        wait_for_key();
    int status = exit_complete;
    for (const PictureRun& run : runs)
        if (run.status != exit_complete && status == exit_complete)
            status = run.status;
    return status;
}
