#include "results/render_result.h"

#include "io/background_images.h"
#include "io/ordered_sink.h"
#include "io/output_file.h"
#include "io/thread_pool.h"
#include "results/painted_tiling.h"
#include "results/result_bands.h"
#include "results/result_formats.h"
#include "setup/number_text.h"
#include "setup/run_parameters.h"
#include "tiles/svg_output.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <ostream>

namespace {

bool valid_tile(int h, const std::vector<SourceTile>& tiles)
{
    return h >= 0 && h < static_cast<int>(tiles.size());
}

// Paints and writes one result image of `grids` (the workspace or a copy
// of its tiling) through the run's output.
void write_result_image(RunOutput& output, const std::string& path, ResultImage kind,
                        const TilingWorkspace& grids, const std::vector<SourceTile>& tiles,
                        const std::vector<int>& scales, const BandReducer& reduce = BandReducer())
{
    // Images stored with a palette are painted as its indices: a third of
    // the memory to fill and copy, and nothing to look up when encoded.
    const PngFormat format = result_image_format(kind, grids, tiles, scales);
    const ResultPixels pixels = result_pixels(kind, format);
    write_reduced_png_in_bands(output, path, canvas_width(grids), canvas_height(grids), pixels.type,
                               result_painter(kind, grids, tiles, scales, pixels), reduce, format,
                               result_band_rows(kind, grids, tiles), 0);
}

// Queues the result image behind the computation (background_images.h).
void queue_result_image(RunOutput& output, const std::string& path, ResultImage kind,
                        const std::shared_ptr<const PaintedTiling>& tiling)
{
    write_in_background(output, path, [&output, path, kind, tiling] {
        write_result_image(output, path, kind, tiling->grids, tiling->tiles, tiling->scales);
    });
}

} // namespace

void render_result(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                   const std::vector<BoundaryEdge>& edges, int L, int I,
                   const RowsListener& black_rows)
{
    if (!black_rows) {
        render_result(workspace, tiles, edges, L, I, BandReducer());
        return;
    }
    render_result(workspace, tiles, edges, L, I,
                  BandReducer([&black_rows](const cv::Mat& rows, int first_row) {
                      return std::function<void()>(
                          [&black_rows, &rows, first_row] { black_rows(rows, first_row); });
                  }));
}

void render_result(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                   const std::vector<BoundaryEdge>& edges, int L, int I,
                   const BandReducer& black_rows)
{
    std::ostream& out = *workspace.run.console;
    RunOutput& output = workspace.run.output;
    const std::string name = workspace.run.result_folder + "tiling_result_with_init_" + integer_text(L);
    // Only a call with I = 0 writes a document; with I > 0, or when the
    // output set leaves it out, it stays closed and no polygon is formatted.
    SvgDocument document;
    if (I == 0)
        document.open(output, name + "_" + integer_text(I) + ".svg");

    TextFile error_file(output, workspace.run.result_folder + "error.txt");
    TextFile summary(output, workspace.run.result_num_path, WriteMode::append);

    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    std::vector<int> scratch(static_cast<std::size_t>(rows) * cols, -1);
    for (PatchGroup& group : workspace.patch_g) group.used_number = 0;

    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const int s = workspace.patch_scale_at[row][col];
            if (s < 0 || s >= scale_count_max) continue;
            const int k = scale_sides[s];
            for (int dr = 0; dr < k && row + dr < rows; ++dr)
                for (int dk = 0; dk < k && col + dk < cols; ++dk)
                    scratch[(row + dr) * cols + col + dk] = s;
        }
    }

    const int side_length =
        !edges.empty() && edges[0].side_length > 0 ? edges[0].side_length : tile_pixels;
    const double tile_square = static_cast<double>(side_length) * side_length;

    // The error file and the SVG document walk the cells once; the images
    // are then painted band by band from the grids (result_bands.h), so no
    // full-size canvas exists at any time.
    // Blocks of rows are formatted on the pool's threads and joined in
    // order: the same text as one walk, and the sum taken in the same order.
    struct RowBlock {
        std::ostringstream errors;
        std::string polygons;
        std::vector<double> covered;  // the errors of the tiled cells, in order
        int empty = 0;
        int without_ink = 0;          // cells whose tile has no ink region
    };
    // Blocks of about 2048 cells: the polygon text of one is about 8 MB, so
    // a slot for every thread and two more hold well under 200 MB (blocks
    // of 16384 cells in twice as many slots took 2 GB at 500 x 500), and a
    // 100 x 100 grid still has five blocks to share out.
    const int block_rows = std::max(1, 2048 / std::max(cols, 1));
    const long blocks = (rows + block_rows - 1) / block_rows;
    std::vector<RowBlock> slots(static_cast<std::size_t>(output_thread_count() + 2));
    int empty = 0;
    double sum = 0;
    const cv::Scalar black(0, 0, 0, 0);
    const bool drawing = document.is_open();
    make_in_order(
        blocks, slots.size(),
        [&](long b, std::size_t slot) {
            RowBlock& block = slots[slot];
            block.errors.str(std::string());
            block.polygons.clear();
            block.covered.clear();
            block.empty = 0;
            block.without_ink = 0;
            const int end = std::min(rows, static_cast<int>((b + 1) * block_rows));
            for (int row = static_cast<int>(b * block_rows); row < end; ++row) {
                for (int col = 0; col < cols; ++col) {
                    const int h = workspace.cell_tile[row][col];
                    if (!valid_tile(h, tiles)) {
                        ++block.empty;
                        block.errors << 0 << " ";
                        continue;
                    }
                    const double e =
                        std::fabs(workspace.reference_density[row][col] - tiles[h].ink / tile_square);
                    block.errors << e << " ";
                    block.covered.push_back(e);
                    if (tiles[h].polygons.empty())
                        ++block.without_ink;
                    else if (drawing)
                        for (const Polygon& polygon : tiles[h].polygons)
                            append_polygon_element(block.polygons, polygon, black,
                                                   cell_origin(row, col), 1);
                }
                block.errors << "\n";
            }
        },
        [&](long, std::size_t slot) {
            RowBlock& block = slots[slot];
            error_file << block.errors.str();
            document.append_elements(block.polygons);
            for (double e : block.covered) sum += e;
            empty += block.empty;
            for (int i = 0; i < block.without_ink; ++i) out << "No content pattern!" << std::endl;
            return true;
        });
    if (I == 0)
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col) {
                const int s = workspace.patch_scale_at[row][col];
                if (s >= 0 && s < static_cast<int>(workspace.patch_g.size()))
                    workspace.patch_g[s].used_number += 1;
            }
    error_file.commit();
    const std::string black_path =
        I > 0 ? workspace.run.result_folder + "tiling_black_" + integer_text(L) + "_after_" +
                    integer_text(I) + "_iter_times.png"
              : workspace.run.result_folder + "tiling_result_black_with_init_" + integer_text(L) + ".png";
    const std::string coloured_path = name + ".png";
    const std::string division_path =
        workspace.run.result_folder + "divide_with_init_" + integer_text(L) + ".png";
    if (I == 0) {
        // The coloured drawing reports tiles without ink regions like the
        // black one, once per cell.
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col) {
                const int h = workspace.cell_tile[row][col];
                if (valid_tile(h, tiles) && tiles[h].polygons.empty())
                    out << "No content pattern!" << std::endl;
            }
    }
    {
        // Painted from a copy on the pool while the tiling goes on; the
        // black one here when the caller sees its bands as they are drawn.
        std::vector<std::pair<std::string, ResultImage>> images;
        if (!black_rows)
            images.push_back({black_path, ResultImage::black});
        if (I == 0) {
            images.push_back({coloured_path, ResultImage::coloured});
            images.push_back({division_path, ResultImage::division});
        }
        std::shared_ptr<const PaintedTiling> tiling;
        for (const auto& [path, kind] : images) {
            if (!output.wanted(path))
                continue;
            if (!tiling)
                tiling = painted_tiling(workspace, tiles, scratch);
            queue_result_image(output, path, kind, tiling);
        }
        if (black_rows)
            write_result_image(output, black_path, ResultImage::black, workspace, tiles, scratch,
                               black_rows);
    }

    // With every cell empty there is nothing to average: report 0.
    const int covered = cols * rows - empty;
    const double average = covered > 0 ? sum / covered : 0.0;
    out << "Total empty number: " << empty << std::endl;
    out << "all density error:" << average << std::endl;
    out << "each scale number: ";
    for (const PatchGroup& group : workspace.patch_g) out << group.used_number << "  ";
    out << std::endl;
    workspace.total_density_error = sum;

    summary << "\n"
            << "After " << L << " scale " << I << " tiling iters, the empty area : " << empty << "\n"
            << "Total density error: " << workspace.total_density_error << "  average: " << average
            << "\n\n";
    summary.commit();

    document.finish();
}
