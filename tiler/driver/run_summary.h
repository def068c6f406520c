// The machine-readable record of a picture's run: summary.json in its
// result folder, and one entry per picture of the file --summary names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct StageTime {
    std::string stage;  // as the progress line names it
    double seconds = 0;
};

struct ResultFile {
    std::string name;        // file name inside the result folder
    std::uintmax_t bytes = 0;
};

// The job's options in force for a picture: with its settings and seed,
// what repeats the run.
struct RunOptions {
    std::string config;                  // the settings file read (para.txt, --config)
    std::string outputs = "all";         // the output set: "all" or "essential"
    bool report = false;                 // report.html written
    int cells = 0;                       // --cells: cells of the longer side; 0 when not given
    double tile_mm = 0;                  // print size of a tile (--tile-mm, --dpi); 0: none
    double margin_mm = 0;                // print margin on each side, millimetres
    // What shapes the run but not its mosaic:
    std::string output = "result";       // folder of the result folders (--output)
    bool sync = true;                    // files flushed to the disk (false with --no-sync)
    bool patch_cache = true;             // patch sets from the cache folder (false with --no-cache)
    bool quiet = false, verbose = false; // --quiet, --verbose
};

struct RunSummary {
    std::string picture;                 // path of the picture tiled
    int width = 0, height = 0;           // the picture's size in pixels as read; 0 when unread
    int cell_cols = 0, cell_rows = 0;    // cells of the mosaic (one per pixel); 0 when unread
    unsigned seed = 0;                   // the random seed in force
    std::vector<std::pair<std::string, std::string>> settings; // every key with its value in force
    RunOptions options;                  // the job's options
    // The totals and errors; summary.json gives them only for a complete
    // result (null otherwise).
    int classes_used = 0;                // rotation classes used
    int patches_placed = 0;              // patches placed
    double total_density_error = 0;      // sum of |density error| over the cells
    double average_density_error = 0;    // the same per cell
    std::vector<StageTime> stages;       // in the order they ran
    std::vector<ResultFile> files;       // the folder's files, sorted by name
    std::string status = "complete";     // "complete", "bad picture", "write failed",
                                         // "out of memory", "internal error", "interrupted"
    int exit_status = 0;
    std::string error;                   // why it failed; empty on success
    std::string folder;                  // the result folder; empty when none is left
    double seconds = 0;                  // wall time of the picture's run
};

// A run's `settings`, every key with the value a para.txt would give it
// (numbers in their shortest exact form); random_seed is the seed the run
// used, given or chosen.
struct RunParameters;
std::vector<std::pair<std::string, std::string>> settings_in_force(const RunParameters& settings,
                                                                   unsigned seed);

// The options of `job` that, with the settings, make a picture's run.
struct JobSettings;
RunOptions options_in_force(const JobSettings& job);

// The files now in `folder` with their sizes (partial files left out).
std::vector<ResultFile> files_in_folder(const std::string& folder);

// summary.json of one run, indented, ending with a newline: its form is
// doc/summary.schema.json (settings as their types: numbers, booleans and
// words; null for what a run that failed has not). Text that is not UTF-8
// (a picture's name from a copied disk) has its undecodable bytes replaced
// by U+FFFD.
std::string summary_json(const RunSummary& summary);

// How a job ended early: the signal that interrupted it and the pictures
// it never began.
struct JobInterruption {
    std::string signal;                    // e.g. "SIGTERM"; empty: the job was not interrupted
    std::vector<std::string> not_tiled;    // the pictures not begun, as given
};

// The --summary file: {"ombrila_summary": 1, "pictures": [one record per
// picture], "exit_status": the job's}, and for an interrupted job
// "interrupted_by" and "not_tiled". The first key marks the file as the
// program's own: only such a file is ever replaced.
std::string batch_summary_json(const std::vector<RunSummary>& runs, int job_status,
                               const JobInterruption& interruption = JobInterruption());

// True when `bytes` are a --summary file: a JSON object with the marker
// key, or an earlier build's {"pictures": [...], "exit_status": N}.
bool is_job_summary(const std::string& bytes);
