// Arbitrary bytes as flag.txt, read for a grid whose size the first two
// bytes choose (1..64 cells a side, or 600 past the grid capacity). The
// reader must stay inside the picture's cells (the grids are as large as
// the picture, so the address checks see a write past them) and mark the
// cells of low density as done.
#include "scratch_file.h"

#include "setup/run_parameters.h"
#include "workspace/box_selection.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace {

int side_from(uint8_t byte)
{
    return byte == 0xFF ? 600 : 1 + byte % 64;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const auto workspace = make_workspace(1);
    const int rows = side_from(data[0]);
    const int cols = side_from(data[1]);
    size_grids(*workspace, rows, cols);
    // A full map for small grids; the 600 cases keep a short one, as a
    // map built for a smaller picture would be.
    const int map_rows = std::min(rows, 64);
    const int map_cols = std::min(cols, 64);
    workspace->density_map.assign(map_rows, std::vector<double>(map_cols, 0.05));
    RunParameters settings;
    settings.box_flags = true;

    const std::string& path = write_scratch(data + 2, size - 2);
    std::ostringstream console;
    RunRecord run;
    run.console = &console;
    run.warnings = &console;
    read_box_selection(*workspace, run, settings, path);

    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const bool mapped = r < map_rows && c < map_cols;
            if (workspace->cell_state[r][c] != (mapped ? 1 : -1))
                __builtin_trap();
        }
    return 0;
}
