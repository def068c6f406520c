// Times the patch-set generation of the built-in configuration:
//   bench_patch_sets <result folder> [scale_nums] [seed] [log] [all|essential]
// The generation's console log is discarded unless a fourth argument names a
// file to write it to; the figures go to stdout. With "essential" the
// candidate images are not drawn, so the figure is the search alone.
#include "bench_clock.h"
#include "io/background_images.h"
#include "patches/compute_patch_sets.h"
#include "process_memory.h"
#include "patches/patch_data_file.h"
#include "setup/random_sequence.h"
#include "setup/run_parameters.h"
#include "tiles/boundary_edge.h"
#include "tiles/source_tile.h"
#include "tiles/tile_render.h"
#include "tiles/tile_rotation.h"
#include "workspace/tiling_workspace.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_patch_sets <result folder> [scale_nums] [seed] [log] "
                     "[all|essential]\n";
        return 2;
    }
    const std::string result_folder = std::string(argv[1]) + "/";
    const int scales = argc > 2 ? std::atoi(argv[2]) : 3;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;

    std::ofstream log(argc > 4 ? argv[4] : "/dev/null");
    const bool essential = argc > 5 && std::string(argv[5]) == "essential";

    auto start = std::chrono::steady_clock::now();
    std::vector<BoundaryEdge> edges = build_edge_set(log);
    std::vector<SourceTile> tiles = generate_tile_set(edges, log);
    for (SourceTile& tile : tiles)
        tile.ink = measure_ink(tile, log);
    sort_edge_set(edges);
    const RotationMaps turns = rotation_maps(tiles);
    const double tile_time = seconds_since(start);

    auto workspace = make_workspace(scales);
    RunRecord record;
    record.result_folder = result_folder;
    if (essential)
        record.output.set_set(OutputSet::essential);
    record.console = &log;
    record.warnings = &log;
    RandomSequence random(seed);
    reset_peak_memory();
    start = std::chrono::steady_clock::now();
    compute_patch_sets(*workspace, record, tiles, edges, turns.tiles, random);
    const double generation_time = seconds_since(start);
    // The candidate images are drawn on the pool while the search goes on.
    finish_background_images();
    const double images_time = seconds_since(start);
    const double generation_peak = memory_mib("VmHWM:");
    start = std::chrono::steady_clock::now();
    save_patch_sets(record.output, *workspace, result_folder + "patch_data.txt");
    const double save_time = seconds_since(start);

    std::cout << "scale_nums: " << scales << "  seed: " << seed
              << (essential ? "  (no images)" : "") << '\n';
    std::cout << "source tiles (" << tiles.size() << "): " << tile_time << " s\n";
    std::cout << "compute_patch_sets: " << generation_time << " s, its images written after "
              << images_time << " s, peak memory " << generation_peak << " MiB\n";
    std::cout << "save_patch_sets: " << save_time << " s\n";
    for (size_t i = 0; i < workspace->patch_g.size(); ++i)
        std::cout << "group " << i << ": " << workspace->patch_g[i].total_classes_num << " classes, "
                  << workspace->patch_g[i].patch.size() << " records\n";
    return 0;
}
