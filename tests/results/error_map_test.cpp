/*
 * Checks the path from an error file to the closing maps: numbers are read into rows of the grid's
 * width, each error picks an entry of a 101-colour bar, and the entry fills a cell of 75 x 75
 * pixels beside a legend of the same bar. The merge then lays a second image over that map with a
 * diagonal shift. Tests that touch files share the fixture's folder and run, and images queued on
 * the pool must be finished before they are read back.
 */
#include "results/error_map.h"
#include "io/background_images.h"

#include "results/render_result.h"
#include "results_fixture.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The bar reports its size on the console it is given; a local stream swallows that line for tests
// that need only the colours.
std::vector<cv::Scalar> quiet_bar()
{
    std::ostringstream console;
    return build_colour_bar(console);
}

const cv::Vec3b white(255, 255, 255);

} // namespace

// The three channels of entry i add up to 765 - 7 * i, with blue used up first, then green, then
// red. Entry 36 gives 513 = 3 + 255 + 255, entry 37 gives 506 = 0 + 251 + 255, and entry 100 ends
// at 65, which is red alone.
TEST(ColourBar, RunsFromWhiteThroughYellowToDarkRed)
{
    std::ostringstream console;
    const std::vector<cv::Scalar> bar = build_colour_bar(console);
    EXPECT_EQ("colorbar: 101\n", console.str());
    ASSERT_EQ(101u, bar.size());
    EXPECT_EQ(bgr(cv::Scalar(255, 255, 255)), bgr(bar[0]));
    EXPECT_EQ(bgr(cv::Scalar(3, 255, 255)), bgr(bar[36]));  // b = 513
    EXPECT_EQ(bgr(cv::Scalar(0, 251, 255)), bgr(bar[37]));  // b = 506
    EXPECT_EQ(bgr(cv::Scalar(0, 160, 255)), bgr(bar[50]));
    EXPECT_EQ(bgr(cv::Scalar(0, 0, 247)), bgr(bar[74]));    // b = 247
    EXPECT_EQ(bgr(cv::Scalar(0, 0, 65)), bgr(bar[100]));
}

// One entry spans 0.006 and the quotient is truncated: 0.599 / 0.006 is about 99.8 and gives 99.
// The value 0.606 would be entry 101, one past the end of the bar, so it must come back as 100.
TEST(ColourBar, ErrorsMapToEntriesAndClampAtTheTop)
{
    struct Case {
        std::string caption;
        double error;
        int entry;
    };
    const std::vector<Case> cases = {{"zero", 0.0, 0},          {"below one step", 0.0059, 0},
                                     {"0.3", 0.3, 50},          {"0.599", 0.599, 99},
                                     {"0.6", 0.6, 100},         {"0.606", 0.606, 100},
                                     {"0.7", 0.7, 100},         {"far out", 5.0, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(c.entry, colour_bar_entry(c.error, 101)) << " in case " << c.caption;
}

TEST(Legend, LabelsAndColoursRunBottomToTop)
{
    const std::vector<std::string> labels = legend_labels(0, 0.6);
    ASSERT_EQ(11u, labels.size());
    EXPECT_EQ("0.00", labels[0]);
    EXPECT_EQ("0.18", labels[3]);
    EXPECT_EQ("0.60", labels[10]);

    // h = 202 over 101 entries: two pixel rows per entry, entry 0 lowest.
    cv::Mat canvas(260, 400, CV_8UC3, cv::Scalar(128, 128, 128));
    const std::vector<cv::Scalar> bar = quiet_bar();
    std::ostringstream console;
    // The corners give the height, 230 - 28 = 202. Entry i ends at row 229 - 2 * i, so entry 50 is
    // read at row 129 and entry 100 at row 29; row 28 already belongs to the frame. Column 25 is
    // the middle of the bar, away from its sides.
    draw_legend(canvas, bar, cv::Point(10, 230), cv::Point(40, 28), 0, 0.6, console);
    EXPECT_EQ("height: 202\n", console.str());
    EXPECT_EQ(white, canvas.at<cv::Vec3b>(229, 25));
    EXPECT_EQ(cv::Vec3b(0, 160, 255), canvas.at<cv::Vec3b>(129, 25));
    EXPECT_EQ(cv::Vec3b(0, 0, 65), canvas.at<cv::Vec3b>(29, 25));
    EXPECT_EQ(cv::Vec3b(0, 0, 0), canvas.at<cv::Vec3b>(28, 25)) << "frame";
    EXPECT_EQ(cv::Vec3b(0, 0, 0), canvas.at<cv::Vec3b>(100, 50)) << "axis";
    EXPECT_EQ(cv::Vec3b(0, 0, 0), canvas.at<cv::Vec3b>(230, 55)) << "tick of 0.00";
}

// The run draws its legend as indices into its colours; mapped back, it
// must be the legend drawn in colour, and its colours must come in the
// order a scan of the colour drawing meets them (the palette's order).
TEST(Legend, DrawnAsIndicesGivesTheColourDrawing)
{
    const std::vector<cv::Scalar> bar = quiet_bar();
    std::ostringstream console;
    cv::Mat colour(300, 420, CV_8UC3, cv::Scalar(255, 255, 255));
    draw_legend(colour, bar, cv::Point(10, 250), cv::Point(40, 20), 0, 0.6, console);

    // Index 0 is the white background, 1 to 101 are the bar's entries and 102 is the ink, so all
    // indices fit in one byte. The bar's first entry is white too, which means indices 0 and 1
    // stand for the same colour.
    std::vector<cv::Vec3b> colours = {white};
    std::vector<cv::Scalar> bar_indices;
    for (const cv::Scalar& c : bar) {
        bar_indices.push_back(cv::Scalar::all(static_cast<double>(colours.size())));
        colours.push_back(bgr(c));
    }
    const cv::Scalar ink = cv::Scalar::all(static_cast<double>(colours.size()));
    colours.push_back(cv::Vec3b(0, 0, 0));
    cv::Mat indices(colour.rows, colour.cols, CV_8UC1, cv::Scalar(0));
    draw_legend(indices, bar_indices, cv::Point(10, 250), cv::Point(40, 20), 0, 0.6, console, ink);

    std::vector<cv::Vec3b> scanned;
    int mismatches = 0;
    for (int y = 0; y < colour.rows; ++y)
        for (int x = 0; x < colour.cols; ++x) {
            const cv::Vec3b c = colour.at<cv::Vec3b>(y, x);
            if (colours[indices.at<unsigned char>(y, x)] != c) ++mismatches;
            if (std::find(scanned.begin(), scanned.end(), c) == scanned.end()) scanned.push_back(c);
        }
    EXPECT_EQ(0, mismatches);
    // The scanned list holds each colour once, so the function has to compare colours and not
    // indices: white must appear a single time although two indices lead to it.
    EXPECT_EQ(scanned, colours_in_scan_order(indices, colours));
    EXPECT_GT(scanned.size(), 50u) << "the bar's entries and the ink show";
}

class ErrorMapTest : public ResultsTest {};

TEST_F(ErrorMapTest, ReaderKeepsCompleteRowsOnly)
{
    write_text("error.txt", "0.1 0.2 0.3 \n0.4 0.5 \n");
    std::ostringstream console;
    // Five values at three columns make one full row, and the remaining two are dropped. They
    // still count towards the extremes, which is why the largest value is 0.5 and not 0.3.
    const ErrorGrid grid = read_error_file(path("error.txt"), 3, console);
    EXPECT_EQ("", console.str());
    EXPECT_TRUE(grid.opened);
    ASSERT_EQ(1u, grid.rows.size());
    EXPECT_EQ((std::vector<double>{0.1, 0.2, 0.3}), grid.rows[0]);
    EXPECT_DOUBLE_EQ(0.1, grid.smallest);
    EXPECT_DOUBLE_EQ(0.5, grid.largest);

    const ErrorGrid missing = read_error_file(path("none.txt"), 3, console);
    EXPECT_EQ("\xE6\x9C\xAA\xE6\x88\x90\xE5\x8A\x9F\xE6\x89\x93\xE5\xBC\x80\xE6\x96\x87\xE4\xBB\xB6\n",
              console.str());
    EXPECT_FALSE(missing.opened);
    EXPECT_TRUE(missing.rows.empty());
}

// The reader takes the values a stream's >> takes, in plainly written
// numbers and in everything else.
TEST_F(ErrorMapTest, ReaderTakesWhatAStreamTakes)
{
    const char* texts[] = {
        "0 0.3 0.7 0.05 \n0.1 0.1 0.1 0.1 \n",
        "1.5e-05 2E+3 -0 -0.25\t0.125\r\n7",
        "+0.5 5. .5 0.2",
        "1e-400 0.3 1e400 0.4",
        "0.1 0.2abc 0.3",
        "0.1 nan 0.3",
        "0.1 - 0.2",
        "0.123456789012345678901234567890 3.0000000000000001 ",
    };
    for (const char* text : texts) {
        write_text("error.txt", text);
        // The expected values come from the standard stream itself, so the test follows its rules
        // for signs, exponents and the point where reading stops, with no list to keep up by hand.
        std::vector<double> expected;
        std::istringstream in(text);
        for (double value = 0; in >> value;) expected.push_back(value);
        std::ostringstream console;
        // With one column every value is a complete row, so none is lost as a remainder and the
        // rows joined together are all the values read, whatever the line breaks.
        const ErrorGrid grid = read_error_file(path("error.txt"), 1, console);
        std::vector<double> read;
        for (const std::vector<double>& row : grid.rows) read.insert(read.end(), row.begin(), row.end());
        EXPECT_EQ(expected, read) << text;
    }
}

TEST_F(ErrorMapTest, MapPaintsCellsByErrorAndLeavesMissingRowsWhite)
{
    auto workspace = small_workspace(4, 4, 1);
    write_text("error.txt", "0 0.3 0.7 0.05 \n0.1 0.1 0.1 0.1 \n0.2 0.2 \n");
    std::ostringstream console;
    run.console = &console;
    // The picture is read straight afterwards with no wait for the pool, so this call must have
    // written the file by the time it returns.
    write_error_map(*workspace, run);
    EXPECT_EQ("colorbar: 101\n0.6  0  0.006\nheight: 445\n", console.str());

    const cv::Mat map = cv::imread(path("error_map.png"));
    ASSERT_EQ(1050, map.rows);
    auto cell = [&](int row, int col) { return map.at<cv::Vec3b>(75 * row + 37, 75 * col + 37); };
    // An error of zero takes the bar's first entry, which is white, so in the picture it looks the
    // same as a cell without a value. The other cells follow from the step of 0.006: 0.05 gives
    // entry 8 and 0.1 gives entry 16.
    EXPECT_EQ(white, cell(0, 0));
    EXPECT_EQ(cv::Vec3b(0, 160, 255), cell(0, 1));
    EXPECT_EQ(cv::Vec3b(0, 0, 65), cell(0, 2)) << "errors past the bar take its last colour";
    EXPECT_EQ(bgr(quiet_bar()[8]), cell(0, 3));
    EXPECT_EQ(bgr(quiet_bar()[16]), cell(1, 3));
    EXPECT_EQ(white, cell(2, 0)) << "the short row is dropped";
    EXPECT_EQ(white, cell(3, 3));
    EXPECT_EQ(cv::Vec3b(0, 0, 65), map.at<cv::Vec3b>(82, 75 * 4 + 90)) << "legend top entry";

    std::filesystem::remove(path("error.txt"));
    write_error_map(*workspace, run);
    const cv::Mat blank = cv::imread(path("error_map.png"));
    // This is the centre of cell (0, 1), coloured in the first map; without the error file it
    // turns white, and the old picture is replaced.
    EXPECT_EQ(white, blank.at<cv::Vec3b>(37, 112));
}

TEST_F(ErrorMapTest, MergeLaysShiftedNonWhitePixelsOverTheBase)
{
    cv::Mat base(60, 80, CV_8UC3);
    cv::randu(base, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat white_overlay(60, 80, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::Mat dot = white_overlay.clone();
    dot.at<cv::Vec3b>(30, 40) = cv::Vec3b(0, 255, 0);

    cv::Mat same = base.clone();
    lay_over(same, 0, white_overlay, 0, 8);
    EXPECT_EQ(0, cv::norm(base, same, cv::NORM_INF));
    // Whole images, and the same merge done band by band: bands of 7 base
    // rows over overlay bands that start elsewhere.
    for (const auto& [caption, shift, row, col] :
         {std::tuple{"plus8", 8, 22, 32}, std::tuple{"minus20", -20, 50, 60}}) {
        // A base pixel (r, c) takes the overlay pixel (r + shift, c + shift) unless that one is
        // white. The dot at (30, 40) therefore lands on (22, 32) for a shift of 8 and on (50, 60)
        // for -20.
        cv::Mat expected = base.clone();
        expected.at<cv::Vec3b>(row, col) = cv::Vec3b(0, 255, 0);
        cv::Mat whole = base.clone();
        lay_over(whole, 0, dot, 0, shift);
        EXPECT_EQ(0, cv::norm(expected, whole, cv::NORM_INF)) << caption;
        cv::Mat banded = base.clone();
        for (int first = 0; first < banded.rows; first += 7) {
            const int count = std::min(7, banded.rows - first);
            // These are the overlay rows the band needs, clamped to the image. At shift -20 the
            // first band asks for rows -20 to -14, which leaves an empty range at 0; one row is
            // passed all the same, and it must not show in the band.
            const int top = std::clamp(first + shift, 0, dot.rows - 1);
            const int bottom = std::clamp(first + shift + count, top, dot.rows);
            // The band is a view into the banded image, so what is laid over it lands there
            // without copying back.
            cv::Mat band = banded.rowRange(first, first + count);
            lay_over(band, first, dot.rowRange(top, std::max(bottom, top + 1)), top, shift);
        }
        EXPECT_EQ(0, cv::norm(expected, banded, cv::NORM_INF)) << caption << " in bands";
    }
}

TEST_F(ErrorMapTest, ClosingMapsFollowTheFinalRendering)
{
    auto workspace = small_workspace(4, 4, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) cover(*workspace, r, c, 0);
    // Scale 1 is a patch of 2 x 2 cells, matching the four covered ones; its outline is the shape
    // looked for in both merged maps.
    workspace->patch_scale_at[0][0] = 1;
    const BuiltInTiles& set = built_in_tiles(); // captures its own output
    std::ostringstream console;
    run.console = &console;
    render_result(*workspace, run, set.tiles, set.edges, 1, 0);
    // The order matters: the maps build on what the rendering wrote, so its queued images are
    // finished before the maps start, and the maps themselves before they are read.
    finish_background_images();  // the images queued on the pool
    write_error_maps(*workspace, run, set.tiles);
    finish_background_images();  // the maps queued on the pool
    EXPECT_NE(std::string::npos, console.str().find("\n" + std::to_string(canvas_width(*workspace)) +
                                                    "\n" + std::to_string(canvas_width(*workspace)) +
                                                    "\n"));

    const cv::Mat division = cv::imread(path("divide_with_init_1.png"));
    const cv::Mat merged = cv::imread(path("merge_map.png"));
    const cv::Mat merged2 = cv::imread(path("merge_map2.png"));
    ASSERT_FALSE(merged.empty());
    ASSERT_FALSE(merged2.empty());
    // The outline's top side at row 10 lands on row 2 of the error map and
    // on row 30, the top of the tile squares, of the black result.
    EXPECT_EQ(division.at<cv::Vec3b>(10, 47), merged.at<cv::Vec3b>(2, 39));
    // Columns move with the rows: outline pixel (10, 47) goes to (2, 39) at shift 8 and to (30,
    // 67) at shift -20. The fixed green here also proves that a drawn side was compared, not white
    // background.
    EXPECT_EQ(cv::Vec3b(0, 255, 0), merged2.at<cv::Vec3b>(30, 67));
}
