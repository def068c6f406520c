// Times the density image of a square grid:
//   bench_density_image <folder> [cells per side] [runs]
// A random picture and density map of that many cells per side; prints the
// time of the drawing taken on the run's thread, the time to paint every
// band of the image on one thread, its cell texts included (best of the
// runs), and the time to write it as the run does, painted and encoded on
// the pool (OMBRILA_PNG_THREADS or the cores the process may use).
#include "bench_clock.h"
#include "results/density_image.h"
#include "io/background_images.h"
#include "io/png_band_writer.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_density_image <folder> [cells per side] [runs]\n";
        return 2;
    }
    const int cells = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 500) : 500;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    auto workspace = make_workspace(3);
    RunRecord record;
    record.result_folder = std::string(argv[1]) + "/";
    size_grids(*workspace, cells, cells);
    cv::Mat picture(cells, cells, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
    workspace->density_map.assign(cells, std::vector<double>(cells, 0.0));
    cv::RNG random(7);
    for (int r = 0; r < cells; ++r)
        for (int c = 0; c < cells; ++c) {
            workspace->density_map[r][c] = random.uniform(0.0, 0.99);
            workspace->cell_state[r][c] = (r * 7 + c * 3) % 11 == 0 ? 1 : -1;
        }

    const int height = cells * 50;
    const int band = png_band_rows(cells * 50);
    double paint = 1e9;
    double drawing_time = 1e9;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        DensityDrawing drawing = density_drawing(*workspace, picture);
        drawing_time = std::min(drawing_time, seconds_since(start));
        start = std::chrono::steady_clock::now();
        add_cell_texts(drawing);
        BandSlot slot;
        for (int first = 0; first < height; first += band)
            paint_density_rows(drawing, slot, first, std::min(band, height - first));
        paint = std::min(paint, seconds_since(start));
    }
    double write = 1e9;
    for (int run = 0; run < runs; ++run) {
        cv::Mat kept = picture.clone();
        const auto start = std::chrono::steady_clock::now();
        write_density_image(*workspace, record, "den_fre.png", "", kept);
        finish_background_images();
        write = std::min(write, seconds_since(start));
    }
    std::cout << cells << " x " << cells << " cells, " << cells * 50 << " px square, bands of "
              << band << " rows\n";
    std::cout << "drawing (main thread): " << drawing_time << " s\n";
    std::cout << "painting on one thread: " << paint << " s\n";
    std::cout << "written on the pool: " << write << " s\n";
    return 0;
}
