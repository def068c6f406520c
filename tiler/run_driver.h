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

// Runs the whole pipeline in the working directory; returns the exit status.
int run_job(const JobInspector& inspect = JobInspector());
