/*
 * Checks the pass that fills the remaining empty cells of a grid with single tiles, and the way
 * its density errors are diffused. Each test builds a small workspace, adds one scale-1 patch per
 * tile, prepares covered cells, targets or box selection, and then calls run_fill. Results are
 * read back from the workspace grids, the patch use counts and the captured console text. The
 * patches must be in the group before the fill runs.
 */
#include "tiling/single_tile_fill.h"

#include "../support/tiling_fixture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The stream and the run record are both local, so the record's console pointer does not outlive
// the stream. The total density error is handed out only when `error` is given.
std::string run_fill(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                     const RunParameters& settings = RunParameters(), double* error = nullptr)
{
    std::ostringstream console;
    TestRecord run;
    run.console = &console;
    const double total = fill_single_tiles(workspace, run, tiles, {}, settings);
    if (error != nullptr)
        *error = total;
    return console.str();
}

// Scale-1 patches: one per tile, with the stored density of that tile.
void add_single_patches(TilingWorkspace& workspace, const std::vector<SourceTile>& tiles)
{
    // Patch h holds tile h and sits at position h of group 0, so tile and patch numbers agree
    // after a fill. This needs a group that is empty beforehand.
    for (std::size_t h = 0; h < tiles.size(); ++h) {
        Patch patch = make_patch(1, {static_cast<int>(h)}, static_cast<int>(h));
        patch.density = tiles[h].ink / tile_area;
        workspace.patch_g[0].patch.push_back(patch);
    }
}

int count_of(const std::string& text, const std::string& part)
{
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(FillSingleTiles, CellWithFourCoveredNeighboursTakesTheTileThatFitsThem)
{
    // Neighbours of the centre cell face it with edges 1 (above), 2 (right),
    // 0 (below) and 2 (left). Tile 0 fits but is far from the target; tile 1
    // is nearer but its top edge is wrong; tile 2 fits best.
    const std::vector<SourceTile> tiles = {
        synthetic_tile(2, 1, 2, 0, 0.2), synthetic_tile(2, 0, 2, 0, 0.48),
        synthetic_tile(2, 1, 2, 0, 0.44), synthetic_tile(0, 0, 2, 0, 0.5),  // left neighbour
        synthetic_tile(0, 0, 0, 1, 0.5), synthetic_tile(2, 0, 0, 0, 0.5),   // above, right
        synthetic_tile(0, 0, 0, 0, 0.5)};                                    // below
    auto workspace = small_workspace(3, 3, 1, 0.48);
    add_single_patches(*workspace, tiles);
    // Covering with -1 makes a cell occupied without giving it a tile, so it imposes no edge. The
    // centre is then reopened, and the four cells beside it get real tiles.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) cover(*workspace, r, c, -1);
    workspace->cell_state[1][1] = -1;
    cover(*workspace, 1, 0, 3);
    cover(*workspace, 0, 1, 4);
    cover(*workspace, 1, 2, 5);
    cover(*workspace, 2, 1, 6);

    double error = -1;
    const std::string console = run_fill(*workspace, tiles, RunParameters(), &error);
    EXPECT_EQ(2, workspace->cell_tile[1][1]);
    EXPECT_EQ(2, workspace->cell_patch[1][1]);
    EXPECT_EQ(0, workspace->patch_scale_at[1][1]);
    EXPECT_EQ(1, workspace->patch_g[0].patch[2].use_count);
    // Tile 2 misses the 0.48 target by 0.04. Tile 1 would miss by 0, but its top edge is 0 where
    // the cell above shows 1.
    EXPECT_NEAR(0.04, error, 1e-12);
    // No box selection: nothing is diffused.
    EXPECT_EQ("Tiling all empty area by 1*1 tiles!\nTotal density error of empty area: 0.04\n"
              "1 scale supplement number:1\n",
              console);

    // The same cell with a right neighbour that no tile fits.
    workspace->cell_state[1][1] = -1;
    workspace->cell_tile[1][1] = -1;
    // Tile 6 has left edge 0, so the cell now needs a right edge of 0. Tiles 0 and 2 have 2 there,
    // and the others already fail on the left or top.
    cover(*workspace, 1, 2, 6);
    EXPECT_EQ("Tiling all empty area by 1*1 tiles!\nMiss match!\n1 scale supplement number:0\n",
              run_fill(*workspace, tiles));
    EXPECT_EQ(-1, workspace->cell_state[1][1]);
}

TEST(FillSingleTiles, DiffusesOnlyFromBoxSelectedCells)
{
    const std::vector<SourceTile> tiles = {synthetic_tile(0, 0, 0, 0, 0.2)};
    struct Case {
        std::string caption;
        bool diffusion;
        int onetile_00;
        int messages;
    };
    // Diffusion needs both the setting and the selection of the cell itself; the last two cases
    // each take one away.
    const std::vector<Case> cases = {{"selected cell", true, 1, 1},
                                     {"no box selection", true, 0, 0},
                                     {"diffusion switched off", false, 1, 0}};
    for (const Case& c : cases) {
        auto workspace = small_workspace(2, 2, 1, 0.5);
        add_single_patches(*workspace, tiles);
        RunParameters settings;
        settings.error_diffusion_11 = c.diffusion;
        workspace->onetile[0][0] = c.onetile_00;
        const std::string console = run_fill(*workspace, tiles, settings);
        EXPECT_EQ(c.messages, count_of(console, "Error diffusion for 1*1 tiles\n"))
            << " in case " << c.caption;
        // Cell (0, 0) has error +0.3; only cells after it receive shares.
        const double e = c.messages == 1 ? 0.3 : 0.0;
        // The shares are 7/16 right, 5/16 below and 1/16 below right, so this cell rises from 0.5
        // to 0.63125. The other cells have errors too, but are not selected and pass nothing on.
        EXPECT_NEAR(0.5 + 0.4375 * e, workspace->density_map[0][1], 1e-12) << " in case " << c.caption;
        EXPECT_NEAR(0.5 + 0.3125 * e, workspace->density_map[1][0], 1e-12) << " in case " << c.caption;
        EXPECT_NEAR(0.5 + 0.0625 * e, workspace->density_map[1][1], 1e-12) << " in case " << c.caption;
        EXPECT_DOUBLE_EQ(0.5, workspace->density_map[0][0]) << " in case " << c.caption;
    }
}

TEST(FillSingleTiles, DiffusedValuesAreClamped)
{
    const std::vector<SourceTile> tiles = {synthetic_tile(0, 0, 0, 0, 0.0),
                                           synthetic_tile(0, 0, 0, 0, 0.96)};
    auto workspace = small_workspace(1, 2, 1, 0.9);
    add_single_patches(*workspace, tiles);
    workspace->onetile[0][0] = 1;
    workspace->density_map[0][0] = 0.4; // takes tile 0: error +0.4, 0.9 + 0.175 clamps
    run_fill(*workspace, tiles);
    EXPECT_EQ(0, workspace->cell_tile[0][0]);
    // The unclamped value would be 1.075; the upper limit is 0.99, not 1.
    EXPECT_DOUBLE_EQ(0.99, workspace->density_map[0][1]);

    // A fresh workspace is needed, since the first has no empty cell left.
    auto low = small_workspace(1, 2, 1, 0.05);
    add_single_patches(*low, tiles);
    low->onetile[0][0] = 1;
    low->density_map[0][0] = 0.7; // takes tile 1: error -0.26, 0.05 - 0.11 clamps
    run_fill(*low, tiles);
    EXPECT_EQ(1, low->cell_tile[0][0]);
    EXPECT_DOUBLE_EQ(0.0, low->density_map[0][1]);
}

TEST(FillSingleTiles, FullGridPrintsOnlyTheFrame)
{
    const std::vector<SourceTile> tiles = {synthetic_tile(0, 0, 0, 0, 0.2)};
    auto workspace = small_workspace(2, 2, 1);
    add_single_patches(*workspace, tiles);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) cover(*workspace, r, c, 0);
    EXPECT_EQ("Tiling all empty area by 1*1 tiles!\n1 scale supplement number:0\n",
              run_fill(*workspace, tiles));
    // Covering a cell in advance is not a use; the count follows the fill's own placements.
    EXPECT_EQ(0, workspace->patch_g[0].patch[0].use_count);
}
