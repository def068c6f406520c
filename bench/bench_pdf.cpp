// Size and time of mosaic.pdf next to mosaic.svg for one random tiling.
// Usage: bench_pdf <folder> [cells per side] [tile mm] [seed]
// Covers a square grid with tiles drawn uniformly from the built-in set
// (every tile shape appears at 500 x 500), streams the PDF into
// <folder>/mosaic.pdf, writes mosaic.svg beside it (both with the default
// margin), and prints both sizes, both times and the page size.
#include "results/mosaic_pdf.h"
#include "results/mosaic_svg.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "workspace/tiling_workspace.h"

#include <chrono>
#include <filesystem>
#include "random_tiling.h"

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_pdf <folder> [cells per side] [tile mm] [seed]\n";
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const int cells = argc > 2 ? std::stoi(argv[2]) : 500;
    const double tile_mm = argc > 3 ? std::stod(argv[3]) : 5;
    const unsigned seed = argc > 4 ? static_cast<unsigned>(std::stoul(argv[4])) : 1;

    const std::vector<SourceTile> tiles = quiet_tile_set();
    auto workspace = random_tiling(cells, seed, tiles);

    using clock = std::chrono::steady_clock;
    const std::string pdf = folder + "mosaic.pdf";
    const auto pdf_start = clock::now();
    std::ofstream out(pdf, std::ios::binary);
    const bool pdf_written = write_mosaic_pdf(*workspace, tiles, tile_mm, [&out](std::string_view part) {
        return static_cast<bool>(out.write(part.data(), static_cast<std::streamsize>(part.size())));
    });
    out.close();
    const double pdf_seconds = std::chrono::duration<double>(clock::now() - pdf_start).count();

    const std::string svg = folder + "mosaic.svg";
    const auto svg_start = clock::now();
    RunOutput output;
    const bool svg_written = write_mosaic_svg(output, svg, *workspace, tiles);
    const double svg_seconds = std::chrono::duration<double>(clock::now() - svg_start).count();

    const double pdf_bytes = pdf_written ? static_cast<double>(std::filesystem::file_size(pdf)) : 0;
    const double svg_bytes = svg_written ? static_cast<double>(std::filesystem::file_size(svg)) : 0;
    const double side_mm = cells * tile_mm + 2 * default_margin_mm;
    std::cout << cells << " x " << cells << " cells, " << tile_mm << " mm per tile: page "
              << side_mm << " x " << side_mm << " mm\n"
              << "mosaic.pdf: " << pdf_bytes / 1e6 << " MB (" << pdf_seconds << " s)"
              << (pdf_written ? "" : " (not written)") << "\n"
              << "mosaic.svg: " << svg_bytes / 1e6 << " MB (" << svg_seconds << " s)"
              << (svg_written ? "" : " (not written)") << "\n";
    if (svg_bytes > 0)
        std::cout << "pdf / svg:  " << 100 * pdf_bytes / svg_bytes << " %\n";
    return pdf_written ? 0 : 1;
}
