/*
 * Renders small tiled grids through render_result and checks everything that comes out: console
 * text, returned total, error.txt, result_num.txt, the SVG and the PNG canvases read back from
 * disk. The fixture's render helper queues the work, waits for the pool and hands back the console
 * text; the last two tests call render_result directly, to queue several renderings or to pass a
 * band reducer and a follow-up job. Files painted on the pool may be read only after
 * finish_background_images has returned. Pixel checks use origin_of and centre_of to turn a cell
 * index into canvas coordinates.
 */
#include "results/render_result.h"
#include "io/background_images.h"
#include "io/png_band_writer.h"
#include "io/thread_pool.h"

#include "results_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

class RenderTest : public ResultsTest {
protected:
    std::string render(TilingWorkspace& workspace, int L, int I)
    {
        const BuiltInTiles& set = built_in_tiles(); // captures its own output
        std::ostringstream console;
        run.console = &console;
        total = render_result(workspace, run, set.tiles, set.edges, L, I);
        finish_background_images();  // the images queued on the pool
        // `console` dies on return, so run.console must not go on pointing at it.
        run.console = &std::cout;
        return console.str();
    }
    // A sum of absolute errors cannot be negative, so -1 means that nothing has been rendered yet.
    double total = -1; // what the last render returned
};

// Top-left pixel of the tile drawing origin of a cell, and the centre of the
// tile square there (the ink of a kind-0 tile covers it).
int origin_of(int cell) { return cell * 75 + 10; }
// Cell 1 has its origin at 85 and its centre at 142, in rows as in columns.
int centre_of(int cell) { return origin_of(cell) + 57; }

} // namespace

TEST_F(RenderTest, AllEmptyGridWritesZerosAndAveragesOfZero)
{
    // 4 x 4 cells and two scales, hence the 16 empty cells and the two counts after "each scale
    // number".
    auto workspace = small_workspace(4, 4, 2);
    EXPECT_EQ("Total empty number: 16\nall density error:0\neach scale number: 0  0  \n",
              render(*workspace, 2, 0));
    EXPECT_EQ("0 0 0 0 \n0 0 0 0 \n0 0 0 0 \n0 0 0 0 \n", read_text("error.txt"));
    EXPECT_EQ("\nAfter 2 scale 0 tiling iters, the empty area : 16\n"
              "Total density error: 0  average: 0\n\n",
              read_text("result_num.txt"));
    EXPECT_EQ(0, count_text(read_text("tiling_result_with_init_2_0.svg"), "<polygon"));
}

TEST_F(RenderTest, FirstIterationWritesEveryCanvasTheSvgAndTheErrors)
{
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    auto workspace = small_workspace(4, 4, 2);
    // The other cells have the target 0.5; one that differs shows that each cell is compared with
    // its own target.
    workspace->reference_density[0][1] = 0.9;
    // A 2 x 2 patch of scale index 1 at the top left, a single tile at (2, 2)
    // without a recorded patch, and a tile index outside the set at (3, 3).
    const int kind0 = 0;                             // edges 0, 0, 0, 0, kind 0
    const int kind0_other = tile_index(1, 2, 0, 1, 0, 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) cover(*workspace, r, c, kind0);
    // The scale index is recorded only at the patch's top left cell. Its side is 2 to the power of
    // the index: 2 cells for index 1, 8 for the index 3 used further down.
    workspace->patch_scale_at[0][0] = 1;
    cover(*workspace, 2, 2, kind0_other);
    // One past the last valid index.
    cover(*workspace, 3, 3, static_cast<int>(tiles.size()));

    const std::string console = render(*workspace, 1, 0);
    // 16 cells less the 4 of the patch and the one at (2, 2) leave 11, so the cell with the index
    // outside the set counts as empty.
    EXPECT_EQ(0u, console.find("Total empty number: 11\n"));
    EXPECT_NE(std::string::npos, console.find("each scale number: 0  1  \n"));
    // The count comes from recorded patches: the single tile at (2, 2) adds nothing to scale index
    // 0.
    EXPECT_EQ(1, workspace->patch_g[1].used_number);

    // error.txt: one line per row, every value followed by one space.
    const double d0 = tiles[kind0].ink / tile_area;
    const double d1 = tiles[kind0_other].ink / tile_area;
    // A stream's default precision gives six significant digits, so the file has to round its
    // values in the same way.
    std::ostringstream expected;
    expected << std::abs(0.5 - d0) << " " << std::abs(0.9 - d0) << " 0 0 \n"
             << std::abs(0.5 - d0) << " " << std::abs(0.5 - d0) << " 0 0 \n"
             << "0 0 " << std::abs(0.5 - d1) << " 0 \n"
             << "0 0 0 0 \n";
    EXPECT_EQ(expected.str(), read_text("error.txt"));
    // The returned total is compared as a double, not as rounded text, which allows the much
    // tighter tolerance.
    const double sum = 3 * std::abs(0.5 - d0) + std::abs(0.9 - d0) + std::abs(0.5 - d1);
    EXPECT_NEAR(sum, total, 1e-12);

    // One polygon element per ink region drawn, and a closed document.
    const std::string svg = read_text("tiling_result_with_init_1_0.svg");
    const int polygons = 4 * static_cast<int>(tiles[kind0].polygons.size()) +
                         static_cast<int>(tiles[kind0_other].polygons.size());
    EXPECT_EQ(polygons, count_text(svg, "<polygon"));
    // "</svg>\n" has seven characters, so a last match at size - 7 means that nothing follows the
    // closing tag.
    EXPECT_EQ(svg.size() - 7, svg.rfind("</svg>\n"));
    EXPECT_FALSE(run.output.failed());

    const cv::Mat colour = cv::imread(path("tiling_result_with_init_1.png"));
    ASSERT_EQ(canvas_height(*workspace), colour.rows);
    EXPECT_EQ(bgr(scale_colours[1]), pixel(colour, centre_of(1), centre_of(1)));
    EXPECT_EQ(bgr(scale_colours[4]), pixel(colour, centre_of(2), centre_of(2)))
        << "a tile of no recorded patch is black";
    const cv::Mat black = cv::imread(path("tiling_result_black_with_init_1.png"));
    EXPECT_EQ(cv::Vec3b(0, 0, 0), pixel(black, centre_of(2), centre_of(2)));
    // The index outside the set draws nothing, so paper shows at (3, 3).
    EXPECT_EQ(cv::Vec3b(255, 255, 255), pixel(black, centre_of(3), centre_of(3)));
    const cv::Mat division = cv::imread(path("divide_with_init_1.png"));
    // Row comes before column here: (10, 85) is on the top side of the patch, (160, 85) on its
    // bottom side, and (85, 85) is where a line between its cells would run.
    EXPECT_EQ(cv::Vec3b(0, 255, 0), pixel(division, origin_of(0), origin_of(1)))
        << "top side of the 2 x 2 outline";
    EXPECT_EQ(cv::Vec3b(0, 255, 0), pixel(division, origin_of(2), origin_of(1)))
        << "bottom side of the 2 x 2 outline";
    EXPECT_EQ(cv::Vec3b(255, 255, 255), pixel(division, origin_of(1), origin_of(1)))
        << "no line between the cells of one patch";
}

TEST_F(RenderTest, LaterIterationsWriteOnlyTheBlackCanvas)
{
    auto workspace = small_workspace(4, 4, 2);
    cover(*workspace, 0, 0, 0);
    workspace->patch_scale_at[0][0] = 0;
    // Neither this 5 nor the patch recorded above may show in the console: a later iteration
    // prints zero for each scale.
    workspace->patch_g[0].used_number = 5;

    const std::string console = render(*workspace, 3, 2);
    EXPECT_NE(std::string::npos, console.find("each scale number: 0  0  \n"));
    EXPECT_TRUE(exists("tiling_black_3_after_2_iter_times.png"));
    // Looks at every entry of the folder, so an SVG under an unexpected name is caught too.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(".svg", entry.path().extension()) << entry.path();
    EXPECT_FALSE(exists("tiling_result_with_init_3.png"));
    EXPECT_FALSE(exists("tiling_result_black_with_init_3.png"));
    EXPECT_FALSE(exists("divide_with_init_3.png"));
    EXPECT_NE(std::string::npos,
              read_text("result_num.txt").find("After 3 scale 2 tiling iters, the empty area : 15\n"));
}

TEST_F(RenderTest, EightByEightPatchesHaveTheirOwnOutlineColour)
{
    auto workspace = small_workspace(8, 8, 4);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) cover(*workspace, r, c, 0);
    workspace->patch_scale_at[0][0] = 3;
    const std::string console = render(*workspace, 4, 0);
    EXPECT_NE(std::string::npos, console.find("each scale number: 0  0  0  1  \n"));
    const cv::Mat division = cv::imread(path("divide_with_init_4.png"));
    // Yellow in BGR order, against green for 2 x 2. Pixel (10, 310) is on the top side of the
    // outline and (310, 610) on its right side.
    EXPECT_EQ(cv::Vec3b(0, 255, 255), pixel(division, origin_of(0), origin_of(4)));
    EXPECT_EQ(cv::Vec3b(0, 255, 255), pixel(division, origin_of(4), origin_of(8)));
}

TEST_F(RenderTest, DocumentFailureIsTheRunsOwnAndLeavesNoDocument)
{
    auto workspace = small_workspace(4, 4, 2);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) cover(*workspace, r, c, 0);
    run.output.inject_fault("tiling_result_with_init_1_0.svg", 200);
    render(*workspace, 1, 0);
    // Must stop here on failure, since the next two checks read the recorded failure.
    ASSERT_TRUE(run.output.failed());
    EXPECT_EQ(path("tiling_result_with_init_1_0.svg"), run.output.first_failure().path);
    EXPECT_EQ("No space left on device", run.output.first_failure().cause);
    EXPECT_FALSE(exists("tiling_result_with_init_1_0.svg"));
    EXPECT_TRUE(exists("tiling_result_black_with_init_1.png")) << "the other files are written";

    // A second render of the same workspace writes a whole document again.
    run.output.inject_fault(std::string(), 0);
    // Cleared so that the check after the second render speaks for that render alone.
    run.output.clear_failure();
    render(*workspace, 1, 0);
    EXPECT_FALSE(run.output.failed());
    const std::string svg = read_text("tiling_result_with_init_1_0.svg");
    // 16 cells with the same tile; a document cut short or appended to would give another count.
    EXPECT_EQ(16 * static_cast<int>(built_in_tiles().tiles[0].polygons.size()),
              count_text(svg, "<polygon"));
}

// Every rendering rewrites error.txt from a job on the pool: after renders
// queued one behind the other the last one's text stands, as the grid was
// when it was called, and the console and result_num.txt keep the order of
// the calls, at any thread count.
TEST_F(RenderTest, TheLastRenderingsErrorsStand)
{
    const BuiltInTiles& set = built_in_tiles();
    const double e = std::abs(0.5 - set.tiles[0].ink / tile_area);
    for (const int threads : {1, 2, 8}) {
        set_output_threads_for_tests(threads);
        // Renderings add to this file, so lines left by the previous thread count would satisfy
        // the searches below.
        std::filesystem::remove(path("result_num.txt"));
        auto workspace = small_workspace(4, 4, 2);
        // Hides the fixture's `run`, so each thread count starts with a record of its own.
        TestRecord run;
        std::ostringstream console;
        run.console = &console;
        // Shared ownership lets a job that is still queued after render_result returns keep the
        // tile list alive.
        const auto shared = std::make_shared<const std::vector<SourceTile>>(set.tiles);
        for (int round = 0; round < 12; ++round) {
            // Fills row by row: round 5 covers cell (1, 1), and after 12 rounds rows 0 to 2 are
            // full.
            cover(*workspace, round / 4, round % 4, 0);  // one more tiled cell each time
            render_result(*workspace, run, shared, set.edges, 1, round);
        }
        cover(*workspace, 3, 0, 0);  // after the last rendering: in no file
        finish_background_images();
        run.console = &std::cout;

        std::ostringstream expected;
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col)
                expected << (row < 3 ? e : 0.0) << " ";
            expected << "\n";
        }
        EXPECT_EQ(expected.str(), read_text("error.txt")) << " with " << threads << " threads";
        // Each call's lines follow the previous call's.
        const std::string summary = read_text("result_num.txt");
        const std::string text = console.str();
        std::size_t in_summary = 0;
        std::size_t in_console = 0;
        for (int round = 0; round < 12; ++round) {
            // Each search starts at the previous hit, which is what checks the order. The words
            // after the number keep round 1 from matching round 11.
            in_summary = summary.find("After 1 scale " + std::to_string(round) + " tiling iters",
                                      in_summary);
            EXPECT_NE(std::string::npos, in_summary) << " round " << round << ", " << threads << " threads";
            // Round 0 has one tiled cell and 15 empty ones; round 11 has 12 tiled and 4 empty.
            in_console = text.find("Total empty number: " + std::to_string(15 - round) + "\n", in_console);
            EXPECT_NE(std::string::npos, in_console) << " round " << round << ", " << threads << " threads";
        }
        EXPECT_FALSE(run.output.failed());
    }
    set_output_threads_for_tests(0);
}

// With `after_black` the black canvas is painted on the pool from the
// tiling as it was when render_result was called: its bands reach the
// reducer once each, their joins top to bottom, and `after_black` runs
// once, after the canvas is on disk, at any thread count.
TEST_F(RenderTest, AQueuedBlackCanvasIsReducedInOrderAndFollowedByItsJob)
{
    const BuiltInTiles& set = built_in_tiles();
    const auto shared = std::make_shared<const std::vector<SourceTile>>(set.tiles);
    // The canvas reaches past row 292, the centre of cell 3, so bands of 16 rows make at least 19
    // of them.
    set_band_rows_for_tests(16);  // many bands
    for (const int threads : {1, 2, 8}) {
        set_output_threads_for_tests(threads);
        // A canvas left by the previous thread count would make black_on_disk true too early.
        std::filesystem::remove(path("tiling_result_black_with_init_1.png"));
        auto workspace = small_workspace(4, 4, 2);
        TestRecord run;
        cover(*workspace, 1, 1, 0);
        std::ostringstream console;
        run.console = &console;
        // What the callbacks saw. They may run on several pool threads at once, so they change it
        // only under the mutex.
        struct Seen {
            std::mutex mutex;
            std::vector<int> joined;  // first rows, in the joins' order
            int reduced = 0;
            int after = 0;
            bool black_on_disk = false;
            int joined_before_after = 0;
        };
        auto seen = std::make_shared<Seen>();
        const std::string black_path = path("tiling_result_black_with_init_1.png");
        render_result(
            *workspace, run, shared, set.edges, 1, 0,
            BandReducer([seen](const cv::Mat&, int first_row) {
                {
                    const std::lock_guard<std::mutex> lock(seen->mutex);
                    ++seen->reduced;
                }
                // The reducer itself only counts, as bands may be reduced in any order; the
                // function it returns is the band's join, and that is where the row order is
                // recorded.
                return std::function<void()>([seen, first_row] {
                    const std::lock_guard<std::mutex> lock(seen->mutex);
                    seen->joined.push_back(first_row);
                });
            }),
            [seen, black_path] {
                const std::lock_guard<std::mutex> lock(seen->mutex);
                ++seen->after;
                // Looked up while the job runs; a check after the wait could not tell whether the
                // canvas was there first.
                seen->black_on_disk = std::filesystem::exists(black_path);
                seen->joined_before_after = static_cast<int>(seen->joined.size());
            });
        cover(*workspace, 2, 2, 0);  // after the call: not in the canvas
        finish_background_images();
        run.console = &std::cout;

        const std::string with = " with " + std::to_string(threads) + " threads";
        EXPECT_EQ(1, seen->after) << with;
        EXPECT_TRUE(seen->black_on_disk) << with;
        // front() below needs at least one element.
        ASSERT_FALSE(seen->joined.empty()) << with;
        EXPECT_EQ(seen->reduced, static_cast<int>(seen->joined.size())) << with;
        // Every join had run before the job started.
        EXPECT_EQ(seen->reduced, seen->joined_before_after) << with;
        EXPECT_EQ(0, seen->joined.front()) << with;
        EXPECT_LT(1u, seen->joined.size()) << with;
        EXPECT_TRUE(std::is_sorted(seen->joined.begin(), seen->joined.end())) << with;
        // Sorted and without equal neighbours means strictly increasing, so no band was joined
        // twice.
        EXPECT_EQ(seen->joined.end(), std::adjacent_find(seen->joined.begin(), seen->joined.end())) << with;
        const cv::Mat black = cv::imread(black_path);
        ASSERT_EQ(canvas_height(*workspace), black.rows) << with;
        EXPECT_EQ(cv::Vec3b(0, 0, 0), pixel(black, centre_of(1), centre_of(1))) << with;
        EXPECT_EQ(cv::Vec3b(255, 255, 255), pixel(black, centre_of(2), centre_of(2))) << with;
        EXPECT_FALSE(run.output.failed()) << with;
    }
    // Both settings outlast this test, so they are put back for the tests that follow.
    set_output_threads_for_tests(0);
    set_band_rows_for_tests(0);
}
