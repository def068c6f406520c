// Side combinations per rotation class, and the 1*1 patch set.
#pragma once

#include "patches/density_presets.h"
#include "workspace/patch.h"
#include "tiles/boundary_edge.h"
#include "tiles/tile_facts.h"
#include "workspace/tiling_workspace.h"

#include <iosfwd>
#include <vector>

// Sets group.patch and group.patch1 to one record per rotation class of the
// (left, top, right, bottom) combinations over the first side_choices ids,
// the first of each class in loop order (left outermost), sorted by side
// cubes. Records have rows = cols = tiles_per_side, tiles 0. Logs the ids
// and the count to `out`.
void base_combinations(PatchGroup& group, const std::vector<int>& ids, std::ostream& out);

// Chooses the tile of every 1*1 patch so that the set covers the first eight
// presets (two slots each) via stable pairing; sets class_id = position,
// density and total_classes_num. Logs the pairing to `out`.
void first_scale_patches(PatchGroup& group, const TileFacts& facts,
                         const std::vector<DensityPreset>& presets, std::ostream& out);

// Positions in the sorted edge list of the k edges whose ids the 1*1 step
// chooses: all of them when there are at most k, else k spread evenly with
// the first and the last included (0, 2, 3 of four edges, 0, 2, 4 of five).
std::vector<int> chosen_edge_positions(int edge_count, int k);

// The whole 1*1 step on patch_g[0]: chosen edges, combinations, presets of
// type 1, tiles, density sort.
void first_scale_step(TilingWorkspace& workspace, RunRecord& run, const TileFacts& facts,
                      const std::vector<BoundaryEdge>& edges);
