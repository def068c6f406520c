/*
 * Runs a job's pictures one after another through run_picture and turns their outcomes into one
 * exit status. The stream choice made up front decides where each picture's stage text and
 * warnings go, and one JobState passes through the runs so that later pictures can reuse what
 * earlier ones settled. Folder lines, the batch table, the key wait and the summary file follow
 * once the last picture has ended.
 */
#include "run_driver.h"

#include "io/output_file.h"
#include "io/progress.h"
#include "io/platform.h"
#include "run_picture.h"
#include "run_summary.h"

#include <iomanip>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

// A stream buffer that drops everything.
class NullBuffer : public std::streambuf {
protected:
    // Returning eof here would mark the stream as failed, so not_eof reports success even when c
    // is eof itself.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void print_batch_summary(std::ostream& out, std::ostream& errors,
                         const std::vector<PictureRun>& runs)
{
    std::size_t width = 7;
    for (const PictureRun& run : runs)
        width = std::max(width, run.picture.size());
    std::ostringstream table;
    table << std::endl << "Batch of " << runs.size() << " pictures:" << std::endl;
    for (const PictureRun& run : runs) {
        // Pads names to the longest plus two spaces: with width 7, a 3-character name gets 6.
        table << "  " << run.picture << std::string(width - run.picture.size() + 2, ' ');
        table << std::fixed << std::setprecision(1) << std::setw(8) << run.seconds << " s  ";
        table << (run.status == exit_complete ? run.folder : "FAILED (" + run.error + ")")
              << std::endl;
    }
    // Flushed first so that pending error text comes out ahead of the table.
    errors << std::flush;
    out << table.str() << std::flush;
}

// The --summary file, one record per picture; false (after saying why) when
// it could not be written.
bool write_job_summary(const JobSettings& job, const std::vector<PictureRun>& runs, int status)
{
    std::vector<RunSummary> records;
    for (const PictureRun& run : runs)
        records.push_back(run.summary);
    RunOutput output;
    output.sync = job.sync;
    if (write_text_file(output, job.summary, batch_summary_json(records, status)))
        return true;
    const WriteFailure failure = output.first_failure();
    *job.errors << "Ombrila: cannot write " << failure.path << ": " << failure.cause << std::endl;
    return false;
}

} // namespace

int run_job(const JobInspector& inspect)
{
    return run_job(JobSettings(), inspect);
}

int run_job(const JobSettings& job, const JobInspector& inspect)
{
    std::vector<std::string> pictures = job.pictures;
    const bool batch = pictures.size() > 1;
    // One empty name still gives one run; run_picture then keeps the picture named by the settings
    // file.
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

    // Carries the seed and the patch sets from picture to picture; its progress pointer is set
    // only when a progress line is wanted.
    JobState shared;
    if (job.progress)
        shared.progress = &progress;
    std::vector<PictureRun> runs;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        runs.push_back(
            run_picture(job, pictures[i], static_cast<int>(i), shared, streams, inspect));

    progress.stop();
    if (job.quiet) {
        for (const PictureRun& run : runs)
            if (run.status == exit_complete)
                *job.console << run.folder << std::endl;
    }
    if (batch)
        print_batch_summary(*job.console, *job.errors, runs);
    if (job.pause)
        wait_for_key(*job.console);
    // The first failure wins: statuses 0, 3, 1 give 3.
    int status = exit_complete;
    for (const PictureRun& run : runs)
        if (run.status != exit_complete && status == exit_complete)
            status = run.status;
    // The summary is written even after a failed picture, but its own failure changes the status
    // only when every picture completed.
    if (!job.summary.empty() && !write_job_summary(job, runs, status) && status == exit_complete)
        status = exit_write_failed;
    return status;
}
