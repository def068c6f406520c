// Whole runs of the pipeline in a fresh working directory.
#include "run_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Runs whole jobs and checks the console text, the result folder and the final grid against each
// other. Most tests call the fixture's run in this process, after writing para.txt and the picture
// into the working directory; the test of repeated seeds starts the program itself. The tiling is
// reached through an inspector callback, where inspect_tiling reduces it to the counts of a
// FinalTiling that outlive the run. Those counts are then compared with the printed misses and the
// SVG. Runs with an unusable picture or folder must stop early with the right message.
struct FinalTiling {
    int blank = 0;      // cells whose target needs no tile
    int covered = 0;    // cells with a tile
    int uncovered = 0;  // other cells: each must have been reported as a miss
    int edge_conflicts = 0;
    int polygons = 0;   // ink polygons of the drawn tiles
};

// Puts each grid cell into exactly one of blank, covered and uncovered, so the three add up to the
// size of the grid. Neighbours are compared to the right and below, which visits each adjoining
// pair once.
FinalTiling inspect_tiling(const TilingWorkspace& ws, const std::vector<SourceTile>& tiles)
{
    FinalTiling result;
    auto tile_at = [&](int r, int c) { return ws.cell_tile[r][c]; };
    for (int r = 0; r < ws.grid_rows; ++r) {
        for (int c = 0; c < ws.grid_cols; ++c) {
            int t = tile_at(r, c);
            // A negative value means no tile; it has to be ruled out before `t` is used as an
            // index into `tiles`.
            if (t >= 0) {
                ++result.covered;
                result.polygons += static_cast<int>(tiles[t].polygons.size());
                // The range test comes first so that tile_at is not called past the last column. A
                // pair counts when both cells have tiles and the edge ids on their shared border
                // differ.
                if (c + 1 < ws.grid_cols && tile_at(r, c + 1) >= 0 &&
                    tiles[t].sides[side_right].edge_id !=
                        tiles[tile_at(r, c + 1)].sides[side_left].edge_id)
                    ++result.edge_conflicts;
                if (r + 1 < ws.grid_rows && tile_at(r + 1, c) >= 0 &&
                    tiles[t].sides[side_bottom].edge_id !=
                        tiles[tile_at(r + 1, c)].sides[side_top].edge_id)
                    ++result.edge_conflicts;
            } else if (ws.reference_density[r][c] <= 0.09 && ws.cell_state[r][c] == 1) {
                // Both conditions are needed: density 0.05 with state 1 is blank, but density 0.05
                // with another state falls through to uncovered and must have been reported.
                ++result.blank;
            } else {
                ++result.uncovered;
            }
        }
    }
    return result;
}

TEST_F(RunJob, SmallPhotographEndToEnd)
{
    copy_picture("astronaut_32.png");
    write_para("data_path ./\nImage_name astronaut_32.png\niter_num 1\nTarget_min 0.05\n"
               "random_seed 7\n");
    // Filled inside the callback. If the callback did not run, the counts would stay 0 and the
    // check against 32 * 32 would fail.
    FinalTiling tiling;
    int status = -1;
    std::string errors;
    std::string out = run(status, [&](const TilingWorkspace& ws, const std::vector<SourceTile>& t, const RunRecord&) {
        tiling = inspect_tiling(ws, t);
    }, &errors);
    ASSERT_EQ(0, status) << errors;

    // The stages print in the order of the pipeline.
    const char* stages[] = {
        "------------Load All Parameters-----------", "Paramaters Loaded Successfully.",
        "Image name: astronaut_32.png", "Random seed: 7",
        "Creat new folder: result/astronaut_32_0.15_3(1)_(0.90,0.05)_dif11/",
        "        Generate source tiles set!", "Total number of tiles:729",
        "Time consumption for source tile set generation: ", "               Load Image!",
        "Image col: 32  row: 32", "Cannot find flag.txt, set onetile[][] as 0!",
        "Time consumption for loading image: ", "            Compute Tms set!",
        "Time consumption for multi-scale tiles generation: ", "Show all patches!",
        "           Tiling dynamically!", "Tile and regeneration 3 scale patches dynamically!",
        "Tile and regeneration 2 scale patches dynamically!", "Tiling all empty area by 1*1 tiles!",
        "Time consumption for calculate all: ", "compute over!", "All time consumption: "};
    // Each search starts at the previous match, so a stage printed too early is not found and
    // fails like a missing one.
    size_t at = 0;
    for (const char* stage : stages) {
        size_t found = out.find(stage, at);
        ASSERT_NE(std::string::npos, found) << "missing or out of order: " << stage;
        at = found;
    }

    // Every cell is blank, covered, or was reported as a miss; neighbours agree.
    EXPECT_EQ(32 * 32, tiling.blank + tiling.covered + tiling.uncovered);
    EXPECT_EQ(count_of(out, "Miss match!\n"), static_cast<size_t>(tiling.uncovered));
    // Without a covered cell the check for edge conflicts would pass on an empty tiling.
    EXPECT_GT(tiling.covered, 0);
    EXPECT_EQ(0, tiling.edge_conflicts);

    // The folder carries the two totals that the run printed after it.
    fs::path folder = only_result_folder();
    const std::string first_name = "astronaut_32_0.15_3(1)_(0.90,0.05)_dif11";
    // The line break before "result/" and the "/" and line break after the name tell this line
    // from "Creat new folder: result/...", where a space comes before "result/". rfind takes the
    // last such line.
    size_t printed = out.rfind("\nresult/" + first_name + "/\n");
    ASSERT_NE(std::string::npos, printed);
    // Skips 10 characters beside the name: 8 for the line break and "result/", 2 for the closing
    // "/" and line break. The totals are the next two numbers.
    std::istringstream totals(out.substr(printed + first_name.size() + 10));
    int classes = -1, patches = -1;
    totals >> classes >> patches;
    EXPECT_GT(classes, 0);
    EXPECT_GT(patches, 0);
    // With totals 12 and 340 the folder name would end in "_dif11_12_340".
    EXPECT_EQ(first_name + "_" + std::to_string(classes) + "_" + std::to_string(patches),
              folder.filename().string());

    // The SVG holds one element per drawn polygon and is closed.
    std::string svg = read_file(folder / "tiling_result_with_init_1_0.svg");
    EXPECT_EQ(static_cast<size_t>(tiling.polygons), count_of(svg, "<polygon points="));
    // For a shorter text, size() - 7 would wrap round to a huge position and substr would throw.
    ASSERT_GE(svg.size(), 7u);
    EXPECT_EQ("</svg>\n", svg.substr(svg.size() - 7));

    // Only the presence of these files is checked. The three numbers in the patch data name are
    // the direct distances that the run prints on the console.
    const char* files[] = {"Out_mapping.png", "New.txt", "3_scale_patch_data_0.10_0.26_0.58.txt",
                           "patch_data.txt", "all_patch.png", "all_edges.png", "all_data.txt",
                           "den_fre.png", "rest_image_after_3_scale_tiling.png",
                           "rest_image_after_2_scale_tiling.png", "used_patch.png",
                           "selected_data.txt", "used_patch_density_order.png",
                           "tiling_result_with_init_1.png", "tiling_result_black_with_init_1.png",
                           "divide_with_init_1.png", "error.txt", "error_map.png",
                           "merge_map.png", "merge_map2.png", "the 0 time.png", "seed.txt"};
    for (const char* file : files)
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    // The seed set in para.txt, followed by a line break.
    EXPECT_EQ("7\n", read_file(folder / "seed.txt"));
    std::string summary = read_file(folder / "result_num.txt");
    EXPECT_NE(std::string::npos, summary.rfind("times: "));
}

struct ScaleCase {
    int scale_nums;
    int iter_num;
};

// Adds a ScaleCase to the working directory fixture, as TEST_P requires; the body runs once for
// each value listed in INSTANTIATE_TEST_SUITE_P.
class RunJobScales : public RunJob, public testing::WithParamInterface<ScaleCase> {};

// Every scale configuration tiles the whole picture edge-consistently and
// names its folder after the totals.
TEST_P(RunJobScales, TilesThePictureEdgeConsistently)
{
    const ScaleCase c = GetParam();
    copy_picture("horse_80x66.png");
    write_para("Image_name horse_80x66.png random_seed 11 Target_min 0.05 scale_nums " +
               std::to_string(c.scale_nums) + " iter_num " + std::to_string(c.iter_num));
    FinalTiling tiling;
    int status = -1;
    std::string errors;
    std::string out = run(status, [&](const TilingWorkspace& ws, const std::vector<SourceTile>& t, const RunRecord&) {
        tiling = inspect_tiling(ws, t);
    }, &errors);
    ASSERT_EQ(0, status) << errors;
    // The sum is rows times columns, 5280, so a grid that lost or gained a row would fail here.
    EXPECT_EQ(80 * 66, tiling.blank + tiling.covered + tiling.uncovered);
    EXPECT_EQ(count_of(out, "Miss match!\n"), static_cast<size_t>(tiling.uncovered));
    EXPECT_EQ(0, tiling.edge_conflicts);
    // Scales are announced down to 2: with scale_nums 4 the texts for 4, 3 and 2 are expected.
    // With scale_nums 1 the loop checks nothing.
    for (int P = c.scale_nums; P >= 2; --P)
        EXPECT_NE(std::string::npos,
                  out.find("Tile and regeneration " + std::to_string(P) + " scale patches"))
            << "scale " << P;
    // This message is expected for zero iterations together with at least one scale above 1; of
    // the values below, that is {3, 0}.
    if (c.iter_num == 0 && c.scale_nums >= 2) {
        EXPECT_NE(std::string::npos, out.find("Iterated 0 times over!"));
    }
    std::string name = only_result_folder().filename().string();
    // Position 0 makes this a test of the beginning of the name, and the final underscore asks for
    // the totals after it.
    EXPECT_EQ(0u, name.find("horse_80x66_0.15_" + std::to_string(c.scale_nums) + "(" +
                             std::to_string(c.iter_num) + ")_(0.90,0.05)_dif11_"))
        << name;
}

INSTANTIATE_TEST_SUITE_P(Scales, RunJobScales,
                         testing::Values(ScaleCase{1, 3}, ScaleCase{2, 1}, ScaleCase{3, 0},
                                         ScaleCase{4, 1}),
                         [](const testing::TestParamInfo<ScaleCase>& info) {
                             // gtest accepts letters, digits and underscores in these names and
                             // needs them distinct; {2, 1} becomes "scales2_iter1".
                             return "scales" + std::to_string(info.param.scale_nums) + "_iter" +
                                    std::to_string(info.param.iter_num);
                         });

// Two runs of the program with the same random_seed give the same patch sets
// and the same tiling; another seed gives other patch sets.
TEST_F(RunJob, SameSeedRepeatsTheRun)
{
    std::vector<fs::path> folders;
    for (const char* name : {"first", "second", "other"}) {
        fs::path work = dir_.path() / name;
        fs::create_directories(work);
        fs::copy_file(fs::path(OMBRILA_TEST_DATA) / "astronaut_32.png", work / "astronaut_32.png");
        // The number of folders collected so far picks the seed: 0 and 1 give seed 5 for "first"
        // and "second", 2 gives seed 6 for "other". This relies on the push_back at the end of the
        // loop.
        std::ofstream(work / "para.txt") << "Image_name astronaut_32.png scale_nums 2 iter_num 1 "
                                         << "random_seed " << (folders.size() < 2 ? 5 : 6) << "\n";
        // A process and a directory for each run keep process-wide values and result folders
        // apart. The quotes let the paths contain spaces, and /dev/null stands in for a terminal.
        std::string command = "cd '" + work.string() + "' && '" + OMBRILA_BINARY +
                              "' < /dev/null > run.log 2>&1";
        ASSERT_EQ(0, std::system(command.c_str())) << name;
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(work / "result"))
            found.push_back(entry.path());
        ASSERT_EQ(1u, found.size()) << name;
        folders.push_back(found.front());
    }
    // The names end in the two totals, so this also compares the numbers of classes and patches.
    EXPECT_EQ(folders[0].filename(), folders[1].filename());
    for (const char* file : {"2_scale_patch_data_0.10_0.26_0.58.txt", "patch_data.txt", "error.txt",
                             "selected_data.txt", "seed.txt"}) {
        std::string first = read_file(folders[0] / file);
        // read_file gives an empty string for a missing file, so two missing files would otherwise
        // count as equal.
        EXPECT_FALSE(first.empty()) << file;
        EXPECT_EQ(first, read_file(folders[1] / file)) << file;
    }
    EXPECT_NE(read_file(folders[0] / "2_scale_patch_data_0.10_0.26_0.58.txt"),
              read_file(folders[2] / "2_scale_patch_data_0.10_0.26_0.58.txt"));
}

TEST_F(RunJob, BoxSelectionWaitsForTheSelectorAndReadsItsMarks)
{
    copy_picture("astronaut_32.png");
    write_para("Image_name astronaut_32.png box_flags true scale_nums 1 random_seed 3");
    // A stand-in for Selvane: takes its time, then saves marks in the first row.
    {
        // The inner block closes the file before the run starts it; Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream script("Selvane");
        script << "#!/bin/sh\nsleep 1\n: > flag.txt\nrow=0\nwhile [ $row -lt 32 ]; do\n"
                  "  col=0; line=''\n  while [ $col -lt 32 ]; do\n"
                  "    if [ $row -eq 0 ]; then line=\"${line}1 \"; else line=\"${line}0 \"; fi\n"
                  "    col=$((col + 1))\n  done\n  echo \"$line\" >> flag.txt\n"
                  "  row=$((row + 1))\ndone\n";
    }
    fs::permissions("Selvane", fs::perms::owner_all);
    // The job runs in this process, so the display has to be set in the test's own environment.
    // The object must live until after the run, and then restores the old values.
    const DisplayForSelector display;
    int marked_first_row = 0, marked_elsewhere = 0;
    int status = -1;
    std::string out = run(status, [&](const TilingWorkspace& ws, const std::vector<SourceTile>&, const RunRecord&) {
        // Adds each mark to one of two counters, so a mark in the wrong row cannot hide in the
        // total. The 32 columns of row 0 give 32 and the other rows give 0.
        for (int r = 0; r < ws.grid_rows; ++r)
            for (int c = 0; c < ws.grid_cols; ++c)
                (r == 0 ? marked_first_row : marked_elsewhere) += ws.onetile[r][c];
    });
    ASSERT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("Load flag.txt and set onetile[][]."));
    EXPECT_EQ(32, marked_first_row);
    EXPECT_EQ(0, marked_elsewhere);
}

TEST_F(RunJob, MissingSelectorIsReportedAndTheRunGoesOn)
{
    copy_picture("astronaut_32.png");
    write_para("Image_name astronaut_32.png box_flags true scale_nums 1 iter_num 0");
    const DisplayForSelector display;
    // Copied into a string because setenv may invalidate the pointer that getenv returned. It is
    // put back before the checks, so that later tests find their commands.
    std::string saved_path = getenv("PATH");
    setenv("PATH", "/nonexistent", 1);
    int status = -1;
    std::string out = run(status);
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, out.find("Selvane was not found"));
    // Without the selector nobody writes flag.txt, so the run takes its path for a missing file
    // and still reaches the end.
    EXPECT_NE(std::string::npos, out.find("Cannot find flag.txt, set onetile[][] as 0!"));
    EXPECT_NE(std::string::npos, out.find("compute over!"));
}

TEST_F(RunJob, PicturesThatCannotBeTiledEndTheRun)
{
    struct Case {
        const char* caption;
        const char* name;
        int rows, cols;       // 0: no picture file at all
        const char* message;  // expected on the console or the error stream
        bool on_error_stream;
    } cases[] = {
        {"unreadable picture", "missing.png", 0, 0,
         "No image supplied for computing density!\nPicture ./missing.png: no such file.\n", true},
        {"wider than the grid", "wide.png", 1, 501, "Image size error: Exceed the preset value!",
         false},
    };
    for (const Case& c : cases) {
        // Removes the result folder of the previous case, so that the check for an empty one
        // speaks of this run alone.
        fs::remove_all("result");
        if (c.rows > 0) {
            std::ofstream pgm(c.name); // a plain PGM, read by content not extension
            pgm << "P2\n" << c.cols << " " << c.rows << "\n255\n";
            // The remainder keeps the values within the 255 declared in the header: sample 255 is
            // 255 and sample 256 starts again at 0.
            for (int i = 0; i < c.rows * c.cols; ++i)
                pgm << (i % 256) << " ";
        }
        write_para(std::string("Image_name ") + c.name);
        int status = -1;
        std::string err;
        std::string out = run(status, JobInspector(), &err);
        EXPECT_EQ(exit_bad_picture, status) << " in case " << c.caption;
        // The folder the run made held only seed.txt and is gone.
        EXPECT_TRUE(fs::is_empty("result")) << " in case " << c.caption;
        EXPECT_NE(std::string::npos, (c.on_error_stream ? err : out).find(c.message))
            << " in case " << c.caption;
        if (c.on_error_stream) {
            // Compares the whole stream, so an additional line of error text fails the case.
            EXPECT_EQ(c.message, err) << " in case " << c.caption;
        }
        // The run has to stop before it computes patches for a picture that it cannot tile.
        EXPECT_EQ(std::string::npos, out.find("Compute Tms set!")) << " in case " << c.caption;
    }
}

TEST_F(RunJob, PathsThatAreNoPictureFileEndTheRunWithoutAFolder)
{
    fs::create_directory("folder.png");
    ASSERT_EQ(0, mkfifo("pipe.png", 0644));  // opening it would block the run
    // The name ends in .png but the content is text, so the refusal has to come from reading the
    // file.
    std::ofstream("notes.png") << "not a picture\n";
    struct Case {
        const char* name;
        const char* says;  // on the error stream
    } cases[] = {
        {"folder.png", "is a directory, not a picture file"},
        {"pipe.png", "is a FIFO (named pipe), not a picture file"},
        {"notes.png", "the file holds text, not a picture"},
    };
    for (const Case& c : cases) {
        write_para(std::string("Image_name ") + c.name);
        int status = -1;
        std::string err;
        run(status, JobInspector(), &err);
        EXPECT_EQ(exit_bad_picture, status) << c.name;
        EXPECT_NE(std::string::npos, err.find(c.says)) << err << " in case " << c.name;
        // Covers the earlier cases too, because result/ is not cleared between them.
        EXPECT_TRUE(fs::is_empty("result")) << c.name;
    }
}

// The cases fix how the name is built. Four characters are cut as the extension, so "sky.jpg"
// gives "sky" and "abcd" gives nothing, while "ab" is too short and stays. Numbers get two
// decimals: dynamic_mt 0.2 appears as 0.20. The ending tells the diffusion: _dif11, _diff or
// _nodiff.
TEST_F(RunJob, ResultFolderNames)
{
    // The picture is missing, so each run ends after making its folder, and
    // removes it again as it holds nothing but seed.txt.
    struct Case {
        const char* caption;
        const char* para;
        const char* folder;
    } cases[] = {
        {"defaults with sky.jpg", "", "sky_0.15_3(3)_(0.90,0.10)_dif11"},
        {"short name kept whole", "Image_name ab", "ab_0.15_3(3)_(0.90,0.10)_dif11"},
        {"four characters leave an empty base", "Image_name abcd", "_0.15_3(3)_(0.90,0.10)_dif11"},
        {"folders and .. dropped from the name", "Image_name ../../escape.png",
         "escape_0.15_3(3)_(0.90,0.10)_dif11"},
        {"block diffusion wins", "Image_name a.png error_diffusion true error_diffusion_11 false",
         "a_0.15_3(3)_(0.90,0.10)_diff"},
        {"no diffusion", "Image_name a.png error_diffusion_11 false dynamic_mt 0.2 iter_num 0",
         "a_0.20_3(0)_(0.90,0.10)_nodiff"},
        {"settings in the name", "Image_name b.png scale_nums 2 Target_max 0.8 Target_min 0",
         "b_0.15_2(3)_(0.80,0.00)_dif11"},
    };
    for (const Case& c : cases) {
        write_para(c.para);
        int status = -1;
        std::string err;
        std::string out = run(status, JobInspector(), &err);
        EXPECT_EQ(exit_bad_picture, status) << " in case " << c.caption;
        // The name is read from the console because the folder is gone by the time the run
        // returns.
        EXPECT_NE(std::string::npos, out.find(std::string("Creat new folder: result/") + c.folder + "/\n"))
            << " in case " << c.caption;
    }
    // Nothing was placed outside result/: result/../../ is the parent of the
    // working directory, and result/ holds nothing but the named folders.
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape_0.15_3(3)_(0.90,0.10)_dif11"));
    EXPECT_TRUE(fs::is_empty("result"));
}

TEST_F(RunJob, SettingsAndTileGenerationConsole)
{
    // The picture is missing, so the run ends while loading it.
    write_para("Image_name a.png dynamic_mt 0.125 Target_max 0.85 local_coef 0.3333333 "
               "scale_nums 2 random_seed 5");
    int status = -1;
    std::string err;
    std::string out = run(status, JobInspector(), &err);
    EXPECT_EQ(exit_bad_picture, status);
    const std::string dashes(41, '-');
    // The console prints up to six significant digits, so 0.3333333 appears as 0.333333 and 0.125
    // stays whole, but the folder name has two decimals and shows 0.12. The end points lie half
    // the distance on either side of 0.5: distance 0.26 gives 0.37 and 0.63.
    const std::string head =
        "------------Load All Parameters-----------\n"
        "Paramaters Loaded Successfully.\n\n"
        "Image name: a.png\n"
        "Image path: ./a.png\n"
        "Dynamic matching tolerance: 0.125\n"
        "Iteration times: 3\n"
        "Scale level: 2\n"
        "Target max density: 0.85\n"
        "Target min density: 0.1\n"
        "Coefficients: 0.333333  0.2  0.2  \n"
        "Random seed: 5\n\n"
        "Creat new folder: result/a_0.12_2(3)_(0.85,0.10)_dif11/\n\n"
        "Direct distance: 0.1 endPoints num : 2  0.45  0.55\n"
        "Direct distance: 0.26 endPoints num : 2  0.37  0.63\n"
        "Direct distance: 0.58 endPoints num : 2  0.21  0.79\n"
        "\n" + dashes + "\n        Generate source tiles set!\n" + dashes + "\n"
        "The number of boundary conditions: 3\nTotal number of tiles:729\n"
        "\nTime consumption for source tile set generation: ";
    // The expected text stops just before the measured time, which differs from run to run.
    EXPECT_EQ(head, out.substr(0, head.size()));
    const size_t seconds_end = out.find(" s \n", head.size());
    ASSERT_NE(std::string::npos, seconds_end);
    // Skips the 4 characters of " s " and its line break, then compares everything that is left.
    // The console must therefore end with this heading; what is said about the missing picture
    // belongs on the error stream.
    EXPECT_EQ("\n" + dashes + "\n               Load Image!\n" + dashes + "\n",
              out.substr(seconds_end + 4));
}

TEST_F(RunJob, UncreatableResultFolderStopsWithAMessage)
{
    // A regular file with the name of the folder makes it impossible to create a directory there.
    std::ofstream("result") << "a file where the folder should be";
    write_para("Image_name astronaut_32.png");
    int status = -1;
    std::string out = run(status);
    EXPECT_NE(0, status);
    EXPECT_NE(std::string::npos, out.find("Cannot create the result folder"));
    // The run must stop at the folder, before it spends time on the source tiles.
    EXPECT_EQ(std::string::npos, out.find("Generate source tiles set!"));
}

} // namespace
