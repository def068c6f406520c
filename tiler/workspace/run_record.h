// The record of one picture's run, apart from its tiling: where the run's
// text goes, its files and their first failure, its progress and folder.
#pragma once

#include "io/progress.h"
#include "io/run_output.h"
#include "setup/run_parameters.h"

#include <iostream>
#include <ostream>
#include <string>

// Made fresh by the driver for every picture, so that nothing of one
// picture's run reaches the next; the stages take what they use of it. The
// jobs that stages queue on the pool (background_images.h) hold a
// reference to `output` and, for the progress of the final images,
// `progress`, and copy the grids and tiles they paint (painted_tiling.h):
// the driver keeps the record until finish_background_images() has
// returned, also when a stage throws.
struct RunRecord {
    std::ostream* console = &std::cout;  // the stage output of the run
    std::ostream* warnings = &std::cout; // warnings: among the stage output, or apart when quiet
    std::ostream* errors = &std::cerr;   // why the picture cannot be tiled
    ProgressLine* progress = nullptr;    // the job's progress line; null: none
    RunOutput output;                    // the files of the run and its first write failure
    std::string result_folder;           // the run's folder, ends with "/"
    std::string result_num_path;         // result_folder + "result_num.txt"
    double start_tolerance = 0.15;       // dynamic_mt as read
    int picture_cells = 0;               // cells of the picture's longer side (scaled); 0: as is
    bool with_arguments = false;         // a run with arguments: extra notes on the picture
    // What the run has shown so far: the analysis images of the rest
    // gathering are drawn once, and the passes count their threshold
    // changes for the console; neither steers the tiling.
    int first_gathering = 1;             // 1 until the first rest gathering has run
    int threshold_adjust_counts[scale_count_max] = {0, 0, 0, 0}; // per scale, by the passes
};
