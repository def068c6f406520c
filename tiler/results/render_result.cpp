#include "results/render_result.h"

#include "io/background_images.h"
#include "io/ordered_sink.h"
#include "io/output_file.h"
#include "io/stream_number.h"
#include "io/thread_pool.h"
#include "results/painted_tiling.h"
#include "results/result_bands.h"
#include "results/result_formats.h"
#include "setup/number_text.h"
#include "setup/run_parameters.h"
#include "tiles/svg_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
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
                        const std::vector<int>& scales, const BandReducer& reduce = BandReducer(),
                        SharedTileStamps* stamps = nullptr)
{
    // Images stored with a palette are painted as its indices: a third of
    // the memory to fill and copy, and nothing to look up when encoded.
    const PngFormat format = result_image_format(kind, grids, tiles, scales);
    const ResultPixels pixels = result_pixels(kind, format);
    write_reduced_png_in_bands(output, path, canvas_width(grids), canvas_height(grids), pixels.type,
                               result_painter(kind, grids, tiles, scales, pixels, 0, stamps), reduce, format,
                               result_band_rows(kind, grids, tiles), 0);
}

// Queues the result image behind the computation (background_images.h),
// its bands given to `reduce` and `then` run on its job once it is written.
void queue_result_image(RunOutput& output, const std::string& path, ResultImage kind,
                        const std::shared_ptr<const PaintedTiling>& tiling,
                        const BandReducer& reduce = BandReducer(),
                        std::function<void()> then = std::function<void()>())
{
    write_in_background(output, path, [&output, path, kind, tiling, reduce, then = std::move(then)] {
        write_result_image(output, path, kind, tiling->grids, *tiling->tiles, tiling->scales, reduce,
                           &tiling->stamps);
        if (then)
            then();
    });
}

// The density error of every cell of one rendering, as error.txt lists
// them, and what the console and the workspace get of them.
struct CellErrors {
    int rows = 0;
    int cols = 0;
    std::vector<double> values;  // values[row * cols + col]; 0 for an empty cell
    double sum = 0;              // of the tiled cells' errors, row by row
    int empty = 0;               // cells without a tile of the set
    int without_ink = 0;         // tiled cells whose tile has no ink region
};

CellErrors cell_errors(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                       double tile_square)
{
    CellErrors errors;
    errors.rows = workspace.grid_rows;
    errors.cols = workspace.grid_cols;
    errors.values.assign(static_cast<std::size_t>(errors.rows) * errors.cols, 0.0);
    for (int row = 0; row < errors.rows; ++row)
        for (int col = 0; col < errors.cols; ++col) {
            const int h = workspace.cell_tile[row][col];
            if (!valid_tile(h, tiles)) {
                ++errors.empty;
                continue;
            }
            const double e =
                std::fabs(workspace.reference_density[row][col] - tiles[h].ink / tile_square);
            errors.values[static_cast<std::size_t>(row) * errors.cols + col] = e;
            errors.sum += e;
            if (tiles[h].polygons.empty())
                ++errors.without_ink;
        }
    return errors;
}

// Formats rows [first_row, end_row) of a file into `text`.
using RowsText = std::function<void(int first_row, int end_row, std::string& text)>;

// Formats the `rows` rows of a file in blocks on the pool's threads and
// hands the blocks to `write` in order: the same text as one walk. False
// when a block could not be made (out of memory) or `write` returned false.
bool write_rows_in_blocks(int rows, int cols, const RowsText& format,
                          const std::function<bool(const std::string&)>& write)
{
    // Blocks of about 2048 cells: the polygon text of one is about 8 MB, so
    // a slot for every thread and two more hold well under 200 MB (blocks
    // of 16384 cells in twice as many slots took 2 GB at 500 x 500), and a
    // 100 x 100 grid still has five blocks to share out.
    const int block_rows = std::max(1, 2048 / std::max(cols, 1));
    const long blocks = (rows + block_rows - 1) / block_rows;
    std::vector<std::string> slots(static_cast<std::size_t>(output_thread_count() + 2));
    return make_in_order(
        blocks, slots.size(),
        [&](long b, std::size_t slot) {
            std::string& text = slots[slot];
            text.clear();
            format(static_cast<int>(b * block_rows),
                   std::min(rows, static_cast<int>((b + 1) * block_rows)), text);
        },
        [&](long, std::size_t slot) { return write(slots[slot]); });
}

// error.txt: one line per row, every value followed by one space. An empty
// cell's 0 prints as "0" like any other zero.
void write_error_file(RunOutput& output, const std::string& path, const CellErrors& errors)
{
    OutputFile file(output, path);
    const bool made = write_rows_in_blocks(
        errors.rows, errors.cols,
        [&errors](int first_row, int end_row, std::string& text) {
            // Each row is formatted into its room in `text`, then cut to size.
            for (int row = first_row; row < end_row; ++row) {
                const std::size_t start = text.size();
                text.resize(start + static_cast<std::size_t>(errors.cols) * (stream_number_room + 1) + 1);
                char* end = &text[start];
                const double* value = &errors.values[static_cast<std::size_t>(row) * errors.cols];
                for (int col = 0; col < errors.cols; ++col) {
                    end = write_stream_number(end, value[col]);
                    *end++ = ' ';
                }
                *end++ = '\n';
                text.resize(static_cast<std::size_t>(end - text.data()));
            }
        },
        [&file](const std::string& text) { return file.write(text); });
    if (made)
        file.commit();
    else
        file.fail(ENOMEM);
}

// The SVG drawing of the tiling: one black polygon element per ink region
// of every tiled cell, row by row.
void write_tiling_svg(RunOutput& output, const std::string& path, const PaintedTiling& tiling)
{
    SvgDocument document;
    document.open(output, path);
    if (!document.is_open())
        return;
    const TilingWorkspace& grids = tiling.grids;
    const std::vector<SourceTile>& tiles = *tiling.tiles;
    const cv::Scalar black(0, 0, 0, 0);
    const bool made = write_rows_in_blocks(
        grids.grid_rows, grids.grid_cols,
        [&](int first_row, int end_row, std::string& text) {
            for (int row = first_row; row < end_row; ++row)
                for (int col = 0; col < grids.grid_cols; ++col) {
                    const int h = grids.cell_tile[row][col];
                    if (valid_tile(h, tiles))
                        for (const Polygon& polygon : tiles[h].polygons)
                            append_polygon_element(text, polygon, black, cell_origin(row, col), 1);
                }
        },
        [&document](const std::string& text) {
            document.append_elements(text);
            return true;
        });
    // A document cut short is dropped unfinished, so no file appears.
    if (made)
        document.finish();
    else
        output.record_failure(path, ENOMEM);
}

// The scale of the placed patch that covers each cell, row-major; -1 where
// none does.
std::vector<int> covering_scales(const TilingWorkspace& workspace)
{
    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    std::vector<int> scales(static_cast<std::size_t>(rows) * cols, -1);
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const int s = workspace.patch_scale_at[row][col];
            if (s < 0 || s >= scale_count_max) continue;
            const int k = scale_sides[s];
            for (int dr = 0; dr < k && row + dr < rows; ++dr)
                for (int dk = 0; dk < k && col + dk < cols; ++dk)
                    scales[(row + dr) * cols + col + dk] = s;
        }
    }
    return scales;
}

// Counts the placed patches of every group: patch_scale_at marks the
// top-left cell of each with its scale.
void count_used_patches(TilingWorkspace& workspace)
{
    for (int row = 0; row < workspace.grid_rows; ++row)
        for (int col = 0; col < workspace.grid_cols; ++col) {
            const int s = workspace.patch_scale_at[row][col];
            if (s >= 0 && s < static_cast<int>(workspace.patch_g.size()))
                workspace.patch_g[s].used_number += 1;
        }
}

// The totals of one rendering on the console and in result_num.txt.
void report_totals(TilingWorkspace& workspace, RunRecord& run, int L, int I, int empty, double sum)
{
    std::ostream& out = *run.console;
    // With every cell empty there is nothing to average: report 0.
    const int covered = workspace.grid_cols * workspace.grid_rows - empty;
    const double average = covered > 0 ? sum / covered : 0.0;
    out << "Total empty number: " << empty << std::endl;
    out << "all density error:" << average << std::endl;
    out << "each scale number: ";
    for (const PatchGroup& group : workspace.patch_g) out << group.used_number << "  ";
    out << std::endl;

    TextFile summary(run.output, run.result_num_path, WriteMode::append);
    summary << "\n"
            << "After " << L << " scale " << I << " tiling iters, the empty area : " << empty << "\n"
            << "Total density error: " << sum << "  average: " << average
            << "\n\n";
    summary.commit();
}

// `shared`, when given, is `tiles` as the queued jobs share it; else they
// get a copy, made when the first of them needs it.
double render(TilingWorkspace& workspace, RunRecord& run, const std::vector<SourceTile>& tiles, SharedTiles shared,
              const std::vector<BoundaryEdge>& edges, int L, int I, const BandReducer& black_rows,
              std::function<void()> after_black = std::function<void()>())
{
    std::ostream& out = *run.console;
    RunOutput& output = run.output;
    const std::string name = run.result_folder + "tiling_result_with_init_" + integer_text(L);

    const std::vector<int> scales = covering_scales(workspace);
    for (PatchGroup& group : workspace.patch_g) group.used_number = 0;

    const int side_length =
        !edges.empty() && edges[0].side_length > 0 ? edges[0].side_length : tile_pixels;
    const double tile_square = static_cast<double>(side_length) * side_length;

    // What reaches the console and the workspace is taken here, in the
    // order of the cells; the files are formatted and written from copies
    // on the pool while the tiling goes on (background_images.h), the
    // images band by band from the grids (result_bands.h), so no full-size
    // canvas exists at any time.
    auto errors = std::make_shared<CellErrors>(cell_errors(workspace, tiles, tile_square));
    const int empty = errors->empty;
    const double sum = errors->sum;
    // Every drawing reports the tiles without ink regions, once per cell:
    // the black one, and with I = 0 the coloured one too.
    const int reports = errors->without_ink * (I == 0 ? 2 : 1);
    for (int i = 0; i < reports; ++i) out << "No content pattern!" << std::endl;
    if (I == 0)
        count_used_patches(workspace);

    const std::string svg_path = name + "_" + integer_text(I) + ".svg";
    const std::string error_path = run.result_folder + "error.txt";
    const std::string black_path =
        I > 0 ? run.result_folder + "tiling_black_" + integer_text(L) + "_after_" +
                    integer_text(I) + "_iter_times.png"
              : run.result_folder + "tiling_result_black_with_init_" + integer_text(L) + ".png";
    const std::string coloured_path = name + ".png";
    const std::string division_path =
        run.result_folder + "divide_with_init_" + integer_text(L) + ".png";
    std::shared_ptr<const PaintedTiling> tiling;
    const auto copy_of_tiling = [&] {
        if (!tiling) {
            if (!shared)
                shared = std::make_shared<const std::vector<SourceTile>>(tiles);
            tiling = painted_tiling(workspace, shared, scales);
        }
        return tiling;
    };
    // Only a call with I = 0 writes a document. Every call rewrites
    // error.txt: its jobs take turns, so the last call's text stands.
    if (I == 0 && output.wanted(svg_path)) {
        const auto drawn = copy_of_tiling();
        write_in_background(output, svg_path, [&output, svg_path, drawn] {
            write_tiling_svg(output, svg_path, *drawn);
        });
    }
    if (output.wanted(error_path)) {
        std::shared_ptr<const CellErrors> listed = std::move(errors);
        write_file_in_background(output, error_path, [&output, error_path, listed] {
            write_error_file(output, error_path, *listed);
        });
    }
    {
        // The black image is painted here when the caller sees its bands as
        // they are drawn, unless it has them reduced on the pool.
        std::vector<std::pair<std::string, ResultImage>> images;
        const bool black_queued = black_rows && after_black;
        if (black_queued) {
            // Painted from the copy like the others, its bands still
            // reduced, even when the image itself is not written.
            queue_result_image(output, black_path, ResultImage::black, copy_of_tiling(), black_rows,
                               std::move(after_black));
        } else if (!black_rows) {
            images.push_back({black_path, ResultImage::black});
        }
        if (I == 0) {
            images.push_back({coloured_path, ResultImage::coloured});
            images.push_back({division_path, ResultImage::division});
        }
        for (const auto& [path, kind] : images)
            if (output.wanted(path))
                queue_result_image(output, path, kind, copy_of_tiling());
        if (black_rows && !black_queued)
            write_result_image(output, black_path, ResultImage::black, workspace, tiles, scales,
                               black_rows);
    }

    report_totals(workspace, run, L, I, empty, sum);
    return sum;
}

BandReducer reducer_of(const RowsListener& black_rows)
{
    if (!black_rows)
        return BandReducer();
    return BandReducer([&black_rows](const cv::Mat& rows, int first_row) {
        return std::function<void()>([&black_rows, &rows, first_row] { black_rows(rows, first_row); });
    });
}

} // namespace

double render_result(TilingWorkspace& workspace, RunRecord& run, const std::vector<SourceTile>& tiles,
                     const std::vector<BoundaryEdge>& edges, int L, int I,
                     const RowsListener& black_rows)
{
    return render(workspace, run, tiles, nullptr, edges, L, I, reducer_of(black_rows));
}

double render_result(TilingWorkspace& workspace, RunRecord& run, const SharedTiles& tiles,
                     const std::vector<BoundaryEdge>& edges, int L, int I,
                     const BandReducer& black_bands, std::function<void()> after_black)
{
    return render(workspace, run, *tiles, tiles, edges, L, I, black_bands, std::move(after_black));
}
