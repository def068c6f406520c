// One complete Ombrila job: para.txt to the final result folder.
#pragma once

#include "io/run_output.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <functional>
#include <iostream>
#include <string>
#include <vector>

// Called with the finished workspace, the source tiles and the run's record
// just before they are released; lets tests check the final tiling of a
// whole run.
using JobInspector =
    std::function<void(const TilingWorkspace&, const std::vector<SourceTile>&, const RunRecord&)>;

// Exit statuses of a run.
constexpr int exit_complete = 0;      // the result folder is complete, under its final name
constexpr int exit_bad_picture = 1;   // the picture cannot be tiled; no result folder is left
constexpr int exit_usage = 2;         // a bad command line; nothing was created
constexpr int exit_write_failed = 3;  // a file or folder could not be written; folder set aside
constexpr int exit_out_of_memory = 4; // memory ran out; folder set aside
constexpr int exit_internal_error = 70;  // an error of the program itself (EX_SOFTWARE); folder set aside
// An interrupted run ends with 128 + the signal number: 130 (SIGINT), 143 (SIGTERM).

// What a command line asks of a job; the defaults are the run without
// arguments.
struct JobSettings {
    std::string config = "para.txt";     // settings file
    std::vector<std::string> overrides;  // "KEY VALUE" settings read after the file
    std::vector<std::string> pictures;   // tiled one after another; empty: the settings' picture
    std::string output_root = "result";  // folder of the result folders, made when missing
    OutputSet outputs = OutputSet::all;  // every file, or the final results only
    bool report = false;                 // report.html in each result folder, index.html of a batch
    bool quiet = false;                  // no stage output on standard output
    // A run with arguments: each result folder gets console.txt (the stage
    // output) and summary.json, the console shows a few lines per picture
    // instead of the stage output, folder names are cut at the last dot,
    // a picture too large names --cells and a colour picture says so.
    bool with_arguments = false;
    bool verbose = false;                // with arguments: the stage output on the console too
    std::string summary;                 // file for one JSON record per picture; empty: none
                                         // (see run_job for what it may name)
    bool sync = true;                    // files and folders flushed to the disk before renames
    bool progress = false;               // the progress line on the error stream
    bool pause = true;                   // wait for a key at the end (on a terminal only)
    int cells = 0;                       // --cells: cells of the picture's longer side; 0 as is
    double tile_mm = 0;                  // --tile-mm / --dpi: tile side in mm; 0: no print size
    double margin_mm = 10;               // --margin-mm: print margin on each side (default_margin_mm)
    bool patch_cache = true;             // patch sets from and into the user's cache folder
    // Called with each picture's output before anything is written; tests
    // inject write faults here.
    std::function<void(RunOutput&)> prepare_output;
    // Called with each stage's name as it begins; tests throw from it.
    std::function<void(const std::string& stage)> stage_hook;
    // Called with the job's exit status before the closing pause: the run
    // without arguments adds its hint here (first_run_hint).
    std::function<void(int status)> before_pause;
    std::ostream* console = &std::cout;  // the job's console: stage output, result folders
    std::ostream* errors = &std::cerr;   // the job's error stream
};

// Runs the whole pipeline in the working directory with para.txt, as the
// program without arguments does; returns the exit status.
int run_job(const JobInspector& inspect = JobInspector());

// Runs the job: every picture in turn, each with a result folder of its
// own; a batch (several pictures) ends with a summary table. Returns 0 only
// when every picture's result is complete, else the first failure's status.
// A --summary file that is one of the pictures, or an existing file this
// program did not write (write_outside_file), is refused with exit_usage
// before anything is made. An interrupted job still prints its table and
// writes its --summary file for the pictures it finished, the interrupted
// one as "interrupted".
int run_job(const JobSettings& job, const JobInspector& inspect = JobInspector());
