// Preset density ladders of the four scale types and their drawings.
#pragma once

#include "io/run_output.h"
#include "workspace/tiling_workspace.h"

#include <iosfwd>
#include <string>
#include <vector>

// Empties sort_density and appends the presets of `type` (1..4, weight 1);
// types 2..4 also draw them into the result folder (queued, as draw_presets
// does). Other types leave it empty.
void set_density_presets(TilingWorkspace& workspace, RunRecord& run, int type);

// Draws value lists as grey squares with their values into `path`; with
// `second` also the squares alone into path minus 4 chars + "_c.png"; the
// layout line goes to `out`. The images are queued on the pool
// (background_images.h): `output` must outlive them, and they are on disk
// once finish_background_images() has returned.
void draw_presets(RunOutput& output, const std::string& path,
                  const std::vector<std::vector<double>>& lists, bool second, std::ostream& out);

// At most 55 lists: n >= 55 entries become those at 0, s, ..., 54 s (s = n / 55).
std::vector<std::vector<double>> thin_presets(const std::vector<std::vector<double>>& lists);
