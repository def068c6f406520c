// The patch sets of a job, made by its first picture and reused by the rest.
#pragma once

#include "io/run_output.h"
#include "setup/random_sequence.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/patch.h"
#include "workspace/tiling_workspace.h"

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Where a run looks its patch sets up (patch_set_cache.h); an empty folder
// or key: nowhere.
struct PatchSetCache {
    std::string folder;  // the cache folder (io/cache_folder.h)
    std::string key;     // canonical text of what generation depends on
};

// The patch sets of a job's first picture, reused by the later ones: they
// depend on the settings and the seed only, never on the picture, and their
// random draws are the only ones of a run, so reusing them gives every
// picture exactly the result of a single run with the same seed.
struct SharedPatchSets {
    bool made = false;                                      // filled by a first run
    std::vector<PatchGroup> groups;                         // patch_g after generation
    std::vector<DensityPreset> sort_density;                // presets of the last step
    std::vector<std::vector<double>> density_situ;          // as generation left it
    std::string console;                                    // what generation printed
    std::vector<std::pair<std::string, std::string>> files; // name in the folder -> bytes
    // Made by the run in progress, their files still being written: kept
    // (and stored in `cache`) by keep_patch_sets at the run's end.
    bool files_pending = false;
    PatchSetCache cache;
};

// Gives the workspace the job's patch sets: made here, with their console
// text on `out` and their files in the run's folder, when `shared` holds
// none yet (and then kept in it by keep_patch_sets), else copied from
// `shared` with the same console text and files, so that every picture of
// a job gets what a single run gives. Before making them, `shared` is
// filled from `cache` when it holds them and they pass their checks (a
// cache entry that does not is named in one warning on the run's error
// stream); patch sets made here are stored there. `quarter_turns` is the
// tile set's RotationMaps::tiles; the generation draws from `random`.
void make_patch_sets(TilingWorkspace& workspace, RunRecord& run, const std::vector<SourceTile>& tiles,
                     const std::vector<BoundaryEdge>& edges,
                     const std::map<int, int>& quarter_turns, RandomSequence& random,
                     SharedPatchSets& shared,
                     std::ostream& out, const PatchSetCache& cache = PatchSetCache());

// Once every job of the run has ended, before its folder's final rename:
// the patch sets made by the run take the bytes of their files (drawn on
// the pool while the run went on) and are stored in their cache. Nothing
// when the run made none or a file of the run failed: a later picture
// then makes them again.
void keep_patch_sets(SharedPatchSets& shared, const RunOutput& output, const std::string& result_folder);
