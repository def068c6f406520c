// What the stages of one picture's run share: the job, the picture's
// inputs (settings, picture path, quarter turns, random sequence), the
// run's record, the workspace (its tiling state) and the tile and edge
// sets, and the run's bookkeeping.
#pragma once

#include "run_picture.h"
#include "run_summary.h"
#include "tile_and_regenerate.h"
#include "results/painted_tiling.h"
#include "setup/random_sequence.h"
#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

// Seconds since `start`, as every timing line prints them.
inline double seconds_since(Clock::time_point start)
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return elapsed.count() / 1000.0;
}

struct PictureContext {
    PictureContext(const JobSettings& job, JobState& shared, std::ostream& out, Clock::time_point start)
        : job(job), shared(shared), out(out), start(start)
    {
    }

    const JobSettings& job;
    JobState& shared;
    std::ostream& out;                           // the stage output
    // The run's record: the jobs queued on the pool hold its output and
    // progress, so it lives as long as the context, past the last of them.
    RunRecord record;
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
    LoadedPicture loaded;                        // what loading the picture found
    std::map<int, int> quarter_turns;            // tile index -> index of the quarter-turned tile
    RandomSequence random;                       // the run's one sequence, seeded by the job's seed

    const std::vector<SourceTile>& tiles() const { return *tile_set; }
    RunRecord& run() { return record; }
    const RunRecord& run() const { return record; }
    const std::string& folder() const { return record.result_folder; }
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
