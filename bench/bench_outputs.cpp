// Sizes of the two SVG drawings of a tiling, the time of the polygon
// drawing and of the preview.
// Usage: bench_outputs <folder> [cells per side] [seed]
// Covers a square grid with tiles drawn uniformly from the built-in set
// (every tile shape appears at 500 x 500, the largest <defs> there can be),
// times the polygon drawing's text on one thread and its writing on the
// pool (OMBRILA_PNG_THREADS or the cores the process may use), writes it and
// mosaic.svg into <folder>, prints both sizes and their ratio, then
// streams a black-and-white mosaic of that grid's size in bands of one
// cell row into the preview and times it.
#include "bench_clock.h"
#include "results/mosaic_svg.h"
#include "results/preview.h"
#include "io/ordered_sink.h"
#include "io/thread_pool.h"
#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/svg_output.h"
#include "tiles/tile_render.h"
#include "workspace/tiling_workspace.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include "random_tiling.h"

#include <iostream>
#include <random>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_outputs <folder> [cells per side] [seed]\n";
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const int cells = argc > 2 ? std::stoi(argv[2]) : 500;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : 1;

    const std::vector<SourceTile> tiles = quiet_tile_set();
    auto workspace = random_tiling(cells, seed, tiles);

    using clock = std::chrono::steady_clock;
    const auto cell_elements = [&](int r, int c, std::string& text) {
        for (const Polygon& polygon : tiles[workspace->cell_tile[r][c]].polygons)
            append_polygon_element(text, polygon, cv::Scalar(0, 0, 0, 0), cell_origin(r, c), 1);
    };

    // The polygon drawing's text formatted on one thread, one cell row at a
    // time, and not written: the cost of its numbers.
    std::size_t numbers = 0;
    for (int r = 0; r < cells; ++r)
        for (int c = 0; c < cells; ++c)
            for (const Polygon& polygon : tiles[workspace->cell_tile[r][c]].polygons)
                numbers += 2 * polygon.size();
    const auto format_start = clock::now();
    std::size_t formatted = 0;
    {
        std::string row_text;
        for (int r = 0; r < cells; ++r) {
            row_text.clear();
            for (int c = 0; c < cells; ++c) cell_elements(r, c, row_text);
            formatted += row_text.size();
        }
    }
    const double format_seconds = seconds_since(format_start);

    // The polygon drawing as the final render writes it, without the
    // canvas: blocks of about 2048 cells formatted on the pool and written
    // in order through the checked file.
    const std::string design = folder + "tiling_result_with_init_1_0.svg";
    RunOutput output;
    output.sync = false;  // the encoder and the formatting are timed, not the disk
    const auto design_start = clock::now();
    SvgDocument document;
    document.open(output, design);
    const int block_rows = std::max(1, 2048 / cells);
    const long blocks = (cells + block_rows - 1) / block_rows;
    std::vector<std::string> slots(static_cast<std::size_t>(output_thread_count() + 2));
    make_in_order(
        blocks, slots.size(),
        [&](long b, std::size_t slot) {
            slots[slot].clear();
            for (int r = static_cast<int>(b * block_rows); r < std::min(cells, static_cast<int>((b + 1) * block_rows)); ++r)
                for (int c = 0; c < cells; ++c) cell_elements(r, c, slots[slot]);
        },
        [&](long, std::size_t slot) {
            document.append_elements(slots[slot]);
            return true;
        });
    document.finish();
    const double design_seconds = seconds_since(design_start);
    std::cout << "polygon drawing formatted on one thread: " << format_seconds << " s ("
              << 1e9 * format_seconds / static_cast<double>(numbers) << " ns a number, "
              << numbers << " numbers, " << formatted / 1e6 << " MB)\n"
              << "polygon drawing written on " << output_thread_count() << " threads: " << design_seconds
              << " s\n";

    const std::string mosaic = folder + "mosaic.svg";
    const auto svg_start = clock::now();
    write_mosaic_svg(output, mosaic, *workspace, tiles);
    const double svg_seconds = seconds_since(svg_start);

    const double design_bytes = static_cast<double>(std::filesystem::file_size(design));
    const double mosaic_bytes = static_cast<double>(std::filesystem::file_size(mosaic));
    std::cout << cells << " x " << cells << " cells\n"
              << "polygon drawing: " << design_bytes / 1e6 << " MB\n"
              << "mosaic.svg:      " << mosaic_bytes / 1e6 << " MB (" << svg_seconds << " s)\n"
              << "ratio:           " << 100 * mosaic_bytes / design_bytes << " %\n";
    std::filesystem::remove(design);

    // One cell row of mosaic pixels at a time: ink stripes, then white.
    const int side = (cells + 10) * 75;
    cv::Mat band(75, side, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int x = 0; x < side; x += 10) band.colRange(x, std::min(side, x + 3)).setTo(cv::Scalar(0, 0, 0));
    PreviewBuilder preview(cv::Size(side, side), band.type());
    const auto preview_start = clock::now();
    for (int row = 0; row < side; row += band.rows)
        preview.add_rows(band.rowRange(0, std::min(band.rows, side - row)), row);
    const bool written = preview.write_preview(output, folder + "preview.png");
    const double preview_seconds = seconds_since(preview_start);
    std::cout << "preview of " << side << " x " << side << " -> " << preview.image().cols << " x "
              << preview.image().rows << ": " << preview_seconds << " s"
              << (written ? "" : " (not written)") << "\n";
    return 0;
}
