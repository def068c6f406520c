#include "run_picture.h"

#include "picture_context.h"
#include "picture_streams.h"
#include "result_names.h"
#include "run_end.h"
#include "run_stages.h"
#include "shared_patch_sets.h"
#include "io/background_images.h"
#include "io/platform.h"
#include "io/progress.h"
#include "io/run_folder.h"
#include "io/shown_name.h"
#include "setup/random_sequence.h"
#include "setup/run_parameters.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// One picture's run: its streams and context, then the stages one by one
// (run_stages.cpp), then its end (run_end.cpp).

namespace {

// What one picture's run is made from: its settings and the picture's path.
struct RunInputs {
    RunParameters settings;
    std::string picture_path;
};

int run_stages(PictureContext& c, const JobSettings& job, int index, const JobStreams& streams,
               const JobInspector& inspect, PictureRun& result, std::string& stage_name);
void settings_and_seed(PictureContext& c, const JobSettings& job, const std::string& picture,
                       const JobStreams& streams);
RunInputs load_settings(const JobSettings& job, const std::string& picture, const JobStreams& streams);
void print_settings(std::ostream& out, const RunParameters& settings, const std::string& picture);
unsigned choose_seed(const RunParameters& settings);
bool create_result_folder(const RunParameters& settings, const std::string& root, bool at_last_dot,
                          RunRecord& run);
void prepare_run_record(RunRecord& run, const JobSettings& job, const RunParameters& settings,
                        const JobStreams& streams, ProgressLine* progress);
void keep_for_the_job(PictureContext& c);
int thrown_status(const std::exception_ptr& thrown, const std::string& stage, std::string& cause);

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

namespace {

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
    RunRecord& run = c.run();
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
    // picture's run begins: the last picture's goes with the job. Only the
    // band buffers' pages are given back here.
    stage_name = "the last files";
    finish_background_images(FreeMemory::kept);
    if (write_failed())
        return failed_status;
    // The patch sets' images are all written now.
    keep_patch_sets(shared.patch_sets, run.output, run.result_folder);
    const int status = finish_run(c, job, result);
    if (status == exit_complete && inspect)
        inspect(*c.workspace, c.tiles(), c.run());
    return status;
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
                          RunRecord& run)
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

// The record of a new picture's run: its streams, output set and the
// settings of the job that the stages read from it.
void prepare_run_record(RunRecord& run, const JobSettings& job, const RunParameters& settings,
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
