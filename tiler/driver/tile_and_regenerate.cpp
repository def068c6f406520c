#include "tile_and_regenerate.h"

#include "io/image_output.h"
#include "io/output_file.h"
#include "io/progress.h"
#include "results/render_result.h"
#include "results/result_formats.h"
#include "results/usage_statistics.h"
#include "setup/number_text.h"
#include "setup/run_parameters.h"
#include "tiling/regeneration.h"
#include "tiling/supplement.h"
#include "tiling/tile_scale.h"
#include "workspace/block_matching.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace {

// What the images of one scale's tiling share: its tiles stay the same
// throughout, so the queued jobs hold one set of them instead of copies
// (16 MB for the 729 tiles of three edges), and the charts' format
// is found once.
struct ScaleDrawing {
    SharedTiles tiles;
    std::optional<PngFormat> chart_format;  // found for the first chart drawn
};

// Draws the used classes of scale index L into "the k time.png", below the
// bands of the smaller scales already drawn there for the same k.
void show_scale_patches(TilingWorkspace& workspace, RunRecord& run, int k, int L, ScaleDrawing& drawing,
                        const std::vector<BoundaryEdge>& edges, ProgressImages& images)
{
    const std::vector<SourceTile>& tiles = *drawing.tiles;
    const std::string path = run.result_folder + "the " + integer_text(k) + " time.png";
    std::ostream& out = *run.console;
    out << "Show the " << L << " scale patches in the " << k << " times' iteration!"
              << std::endl;
    const int edge_length = edges.empty() ? tile_pixels : edges[0].side_length;
    int y = 100;
    for (int g = 1; g <= L - 1; ++g) {
        int count = static_cast<int>(workspace.patch_g[g].patch.size());
        y += 400 + (g + 1) * (count / 4 / usage_chart_row_lengths[g] + 1) * (edge_length + 75);
    }
    std::vector<UsageItem>& items = images[path];
    const std::vector<UsageItem> added =
        lay_out_group_usage(run.output, workspace.patch_g[L], UsageChart::used_classes,
                            20, y, tiles, run.result_num_path, out);
    items.insert(items.end(), added.begin(), added.end());
    if (!run.output.wanted(path)) return;
    // Reported as a whole drawing of all items would, then drawn band by
    // band from copies on the pool while the tiling goes on.
    report_tiles_without_ink(items, tiles, out);
    if (!drawing.chart_format)
        drawing.chart_format = tile_drawing_format(tiles);
    queue_items_chart(run.output, path, 9000, 9000, items, drawing.tiles,
                      *drawing.chart_format);
}

} // namespace

std::optional<double> tile_and_regenerate(TilingWorkspace& workspace, RunRecord& run, std::vector<SourceTile> tile_set,
                                          std::vector<BoundaryEdge> edges, int P,
                                          const RunParameters& settings,
                                          const std::map<int, int>& quarter_turns,
                                          ProgressImages& images)
{
    return tile_and_regenerate(workspace, run, std::make_shared<const std::vector<SourceTile>>(std::move(tile_set)),
                        std::move(edges), P, settings, quarter_turns, images);
}

std::optional<double> tile_and_regenerate(TilingWorkspace& workspace, RunRecord& run, SharedTiles tile_set,
                                          std::vector<BoundaryEdge> edges,
                         int P, const RunParameters& settings,
                         const std::map<int, int>& quarter_turns, ProgressImages& images)
{
    ScaleDrawing drawing{std::move(tile_set), {}};
    const std::vector<SourceTile>& tiles = *drawing.tiles;
    std::ostream& out = *run.console;
    out << "\n" << "Tile and regeneration " << P << " scale patches dynamically!" << std::endl;
    // Scale 1 is the single-tile fill's; a scale without a group has nothing to tile.
    if (P <= 1 || P > workspace.scale_count || P > static_cast<int>(workspace.patch_g.size()))
        return std::nullopt;
    const int s = scale_sides[P - 1];

    out << "Tiling " << P << " scale tiles!" << std::endl;
    // Progress steps: the scale pass, then each regeneration round.
    const int steps = 1 + std::max(0, settings.iter_num);
    progress_step(run.progress, 0, steps);
    tile_scale(workspace, run, s, tiles, settings);

    int cnt = 0;
    show_scale_patches(workspace, run, 0, P - 1, drawing, edges, images);
    out << "\n" << "Iteratively regenerate the " << P << " scale patches" << "\n" << std::endl;
    double rendered = render_result(workspace, run, drawing.tiles, edges, P, 0);

    PatchGroup& group = workspace.patch_g[P - 1];
    out << "patch_g[patch_scale].patch.size())" << group.patch.size() << std::endl;
    if (!group.patch.empty()) {
        while (cnt < settings.iter_num) {
            progress_step(run.progress, cnt + 1, steps);
            const size_t before = group.patch.size();
            gather_rest_boundaries(workspace, run, s);
            run.first_gathering = 0;
            std::vector<SupplementPatch> fresh;
            generate_new_patches(group, fresh, tiles, quarter_turns, workspace.sort_density, out);
            supplement_and_retile(workspace, run, s, tiles, fresh);
            ++cnt;
            show_scale_patches(workspace, run, cnt, P - 1, drawing, edges, images);
            rendered = render_result(workspace, run, drawing.tiles, edges, P, cnt);
            if (group.patch.size() == before)
                break;
        }
    }
    if (cnt == settings.iter_num)
        out << "Iterated " << settings.iter_num << " times over!" << std::endl;
    out << "tiled reign " << tiled_ratio(workspace) << " cnt " << cnt << std::endl;
    return rendered;
}
