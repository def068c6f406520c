// The patch data file: one representative per rotation class of every group.
#pragma once

#include "workspace/tiling_workspace.h"

#include <string>

// The file's text: all groups, one representative per rotation class.
std::string patch_sets_text(const TilingWorkspace& workspace);

// Creates or truncates `path` and writes all groups; a failure is recorded
// in `output` and printed nowhere.
void save_patch_sets(RunOutput& output, const TilingWorkspace& workspace, const std::string& path);
