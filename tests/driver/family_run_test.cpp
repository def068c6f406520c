// A whole run of a four-edge family: the finished tiling keeps what every
// stage promises with the built-in family.
#include "run_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// What a run leaves in its workspace, as the tests below read it.
struct Tiling {
    int tile_count = 0;                   // size of the run's tile set
    std::vector<std::vector<int>> tile;   // cell_tile
    std::vector<std::vector<int>> block;  // side of the placed patch covering the cell, 0 for none
    std::vector<std::vector<int>> marked; // onetile
    int seam_mismatches = 0;              // shared sides of two covered cells that differ
    std::set<int> edges_used;             // edge ids on the sides of the placed tiles
};

Tiling read_tiling(const TilingWorkspace& ws, const std::vector<SourceTile>& tiles)
{
    Tiling t;
    t.tile_count = static_cast<int>(tiles.size());
    const int rows = ws.grid_rows, cols = ws.grid_cols;
    t.tile.assign(rows, std::vector<int>(cols, -1));
    t.block.assign(rows, std::vector<int>(cols, 0));
    t.marked.assign(rows, std::vector<int>(cols, 0));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            t.tile[r][c] = ws.cell_tile[r][c];
            t.marked[r][c] = ws.onetile[r][c];
            const int s = ws.patch_scale_at[r][c];
            if (s < 0 || s >= scale_count_max) continue;
            for (int dr = 0; dr < scale_sides[s] && r + dr < rows; ++dr)
                for (int dc = 0; dc < scale_sides[s] && c + dc < cols; ++dc) t.block[r + dr][c + dc] = scale_sides[s];
        }
    auto covered = [&](int r, int c) { return t.tile[r][c] >= 0 && t.tile[r][c] < t.tile_count; };
    auto edge = [&](int r, int c, int side) { return tiles[t.tile[r][c]].sides[side].edge_id; };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (!covered(r, c)) continue;
            for (int side = 0; side < 4; ++side) t.edges_used.insert(edge(r, c, side));
            if (c + 1 < cols && covered(r, c + 1) && edge(r, c, side_right) != edge(r, c + 1, side_left))
                ++t.seam_mismatches;
            if (r + 1 < rows && covered(r + 1, c) && edge(r, c, side_bottom) != edge(r + 1, c, side_top))
                ++t.seam_mismatches;
        }
    return t;
}

// A stand-in for Selvane that marks the cells of rows and columns 8 to 15
// of the 32 x 32 picture for single tiles.
void write_selector_stand_in()
{
    std::ofstream script("Selvane");
    script << "#!/bin/sh\n: > flag.txt\nrow=0\nwhile [ $row -lt 32 ]; do\n"
              "  col=0; line=''\n  while [ $col -lt 32 ]; do\n"
              "    if [ $row -ge 8 ] && [ $row -le 15 ] && [ $col -ge 8 ] && [ $col -le 15 ]; then\n"
              "      line=\"${line}1 \"; else line=\"${line}0 \"; fi\n"
              "    col=$((col + 1))\n  done\n  echo \"$line\" >> flag.txt\n"
              "  row=$((row + 1))\ndone\n";
    script.close();
    fs::permissions("Selvane", fs::perms::owner_all);
}

} // namespace

// Four widths, with and without free refinement, and a box selection: the
// 2304 tiles, every seam matching, the marked cells single tiles and the
// blank cells of the unrefined run blank in the refined one.
TEST_F(RunJob, FourEdgeFamilyKeepsSeamsBoxSelectionAndBlankCells)
{
    copy_picture("astronaut_32.png");
    write_selector_stand_in();
    const DisplayForSelector display;
    Tiling runs[2];
    const char* modes[2] = {"off", "free"};
    for (int i = 0; i < 2; ++i) {
        // Target_min 0: the lightest cells fall to 0.09 or less and stay blank.
        write_para("Image_name astronaut_32.png box_flags true random_seed 7 Target_min 0 "
                   "edge_widths 0.05,0.1,0.26,0.58 refine " + std::string(modes[i]) + "\n");
        JobSettings job;
        job.output_root = modes[i];
        job.outputs = OutputSet::essential;
        int status = -1;
        std::string console;
        const std::string errors = run_with_errors(
            job, status, &console, [&](const TilingWorkspace& ws, const std::vector<SourceTile>& tiles, const RunRecord&) {
                runs[i] = read_tiling(ws, tiles);
            });
        ASSERT_EQ(0, status) << errors;
        EXPECT_NE(std::string::npos, console.find("Total number of tiles:2304\n")) << modes[i];
        EXPECT_NE(std::string::npos, console.find("Load flag.txt and set onetile[][].")) << modes[i];
    }

    int marked = 0, blank = 0;
    for (int m = 0; m < 2; ++m) {
        const Tiling& t = runs[m];
        ASSERT_EQ(2304, t.tile_count) << modes[m];
        ASSERT_EQ(32u, t.tile.size()) << modes[m];
        EXPECT_EQ(0, t.seam_mismatches) << modes[m];
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c) {
                const int h = t.tile[r][c];
                EXPECT_LT(h, t.tile_count) << modes[m] << " cell " << r << "," << c;
                if (t.marked[r][c] == 1 && h >= 0) {
                    EXPECT_EQ(1, t.block[r][c]) << modes[m] << " marked cell " << r << "," << c;
                    marked += m == 0;
                }
                // Refinement changes tiles, never which cells have one.
                EXPECT_EQ(runs[0].tile[r][c] < 0, runs[1].tile[r][c] < 0) << "cell " << r << "," << c;
                blank += m == 0 && h < 0;
            }
    }
    EXPECT_EQ(64, marked);
    EXPECT_GT(blank, 0);
    // Free refinement chooses among all four edges.
    EXPECT_EQ((std::set<int>{0, 1, 2, 3}), runs[1].edges_used);
}
