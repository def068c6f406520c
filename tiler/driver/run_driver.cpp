#include "run_driver.h"

#include "io/output_file.h"
#include "io/progress.h"
#include "io/platform.h"
#include "io/run_folder.h"
#include "io/shown_name.h"
#include "run_picture.h"
#include "run_report.h"
#include "run_summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

// A stream buffer that drops everything.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

bool is_interrupted(const PictureRun& run)
{
    return run.summary.status == "interrupted";
}

void print_batch_summary(std::ostream& out, std::ostream& errors,
                         const std::vector<PictureRun>& runs, const JobInterruption& interruption)
{
    std::vector<std::string> names;
    for (const PictureRun& run : runs)
        names.push_back(shown_name(run.picture));
    for (const std::string& picture : interruption.not_tiled)
        names.push_back(shown_name(picture));
    std::size_t width = 7;
    for (const std::string& name : names)
        width = std::max(width, name.size());
    std::ostringstream table;
    table << std::endl << "Batch of " << names.size() << " pictures";
    if (!interruption.signal.empty())
        table << ", interrupted by " << interruption.signal;
    table << ":" << std::endl;
    for (std::size_t i = 0; i < names.size(); ++i) {
        table << "  " << names[i] << std::string(width - names[i].size() + 2, ' ');
        if (i >= runs.size()) {
            table << std::string(12, ' ') << "not tiled" << std::endl;
            continue;
        }
        const PictureRun& run = runs[i];
        table << std::fixed << std::setprecision(1) << std::setw(8) << run.seconds << " s  ";
        if (run.status == exit_complete)
            table << shown_name(run.folder);
        else if (is_interrupted(run))
            table << "INTERRUPTED" << (run.folder.empty() ? "" : " (the unfinished results are in " +
                                                                    shown_name(run.folder) + ")");
        else
            table << "FAILED (" << shown_name(run.error) << ")";
        table << std::endl;
    }
    errors << std::flush;
    out << table.str() << std::flush;
}

// The --summary file, one record per picture; false (after saying why) when
// it could not be written.
bool write_job_summary(const JobSettings& job, const std::vector<PictureRun>& runs, int status,
                       const JobInterruption& interruption)
{
    std::vector<RunSummary> records;
    for (const PictureRun& run : runs)
        records.push_back(run.summary);
    RunOutput output;
    output.sync = job.sync;
    // The console may be the same descriptor (/dev/stdout): what it holds comes first.
    *job.console << std::flush;
    if (write_outside_file(output, job.summary, batch_summary_json(records, status, interruption),
                           is_job_summary))
        return true;
    const WriteFailure failure = output.first_failure();
    *job.errors << "Ombrila: cannot write " << shown_name(failure.path) << ": "
                << shown_name(failure.cause) << std::endl;
    return false;
}

// What the end of a job shows and keeps: with --quiet the complete folders,
// for a batch the table, and the --summary file. False when that file
// could not be written.
bool report_job(const JobSettings& job, const std::vector<PictureRun>& runs, int status,
                bool batch, const JobInterruption& interruption, bool console_open)
{
    if (console_open && job.quiet) {
        for (const PictureRun& run : runs)
            if (run.status == exit_complete)
                *job.console << shown_name(run.folder) << std::endl;
    }
    if (console_open && batch)
        print_batch_summary(*job.console, *job.errors, runs, interruption);
    const bool indexed = !(batch && job.report) ||
                         write_batch_index(job.output_root, runs, job.sync, *job.errors);
    return (job.summary.empty() || write_job_summary(job, runs, status, interruption)) && indexed;
}

// Why the --summary file cannot be what the job writes, or "" when it can:
// one of the pictures (by name or as the same file), or a path that
// write_outside_file would refuse.
std::string summary_problem(const JobSettings& job)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path summary = fs::absolute(job.summary, error).lexically_normal();
    struct stat summary_file;
    const bool summary_exists = ::stat(job.summary.c_str(), &summary_file) == 0;
    for (const std::string& picture : job.pictures) {
        struct stat picture_file;
        const bool same_name = fs::absolute(picture, error).lexically_normal() == summary;
        const bool same_file = summary_exists && ::stat(picture.c_str(), &picture_file) == 0 &&
                               picture_file.st_dev == summary_file.st_dev &&
                               picture_file.st_ino == summary_file.st_ino;
        if (same_name || same_file)
            return "is one of the pictures to tile";
    }
    const OutsideFile target = inspect_outside_file(job.summary, is_job_summary);
    return target.kind == OutsideKind::refused ? target.problem : std::string();
}

// The report of a job interrupted by a signal, on the watcher's thread:
// the pictures finished, the one at work as interrupted (in `set_aside`
// when its folder was set aside), the others as not tiled.
void report_interruption(const JobSettings& job, JobRecord& record,
                         const std::vector<std::string>& pictures, int signal_number,
                         const std::string& signal, const std::string& set_aside)
{
    const std::lock_guard<std::mutex> lock(record.mutex);
    if (record.ended)
        return;
    std::vector<PictureRun> runs = record.runs;
    const int status = 128 + signal_number;
    if (record.last_running && !runs.empty()) {
        PictureRun& last = runs.back();
        last.status = status;
        last.error = "interrupted by " + signal;
        last.folder = set_aside;
        last.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                     record.last_start).count();
        RunSummary& summary = last.summary;
        if (summary.picture.empty())
            summary.picture = last.picture;
        summary.status = "interrupted";
        summary.options = options_in_force(job);
        summary.exit_status = status;
        summary.error = last.error;
        summary.folder = set_aside;
        summary.seconds = last.seconds;
    }
    JobInterruption interruption;
    interruption.signal = signal;
    for (std::size_t i = runs.size(); i < pictures.size(); ++i)
        interruption.not_tiled.push_back(pictures[i]);
    // A closed pipe is the console gone: only the file is written.
    report_job(job, runs, status, pictures.size() > 1, interruption, signal != "SIGPIPE");
}

} // namespace

int run_job(const JobInspector& inspect)
{
    return run_job(JobSettings(), inspect);
}

int run_job(const JobSettings& job, const JobInspector& inspect)
{
    // Before anything is made: a forgotten file name after --summary takes
    // the next word, often a picture.
    if (!job.summary.empty()) {
        const std::string problem = summary_problem(job);
        if (!problem.empty()) {
            *job.errors << "Ombrila: --summary " << shown_name(job.summary) << " " << problem
                        << "; nothing was tiled. Give --summary the name of a new file (or of "
                           "a summary to replace)."
                        << std::endl;
            return exit_usage;
        }
    }
    std::vector<std::string> pictures = job.pictures;
    const bool batch = pictures.size() > 1;
    if (pictures.empty())
        pictures.push_back(std::string());
    // Quiet, or a recorded run without --verbose: the stage output goes
    // nowhere (but into console.txt) and the warnings go to the error
    // stream, so that they are never lost.
    NullBuffer nowhere;
    std::ostream dropped(&nowhere);
    const bool stage_text_shown = !job.quiet && (!job.with_arguments || job.verbose);
    const JobStreams streams{stage_text_shown ? job.console : &dropped,
                             stage_text_shown ? job.console : job.errors, job.errors};
    ProgressLine progress;
    if (job.progress)
        progress.start(static_cast<int>(pictures.size()), *job.console, *job.errors);

    JobState shared;
    if (job.progress)
        shared.progress = &progress;
    JobRecord record;
    shared.record = &record;
    set_interrupt_report([&job, &record, &pictures](int number, const std::string& signal,
                                                    const std::string& set_aside) {
        report_interruption(job, record, pictures, number, signal, set_aside);
    });
    // The report reads this job's locals: it goes with them, whatever the way out.
    struct ReportEnd {
        ~ReportEnd() { set_interrupt_report(InterruptReport()); }
    } report_end;
    std::vector<PictureRun> runs;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        {
            const std::lock_guard<std::mutex> lock(record.mutex);
            PictureRun begun;
            begun.picture = pictures[i];
            record.runs.push_back(begun);
            record.last_running = true;
            record.last_start = std::chrono::steady_clock::now();
        }
        runs.push_back(
            run_picture(job, pictures[i], static_cast<int>(i), shared, streams, inspect));
        const std::lock_guard<std::mutex> lock(record.mutex);
        record.runs.back() = runs.back();
        record.last_running = false;
    }

    progress.stop();
    int status = exit_complete;
    for (const PictureRun& run : runs)
        if (run.status != exit_complete && status == exit_complete)
            status = run.status;
    {
        // An interruption from here on leaves this report alone.
        const std::lock_guard<std::mutex> lock(record.mutex);
        record.ended = true;
        if (!report_job(job, runs, status, batch, JobInterruption(), true) && status == exit_complete)
            status = exit_write_failed;
    }
    if (job.before_pause)
        job.before_pause(status);
    if (job.pause)
        wait_for_key(*job.console);
    return status;
}
