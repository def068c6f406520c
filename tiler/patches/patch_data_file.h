// The patch data file: one representative per rotation class of every group.
#pragma once

#include "workspace/tiling_workspace.h"

#include <string>

// Creates or truncates `path` and writes all groups; a failure is recorded
// in the run's output record and printed nowhere.
void save_patch_sets(TilingWorkspace& workspace, const std::string& path);
