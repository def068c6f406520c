// One picture's run of a job: the pipeline from the settings to the
// result folder under its final name.
#pragma once

#include "run_driver.h"
#include "run_summary.h"
#include "shared_patch_sets.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

struct JobRecord;

// What the pictures of one job share.
struct JobState {
    unsigned seed = 0;          // the job's seed, chosen by its first picture
    bool seed_chosen = false;
    SharedPatchSets patch_sets;
    ProgressLine* progress = nullptr;  // the job's progress line; null: none
    JobRecord* record = nullptr;       // what an interruption reports; null: none
    std::shared_ptr<const void> last_run;  // the last complete picture's workspace, tiles
                                           // and edges, freed by the next one or the job's end
};

// The streams a job prints to: the stage output, the warnings (among the
// stage output, or on their own when the stage output is off), the errors.
// With JobSettings::with_arguments each picture's run also keeps its stage output
// and warnings for console.txt.
struct JobStreams {
    std::ostream* console;
    std::ostream* warnings;
    std::ostream* errors;
};

// What one picture's run gives.
struct PictureRun {
    std::string picture;  // as given on the command line; empty for the settings' picture
    std::string folder;   // where its results are (final name, or the set-aside one)
    std::string error;    // why it failed; empty on success
    int status = exit_complete;
    double seconds = 0;   // wall time of the run
    RunSummary summary;   // what summary.json holds, status and error included
};

// The runs of a job's pictures so far, as an interruption reports them:
// the signal watcher's thread reads it, hence the lock.
struct JobRecord {
    std::mutex mutex;              // guards everything below
    std::vector<PictureRun> runs;  // one per picture begun, in order
    bool last_running = false;     // runs.back() has not ended: it holds the picture only
    std::chrono::steady_clock::time_point last_start;  // when runs.back() began
    bool ended = false;            // the job's end is reported: an interruption adds nothing
};

// Runs the whole pipeline for `picture` (empty: the settings' picture), the
// `index`th of the job. Whatever the run throws ends it as a failure: its
// folder set aside, one line with the cause, exit_out_of_memory or
// exit_internal_error. With shared.record, runs.back() is the run's entry:
// it becomes the complete result as soon as the folder has its final name.
PictureRun run_picture(const JobSettings& job, const std::string& picture, int index,
                       JobState& shared, const JobStreams& streams, const JobInspector& inspect);
