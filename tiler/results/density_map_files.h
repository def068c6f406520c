// The target density map as the run's files: Out_mapping.png and New.txt.
#pragma once

#include "io/run_output.h"
#include "workspace/tiling_workspace.h"

#include <string>

// Writes `map` (rows of target densities, [row][column]) into `folder`
// (ending with "/"): Out_mapping.png, an 8-bit grey image of the map's size
// whose pixel is 255 - v * 255 truncated toward zero, replaced; then New.txt,
// appended: one line per row, every value in the stream's default notation
// followed by ",". Failures are recorded in `output`.
void write_density_map_files(RunOutput& output, const std::string& folder, const DensityRows& map);
