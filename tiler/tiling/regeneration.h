// Regeneration of patches for the blocks a scale pass left empty.
//
// The empty blocks' target patterns are gathered, kept when they have a
// clear direction of change, turned to a common orientation, split into
// five density bands and averaged into one representative pattern per band
// (sort_density). Every patch of the scale is then re-filled after every
// representative pattern, keeping its four side sequences, and the three
// quarter turns of each result complete its rotation class.
#pragma once

#include "workspace/patch.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <array>
#include <iosfwd>
#include <map>
#include <vector>

// A generated candidate patch and the patch it was re-filled from.
struct SupplementPatch {
    Patch patch;     // the candidate; its four rotations follow each other in a list
    int source = -1; // index in the group's patch list of the patch it was made from
};

// Flat per-tile facts of the regeneration searches, so that the scans over
// the whole tile set never touch the heavy SourceTile records.
struct RegenerationTiles {
    std::vector<std::array<int, 4>> edges;      // edges[tile]: edge ids left, top, right, bottom
    std::vector<std::array<double, 4>> widths;  // widths[tile]: edge widths, same side order
    std::vector<std::array<float, 4>> to_a;     // |segment_a - start| per side, pixels
    std::vector<std::array<float, 4>> to_b;     // |segment_b - start| per side, pixels
    std::vector<std::array<float, 4>> length;   // |start - end| per side, pixels
    std::vector<std::array<int, 4>> samples;    // sample_count per side
    std::vector<int> ink;                       // ink[tile]: measured ink count
    std::vector<double> density;                // density[tile]: ink / 5625
};

RegenerationTiles regeneration_tiles(const std::vector<SourceTile>& tiles);

// Fills regeneration_map with the quantised patterns of the empty blocks of
// side s and sort_density with one weighted mean pattern per non-empty
// density band (diagonal bands first); draws the analysis images while
// the run's first_gathering is 1.
void gather_rest_boundaries(TilingWorkspace& workspace, RunRecord& run, int s);

// Appends to `made`, for every patch i of the group and every preset j, the
// re-filled patch and its three quarter turns (tiles mapped through
// `quarter_turns`, the tile set's RotationMaps::tiles) under one fresh
// class id (never one already in group.class_ids; the id is added to it).
// The counts go to `out`.
void generate_new_patches(PatchGroup& group, std::vector<SupplementPatch>& made,
                          const std::vector<SourceTile>& tiles,
                          const std::map<int, int>& quarter_turns,
                          std::vector<DensityPreset> presets, std::ostream& out);

// Re-fills the tiles of `patch` after the row-major target `pattern`,
// keeping its side sequences; edge widths must lie in [lo, hi]. Sets the
// patch density from the new tiles. Returns false (patch unchanged) when
// some cell has no qualifying tile, which a complete tile set never causes.
// Sides of different sample counts are reported on `out`.
bool regenerate_patch(const PatchGroup& group, Patch& patch, const RegenerationTiles& tiles,
                      double lo, double hi, const std::vector<double>& pattern,
                      std::ostream& out);

// Which edge cell of a re-filled patch a tile is picked for.
enum class EdgeCell {
    first,        // the top-left cell
    first_row,    // a later cell of the first row; previous = tile to the left
    first_column, // the first cell of a later row; previous = tile above
};

// The tile for an edge cell of a re-filled patch. An id of -1 is
// unconstrained. Among the candidates with the best fit to `previous` the
// one whose density is nearest to `target` wins, the lower index on ties.
// Returns -1 when none qualifies. Sides of different sample counts are
// reported on `out`.
int pick_edge_tile(int previous, const RegenerationTiles& tiles, EdgeCell cell, int left,
                   int right, int top, int bottom, double lo, double hi, double target,
                   std::ostream& out);

// Relative offset of the coloured segments of two sides (0 for equal edges);
// prints "Different size!" to `out` when their sample counts differ.
double side_offset_distance(const TileSide& p, const TileSide& q, std::ostream& out);

// Turns of a square pattern.
enum class PatternTurn { none, quarter_ccw, half, quarter_cw };

// The row-major D x D pattern turned by `turn`.
std::vector<double> rotate_pattern(const std::vector<double>& pattern, PatternTurn turn);
