#include "run_picture.h"

#include "io/background_images.h"
#include "io/cache_folder.h"
#include "io/image_output.h"
#include "io/output_file.h"
#include "io/png_band_writer.h"
#include "io/platform.h"
#include "io/progress.h"
#include "io/run_folder.h"
#include "io/shown_name.h"
#include "io/tee_buffer.h"
#include "patches/patch_data_file.h"
#include "results/density_image.h"
#include "results/density_map_files.h"
#include "results/error_map.h"
#include "results/mosaic_pdf.h"
#include "results/mosaic_svg.h"
#include "results/painted_tiling.h"
#include "results/preview.h"
#include "results/render_result.h"
#include "results/result_bands.h"
#include "results/usage_statistics.h"
#include "patch_set_cache.h"
#include "result_names.h"
#include "run_report.h"
#include "selector_launch.h"
#include "shared_patch_sets.h"
#include "setup/number_text.h"
#include "setup/random_sequence.h"
#include "setup/run_parameters.h"
#include "tile_and_regenerate.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"
#include "tiles/tile_rotation.h"
#include "tiling/merge_patches.h"
#include "tiling/refine_tiling.h"
#include "tiling/single_tile_fill.h"
#include "workspace/box_selection.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <tbb/parallel_for.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>

namespace {

const char* const dash_line = "-----------------------------------------";

using Clock = std::chrono::steady_clock;

// Seconds since `start`, as every timing line prints them.
double seconds_since(Clock::time_point start)
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return elapsed.count() / 1000.0;
}

// ---- what the stages share ------------------------------------------------

struct PictureContext {
    PictureContext(const JobSettings& job, JobState& shared, std::ostream& out, Clock::time_point start)
        : job(job), shared(shared), out(out), start(start)
    {
    }

    const JobSettings& job;
    JobState& shared;
    std::ostream& out;                           // the stage output
    std::unique_ptr<TilingWorkspace> workspace;  // made by the settings
    std::vector<BoundaryEdge> edges;             // the edge set, sorted once the tiles exist
    SharedTiles tile_set = std::make_shared<const std::vector<SourceTile>>();
                                                 // the source tile set with ink counts, shared by the
                                                 // queued images: it stays the same once made
    ProgressImages progress_images;              // what "the k time.png" images hold so far
    Clock::time_point start;                     // the timing lines count from here
    std::ostringstream* kept = nullptr;          // the stage text for console.txt; null: none
    std::ostream* brief = nullptr;               // the few lines per picture; null: none
    std::vector<StageTime> stage_times;          // of the stages run so far
    std::string picture;                         // as the brief lines name it
    cv::Mat density_picture;                     // what the density images show, read once
    bool folder_open = false;                    // the result folder is claimed under its first name
    std::string end_cause;                       // why the run failed, as its line said it
    std::string set_aside;                       // the failed run's "_unfinished" folder
    double placed_error = 0;                     // density error total of the placement: the
                                                 // last scale rendering's and the single tiles'
    UsageTotals usage;                           // of the used classes' statistics
    double final_error = 0;                      // density error total of the final rendering
    RunParameters settings;                      // read for this picture
    std::string picture_path;                    // the picture the settings name
    std::map<int, int> quarter_turns;            // tile index -> index of the quarter-turned tile
    RandomSequence random;                       // the run's one sequence, seeded by the job's seed

    const std::vector<SourceTile>& tiles() const { return *tile_set; }
    RunState& run() { return workspace->run; }
    const std::string& folder() { return workspace->run.result_folder; }
    void print_timing(const char* label)
    {
        out << std::endl << label << seconds_since(start) << " s " << std::endl;
    }
};

// How a stage ends; a write failure is looked for after every stage.
enum class StageEnd { next, bad_picture };

struct Stage {
    std::string name;  // shown on the progress line
    double share;      // share of the picture's run done when it begins (measured weights)
    std::function<StageEnd(PictureContext&)> run;
};

void print_banner(std::ostream& out, const char* title)
{
    out << dash_line << std::endl << title << std::endl << dash_line << std::endl;
}

// ---- settings and the result folder ----------------------------------------

void print_settings(std::ostream& out, const RunParameters& settings, const std::string& picture)
{
    out << "Image name: " << shown_name(settings.Image_name) << std::endl;
    out << "Image path: " << shown_name(picture) << std::endl;
    out << "Dynamic matching tolerance: " << settings.dynamic_mt << std::endl;
    out << "Iteration times: " << settings.iter_num << std::endl;
    out << "Scale level: " << settings.scale_nums << std::endl;
    out << "Target max density: " << settings.Target_max << std::endl;
    out << "Target min density: " << settings.Target_min << std::endl;
    out << "Coefficients: " << settings.local_coef << "  " << settings.average_coef << "  "
        << settings.gradient_coef << "  " << std::endl;
}

// What one picture's run is made from: its settings and the picture's path.
struct RunInputs {
    RunParameters settings;
    std::string picture_path;
};

// Reads the settings of one picture's run: the settings file, then the
// command line's values, then the picture given on the command line.
RunInputs load_settings(const JobSettings& job, const std::string& picture, const JobStreams& streams)
{
    RunParameters settings =
        read_parameters(job.config, job.overrides, *streams.console, *streams.warnings, streams.errors);
    if (!picture.empty()) {
        const std::size_t slash = picture.find_last_of('/');
        settings.data_path = slash == std::string::npos ? "./" : picture.substr(0, slash + 1);
        settings.Image_name = slash == std::string::npos ? picture : picture.substr(slash + 1);
    }
    return {settings, picture_path(settings)};
}

// The seed of the one random sequence of the run: the given random_seed, or
// one of the time and process id, so that any run can be repeated from seed.txt.
unsigned choose_seed(const RunParameters& settings)
{
    return settings.has_random_seed ? settings.random_seed : default_seed();
}

// Claims a folder of the run's own (see run_folder.h) and makes it the
// result folder. Returns false (after saying so) when none can be made:
// every result would be lost.
bool create_result_folder(const RunParameters& settings, const std::string& root, bool at_last_dot,
                          RunState& run)
{
    const std::string result_folder = build_result_folder(settings, root, at_last_dot);
    const FolderClaim claim = claim_result_folder(root, result_folder);
    const std::string folder = shown_name(claim.folder);
    if (!claim.set_aside.empty())
        *run.errors << "Warning: " << shown_name(result_folder)
                    << " was left by a run that did not finish; renamed it to "
                    << shown_name(claim.set_aside) << std::endl;
    if (claim.folder.empty()) {
        *run.console << "Cannot create the result folder " << shown_name(result_folder)
                     << "; stopping so that no result is lost." << std::endl;
        *run.errors << "Ombrila: cannot create the result folder " << shown_name(claim.error)
                    << std::endl;
        return false;
    }
    if (!claim.blocked.empty())
        *run.warnings << "Warning: " << shown_name(claim.blocked) << "; this run writes to "
                      << folder << std::endl;
    if (!claim.in_use.empty())
        *run.errors << "Warning: " << shown_name(claim.in_use)
                    << " is in use by another run; this run writes to " << folder << std::endl;
    run.result_folder = claim.folder;
    run.result_num_path = claim.folder + "result_num.txt";
    set_interruptible_folder(claim.folder);
    *run.console << "Creat new folder: " << folder << std::endl << std::endl;
    return true;
}

// A run that cannot go on: the folder set aside under its "_unfinished"
// name so that it is never taken for a result, then one line with the
// cause and one with the folder. `file`, when given, is the file that
// could not be written: it is named where it now lies, in the set-aside
// folder, and `cause` is what the system said.
int abandon_run(PictureContext& c, const std::string& file, const std::string& cause, int status)
{
    RunState& run = c.run();
    *run.console << std::flush;
    const std::string first = run.result_folder;
    const std::string aside = set_aside_run_folder(first);
    c.folder_open = false;
    c.set_aside = aside;
    std::string named = file;
    if (file.compare(0, first.size(), first) == 0)
        named = aside + file.substr(first.size());
    else if (file + "/" == first)
        named = aside;
    c.end_cause = file.empty() ? cause : "cannot write " + named + ": " + cause;
    *run.errors << "Ombrila: " << shown_name(c.end_cause) << std::endl;
    *run.errors << "Ombrila: the unfinished results are in " << shown_name(aside) << std::endl;
    return status;
}

// What the summary records call a run that ended with `status`.
const char* status_name(int status)
{
    switch (status) {
    case exit_complete:
        return "complete";
    case exit_bad_picture:
        return "bad picture";
    case exit_out_of_memory:
        return "out of memory";
    case exit_internal_error:
        return "internal error";
    default:
        return "write failed";
    }
}

// The status of a run that could not write `failure`: out of memory when
// the system said so (an image's job that ran out of it records it so).
int write_failure_status(const WriteFailure& failure)
{
    return failure.error == ENOMEM ? exit_out_of_memory : exit_write_failed;
}

// ---- the stages, in the order they run -------------------------------------

StageEnd source_tiles(PictureContext& c)
{
    c.edges = build_edge_set(c.out);
    c.out << std::endl;
    print_banner(c.out, "        Generate source tiles set!");
    std::vector<SourceTile> tiles = generate_tile_set(c.edges, c.out);
    // Tiles with ink are measured at once on the pool; they print nothing.
    // The others print their line here, in the tiles' order.
    tbb::parallel_for(std::size_t(0), tiles.size(), [&tiles](std::size_t i) {
        if (!tiles[i].polygons.empty()) {
            std::ostringstream silent;
            tiles[i].ink = measure_ink(tiles[i], silent);
        }
    });
    for (SourceTile& tile : tiles)
        if (tile.polygons.empty())
            tile.ink = measure_ink(tile, c.out);
    c.tile_set = std::make_shared<const std::vector<SourceTile>>(std::move(tiles));
    sort_edge_set(c.edges);
    c.print_timing("Time consumption for source tile set generation: ");
    return StageEnd::next;
}

StageEnd load_the_picture(PictureContext& c)
{
    if (load_picture(*c.workspace, c.picture_path, c.settings) != PictureLoad::loaded)
        return StageEnd::bad_picture;
    write_density_map_files(c.run().output, c.folder(), c.workspace->reference_density);
    if (c.run().output.failed())
        return StageEnd::next;
    if (c.settings.box_flags)
        run_selector(c.picture_path, c.run().picture_cells, c.out, *c.run().warnings);
    read_box_selection(*c.workspace, c.settings, "flag.txt", c.picture_path);
    c.quarter_turns = rotation_maps(c.tiles()).tiles;
    c.print_timing("Time consumption for loading image: ");
    if (c.brief != nullptr) {
        *c.brief << shown_name(c.picture) << ": " << c.workspace->grid_cols << " x " << c.workspace->grid_rows
                 << " cells, seed " << c.shared.seed << std::endl;
        if (c.run().colour_picture)
            *c.brief << "Colour picture: its grey version is tiled." << std::endl;
    }
    return StageEnd::next;
}

StageEnd patch_sets(PictureContext& c)
{
    PatchSetCache cache;
    if (c.job.patch_cache && !c.shared.patch_sets.made) {
        cache.folder = cache_folder();
        if (!cache.folder.empty())
            cache.key = patch_set_key(c.shared.seed, *c.workspace, c.tiles(), c.edges, c.quarter_turns);
    }
    make_patch_sets(*c.workspace, c.tiles(), c.edges, c.quarter_turns, c.random, c.shared.patch_sets,
                    c.out, cache);
    if (c.run().output.failed())
        return StageEnd::next;
    save_patch_sets(*c.workspace, c.folder() + build_patch_file_name(c.settings.scale_nums));
    c.print_timing("Time consumption for multi-scale tiles generation: ");
    return StageEnd::next;
}

// The band buffers of the final images (one byte a pixel, as many as are
// painted at once), made on an idle core while the tiling runs on one:
// their painters then find their pages in memory instead of faulting them
// in beside each other.
void prepare_final_bands(const PictureContext& c)
{
    // With all outputs the images of every scale's tiling come first and
    // leave their buffers kept: only the final images of the essential
    // outputs would meet fresh pages.
    if (c.workspace->run.output.set() != OutputSet::essential)
        return;
    const TilingWorkspace& workspace = *c.workspace;
    const int rows = std::max(result_band_rows(ResultImage::black, workspace, c.tiles()),
                              result_band_rows(ResultImage::division, workspace, c.tiles()));
    const int width = canvas_width(workspace);
    const int count = 2 * banded_images_at_once();
    prepare_in_background([width, rows, count] { prepare_band_buffers(width, CV_8UC1, rows, count); });
}

StageEnd statistics_of_all_patches(PictureContext& c)
{
    prepare_final_bands(c);
    usage_statistics(*c.workspace, UsageChart::all_classes, c.tile_set, c.edges, c.folder() + "all_data.txt");
    reset_tiling_grids(*c.workspace);
    write_density_image(*c.workspace, "den_fre.png", c.picture_path, c.density_picture);
    c.out << std::endl;
    print_banner(c.out, "           Tiling dynamically!");
    return StageEnd::next;
}

StageEnd tile_one_scale(PictureContext& c, int P)
{
    if (const std::optional<double> rendered = tile_and_regenerate(
            *c.workspace, c.tile_set, c.edges, P, c.settings, c.quarter_turns, c.progress_images))
        c.placed_error = *rendered;
    write_density_image(*c.workspace, "rest_image_after_" + integer_text(P) + "_scale_tiling.png",
                        c.picture_path, c.density_picture);
    return StageEnd::next;
}

StageEnd single_tiles_and_merge(PictureContext& c)
{
    c.placed_error += fill_single_tiles(*c.workspace, c.tiles(), c.edges, c.settings);
    for (int Q = c.settings.scale_nums - 1; Q >= 2; --Q)
        merge_similar_patches(*c.workspace, c.tiles(), c.edges, Q, c.settings, c.quarter_turns);
    c.print_timing("Time consumption for calculate all: ");
    return StageEnd::next;
}

// Chooses the edge ids again with every shared side still matching; only
// cell_tile changes, so the patch records, the usage charts and the folder
// totals keep describing the placement, and everything rendered after this
// shows the refined mosaic.
StageEnd refinement(PictureContext& c)
{
    const Clock::time_point begin = Clock::now();
    TilingWorkspace& workspace = *c.workspace;
    const RefineResult result =
        refine_tiling(workspace, c.tiles(), static_cast<int>(c.edges.size()), c.settings.refine);
    const std::string mode = refine_mode_name(c.settings.refine);
    c.out << "Refinement " << mode << ": " << result.cells_changed << " cells changed, average density error "
          << result.error_before << " -> " << result.error_after << std::endl;
    write_text_file(c.run().output, c.run().result_num_path,
                    "\nRefinement: " + mode + "\nCells changed: " + stream_text(result.cells_changed) +
                        "\nAverage density error before: " + stream_text(result.error_before) +
                        "\nAverage density error after: " + stream_text(result.error_after) + "\n",
                    WriteMode::append);
    // The stage's own time, not the run's so far: it is what a mode costs.
    c.out << std::endl << "Time consumption for refinement: " << seconds_since(begin) << " s " << std::endl;
    return StageEnd::next;
}

StageEnd final_results(PictureContext& c)
{
    TilingWorkspace& workspace = *c.workspace;
    const std::string& folder = c.folder();
    // mosaic.svg is formatted on the pool from a copy of the tiling while the
    // usage summary is written (small files, mostly waiting on the disk) and
    // the black mosaic is drawn.
    {
        RunOutput& output = c.run().output;
        const std::string svg = folder + "mosaic.svg";
        if (output.wanted(svg)) {
            const auto tiling = painted_tiling(workspace, c.tile_set);
            const double tile_mm = c.job.tile_mm;
            const double margin_mm = c.job.margin_mm;
            write_in_background(output, svg, [&output, svg, tiling, tile_mm, margin_mm] {
                write_mosaic_svg(output, svg, tiling->grids, *tiling->tiles, tile_mm, margin_mm);
            });
        }
    }
    c.usage = usage_statistics(workspace, UsageChart::used_classes, c.tile_set, c.edges,
                               folder + "selected_data.txt", c.placed_error);
    // The preview is built from the bands of the final black mosaic as they
    // are drawn, so the whole mosaic never has to exist. The mosaic is
    // painted on the pool with the other images while the run goes on to
    // the error maps; preview.png is written on its job once the last band
    // is in.
    RunOutput& output = c.run().output;
    const int height = canvas_height(workspace);
    auto preview = std::make_shared<PreviewBuilder>(cv::Size(canvas_width(workspace), height),
                                                    result_pixels(ResultImage::black).type);
    const std::string preview_path = folder + "preview.png";
    // Each band is reduced on its painter's thread; only the join is in order.
    ProgressLine* progress = c.run().progress;
    c.final_error = render_result(workspace, c.tile_set, c.edges, 1, 0,
                  BandReducer([preview, progress, height](const cv::Mat& rows, int first_row) {
                      auto parts = std::make_shared<std::vector<PreviewPart>>(
                          preview->reduce_in_pieces(rows, first_row));
                      const long done = first_row + rows.rows;
                      return std::function<void()>([preview, parts, progress, done, height] {
                          for (const PreviewPart& part : *parts)
                              preview->add_part(part);
                          progress_part(progress, done, height);
                      });
                  }),
                  [&output, preview, preview_path] {
                      // As its colour form, as the mosaic's grey levels were
                      // always stored.
                      if (output.wanted(preview_path) && preview->complete())
                          write_grey_png(output, preview_path, preview->image());
                  });
    // The PDF is for print: made only when a tile size is given.
    if (c.job.tile_mm > 0)
        write_mosaic_pdf_file(folder + "mosaic.pdf", workspace, c.tiles(), c.job.tile_mm, c.job.margin_mm);
    if (c.job.report)
        queue_report_images(output, folder, workspace, c.tile_set, *c.run().warnings);
    usage_statistics(workspace, UsageChart::density_order, c.tile_set, c.edges, std::string());
    // Written and synced on the pool while the error maps begin.
    if (output.wanted(folder + "patch_data.txt"))
        write_text_in_background(output, folder + "patch_data.txt", patch_sets_text(workspace));
    c.out << "compute over!" << std::endl;
    return StageEnd::next;
}

StageEnd error_maps(PictureContext& c)
{
    write_error_maps(*c.workspace, c.tile_set);
    return StageEnd::next;
}

// The stages of a run with `settings`.
std::vector<Stage> stages_of_run(const RunParameters& settings)
{
    const int scale_nums = settings.scale_nums;
    std::vector<Stage> stages = {
        {"source tiles", 0.002, source_tiles},
        {"loading the picture", 0.004, load_the_picture},
        {"patch sets", 0.006, patch_sets},
        {"statistics of all patches", 0.24, statistics_of_all_patches},
    };
    for (int P = scale_nums; P >= 2; --P) {
        const std::string side = integer_text(scale_sides[P - 1]);
        stages.push_back({"tiling " + side + "*" + side + " patches",
                          0.28 + 0.52 * (scale_nums - P) / scale_nums,
                          [P](PictureContext& c) { return tile_one_scale(c, P); }});
    }
    stages.push_back({"single tiles and merge", 0.80, single_tiles_and_merge});
    if (settings.refine != RefineMode::off)
        stages.push_back({"refinement", 0.83, refinement});
    stages.push_back({"final results", 0.84, final_results});
    stages.push_back({"error maps", 0.95, error_maps});
    return stages;
}

// Ends the run: the summary lines, the total in result_num.txt, then the
// folder under its final name. A folder under its final name is complete,
// so the total goes in before the rename.
// What the run's summary says of a run that got as far as its picture.
void fill_summary(const PictureContext& c, RunSummary& summary)
{
    const TilingWorkspace& workspace = *c.workspace;
    summary.picture = c.picture_path;
    summary.width = workspace.run.picture_width;
    summary.height = workspace.run.picture_height;
    summary.cell_cols = workspace.grid_cols;
    summary.cell_rows = workspace.grid_rows;
    summary.seed = c.shared.seed;
    summary.settings = settings_in_force(c.settings, c.shared.seed);
    summary.options = options_in_force(c.job);
    summary.classes_used = c.usage.classes_used;
    summary.patches_placed = c.usage.patches_used;
    summary.total_density_error = c.final_error;
    const double cells = static_cast<double>(workspace.grid_cols) * workspace.grid_rows;
    summary.average_density_error = cells > 0 ? c.final_error / cells : 0;
    summary.stages = c.stage_times;
}

// console.txt (the stage text so far and the closing line still to be
// printed) and summary.json, the last files before the folder's rename.
// summary.json lists the folder's files: every other file is complete
// before it is made.
void write_run_record(PictureContext& c, double total, PictureRun& result)
{
    RunState& run = c.run();
    std::ostringstream closing;
    closing << std::endl << "All time consumption: " << total << " s " << std::endl;
    write_text_file(run.output, run.result_folder + "console.txt", c.kept->str() + closing.str());
    run.output.wait_for_file(run.result_num_path);
    fill_summary(c, result.summary);
    result.summary.seconds = seconds_since(c.start);
    if (c.job.report)
        write_report_page(run.output, run.result_folder, result.summary, c.settings.refine, c.job.tile_mm,
                          c.job.margin_mm);
    result.summary.files = files_in_folder(run.result_folder);
    write_text_file(run.output, run.result_folder + "summary.json", summary_json(result.summary));
}

// The few closing lines of a picture: its error, time, final folder and
// main files.
void print_brief_end(PictureContext& c, const PictureRun& result, double total)
{
    std::ostream& out = *c.brief;
    out << shown_name(c.picture) << ": average density error " << std::setprecision(3)
        << result.summary.average_density_error << ", " << std::fixed << std::setprecision(1) << total << " s" << std::defaultfloat
        << std::endl;
    out << "Result: " << shown_name(result.folder) << std::endl;
    const auto present = [&result](std::initializer_list<const char*> names) {
        std::string files;
        for (const char* name : names) {
            std::error_code error;
            if (std::filesystem::exists(result.folder + name, error))
                files += std::string(files.empty() ? "" : ", ") + name;
        }
        return files;
    };
    out << "  mosaic: " << present({"tiling_result_black_with_init_1.png", "mosaic.svg", "mosaic.pdf"})
        << std::endl;
    out << "  also: " << present({"preview.png", "error_map.png", "summary.json", "console.txt"})
        << std::endl;
}

// The job's record of a run whose folder now has its final name `folder`,
// as complete, for an interruption before the run returns. Called while
// the folders are locked.
void record_complete(PictureContext& c, const PictureRun& result, const std::string& folder)
{
    JobRecord* record = c.shared.record;
    if (record == nullptr)
        return;
    PictureRun done = result;
    done.folder = folder;
    done.status = exit_complete;
    done.seconds = seconds_since(c.start);
    RunSummary& summary = done.summary;
    if (c.kept == nullptr)
        fill_summary(c, summary);
    summary.status = status_name(exit_complete);
    summary.exit_status = exit_complete;
    summary.folder = folder;
    summary.files = files_in_folder(folder);
    const std::lock_guard<std::mutex> lock(record->mutex);
    if (!record->runs.empty())
        record->runs.back() = std::move(done);
    record->last_running = false;
}

int finish_run(PictureContext& c, const JobSettings& job, PictureRun& result)
{
    TilingWorkspace& workspace = *c.workspace;
    RunState& run = workspace.run;
    c.out << shown_name(run.result_folder) << std::endl;
    c.out << c.usage.classes_used << "  " << c.usage.patches_used << std::endl;
    const double total = seconds_since(c.start);
    // Its last line is written and synced on the pool while console.txt is.
    write_text_in_background(run.output, run.result_num_path, "times: " + stream_text(total) + "\n",
                             WriteMode::append);
    if (c.kept != nullptr)
        write_run_record(c, total, result);
    run.output.wait_for_file(run.result_num_path);
    // Every file was synced before its rename; the folder's own entries are
    // synced before it takes its final name, and the final name after.
    sync_folder(run.output, run.result_folder);
    if (run.output.failed()) {
        const WriteFailure failure = run.output.first_failure();
        return abandon_run(c, failure.path, failure.cause, write_failure_status(failure));
    }
    // A folder of the final name left by an earlier run with the same
    // result is never replaced: the name gets a number. An interruption
    // after the rename finds the run recorded as complete.
    const std::string final_name = final_folder_name(run.result_folder, c.usage.classes_used, c.usage.patches_used);
    const std::string final_folder =
        finish_run_folder(run.result_folder, final_name, [&c, &result](const std::string& name) {
            c.folder_open = false;
            record_complete(c, result, name + "/");
        });
    if (final_folder.empty()) {
        const int error = errno;
        return abandon_run(c, std::string(),
                           "cannot rename the result folder to " + final_name + ": " +
                               std::strerror(error),
                           exit_write_failed);
    }
    result.folder = final_folder + "/";
    if (run.output.sync)
        sync_folder(job.output_root);
    c.out << std::endl << "All time consumption: " << total << " s " << std::endl;
    if (c.kept != nullptr) {
        result.summary.folder = result.folder;
        result.summary.files = files_in_folder(result.folder);
    }
    if (c.brief != nullptr)
        print_brief_end(c, result, total);
    else if (!job.pause && c.kept == nullptr)
        c.out << "Preview: " << shown_name(result.folder) << "preview.png" << std::endl;
    return exit_complete;
}

// The last line written to `errors`, without its full stop: the cause a
// failed picture's line in the batch table names.
std::string last_line(const std::string& errors)
{
    std::size_t end = errors.find_last_not_of("\n");
    if (end == std::string::npos)
        return std::string();
    const std::size_t start = errors.rfind('\n', end);
    std::string line = errors.substr(start == std::string::npos ? 0 : start + 1,
                                     end + 1 - (start == std::string::npos ? 0 : start + 1));
    if (!line.empty() && line.back() == '.')
        line.pop_back();
    const std::string prefix = "Ombrila: ";
    if (line.compare(0, prefix.size(), prefix) == 0)
        line.erase(0, prefix.size());
    return line;
}

// The streams of one picture's run. With arguments the stage output and
// the warnings are kept for console.txt besides going where the job's
// streams say; the errors are always kept for the cause of a failure.
class PictureStreams {
public:
    PictureStreams(const JobSettings& job, const JobStreams& job_streams)
        : console_buffer_(kept_.rdbuf(), job_streams.console->rdbuf()),
          warning_buffer_(kept_.rdbuf(), job_streams.warnings->rdbuf()),
          error_buffer_(error_text_.rdbuf(), job_streams.errors->rdbuf()),
          kept_console_(&console_buffer_), kept_warnings_(&warning_buffer_),
          errors_(&error_buffer_), streams_(job_streams)
    {
        streams_.errors = &errors_;
        if (job.with_arguments) {
            streams_.console = &kept_console_;
            streams_.warnings =
                job_streams.warnings == job_streams.console ? &kept_console_ : &kept_warnings_;
        }
    }
    PictureStreams(const PictureStreams&) = delete;
    PictureStreams& operator=(const PictureStreams&) = delete;

    const JobStreams& streams() const { return streams_; }
    std::ostringstream* kept() { return &kept_; }
    std::string errors() const { return error_text_.str(); }

private:
    std::ostringstream kept_;        // console.txt in the making
    std::ostringstream error_text_;  // what went to the error stream
    TeeBuffer console_buffer_;
    TeeBuffer warning_buffer_;
    TeeBuffer error_buffer_;
    std::ostream kept_console_;
    std::ostream kept_warnings_;
    std::ostream errors_;
    JobStreams streams_;
};

// The record of a new picture's run: its streams, output set and the
// settings of the job that the stages read from it.
void prepare_run_record(RunState& run, const JobSettings& job, const RunParameters& settings,
                        const JobStreams& streams, ProgressLine* progress)
{
    run.console = streams.console;
    run.warnings = streams.warnings;
    run.errors = streams.errors;
    run.output.set_set(job.outputs);
    run.output.sync = job.sync;
    if (job.prepare_output)
        job.prepare_output(run.output);
    run.start_tolerance = settings.dynamic_mt;
    run.picture_cells = job.cells;
    run.with_arguments = job.with_arguments;
    // 75 pixels make one tile of tile_mm millimetres.
    if (job.tile_mm > 0)
        run.output.print_pixels_per_metre = std::lround(tile_pixels * 1000.0 / job.tile_mm);
    run.progress = progress;
}

// Fills in how the run ended: its status, time, the cause of a failure
// (for the batch table) and its summary record.
void describe_end(PictureRun& result, int status, PictureContext& c, const std::string& errors,
                  const JobState& shared, Clock::time_point run_start)
{
    result.status = status;
    result.seconds = seconds_since(run_start);
    if (!c.set_aside.empty())
        result.folder = c.set_aside;
    if (status != exit_complete) {
        const std::string cause = last_line(errors);
        result.error = !c.end_cause.empty() ? c.end_cause
                       : status == exit_bad_picture
                           ? "the picture cannot be tiled" + (cause.empty() ? "" : ": " + cause)
                       : !cause.empty() ? cause
                                        : "the result folder cannot be made";
    }
    RunSummary& summary = result.summary;
    if (c.workspace && status != exit_bad_picture)
        fill_summary(c, summary);
    // Before its settings were read the run has only the picture as given.
    summary.picture = c.picture.empty() ? result.picture : c.picture_path;
    summary.seed = shared.seed;
    // A picture that cannot be tiled had its settings read all the same.
    if (summary.settings.empty() && !c.picture.empty())
        summary.settings = settings_in_force(c.settings, shared.seed);
    summary.options = options_in_force(c.job);
    summary.status = status_name(status);
    summary.exit_status = status;
    summary.error = result.error;
    summary.folder = result.folder;
    summary.seconds = result.seconds;
}

// Reads the settings, prints them and seeds the run's random sequence.
void settings_and_seed(PictureContext& c, const JobSettings& job, const std::string& picture,
                       const JobStreams& streams)
{
    c.out << "------------Load All Parameters-----------" << std::endl;
    RunInputs inputs = load_settings(job, picture, streams);
    c.settings = std::move(inputs.settings);
    c.picture_path = std::move(inputs.picture_path);
    c.picture = picture.empty() ? c.picture_path : picture;
    print_settings(c.out, c.settings, c.picture_path);
    // Every picture of a job has the same settings, so one seed serves them
    // all (the time of day of the first one when none is given).
    if (!c.shared.seed_chosen) {
        c.shared.seed = choose_seed(c.settings);
        c.shared.seed_chosen = true;
    }
    c.random.reseed(c.shared.seed);
    c.out << "Random seed: " << c.shared.seed << std::endl << std::endl;
}

// Takes the picture's workspace, tile set and edges out of `c` and gives
// them to the job, which keeps them until the next picture ends or the job
// does: freeing their many small blocks one by one took about 5 ms at
// 100 x 100, which then comes after the run's last file and its timing
// lines instead of before them. Each picture frees the ones kept before it.
void keep_for_the_job(PictureContext& c)
{
    struct Kept {
        std::unique_ptr<TilingWorkspace> workspace;
        SharedTiles tiles;
        std::vector<BoundaryEdge> edges;
    };
    c.shared.last_run =
        std::make_shared<Kept>(Kept{std::move(c.workspace), std::move(c.tile_set), std::move(c.edges)});
}

// The run's stages, from the settings to the folder under its final name;
// returns the run's status. `stage_name` follows the stage at work, for
// the line of a run that ends by an exception.
int run_stages(PictureContext& c, const JobSettings& job, int index, const JobStreams& streams,
               const JobInspector& inspect, PictureRun& result, std::string& stage_name)
{
    JobState& shared = c.shared;
    // Images queued behind the computation write into the folder: every
    // way out of the run waits for them first (an exception's too, where
    // what they throw is the run's to report: it is dropped here).
    struct QueuedImages {
        ~QueuedImages()
        {
            try {
                finish_background_images(FreeMemory::kept);
            } catch (...) {
            }
        }
    } queued_images;
    // A write failure ends the run with the folder set aside.
    int failed_status = exit_write_failed;
    const auto write_failed = [&] {
        if (!c.run().output.failed())
            return false;
        finish_background_images();
        const WriteFailure failure = c.run().output.first_failure();
        failed_status = write_failure_status(failure);
        abandon_run(c, failure.path, failure.cause, failed_status);
        return true;
    };

    // What an earlier picture's images left goes back to the system.
    return_free_memory();
    settings_and_seed(c, job, result.picture, streams);
    if (shared.record != nullptr) {
        const std::lock_guard<std::mutex> lock(shared.record->mutex);
        if (!shared.record->runs.empty())
            shared.record->runs.back().summary.picture = c.picture_path;
    }
    // The picture's workspace, and with it the record of its run, is made
    // fresh for every picture.
    c.workspace = make_workspace(c.settings.scale_nums);
    RunState& run = c.run();
    prepare_run_record(run, job, c.settings, streams, shared.progress);
    const std::vector<Stage> stages = stages_of_run(c.settings);
    if (shared.progress != nullptr)
        shared.progress->stage(index, "settings", 0, stages.front().share, run.output);
    if (!create_result_folder(c.settings, job.output_root, job.with_arguments, run))
        return exit_write_failed;
    c.folder_open = true;
    result.folder = run.result_folder;
    // Written and synced on the pool while the run begins; a failure ends
    // the run after its first stage.
    write_text_in_background(run.output, run.result_folder + "seed.txt", std::to_string(shared.seed) + "\n");
    c.start = Clock::now();

    for (std::size_t i = 0; i < stages.size(); ++i) {
        const Stage& stage = stages[i];
        stage_name = stage.name;
        if (shared.progress != nullptr)
            shared.progress->stage(index, stage.name, stage.share,
                                   i + 1 < stages.size() ? stages[i + 1].share : 1.0, run.output);
        if (job.stage_hook)
            job.stage_hook(stage.name);
        const Clock::time_point stage_start = Clock::now();
        const StageEnd end = stage.run(c);
        c.stage_times.push_back({stage.name, seconds_since(stage_start)});
        if (write_failed())
            return failed_status;
        if (end == StageEnd::bad_picture) {
            // A picture that cannot be tiled leaves no folder: the run made
            // it, and it holds nothing but seed.txt.
            finish_background_images();
            discard_run_folder(run.result_folder);
            c.folder_open = false;
            result.folder.clear();
            return exit_bad_picture;
        }
    }

    // The memory the images leave stays with the process until the next
    // picture's run begins: the last picture's goes with the exit, which
    // frees the same pages a return here would. The run's last files are
    // written and synced while the band buffers' pages are given back.
    stage_name = "the last files";
    int status = exit_complete;
    bool images_failed = false;
    finish_background_images(FreeMemory::kept, [&] {
        images_failed = c.run().output.failed();
        if (!images_failed)
            status = finish_run(c, job, result);
    });
    if (images_failed && write_failed())
        return failed_status;
    if (status == exit_complete && inspect)
        inspect(*c.workspace, c.tiles());
    return status;
}

// The status of a run ended by `thrown`, with its cause in `cause`: out of
// memory (std::bad_alloc, or OpenCV's failed allocation) or an internal
// error (anything else).
int thrown_status(const std::exception_ptr& thrown, const std::string& stage, std::string& cause)
{
    const std::string at = " at the stage \"" + stage + "\"";
    const std::string memory_hint = "; tile a smaller picture (--cells) or free memory";
    const std::string report_hint = "; please report it with the command line and the picture";
    // One line: OpenCV's messages end with a newline.
    const auto one_line = [](std::string text) {
        for (char& ch : text)
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    };
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        cause = "out of memory" + at + memory_hint;
        return exit_out_of_memory;
    } catch (const cv::Exception& error) {
        if (error.code == cv::Error::StsNoMem) {
            cause = "out of memory" + at + " (" + one_line(error.err) + ")" + memory_hint;
            return exit_out_of_memory;
        }
        cause = "internal error" + at + ": " + one_line(error.what()) + report_hint;
    } catch (const std::exception& error) {
        cause = "internal error" + at + ": " + one_line(error.what()) + report_hint;
    } catch (...) {
        cause = "internal error" + at + ": an exception of unknown type" + report_hint;
    }
    return exit_internal_error;
}

} // namespace

PictureRun run_picture(const JobSettings& job, const std::string& picture, int index,
                       JobState& shared, const JobStreams& job_streams, const JobInspector& inspect)
{
    PictureStreams picture_streams(job, job_streams);
    const JobStreams& streams = picture_streams.streams();
    PictureRun result;
    result.picture = picture;
    const Clock::time_point run_start = Clock::now();
    PictureContext c(job, shared, *streams.console, run_start);
    if (job.with_arguments)
        c.kept = picture_streams.kept();
    if (job.with_arguments && !job.quiet)
        c.brief = job.console;
    const auto finish = [&](int status) {
        describe_end(result, status, c, picture_streams.errors(), shared, run_start);
        if (c.workspace && shared.progress != nullptr)
            shared.progress->output_ended(c.run().output);
        return result;
    };
    std::string stage_name = "settings";
    try {
        const int status = run_stages(c, job, index, streams, inspect, result, stage_name);
        const PictureRun done = finish(status);
        if (status == exit_complete)
            keep_for_the_job(c);
        return done;
    } catch (...) {
        const std::exception_ptr thrown = std::current_exception();
        // Whatever the images' jobs still do ends first: they write into
        // the folder and read the workspace.
        try {
            finish_background_images();
        } catch (...) {
        }
        std::string cause;
        const int status = thrown_status(thrown, stage_name, cause);
        if (c.workspace && c.folder_open) {
            abandon_run(c, std::string(), cause, status);
        } else {
            *streams.console << std::flush;
            c.end_cause = cause;
            *streams.errors << "Ombrila: " << shown_name(cause) << std::endl;
        }
        return finish(status);
    }
}
