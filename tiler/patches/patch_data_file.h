// The patch data file: one representative per rotation class of every group.
#pragma once

#include "workspace/tiling_workspace.h"

#include <string>

// Creates or truncates `path` and writes all groups; silent on failure.
void save_patch_sets(const TilingWorkspace& workspace, const std::string& path);
