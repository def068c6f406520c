// One complete Ombrila job: para.txt to the final result folder.
#pragma once

#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <functional>
#include <vector>

// Called with the finished workspace and the source tiles just before they
// are released; lets tests check the final tiling of a whole run.
using JobInspector =
    std::function<void(const TilingWorkspace&, const std::vector<SourceTile>&)>;

// Exit statuses of a run.
constexpr int exit_complete = 0;      // the result folder is complete, under its final name
constexpr int exit_bad_picture = 1;   // the picture cannot be tiled; no result folder is left
constexpr int exit_usage = 2;         // a bad command line; nothing was created
constexpr int exit_write_failed = 3;  // a file or folder could not be written; folder set aside
// An interrupted run ends with 128 + the signal number: 130 (SIGINT), 143 (SIGTERM).

// Runs the whole pipeline in the working directory; returns the exit status.
int run_job(const JobInspector& inspect = JobInspector());
