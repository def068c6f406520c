// Randomised filling of an m x m patch with edge-consistent source tiles.
#pragma once

#include "setup/random_sequence.h"
#include "workspace/patch.h"
#include "tiles/tile_facts.h"

#include <iosfwd>
#include <memory>
#include <vector>

// Fills patch.tile (m = group.tiles_per_side, 1..8) so that the outer tiles
// carry the side sequences of patch.side and neighbours share their edges,
// following `targets` (m*m densities, row-major) as closely as the search
// finds: 50 restarts of initial fill plus repair, the best kept (earlier
// attempt on equal error). Sets patch.density = total ink / (75 m)^2 and
// returns the best summed absolute density error. Draws from `random`.
// An attempt that cannot be repaired (possible only with a tile list that
// lacks edge combinations) is discarded; if all are, the patch is untouched
// and 10000 is returned. The best error per cell and its tolerance go to
// `out` as the " Final: " line.
double fill_patch(const PatchGroup& group, Patch& patch, const TileFacts& facts,
                  const std::vector<double>& targets, RandomSequence& random, std::ostream& out);

// What the search derives from the tiles and the targets alone: each cell's
// initial candidates, the tiles within each round's tolerance of each
// target, the tiles by edge, the widest tolerance. The fills of one preset
// (four turns of every side combination) share them, so they are built on
// the first fill and kept; the facts must outlive the tables, the targets
// are copied.
class PatchFillTables {
public:
    PatchFillTables(const TileFacts& facts, const std::vector<double>& targets,
                    int tiles_per_side);
    ~PatchFillTables();
    PatchFillTables(PatchFillTables&&) noexcept;

private:
    friend double fill_patch(const PatchGroup&, Patch&, PatchFillTables&, RandomSequence&,
                             std::ostream&);
    struct Parts;
    Parts& parts();

    const TileFacts& facts_;
    std::vector<double> targets_;  // a copy (at most 64 values): callers may pass a temporary
    int m_;                        // tiles per side, 1..8
    std::unique_ptr<Parts> parts_; // built on first use
};

// fill_patch() with the tables of its tiles and targets, for a group whose
// tiles_per_side is the tables' (else the patch is untouched and 10000
// returned); draws the same numbers and finds the same fill.
double fill_patch(const PatchGroup& group, Patch& patch, PatchFillTables& tables,
                  RandomSequence& random, std::ostream& out);
