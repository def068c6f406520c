#include "run_end.h"

#include "io/background_images.h"
#include "io/output_file.h"
#include "io/run_folder.h"
#include "io/shown_name.h"
#include "result_names.h"
#include "run_report.h"
#include "setup/number_text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <mutex>
#include <sstream>

namespace {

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

// What the run's summary says of a run that got as far as its picture.
void fill_summary(const PictureContext& c, RunSummary& summary)
{
    const TilingWorkspace& workspace = *c.workspace;
    summary.picture = c.picture_path;
    summary.width = c.loaded.width;
    summary.height = c.loaded.height;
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
    RunRecord& run = c.run();
    std::ostringstream closing;
    closing << std::endl << "All time consumption: " << total << " s " << std::endl;
    write_text_file(run.output, run.result_folder + "console.txt", c.kept->str() + closing.str());
    run.output.wait_for_file(run.result_num_path);
    result.summary.seconds = seconds_since(c.start);
    if (c.job.report)
        write_report_page(run.output, run.result_folder, result.summary, c.settings.refine);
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
    out << "  also: "
        << present({"report.html", "preview.png", "error_map.png", "summary.json", "console.txt"})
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
    summary.status = status_name(exit_complete);
    summary.exit_status = exit_complete;
    summary.folder = folder;
    summary.files = files_in_folder(folder);
    const std::lock_guard<std::mutex> lock(record->mutex);
    if (!record->runs.empty())
        record->runs.back() = std::move(done);
    record->last_running = false;
}

} // namespace

int finish_run(PictureContext& c, const JobSettings& job, PictureRun& result)
{
    RunRecord& run = c.run();
    // The summary of a complete run, made once from the stages' results;
    // the run's record and the job's take it from here.
    fill_summary(c, result.summary);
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

int abandon_run(PictureContext& c, const std::string& file, const std::string& cause, int status)
{
    RunRecord& run = c.run();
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

int write_failure_status(const WriteFailure& failure)
{
    return failure.error == ENOMEM ? exit_out_of_memory : exit_write_failed;
}

namespace {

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

} // namespace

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
    // A run that reached its end has its summary from finish_run.
    if (c.workspace && status != exit_bad_picture && status != exit_complete)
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
