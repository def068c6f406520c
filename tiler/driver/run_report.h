// The report of a run with arguments (report.html and its report/ assets
// in every result folder) and the index of a batch's output folder.
#pragma once

#include "results/painted_tiling.h"
#include "run_picture.h"
#include "run_summary.h"
#include "setup/refine_mode.h"

#include <ostream>
#include <string>
#include <vector>

// Queues the report's images (the tile pyramid of the black mosaic, the
// atlas it is drawn from in the browser, the small panels) and the copy of
// the viewer library on the pool,
// from a copy of the final tiling. Without the viewer library there is no
// pyramid: one warning says so, and the page shows the preview instead.
void queue_report_images(RunOutput& output, const std::string& folder, const TilingWorkspace& workspace,
                         const SharedTiles& tiles, std::ostream& warnings);

// Writes report.html into `folder` from what summary.json is about to say,
// once the queued images have ended; the last file before summary.json,
// so that every file it links is complete. `refine` is the run's
// refinement mode; the print size is the summary's options.
void write_report_page(RunOutput& output, const std::string& folder, const RunSummary& summary,
                       RefineMode refine);

// DIR/index.html of a batch's output folder `root`: one card a picture.
// Written by the rule of every file outside a result folder: only an index
// this program wrote is replaced. False (after saying why on `errors`)
// when it could not be written.
bool write_batch_index(const std::string& root, const std::vector<PictureRun>& runs, bool sync,
                       std::ostream& errors);
