/*
 * Makes a run's report in two steps whose order matters: the images and viewer files are queued as
 * background jobs first, and the page is written from the run's summary and the result folder once
 * those jobs have ended. Nothing is handed from one step to the other: the page learns whether it
 * has a zoomable viewer by looking for the files. A batch's index page is built apart from this,
 * from the runs' records and with an output set of its own.
 */
#include "run_report.h"

#include "io/background_images.h"
#include "io/output_file.h"
#include "io/shown_name.h"
#include "results/batch_index.h"
#include "results/report_cells.h"
#include "results/report_files.h"
#include "results/report_html.h"
#include "results/report_panels.h"
#include "results/tile_pyramid.h"
#include "setup/refine_mode.h"
#include "setup/run_parameters.h"

#include <filesystem>
#include <memory>

void queue_report_images(RunOutput& output, const std::string& folder, const TilingWorkspace& workspace,
                         const SharedTiles& tiles, std::ostream& warnings)
{
    // Asked once, so that the warning and the choice of jobs below agree.
    const bool zoomable = viewer_library_found();
    if (!zoomable)
        warnings << "Warning: the report's zoomable mosaic needs Leaflet ("
                 << shown_name(viewer_library_folder())
                 << "/leaflet.js, Debian package libjs-leaflet); report.html shows the preview instead"
                 << std::endl;
    // Both jobs hold this one object, which lives until the later of them ends. They capture no
    // reference to the workspace, but they do hold one to `output`, which must outlive them.
    auto cells = std::make_shared<const ReportCells>(report_cells(workspace));
    if (!make_report_folder(output, folder + report_assets))
        return;
    // Two jobs, so that the panels and the pyramid are made at once.
    write_in_background(output, folder + report_assets + "picture.png", [&output, folder, cells, tiles] {
        write_report_panels(output, folder, *cells, *tiles);
    });
    // The pyramid is made only after the library is written, in the same job.
    if (zoomable)
        write_in_background(output, folder + report_assets + "cells.js", [&output, folder, cells, tiles] {
            if (write_viewer_library(output, folder))
                write_tile_pyramid(output, folder, *cells, *tiles);
        });
}

void write_report_page(RunOutput& output, const std::string& folder, const RunSummary& summary,
                       RefineMode refine)
{
    ReportFacts facts;
    facts.picture = summary.picture;
    facts.status = summary.status;
    facts.width = summary.width;
    facts.height = summary.height;
    facts.cols = summary.cell_cols;
    facts.rows = summary.cell_rows;
    facts.seed = summary.seed;
    facts.settings = summary.settings;
    // The options that shape the results, beside the settings.
    facts.settings.emplace_back("--outputs", summary.options.outputs);
    // 0 adds no row; 100 adds "--cells" with "100".
    if (summary.options.cells > 0)
        facts.settings.emplace_back("--cells", std::to_string(summary.options.cells));
    facts.classes_used = summary.classes_used;
    facts.patches_placed = summary.patches_placed;
    facts.total_density_error = summary.total_density_error;
    facts.average_density_error = summary.average_density_error;
    for (const StageTime& stage : summary.stages)
        facts.stages.emplace_back(stage.stage, stage.seconds);
    facts.seconds = summary.seconds;
    facts.refine = refine_mode_name(refine);
    facts.tile_mm = summary.options.tile_mm;
    facts.margin_mm = summary.options.margin_mm;
    // What follows reads the folder, not the summary, so this file has to be there first.
    output.wait_for_file(folder + "result_num.txt");
    read_refinement(folder, facts);
    facts.usage = read_usage(folder);
    // The images' jobs have ended: the viewer is there when they made it.
    std::error_code error;
    // Both files are needed: a library without its cells gives the preview. With `error` passed, a
    // check that fails counts as a missing file instead of throwing.
    facts.zoomable = std::filesystem::is_regular_file(folder + report_assets + "leaflet/leaflet.js", error) &&
                     std::filesystem::is_regular_file(folder + report_assets + "cells.js", error);
    // Listed before the page is written, so the page's own final size cannot be among the sizes.
    for (const ResultFile& file : files_in_folder(folder))
        facts.files.push_back({file.name, file.bytes});
    write_report_text(output, folder + "report.html", report_page(facts));
}

bool write_batch_index(const std::string& root, const std::vector<PictureRun>& runs, bool sync,
                       std::ostream& errors)
{
    std::vector<IndexCard> cards;
    for (const PictureRun& run : runs) {
        IndexCard card;
        // A run that ended before its summary got a path is shown under the name given on the
        // command line.
        card.picture = run.summary.picture.empty() ? run.picture : run.summary.picture;
        card.status = run.summary.status;
        card.error = run.error;
        card.folder = run.folder;
        card.average_density_error = run.summary.average_density_error;
        cards.push_back(card);
    }
    // Separate from the pictures' outputs, so the failure reported below is this file's.
    RunOutput output;
    output.sync = sync;
    // An empty root gives "./index.html", "out" gives "out/index.html"; the page itself gets
    // `root` unchanged.
    const std::string path = (root.empty() ? std::string(".") : root) + "/index.html";
    if (write_outside_file(output, path, batch_index_page(cards, root), is_batch_index))
        return true;
    const WriteFailure failure = output.first_failure();
    errors << "Ombrila: cannot write " << shown_name(failure.path) << ": " << shown_name(failure.cause)
           << std::endl;
    return false;
}
