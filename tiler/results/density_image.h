// Density images: picture colours enlarged to 50 px per cell with the cell
// densities and 4 x 4 block gradients; non-free cells painted white.
#pragma once

#include "workspace/tiling_workspace.h"

#include <string>

// Writes file_name into the run's result folder.
void write_density_image(const TilingWorkspace& workspace, const std::string& file_name);
