// Patches (m x m blocks of source tiles) and patch groups (one per scale).
//
// Side convention: a patch's sides are stored in the order left, bottom,
// top, right (indices 0..3); each holds a sequence id into the group's sq.
// Element k of the left/right sequences belongs to row k (top to bottom),
// element k of the top/bottom sequences to column k (left to right).
// Grids are [row][column], row 0 at the top.
#pragma once

#include <map>
#include <set>
#include <vector>

enum PatchSideIndex { patch_left = 0, patch_bottom = 1, patch_top = 2, patch_right = 3 };

constexpr int patch_capacity = 10; // tile grid capacity per side (m <= 8)

struct Patch {
    int rows = 0;                                 // tiles per column (m)
    int cols = 0;                                 // tiles per row (m)
    int tile[patch_capacity][patch_capacity] = {}; // source tile index [row][column]
    int side[4] = {};                             // sequence ids left, bottom, top, right
    double density = -1.0;                        // total ink / (75 m)^2; -1 when fresh
    int use_count = 0;                            // placements by the tiling
    int class_id = -1;                            // rotation class; -1 when fresh or dropped
    int index = 0;                                // position in the group's patch list
};

struct PatchGroup {
    int side_choices_lr = 3;                  // candidate sequences for left/right sides
    int side_choices_tb = 3;                  // same for top/bottom
    int tiles_per_side = 0;                   // m: 1, 2, 4 or 8
    std::vector<std::vector<int>> sq;         // every edge sequence of length m
    std::map<std::vector<int>, int> sq_index; // sequence -> index in sq
    std::vector<Patch> patch;                 // the patch set of this scale
    std::vector<Patch> patch1;                // base side combinations
    std::vector<std::vector<int>> choose_sq;  // chosen side sequences (edge ids)
    int used_number = 0;                      // patches of this scale placed (statistics)
    int total_classes_num = 0;                // rotation classes in patch
    std::set<int> class_ids;                  // class ids handed out by regeneration
    std::map<int, int> class_times;           // class id -> placements
    std::map<int, int> patch_times;           // patch index -> placements
};

PatchGroup make_group(int m);

// Appends every sequence of length tiles_per_side over [0, E) to sq in
// lexicographic order (element 0 most significant) and records sq_index.
void enumerate_sequences(PatchGroup& group, int E);

// The patch turned 90 degrees counter-clockwise; tiles map through
// `quarter_turns`, tile index -> index of the turned tile (the tile set's
// RotationMaps::tiles; a tile without entry becomes 0).
Patch rotate_quarter(const Patch& patch, const std::map<int, int>& quarter_turns);

// Only the side ids permuted as for a turn of `angle` (90, 180, 270);
// any other angle leaves them unchanged.
Patch turn_sides(const Patch& patch, int angle);

// Appends the 90/180/270 turns of every patch (tiles mapped as by
// rotate_quarter), sorts by class, re-indexes.
void complete_group(PatchGroup& group, const std::map<int, int>& quarter_turns);

// The three orders of the subsystem (all ascending, unstable).
void sort_by_class(std::vector<Patch>& patches);
void sort_by_density(std::vector<Patch>& patches);
void sort_by_side_cubes(std::vector<Patch>& patches);

// A target density distribution for an m x m patch, row-major.
struct DensityPreset {
    std::vector<double> values; // values[m*m]: target density per tile
    int weight = 1;             // always 1 (regeneration may weigh later)
};
