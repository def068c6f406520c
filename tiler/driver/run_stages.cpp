#include "run_stages.h"

#include "io/background_images.h"
#include "io/cache_folder.h"
#include "io/output_file.h"
#include "io/png_band_writer.h"
#include "io/progress.h"
#include "io/shown_name.h"
#include "patch_set_cache.h"
#include "patches/patch_data_file.h"
#include "result_names.h"
#include "results/density_image.h"
#include "results/density_map_files.h"
#include "results/error_map.h"
#include "results/mosaic_pdf.h"
#include "results/mosaic_svg.h"
#include "results/painted_tiling.h"
#include "results/preview.h"
#include "results/render_result.h"
#include "results/result_bands.h"
#include "results/usage_statistics.h"
#include "run_report.h"
#include "selector_launch.h"
#include "setup/number_text.h"
#include "shared_patch_sets.h"
#include "tile_and_regenerate.h"
#include "tiles/tile_render.h"
#include "tiles/tile_rotation.h"
#include "tiling/merge_patches.h"
#include "tiling/refine_tiling.h"
#include "tiling/single_tile_fill.h"
#include "workspace/box_selection.h"

#include <opencv2/core.hpp>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

namespace {

StageEnd source_tiles(PictureContext& c);
StageEnd load_the_picture(PictureContext& c);
StageEnd patch_sets(PictureContext& c);
StageEnd statistics_of_all_patches(PictureContext& c);
StageEnd tile_one_scale(PictureContext& c, int P);
StageEnd single_tiles_and_merge(PictureContext& c);
StageEnd refinement(PictureContext& c);
StageEnd final_results(PictureContext& c);
StageEnd error_maps(PictureContext& c);

} // namespace

std::vector<Stage> stages_of_run(const RunParameters& settings)
{
    const int scale_nums = settings.scale_nums;
    std::vector<Stage> stages = {
        {"source tiles", 0.002, source_tiles},
        {"loading the picture", 0.004, load_the_picture},
        {"patch sets", 0.006, patch_sets},
        {"statistics of all patches", 0.24, statistics_of_all_patches},
    };
    for (int P = scale_nums; P >= 2; --P) {
        const std::string side = integer_text(scale_sides[P - 1]);
        stages.push_back({"tiling " + side + "*" + side + " patches",
                          0.28 + 0.52 * (scale_nums - P) / scale_nums,
                          [P](PictureContext& c) { return tile_one_scale(c, P); }});
    }
    stages.push_back({"single tiles and merge", 0.80, single_tiles_and_merge});
    if (settings.refine != RefineMode::off)
        stages.push_back({"refinement", 0.83, refinement});
    stages.push_back({"final results", 0.84, final_results});
    stages.push_back({"error maps", 0.95, error_maps});
    return stages;
}

namespace {

const char* const dash_line = "-----------------------------------------";

void print_banner(std::ostream& out, const char* title)
{
    out << dash_line << std::endl << title << std::endl << dash_line << std::endl;
}

StageEnd source_tiles(PictureContext& c)
{
    c.edges = build_edge_set(c.settings.edge_centres, c.settings.edge_widths, c.out);
    c.out << std::endl;
    print_banner(c.out, "        Generate source tiles set!");
    std::vector<SourceTile> tiles = generate_tile_set(c.edges, c.out);
    // Tiles with ink are measured at once on the pool; they print nothing.
    // The others print their line here, in the tiles' order.
    tbb::parallel_for(std::size_t(0), tiles.size(), [&tiles](std::size_t i) {
        if (!tiles[i].polygons.empty()) {
            std::ostringstream silent;
            tiles[i].ink = measure_ink(tiles[i], silent);
        }
    });
    for (SourceTile& tile : tiles)
        if (tile.polygons.empty())
            tile.ink = measure_ink(tile, c.out);
    c.tile_set = std::make_shared<const std::vector<SourceTile>>(std::move(tiles));
    sort_edge_set(c.edges);
    c.print_timing("Time consumption for source tile set generation: ");
    return StageEnd::next;
}

StageEnd load_the_picture(PictureContext& c)
{
    c.loaded = load_picture(*c.workspace, c.run(), c.picture_path, c.settings);
    if (c.loaded.status != PictureLoad::loaded)
        return StageEnd::bad_picture;
    write_density_map_files(c.run().output, c.folder(), c.workspace->reference_density);
    if (c.run().output.failed())
        return StageEnd::next;
    if (c.settings.box_flags)
        run_selector(c.picture_path, c.run().picture_cells, c.out, *c.run().warnings);
    read_box_selection(*c.workspace, c.run(), c.settings, "flag.txt", c.picture_path);
    c.quarter_turns = rotation_maps(c.tiles()).tiles;
    c.print_timing("Time consumption for loading image: ");
    if (c.brief != nullptr) {
        *c.brief << shown_name(c.picture) << ": " << c.workspace->grid_cols << " x " << c.workspace->grid_rows
                 << " cells, seed " << c.shared.seed << std::endl;
        if (c.loaded.colour)
            *c.brief << "Colour picture: its grey version is tiled." << std::endl;
    }
    return StageEnd::next;
}

StageEnd patch_sets(PictureContext& c)
{
    PatchSetCache cache;
    if (c.job.patch_cache && !c.shared.patch_sets.made) {
        cache.folder = cache_folder();
        if (!cache.folder.empty())
            cache.key = patch_set_key(c.shared.seed, *c.workspace, c.run().output.set(), c.tiles(), c.edges, c.quarter_turns);
    }
    make_patch_sets(*c.workspace, c.run(), c.tiles(), c.edges, c.quarter_turns, c.random, c.shared.patch_sets,
                    c.out, cache);
    if (c.run().output.failed())
        return StageEnd::next;
    save_patch_sets(c.run().output, *c.workspace, c.folder() + build_patch_file_name(c.settings));
    c.print_timing("Time consumption for multi-scale tiles generation: ");
    return StageEnd::next;
}

// The band buffers of the final images (one byte a pixel, as many as are
// painted at once), made on an idle core while the tiling runs on one:
// their painters then find their pages in memory instead of faulting them
// in beside each other.
void prepare_final_bands(const PictureContext& c)
{
    // With all outputs the images of every scale's tiling come first and
    // leave their buffers kept: only the final images of the essential
    // outputs would meet fresh pages.
    if (c.run().output.set() != OutputSet::essential)
        return;
    const TilingWorkspace& workspace = *c.workspace;
    const int rows = std::max(result_band_rows(ResultImage::black, workspace, c.tiles()),
                              result_band_rows(ResultImage::division, workspace, c.tiles()));
    const int width = canvas_width(workspace);
    const int count = 2 * banded_images_at_once();
    prepare_in_background([width, rows, count] { prepare_band_buffers(width, CV_8UC1, rows, count); });
}

StageEnd statistics_of_all_patches(PictureContext& c)
{
    prepare_final_bands(c);
    usage_statistics(*c.workspace, c.run(), UsageChart::all_classes, c.tile_set, c.edges, c.folder() + "all_data.txt");
    reset_tiling_grids(*c.workspace);
    write_density_image(*c.workspace, c.run(), "den_fre.png", c.picture_path, c.density_picture);
    c.out << std::endl;
    print_banner(c.out, "           Tiling dynamically!");
    return StageEnd::next;
}

StageEnd tile_one_scale(PictureContext& c, int P)
{
    if (const std::optional<double> rendered = tile_and_regenerate(
            *c.workspace, c.run(), c.tile_set, c.edges, P, c.settings, c.quarter_turns, c.progress_images))
        c.placed_error = *rendered;
    write_density_image(*c.workspace, c.run(), "rest_image_after_" + integer_text(P) + "_scale_tiling.png",
                        c.picture_path, c.density_picture);
    return StageEnd::next;
}

StageEnd single_tiles_and_merge(PictureContext& c)
{
    c.placed_error += fill_single_tiles(*c.workspace, c.run(), c.tiles(), c.edges, c.settings);
    for (int Q = c.settings.scale_nums - 1; Q >= 2; --Q)
        merge_similar_patches(*c.workspace, c.run(), c.tiles(), c.edges, Q, c.settings, c.quarter_turns);
    c.print_timing("Time consumption for calculate all: ");
    return StageEnd::next;
}

// Chooses the edge ids again with every shared side still matching; only
// cell_tile changes, so the patch records, the usage charts and the folder
// totals keep describing the placement, and everything rendered after this
// shows the refined mosaic.
StageEnd refinement(PictureContext& c)
{
    const Clock::time_point begin = Clock::now();
    TilingWorkspace& workspace = *c.workspace;
    const RefineResult result =
        refine_tiling(workspace, c.tiles(), static_cast<int>(c.edges.size()), c.settings.refine);
    const std::string mode = refine_mode_name(c.settings.refine);
    c.out << "Refinement " << mode << ": " << result.cells_changed << " cells changed, average density error "
          << result.error_before << " -> " << result.error_after << std::endl;
    write_text_file(c.run().output, c.run().result_num_path,
                    "\nRefinement: " + mode + "\nCells changed: " + stream_text(result.cells_changed) +
                        "\nAverage density error before: " + stream_text(result.error_before) +
                        "\nAverage density error after: " + stream_text(result.error_after) + "\n",
                    WriteMode::append);
    // The stage's own time, not the run's so far: it is what a mode costs.
    c.out << std::endl << "Time consumption for refinement: " << seconds_since(begin) << " s " << std::endl;
    return StageEnd::next;
}

StageEnd final_results(PictureContext& c)
{
    TilingWorkspace& workspace = *c.workspace;
    const std::string& folder = c.folder();
    // mosaic.svg is formatted on the pool from a copy of the tiling while the
    // usage summary is written (small files, mostly waiting on the disk) and
    // the black mosaic is drawn.
    {
        RunOutput& output = c.run().output;
        const std::string svg = folder + "mosaic.svg";
        if (output.wanted(svg)) {
            const auto tiling = painted_tiling(workspace, c.tile_set);
            const double tile_mm = c.job.tile_mm;
            const double margin_mm = c.job.margin_mm;
            write_in_background(output, svg, [&output, svg, tiling, tile_mm, margin_mm] {
                write_mosaic_svg(output, svg, tiling->grids, *tiling->tiles, tile_mm, margin_mm);
            });
        }
    }
    c.usage = usage_statistics(workspace, c.run(), UsageChart::used_classes, c.tile_set, c.edges,
                               folder + "selected_data.txt", c.placed_error);
    // The preview is built from the bands of the final black mosaic as they
    // are drawn, so the whole mosaic never has to exist. The mosaic is
    // painted on the pool with the other images while the run goes on to
    // the error maps; preview.png is written on its job once the last band
    // is in.
    RunOutput& output = c.run().output;
    const int height = canvas_height(workspace);
    auto preview = std::make_shared<PreviewBuilder>(cv::Size(canvas_width(workspace), height),
                                                    result_pixels(ResultImage::black).type);
    const std::string preview_path = folder + "preview.png";
    // Each band is reduced on its painter's thread; only the join is in order.
    ProgressLine* progress = c.run().progress;
    c.final_error = render_result(workspace, c.run(), c.tile_set, c.edges, 1, 0,
                  BandReducer([preview, progress, height](const cv::Mat& rows, int first_row) {
                      auto parts = std::make_shared<std::vector<PreviewPart>>(
                          preview->reduce_in_pieces(rows, first_row));
                      const long done = first_row + rows.rows;
                      return std::function<void()>([preview, parts, progress, done, height] {
                          for (const PreviewPart& part : *parts)
                              preview->add_part(part);
                          progress_part(progress, done, height);
                      });
                  }),
                  [&output, preview, preview_path] {
                      // As its colour form, as the mosaic's grey levels were
                      // always stored.
                      if (output.wanted(preview_path) && preview->complete())
                          write_grey_png(output, preview_path, preview->image());
                  });
    // The PDF is for print: made only when a tile size is given.
    if (c.job.tile_mm > 0)
        write_mosaic_pdf_file(output, folder + "mosaic.pdf", workspace, c.tiles(), c.job.tile_mm, c.job.margin_mm);
    if (c.job.report)
        queue_report_images(output, folder, workspace, c.tile_set, *c.run().warnings);
    usage_statistics(workspace, c.run(), UsageChart::density_order, c.tile_set, c.edges, std::string());
    // Written and synced on the pool while the error maps begin.
    if (output.wanted(folder + "patch_data.txt"))
        write_text_in_background(output, folder + "patch_data.txt", patch_sets_text(workspace));
    c.out << "compute over!" << std::endl;
    return StageEnd::next;
}

StageEnd error_maps(PictureContext& c)
{
    write_error_maps(*c.workspace, c.run(), c.tile_set);
    return StageEnd::next;
}

} // namespace
