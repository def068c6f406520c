/*
 * These tests run the tiling and regeneration of one patch scale on small grids and judge it by
 * its console text, the images it writes and the state it leaves. A fixture holds the workspace,
 * the record, the settings and the kept progress images; a test adjusts these, runs the driver and
 * then inspects the results. Console text is captured per run, and the queued image jobs are
 * finished before a file is looked for. The cases cover runs without an iteration, an iteration
 * that adopts nothing, drawings kept between runs, and where a scale's band lies in the progress
 * image.
 */
#include "driver/tile_and_regenerate.h"
#include "io/background_images.h"

#include "../support/temp_dir.h"
#include "../tiles/built_in_tiles.h"
#include "../tiling/regen_fixture.h"
#include "io/image_output.h"
#include "tiles/tile_rotation.h"
#include "tiling/regeneration.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

namespace {

// A 2 x 4 grid of two 2 x 2 blocks whose targets ramp from 0.2 to 0.8,
// results written into a fresh folder.
class PerScaleDriver : public testing::Test {
protected:
    // Besides the call before each test, a test may call this again to start over: workspace,
    // settings and the first-gathering flag are reset, while `images` and the files in `dir` stay
    // as they are.
    void SetUp() override
    {
        ws = regen_workspace(2, 4, 2);
        for (int block = 0; block < 2; ++block)
            set_block(*ws, 0, 2 * block, 2, {0.2, 0.8, 0.2, 0.8});
        // Assigned after both blocks are set, so the reference starts equal to the ramp targets.
        ws->reference_density = ws->density_map;
        record.first_gathering = 1;
        record.result_folder = dir.folder();
        record.result_num_path = dir.folder() + "result_num.txt";
        settings = RunParameters();
        turns = rotation_maps(built_in_tiles().tiles).tiles;
    }
    // One rotation class of a dark 2 x 2 patch that fits no ramp block.
    void add_dark_class()
    {
        PatchGroup& group = ws->patch_g[1];
        // The sequences must be enumerated before the lookup of {2, 2} below, which needs that
        // entry to exist.
        enumerate_sequences(group, 3);
        Patch p;
        p.rows = p.cols = 2;
        for (int k = 0; k < 4; ++k)
            p.side[k] = group.sq_index.at({2, 2});
        std::ostringstream console;
        // A failed ASSERT returns from this helper only: the group would stay without the new
        // patches and the calling test would go on.
        ASSERT_TRUE(regenerate_patch(group, p, regeneration_tiles(built_in_tiles().tiles), 0.0,
                                     1.0, std::vector<double>(4, 1.0), console));
        // All four members share class 0. Each is stored before the next quarter turn, so index 0
        // is the unrotated patch and index 3 has been turned three times; this is why the tests
        // expect 4 patches.
        p.class_id = 0;
        for (int k = 0; k < 4; ++k) {
            p.index = k;
            group.patch.push_back(p);
            p = rotate_quarter(p, turns);
        }
    }
    std::string run()
    {
        const BuiltInTiles& set = built_in_tiles();
        std::ostringstream console;
        record.console = &console;
        tile_and_regenerate(*ws, record, set.tiles, set.edges, 2, settings, turns, images);
        finish_background_images();  // the images queued on the pool
        // The local stream ends with this call, so the record must not keep pointing at it.
        record.console = &std::cout;
        return console.str();
    }
    bool exists(const std::string& name) const
    {
        return std::filesystem::exists(dir.folder() + name);
    }
    // The console lines of this driver appear in this order.
    static void expect_in_order(const std::string& console, const std::vector<std::string>& lines,
                                const std::string& caption)
    {
        // The search resumes behind the last line found, so a repeated text needs a second
        // occurrence. A missing line leaves the position alone, and the lines after it are still
        // checked.
        size_t at = 0;
        for (const std::string& line : lines) {
            size_t found = console.find(line, at);
            EXPECT_NE(std::string::npos, found) << line << " in case " << caption;
            if (found != std::string::npos)
                at = found + line.size();
        }
    }

    TempDir dir;
    std::unique_ptr<TilingWorkspace> ws;
    RegenRecord record;     // writes into `dir`
    ProgressImages images;  // of the run the fixture stands for
    RunParameters settings; // of that run
    std::map<int, int> turns; // the built-in tiles' quarter turns
};

} // namespace

TEST_F(PerScaleDriver, NoRegenerationForAnEmptyGroupOrANullBudget)
{
    struct Case {
        const char* caption;
        bool patches;
        int iter_num;
        // Whether the closing "Iterated N times over!" is expected: a budget of 0 prints it even
        // for an empty group, while an empty group with budget 3 ends without it.
        bool iterated_line;
    };
    const Case cases[] = {
        {"empty group, budget 3", false, 3, false},
        {"empty group, budget 0", false, 0, true},
        {"patches, budget 0", true, 0, true},
    };
    for (const Case& c : cases) {
        // The framework sets up once per test, not per case; without this call the last case's
        // patches and flag would carry over.
        SetUp();
        if (c.patches)
            add_dark_class();
        settings.iter_num = c.iter_num;
        const std::string console = run();
        const std::string size = c.patches ? "4" : "0";
        expect_in_order(console,
                        {"\nTile and regeneration 2 scale patches dynamically!\n",
                         "Tiling 2 scale tiles!\n",
                         "Show the 1 scale patches in the 0 times' iteration!\n",
                         "\nIteratively regenerate the 2 scale patches\n\n",
                         "patch_g[patch_scale].patch.size())" + size + "\n"},
                        c.caption);
        EXPECT_EQ(c.iterated_line,
                  console.find("Iterated " + std::to_string(c.iter_num) + " times over!\n") !=
                      std::string::npos)
            << " in case " << c.caption;
        EXPECT_EQ(std::string::npos, console.find("patch_bounds")) << " in case " << c.caption;
        const std::string tail = "tiled reign 0 cnt 0\n";
        // Guards the subtraction below: with a console shorter than the tail, the unsigned
        // difference would wrap and substr would throw.
        ASSERT_GE(console.size(), tail.size()) << " in case " << c.caption;
        EXPECT_EQ(tail, console.substr(console.size() - tail.size())) << " in case " << c.caption;
        EXPECT_TRUE(exists("the 0 time.png")) << " in case " << c.caption;
        EXPECT_TRUE(exists("tiling_result_with_init_2.png")) << " in case " << c.caption;
        EXPECT_FALSE(exists("the 1 time.png")) << " in case " << c.caption;
        // No gathering took place, so the flag is still set; the test with one iteration sees it
        // cleared to 0.
        EXPECT_EQ(1, record.first_gathering) << " in case " << c.caption;
        // Every case writes the same file names, so leftovers would satisfy the next case's
        // checks.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(entry.path());
    }
}

TEST_F(PerScaleDriver, AnIterationThatAdoptsNothingEndsTheLoopAfterItsImages)
{
    add_dark_class();
    // The budget allows three iterations, but the first adopts nothing. The loop therefore stops
    // at 1, with that iteration's images written and no "Iterated" line.
    settings.iter_num = 3;
    const std::string console = run();
    expect_in_order(console,
                    {"patch_g[patch_scale].patch.size())4\n", "horizonal size 1\n",
                     "Compute 4 patch_bounds!\n", "Generate 16 new patches!\n", "add sup!\n",
                     "Add 0 patches and Retiling ",
                     "Show the 1 scale patches in the 1 times' iteration!\n",
                     "tiled reign 0 cnt 1\n"},
                    "one iteration");
    EXPECT_EQ(std::string::npos, console.find("Iterated")) << console;
    EXPECT_EQ(std::string::npos, console.find("in the 2 times'")) << console;
    EXPECT_EQ(0, record.first_gathering);
    EXPECT_TRUE(exists("the 1 time.png"));
    EXPECT_TRUE(exists("tiling_black_2_after_1_iter_times.png"));
    EXPECT_FALSE(exists("the 2 time.png"));
    // The first gathering of the run drew its analysis images.
    EXPECT_TRUE(exists("all_sup_2.png"));
    EXPECT_TRUE(exists("new_gathering_2_c.png"));
    EXPECT_EQ(4u, ws->patch_g[1].patch.size());
}

TEST_F(PerScaleDriver, ProgressImageOfAnIterationKeepsWhatEarlierScalesDrewIntoIt)
{
    // The image is drawn again from the items kept for it, never read back:
    // a later drawing of the same iteration number keeps the earlier items,
    // and the next picture's run, with images of its own, starts afresh.
    add_dark_class();
    ws->patch_g[1].patch[0].use_count = 1; // one used class to draw
    settings.iter_num = 0;
    const std::string path = dir.folder() + "the 0 time.png";
    run();
    const cv::Mat first = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(first.empty());
    // countNonZero takes a single channel only, so the three are laid out side by side; one
    // channel that isn't 255 makes a pixel count as ink.
    const cv::Mat first_ink = first.reshape(1) != 255;
    ASSERT_GT(cv::countNonZero(first_ink), 0);

    // With no class in use, ink in the second image can only come from the items kept in `images`.
    for (Patch& p : ws->patch_g[1].patch) p.use_count = 0; // nothing new to draw
    run();
    const cv::Mat second = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(0, cv::norm(first, second, cv::NORM_INF)) << "the earlier drawing stays";

    // Workspace and settings stay the same, so the white image below is due to the fresh `images`
    // alone.
    images = ProgressImages();
    run();
    const cv::Mat fresh = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(0, cv::countNonZero(fresh.reshape(1) != 255)) << "a new run's image starts white";
}

TEST_F(PerScaleDriver, ProgressImageBandOfAScaleLiesBelowTheBandsOfTheSmallerScales)
{
    // The 2 x 2 group's patch count q sets the 4 x 4 band's offset:
    // 100 + 400 + 2 * (q / 4 / 30 + 1) * 150.
    struct Case {
        const char* caption;
        int P;
        int q;
        // Integer division makes the step: q = 119 gives 119 / 4 = 29 and 29 / 30 = 0, so one row
        // and 100 + 400 + 300 = 800; q = 120 gives 30 / 30 = 1, so two rows and 100 + 400 + 600 =
        // 1100. The 2 x 2 band stays at 100 even with q = 120.
        int y_base;
    };
    const Case cases[] = {
        {"2 x 2 scale at the top", 2, 120, 100},
        {"4 x 4 scale below one chart row", 3, 119, 800},
        {"4 x 4 scale below two chart rows", 3, 120, 1100},
    };
    for (const Case& c : cases) {
        ws = regen_workspace(4, 4, 3);
        RegenRecord case_record;
        case_record.result_folder = dir.folder();
        case_record.result_num_path = dir.folder() + "result_num.txt";
        // Default patches are enough, as only their number matters for the offset.
        ws->patch_g[1].patch.resize(c.q);
        settings.iter_num = 0;
        const BuiltInTiles& set = built_in_tiles();
        std::ostringstream out;
        case_record.console = &out;
        // Hides the fixture's member of that name, so each case starts with no kept items.
        ProgressImages images;
        tile_and_regenerate(*ws, case_record, set.tiles, set.edges, c.P, settings, turns, images);
        finish_background_images();  // the images queued on the pool
        const std::string console = out.str();
        // The expected text has y ten below the band's top, so a base of 800 must show as 810.
        expect_in_order(console,
                        {"Show the " + std::to_string(c.P - 1) +
                             " scale patches in the 0 times' iteration!\n",
                         "choice 1  _0x: 30  " + std::to_string(c.y_base + 10) + "\n"},
                        c.caption);
    }
}
