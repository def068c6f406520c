// Sizes of the two SVG drawings of a tiling and the time of the preview.
// Usage: bench_outputs <folder> [cells per side] [seed]
// Covers a square grid with tiles drawn uniformly from the built-in set
// (every tile shape appears at 500 x 500, the largest <defs> there can be),
// writes the polygon drawing and mosaic.svg into <folder>, prints both
// sizes and their ratio, then streams a black-and-white mosaic of that
// grid's size in bands of one cell row into the preview and times it.
#include "results/mosaic_svg.h"
#include "results/preview.h"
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

    // The polygon drawing as the final render writes it, without the canvas.
    const std::string design = folder + "tiling_result_with_init_1_0.svg";
    RunOutput& output = workspace->run.output;
    output.sync = false;  // the encoder and the formatting are timed, not the disk
    SvgDocument document;
    document.open(output, design);
    for (int r = 0; r < cells; ++r)
        for (int c = 0; c < cells; ++c)
            for (const Polygon& polygon : tiles[workspace->cell_tile[r][c]].polygons)
                document.append_polygon(polygon, cv::Scalar(0, 0, 0, 0), cell_origin(r, c), 1);
    document.finish();

    using clock = std::chrono::steady_clock;
    const std::string mosaic = folder + "mosaic.svg";
    const auto svg_start = clock::now();
    write_mosaic_svg(mosaic, *workspace, tiles);
    const double svg_seconds = std::chrono::duration<double>(clock::now() - svg_start).count();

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
    const double preview_seconds = std::chrono::duration<double>(clock::now() - preview_start).count();
    std::cout << "preview of " << side << " x " << side << " -> " << preview.image().cols << " x "
              << preview.image().rows << ": " << preview_seconds << " s"
              << (written ? "" : " (not written)") << "\n";
    return 0;
}
