/*
 * Saves small hand-made patch groups with save_patch_sets and compares the whole text file, then
 * saves to a path that cannot be opened. The groups hold several patches per class, and the
 * expected text has just the first of each. A failed save has to show up in the RunOutput passed
 * in, with the path and a cause.
 */
#include "patches/patch_data_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Tile ids count up row by row, so m = 2 and first_tile = 5 give the expected line "wg 5 6 7 8"; a
// swapped row and column would show.
Patch record(int m, int index, int class_id, int first_tile, double density)
{
    Patch p;
    p.rows = p.cols = m;
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c)
            p.tile[r][c] = first_tile + r * m + c;
    p.side[0] = index;
    p.side[1] = index + 1;
    p.side[2] = index + 2;
    p.side[3] = index + 3;
    p.index = index;
    p.class_id = class_id;
    p.density = density;
    return p;
}

} // namespace

TEST(PatchDataFile, OneRepresentativePerClass)
{
    auto workspace = make_workspace(2);
    PatchGroup& single = workspace->patch_g[0];
    single.total_classes_num = 2;
    single.patch = {record(1, 0, 0, 17, 0.15), record(1, 1, 0, 18, 0.15), record(1, 2, 1, 40, 0.5),
                    record(1, 3, 1, 41, 0.5)};
    PatchGroup& pairs = workspace->patch_g[1];
    pairs.total_classes_num = 1;
    pairs.patch = {record(2, 0, 0, 5, 0.3125), record(2, 1, 0, 9, 0.3125)};

    // The process id in the name keeps test processes running at the same time from sharing the
    // file.
    const fs::path path = fs::temp_directory_path() / ("ombrila_patch_data_" + std::to_string(::getpid()) + ".txt");
    RunOutput output;
    save_patch_sets(output, *workspace, path.string());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(path);
    EXPECT_EQ("patch 0 1 2\n"
              "p 0 0 1 1 0 1 2 3 0.15\n"
              "wg 17\n"
              "p 2 1 1 1 2 3 4 5 0.5\n"
              "wg 40\n"
              "patch 1 2 1\n"
              "p 0 0 2 2 0 1 2 3 0.3125\n"
              "wg 5 6 7 8\n",
              text.str());
}

TEST(PatchDataFile, UnopenablePathWritesNothingAndRecordsTheFailure)
{
    auto workspace = make_workspace(1);
    // The parent folder is never created here, which is what makes opening the file fail.
    const fs::path path = fs::temp_directory_path() / "ombrila_no_such_folder" / "patch_data.txt";
    RunOutput output;
    save_patch_sets(output, *workspace, path.string());
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(output.failed());
    EXPECT_EQ(path.string(), output.first_failure().path);
    EXPECT_FALSE(output.first_failure().cause.empty());
}
