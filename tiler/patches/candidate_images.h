// The diagnostic images of the patch-set search: for one side combination,
// its best fill of every preset of a ladder as tiles with their costs, and
// its side sequences as edges.
#pragma once

#include "io/png_format.h"
#include "io/run_output.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/patch.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What the images' jobs draw from: the search's tiles and edges, moved
// here once per search and shared by the search and every job, so that a
// job never reads the search's own state and may end after it.
struct CandidateSources {
    std::vector<SourceTile> tiles;    // source tiles, by index
    std::vector<BoundaryEdge> edges;  // the edge list in its current order
    std::map<int, int> edge_position; // edge id -> position in edges
};

// What the images are drawn from, made once per search by candidate_drawing.
struct CandidateDrawing {
    std::shared_ptr<const CandidateSources> sources;  // never null
    std::string folder;                      // the run's result folder
    RunOutput& output;                       // the run's files; its end waits for the jobs
    std::ostream& out;                       // the run's console, for what drawing reports
    PngFormat palette;                       // png_palette of the tiles' and edges' colours
};

CandidateDrawing candidate_drawing(std::vector<SourceTile> tiles, std::vector<BoundaryEdge> edges,
                                   const std::string& folder, RunOutput& output, std::ostream& out);

// The image name of a combination: `prefix` and one character per side id
// ('0' + id / 30, wrapped into '0'..'z' so that the large ids of 8*8
// sequences stay printable), sides left, top, right, bottom. Combinations
// may share a name.
std::string candidate_image_name(const std::string& prefix, const Patch& combination);

// The candidates of one combination of group g as tiles with their costs,
// and their side sequences as edges, written to the result folder + name
// (+ "_edge") + ".png", each only when the run wants it. "No content
// pattern!" is printed for every candidate tile without ink before the
// images are handed to a background worker, which draws them while the
// search goes on; the job owns copies of the candidates and their side
// sequences and shares `input.sources` (on disk once
// finish_background_images() has returned).
void draw_candidates(const PatchGroup& g, const std::vector<Patch>& candidates,
                     const std::vector<double>& costs, const CandidateDrawing& input,
                     const std::string& name);
