// Rendering of the current tiling: black, coloured and division canvases,
// the SVG drawing, error.txt and the result_num.txt summary.
#pragma once

#include "io/image_output.h"
#include "results/painted_tiling.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <functional>
#include <vector>

// L: scale label, I: iteration. I = 0 writes the three canvases and the SVG
// document; I > 0 only the black canvas; every call writes error.txt (the
// last call's stands) and appends to result_num.txt. Files go to the run's
// output, messages to its console; the tiles without ink are reported and
// the sums printed within the call, and each group's used_number counted
// anew. Returns the sum of |density error| over the covered cells. The
// canvases are painted and encoded band by band, so no whole canvas is
// ever held in memory; they, the document and error.txt are made from a
// copy of the tiling on the pool while the run goes on (background_images.h:
// they are on disk once finish_background_images() has returned); only the
// black canvas of a call with `black_rows` (and no `after_black`, below)
// is painted within the call.
//
// `black_rows`, when given, receives the rows of the black canvas (for the
// final result, L = 1 and I = 0, the final black mosaic) as they are
// produced: every band once, top to bottom, as a CV_8UC3 matrix of
// canvas_width columns whose first row is image row `first_row`. The
// matrix is valid only during the call; it is called on the rendering
// thread, also when the image itself is outside the run's output set. This
// lets a caller build a reduced preview without the whole image.
double render_result(TilingWorkspace& workspace, RunRecord& run, const std::vector<SourceTile>& tiles,
                     const std::vector<BoundaryEdge>& edges, int L, int I,
                     const RowsListener& black_rows = RowsListener());

// The same with the tiles shared by the jobs it queues, without a copy
// (for callers that render the same tiles again or queue other images of
// them), and with a reducer of the black canvas's bands, run on the threads
// that paint them, their joins in order (png_band_writer.h). With
// `after_black` as well, the black canvas too is painted on the pool from
// the copy of the tiling, queued before the other canvases as the longest
// of them, and `after_black` runs on its job once the canvas is written:
// the reducer and `after_black` must own what they use.
double render_result(TilingWorkspace& workspace, RunRecord& run, const SharedTiles& tiles,
                     const std::vector<BoundaryEdge>& edges, int L, int I,
                     const BandReducer& black_bands = BandReducer(),
                     std::function<void()> after_black = std::function<void()>());
