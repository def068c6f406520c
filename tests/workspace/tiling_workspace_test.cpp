/*
 * Drives the workspace's grid functions and load_picture with small pictures and damaged files
 * built on the spot, and compares grids, density values, returned status and console text with
 * expected values. A picture case writes its file into the test's temporary folder, loads it
 * through the fixture, then reads the status from the return value and the densities from the
 * workspace. The fixture's workspace, run record and settings last for a whole test, so a value
 * set for one load stays set for the next. Loops whose checks could be met by leftovers from an
 * earlier load build a new workspace for each case.
 */
#include "workspace/tiling_workspace.h"

#include "result_folder_fixture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string dashes(41, '-');
// Expected at the very start of the console text, before the size lines or a refusal. Tests
// compare against the whole string, so one changed space or dash fails several of them.
const std::string banner = "\n" + dashes + "\n               Load Image!\n" + dashes + "\n";

// The first row sets the width, so there must be at least one row and no row may be shorter than
// the first. Levels are narrowed to a byte and must lie in 0 to 255; 256 would wrap to 0.
cv::Mat grey_picture(const std::vector<std::vector<int>>& levels)
{
    cv::Mat picture(static_cast<int>(levels.size()), static_cast<int>(levels[0].size()), CV_8UC1);
    for (int r = 0; r < picture.rows; ++r)
        for (int c = 0; c < picture.cols; ++c)
            picture.at<uchar>(r, c) = static_cast<uchar>(levels[r][c]);
    return picture;
}

// Rows must not be empty, because min_element then returns the end iterator, which is dereferenced
// here. With no rows at all the result is the starting value 1e9.
double smallest(const DensityRows& rows)
{
    double v = 1e9;
    for (const auto& row : rows)
        v = std::min(v, *std::min_element(row.begin(), row.end()));
    return v;
}

// Mirror of smallest, with the same need for non-empty rows; with no rows it returns -1e9.
double largest(const DensityRows& rows)
{
    double v = -1e9;
    for (const auto& row : rows)
        v = std::max(v, *std::max_element(row.begin(), row.end()));
    return v;
}

// Adds to the result folder a workspace, a run record and a way to load a picture while catching
// both text streams. A test changes settings, run or workspace first and then calls load, which
// passes all three on.
class LoadPictureTest : public ResultFolderTest {
protected:
    // The extension in the name chooses the encoder. The tests here use .png, which is lossless,
    // so the loader sees exactly the grey levels that were put in; a .jpg would shift them and
    // break the exact comparisons. A failed write is reported but does not stop the test.
    std::string save(const std::string& name, const cv::Mat& picture)
    {
        const std::string path = folder + name;
        EXPECT_TRUE(cv::imwrite(path, picture));
        return path;
    }

    // Loads `path` into `loaded`; the console text goes to `out` and the
    // error stream's to `err` when given.
    PictureLoad load(const std::string& path, std::string* out = nullptr,
                     std::string* err = nullptr)
    {
        std::ostringstream console;
        std::ostringstream errors;
        run.result_folder = folder;
        // The run record holds plain pointers to these two local streams, so they must be set
        // before the load and replaced before the function returns.
        run.console = &console;
        run.errors = &errors;
        loaded = load_picture(*workspace, run, path, settings);
        const PictureLoad result = loaded.status;
        // Without this, run would keep pointers to streams that are destroyed on return, and a
        // later use of it would write through them.
        run.console = &std::cout;
        run.errors = &std::cerr;
        if (out)
            *out = console.str();
        if (err)
            *err = errors.str();
        return result;
    }

    // Replaced by some tests between loads, since a map left by an earlier successful load would
    // make the checks for an empty map fail.
    std::unique_ptr<TilingWorkspace> workspace = make_workspace(3);
    RunRecord run;
    LoadedPicture loaded;  // of the last load
};

} // namespace

TEST_F(ResultFolderTest, MakeWorkspaceBuildsOneGroupPerScaleAndNoGrids)
{
    // Four scales rather than the fixture's three, so the group count is shown to follow the
    // argument.
    const auto workspace = make_workspace(4);
    EXPECT_EQ(4, workspace->scale_count);
    ASSERT_EQ(4u, workspace->patch_g.size());
    for (int i = 0; i < 4; ++i) {
        const PatchGroup& g = workspace->patch_g[i];
        // Group order matters: group i must take its tile count from entry i of scale_sides, not
        // merely some entry of it.
        EXPECT_EQ(scale_sides[i], g.tiles_per_side) << " in group " << i;
        EXPECT_EQ(3, g.side_choices_lr) << " in group " << i;
        EXPECT_TRUE(g.sq.empty() && g.patch.empty()) << " in group " << i;
    }
    // No cells until a picture is loaded.
    EXPECT_EQ(0, workspace->grid_rows);
    EXPECT_EQ(0, workspace->grid_cols);
    EXPECT_TRUE(workspace->density_map.empty());
    EXPECT_EQ(0, workspace->cell_state.rows());
    EXPECT_EQ(0, workspace->onetile.cols());
}

namespace {

// The pointers lead into the workspace and are valid only while it lives. A grid added to the
// workspace must be added here as well, or the sizing test will not look at it.
std::vector<CellGrid<int>*> all_grids(TilingWorkspace& workspace)
{
    return {&workspace.cell_state, &workspace.cell_tile, &workspace.cell_patch,
            &workspace.patch_scale_at, &workspace.onetile};
}

} // namespace

TEST_F(ResultFolderTest, SizeGridsMakesEveryGridThatSizeAndZero)
{
    // Also over grids of another size full of other values.
    const auto workspace = make_workspace(3);
    // The first size is larger in both directions and its cells are then filled with -1. A resize
    // that kept old cells would therefore leave a -1 where the loop below expects 0.
    size_grids(*workspace, 6, 9);
    for (CellGrid<int>* g : all_grids(*workspace))
        g->fill(-1);
    size_grids(*workspace, 3, 5);
    EXPECT_EQ(3, workspace->grid_rows);
    EXPECT_EQ(5, workspace->grid_cols);
    for (CellGrid<int>* g : all_grids(*workspace)) {
        ASSERT_EQ(3, g->rows());
        ASSERT_EQ(5, g->cols());
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(0, (*g)[r][c]) << " at " << r << "," << c;
    }
    // Rows follow each other in one block: a row's cells are its own.
    workspace->cell_tile[1][4] = 8;
    workspace->cell_tile[2][0] = 9;
    EXPECT_EQ(8, workspace->cell_tile[1][4]);
    EXPECT_EQ(9, workspace->cell_tile[2][0]);
    // With 5 columns, cell [1][4] is number 9 of the block and [2][0] is number 10, so the
    // addresses must differ by exactly one cell. Padding between rows or a separate allocation for
    // each row would fail here.
    EXPECT_EQ(&workspace->cell_tile[1][4] + 1, &workspace->cell_tile[2][0]);
}

#ifdef OMBRILA_CHECKED_GRIDS
// One past a row's end is the next row's first cell in memory, which the
// address checks let pass; the checked grids do not.
TEST(CellGridDeathTest, ACellOutsideTheGridStopsTheCheckedBuild)
{
    // Valid rows are 0 and 1, valid columns 0 to 2. Cell [0][3] would be offset 3, the same place
    // as [1][0], so only a check on the column itself can catch it. EXPECT_DEATH runs each
    // statement in a child process and matches the text on its error stream, so the grid here
    // stays unchanged for the next line.
    CellGrid<int> grid(2, 3, 0);
    EXPECT_DEATH(grid[0][3] = 1, "column 3");
    EXPECT_DEATH(grid[2][0] = 1, "row 2");
    EXPECT_DEATH(grid[-1][0] = 1, "row -1");
}
#endif

TEST_F(ResultFolderTest, ResetTilingGridsSetsOnlyThePlacementGrids)
{
    const auto workspace = make_workspace(3);
    size_grids(*workspace, 12, 10);
    // The last cell of the last row is given a value, so a reset that stops one row or column
    // short leaves the 7 in place and fails. The marks in cell_state and onetile must survive the
    // reset.
    workspace->cell_tile[11][9] = 7;
    workspace->cell_state[3][4] = 1;
    workspace->onetile[5][6] = 1;
    reset_tiling_grids(*workspace);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 10; ++c) {
            ASSERT_EQ(-1, workspace->cell_tile[r][c]) << " at " << r << "," << c;
            ASSERT_EQ(-1, workspace->cell_patch[r][c]) << " at " << r << "," << c;
            ASSERT_EQ(-1, workspace->patch_scale_at[r][c]) << " at " << r << "," << c;
        }
    EXPECT_EQ(1, workspace->cell_state[3][4]);
    // An untouched cell must still hold the 0 from size_grids, which shows that cell_state was not
    // filled with -1 around the marked cell.
    EXPECT_EQ(0, workspace->cell_state[0][0]);
    EXPECT_EQ(1, workspace->onetile[5][6]);
}

TEST_F(LoadPictureTest, PrintsLoadingLinesSetsSizesAndWritesNoFile)
{
    // The darkness values are 1, 0 and 0.8 in the first row and 0, 0 and 1 in the second, so the
    // full range from 0 to 1 is present and Dmax and Dmin print as whole numbers.
    const std::string path = save("small.png", grey_picture({{0, 255, 51}, {255, 255, 0}}));
    std::string out;
    ASSERT_EQ(PictureLoad::loaded, load(path, &out));
    EXPECT_EQ(banner +
                  "Image col: 3  row: 2\n"
                  "The density of original image:\n"
                  "Dmax: 1\n"
                  "Dmin: 0\n"
                  "Target_max:  0.9\n"
                  "Target_min:  0.1\n",
              out);

    EXPECT_EQ(3, workspace->grid_cols);
    EXPECT_EQ(2, workspace->grid_rows);
    EXPECT_EQ(2, workspace->cell_state.rows());
    EXPECT_EQ(3, workspace->cell_state.cols());
    // The canvas counts ten more cells each way than the grid: 3 + 10 = 13 across and 2 + 10 = 12
    // down, each times 75.
    EXPECT_EQ(13 * 75, canvas_width(*workspace));
    EXPECT_EQ(12 * 75, canvas_height(*workspace));
    EXPECT_EQ(workspace->density_map, workspace->reference_density);
    ASSERT_EQ(2u, workspace->density_map.size());
    // Grey 51 has darkness 0.8, which maps to 0.8 * 0.8 + 0.1 = 0.74. The tolerance allows for
    // rounding in an inner value.
    EXPECT_NEAR(0.74, workspace->density_map[0][2], 1e-12);

    // Compared without tolerance, since this row holds only the lightest and darkest levels, and
    // those must land exactly on the targets.
    EXPECT_EQ((std::vector<double>{0.1, 0.1, 0.9}), workspace->density_map[1]);
    // The map's files are the driver's to write.
    EXPECT_FALSE(std::filesystem::exists(folder + "New.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder + "Out_mapping.png"));
}

// Checks the linear stretch from the picture's own darkness range to the target range. In the
// partial case the range is 0.2 to 0.8, so grey 102 with darkness 0.6 gives (0.6 - 0.2) / 0.6 *
// 0.8 + 0.1 = 0.6333, written in the table as 0.9 - 0.8 / 3. An inverted target uses the same
// formula with a negative slope: darkness 0.8 gives 0.8 * -0.8 + 0.9 = 0.26.
TEST_F(LoadPictureTest, MapsDarknessOntoTheTargetRange)
{
    struct Case {
        std::string caption;
        double target_max;
        double target_min;
        std::vector<std::vector<int>> levels;
        std::vector<std::vector<double>> expected;
    };
    // Darkness 1 - level/255; 51 is darkness 0.8, 204 is darkness 0.2.
    const std::vector<Case> cases = {
        {"full grey range", 0.9, 0.1, {{0, 51, 255}}, {{0.9, 0.74, 0.1}}},
        {"partial grey range", 0.9, 0.1, {{51, 204}, {102, 153}}, {{0.9, 0.1}, {0.9 - 0.8 / 3, 0.1 + 0.8 / 3}}},
        {"inverted target", 0.1, 0.9, {{0, 51, 255}}, {{0.1, 0.26, 0.9}}},
        {"whole unit range", 1.0, 0.0, {{17, 100, 230}}, {{1.0, 130.0 / 213, 0.0}}},
        // One grey level is placed by its own darkness on the whole grey scale.
        {"single grey, black", 0.9, 0.1, {{0, 0}, {0, 0}}, {{0.9, 0.9}, {0.9, 0.9}}},
        {"single grey, white", 0.9, 0.1, {{255, 255}}, {{0.1, 0.1}}},
        {"single grey, middle", 0.9, 0.1, {{51, 51}}, {{0.74, 0.74}}},
        {"single grey, darker middle", 0.9, 0.1, {{50}}, {{0.1 + 0.8 * 205 / 255}}},
        {"single grey, inverted", 0.2, 0.8, {{0, 0}}, {{0.2, 0.2}}},
    };
    for (const auto& c : cases) {
        settings.Target_max = c.target_max;
        settings.Target_min = c.target_min;
        // The picture file is overwritten for each case, and the targets must be set before this
        // call because the mapping happens during the load.
        ASSERT_EQ(PictureLoad::loaded, load(save("map.png", grey_picture(c.levels))))
            << " in case " << c.caption;
        const DensityRows& map = workspace->density_map;
        ASSERT_EQ(c.expected.size(), map.size()) << " in case " << c.caption;
        for (size_t r = 0; r < map.size(); ++r)
            for (size_t col = 0; col < map[r].size(); ++col)
                EXPECT_NEAR(c.expected[r][col], map[r][col], 1e-12)
                    << " at " << r << "," << col << " in case " << c.caption;
        // A first cell of pure black or white sits at an end of the darkness scale, so it must
        // equal its target exactly. This also covers the single-grey pictures, which the check on
        // the ends below skips.
        if (c.levels[0][0] == 0 || c.levels[0][0] == 255) {
            EXPECT_EQ(c.levels[0][0] == 0 ? c.target_max : c.target_min, map[0][0])
                << " in case " << c.caption;
        }
        if (smallest(c.expected) == largest(c.expected))
            continue; // a single grey level has no ends to pin
        // The ends of the range are met exactly, not merely to rounding.
        EXPECT_EQ(std::min(c.target_min, c.target_max), smallest(map)) << " in case " << c.caption;
        EXPECT_EQ(std::max(c.target_min, c.target_max), largest(map)) << " in case " << c.caption;
    }
}

TEST_F(LoadPictureTest, InnerCellsFollowTheLinearFormulaToTheLastBit)
{
    // Every grey level once; only the two ends are pinned, all other cells
    // carry (Target_max - Target_min) / (Dmax - Dmin) * (d - Dmin) + Target_min.
    std::vector<std::vector<int>> levels(16, std::vector<int>(16));
    for (int i = 0; i < 256; ++i)
        levels[i / 16][i % 16] = i;
    // Cell 0 would have held grey 0. With it gone, the darkest level is grey 1 with darkness
    // 254/255, so the slope is no longer simply the target span, and a mapping that assumed a
    // range of 0 to 1 would fail.
    levels[0][0] = 255; // darkness range 0 .. 254/255, not the whole scale
    settings.Target_max = 0.9;
    settings.Target_min = 0.1;
    ASSERT_EQ(PictureLoad::loaded, load(save("ramp.png", grey_picture(levels))));
    const double dmin = 0, dmax = 254 / 255.0;
    // Starts at 1 because cell 0 now repeats grey 255. Grey i is found at row i / 16, column i %
    // 16; grey 37, for example, is at [2][5].
    for (int i = 1; i < 256; ++i) {
        const double d = (255 - i) / 255.0;
        // The order of operations is part of the expectation. Dividing last, or folding the
        // constants differently, can change the final bit of a double, and the comparison below
        // has no tolerance.
        double expected = (0.9 - 0.1) / (dmax - dmin) * (d - dmin) + 0.1;
        // The two ends are expected as the targets themselves, since the formula may miss them by
        // a rounding step.
        if (i == 1)
            expected = 0.9;
        if (i == 255)
            expected = 0.1;
        ASSERT_EQ(expected, workspace->density_map[i / 16][i % 16]) << " at grey " << i;
    }
}

TEST_F(LoadPictureTest, RefusesPicturesLargerThanTheGrids)
{
    struct Case {
        std::string caption;
        int width;
        int height;
        PictureLoad expected;
    };
    // The limit includes 500 and applies to each side separately, so one column or one row too
    // many is enough for a refusal.
    const std::vector<Case> cases = {
        {"500 x 500", 500, 500, PictureLoad::loaded},
        {"501 x 500", 501, 500, PictureLoad::too_large},
        {"500 x 501", 500, 501, PictureLoad::too_large},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(folder + "New.txt");
        std::filesystem::remove(folder + "Out_mapping.png");
        workspace = make_workspace(3);
        cv::Mat picture(c.height, c.width, CV_8UC1, cv::Scalar(200));
        // One black pixel among greys of 200 gives the picture two levels, so the accepted case
        // goes through the ordinary stretch and not the single-grey rule.
        picture.at<uchar>(0, 0) = 0;
        std::string out;
        const std::string path = save("big.png", picture);
        std::string err;
        EXPECT_EQ(c.expected, load(path, &out, &err)) << " in case " << c.caption;
        const bool loaded = c.expected == PictureLoad::loaded;
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_EQ(loaded ? "" : "Picture " + path + " is " + size +
                                    " pixels; at most 500 x 500 can be tiled.\n",
                  err)
            << " in case " << c.caption;
        const std::string refusal = "Image size error: Exceed the preset value!\n";
        // A refusal must follow the banner directly, so its position equals the banner's length;
        // for an accepted picture find must return npos.
        EXPECT_EQ(loaded ? std::string::npos : banner.size(), out.find(refusal))
            << " in case " << c.caption;
        EXPECT_EQ(loaded, out.find("Image col: ") != std::string::npos) << " in case " << c.caption;
        EXPECT_FALSE(std::filesystem::exists(folder + "New.txt")) << " in case " << c.caption;
        EXPECT_EQ(loaded ? static_cast<size_t>(c.height) : 0u, workspace->density_map.size())
            << " in case " << c.caption;
        // The grid dimensions hold the picture's size even after a refusal, while the density map
        // stays empty. Non-zero dimensions are therefore no sign that a map was loaded.
        EXPECT_EQ(c.width, workspace->grid_cols) << " in case " << c.caption;
        EXPECT_EQ(c.height, workspace->grid_rows) << " in case " << c.caption;
    }
}

TEST_F(LoadPictureTest, ColourPictureIsTiledFromItsGreyConversion)
{
    // Blue, red, green and white (BGR order): luminance about 29, 76, 150, 255.
    cv::Mat picture(1, 4, CV_8UC3);
    picture.at<cv::Vec3b>(0, 0) = {255, 0, 0};
    picture.at<cv::Vec3b>(0, 1) = {0, 0, 255};
    picture.at<cv::Vec3b>(0, 2) = {0, 255, 0};
    picture.at<cv::Vec3b>(0, 3) = {255, 255, 255};
    ASSERT_EQ(PictureLoad::loaded, load(save("colour.png", picture)));

    const std::vector<double>& row = workspace->density_map.at(0);
    ASSERT_EQ(4u, row.size());
    // Blue is the darkest of the four and white the lightest, so they take the two targets
    // exactly. The grey range is 255 - 29 = 226 levels, the divisor used for red and green below.
    EXPECT_EQ(0.9, row[0]);
    EXPECT_EQ(0.1, row[3]);
    // One grey level moves a value by 0.8 / 226 = 0.0035.
    EXPECT_NEAR(0.1 + 0.8 * 179 / 226, row[1], 0.01);
    // Green's grey of 150 is 255 - 150 = 105 levels below white. The tolerance of 0.01 is just
    // under three grey levels, which leaves room for rounding in the conversion but not for
    // swapped red and blue channels.
    EXPECT_NEAR(0.1 + 0.8 * 105 / 226, row[2], 0.01);
}

// What the run's summary and brief lines take from the load: the size as
// read, before the scaling to cells, and the colour, looked at only with
// arguments.
TEST_F(LoadPictureTest, ReturnsThePictureSizeAsReadAndItsColour)
{
    // cv::Mat takes rows first, so this is 40 wide and 30 high. The unequal sides make a swap of
    // width and height visible.
    cv::Mat colour(30, 40, CV_8UC3, cv::Scalar(40, 120, 200));
    colour.at<cv::Vec3b>(0, 0) = {0, 0, 0};
    const std::string colour_path = save("colour.png", colour);
    const std::string grey_path = save("grey.png", cv::Mat(30, 40, CV_8UC1, cv::Scalar(90)));
    struct Case {
        std::string caption;
        // A reference, so the path strings above must outlive the table.
        const std::string& path;
        int cells;
        bool with_arguments;
        bool colour;
    };
    const std::vector<Case> cases = {
        {"colour, with arguments", colour_path, 0, true, true},
        {"colour, without arguments", colour_path, 0, false, false},
        {"grey, with arguments", grey_path, 0, true, false},
        {"colour scaled to 10 cells", colour_path, 10, true, true},
    };
    for (const Case& c : cases) {
        workspace = make_workspace(3);
        // With 10 cells the longer side, 40, becomes 10 columns, yet loaded must still report 40 x
        // 30. A value of 0 leaves the picture at its own size.
        run.picture_cells = c.cells;
        run.with_arguments = c.with_arguments;
        ASSERT_EQ(PictureLoad::loaded, load(c.path)) << " in case " << c.caption;
        EXPECT_EQ(40, loaded.width) << " in case " << c.caption;
        EXPECT_EQ(30, loaded.height) << " in case " << c.caption;
        EXPECT_EQ(c.colour, loaded.colour) << " in case " << c.caption;
        EXPECT_EQ(c.cells > 0 ? 10 : 40, workspace->grid_cols) << " in case " << c.caption;
        EXPECT_EQ(workspace->grid_rows, workspace->onetile.rows()) << " in case " << c.caption;
        EXPECT_EQ(workspace->grid_cols, workspace->onetile.cols()) << " in case " << c.caption;
    }
    // A picture that is not read has no size.
    workspace = make_workspace(3);
    // The default size of 0 x 0 must replace the 40 x 30 left in loaded by the last case, and the
    // new workspace's grids must stay unsized.
    EXPECT_EQ(PictureLoad::unreadable, load(folder + "missing.png"));
    EXPECT_EQ(0, loaded.width);
    EXPECT_EQ(0, loaded.height);
    EXPECT_EQ(0, workspace->cell_state.rows());
}

TEST_F(LoadPictureTest, PicturesThatCannotBeReadAreNamedWithTheirCause)
{
    const cv::Mat small(4, 4, CV_8UC1, cv::Scalar(90));
    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", small, png));
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", small, jpeg));
    // Copies the first length bytes; length must not exceed the data's size, or the range runs
    // past its end.
    const auto bytes = [](const std::vector<uchar>& data, size_t length) {
        return std::string(data.begin(), data.begin() + static_cast<long>(length));
    };
    write_text(folder + "text.png", "plain text, no pixels\n");
    write_text(folder + "empty.png", "");
    // The closing IEND chunk of a PNG takes 12 bytes, so cutting 20 also reaches into the chunk
    // before it. The header stays whole, so the file is still recognised as a PNG and fails only
    // on its data.
    write_text(folder + "cut.png", bytes(png, png.size() - 20));
    write_text(folder + "cut.jpg", bytes(jpeg, 200));
    write_text(folder + "noise.png", std::string("\x01\x02\x03\xfe\xff", 5));
    // A header claiming 100000 x 4 pixels: refused before any decoding,
    // which would fail on the checksum the patch breaks.
    std::string huge = bytes(png, png.size());
    // The width follows 8 bytes of signature, 4 of chunk length and 4 of chunk name, hence offset
    // 16; the height after it keeps its 4. The explicit length of 4 is needed because the first
    // byte is zero and would otherwise end the string at once.
    huge.replace(16, 4, std::string("\x00\x01\x86\xa0", 4));
    write_text(folder + "huge.png", huge);
    std::filesystem::create_directory(folder + "folder.png");
    // Opening a FIFO for reading blocks until a writer appears, and there is none here. If
    // load_picture opened the path before looking at its type, this test would hang rather than
    // fail.
    ASSERT_EQ(0, mkfifo((folder + "fifo.png").c_str(), 0600));

    const std::string named = "Picture " + folder;
    const std::string copy_again = "Copy the picture again, or give another one.";
    const std::string formats = "Give a picture file: PNG, JPEG, TIFF, BMP, WebP or another that OpenCV reads.";
    struct Case {
        const char* caption;
        std::string path;
        PictureLoad expected;
        std::string cause;  // unreadable: what the line names
        std::string remedy; // unreadable: what to do, said with arguments
        std::string err;    // the others: the whole error stream without arguments
    };
    const std::vector<Case> cases = {
        {"missing file", folder + "missing.png", PictureLoad::unreadable, "no such file",
         "Check the picture's name and folder.", ""},
        {"text named .png", folder + "text.png", PictureLoad::unreadable, "the file holds text, not a picture",
         formats, ""},
        {"zero bytes", folder + "empty.png", PictureLoad::unreadable, "the file is empty (0 bytes)", copy_again, ""},
        {"truncated PNG, decoder kept quiet", folder + "cut.png", PictureLoad::unreadable,
         "the PNG data is truncated or damaged", copy_again, ""},
        {"truncated JPEG, decoder kept quiet", folder + "cut.jpg", PictureLoad::unreadable,
         "the JPEG data is truncated or damaged", copy_again, ""},
        {"no known format", folder + "noise.png", PictureLoad::unreadable, "not in a picture format that can be read",
         formats, ""},
        {"oversized by its header", folder + "huge.png", PictureLoad::too_large, "", "",
         named + "huge.png is 100000 x 4 pixels; at most 500 x 500 can be tiled.\n"},
        {"directory", folder + "folder.png", PictureLoad::not_a_file, "", "",
         named + "folder.png is a directory, not a picture file.\n"},
        {"FIFO, never opened", folder + "fifo.png", PictureLoad::not_a_file, "", "",
         named + "fifo.png is a FIFO (named pipe), not a picture file.\n"},
        {"device", "/dev/null", PictureLoad::not_a_file, "", "",
         "Picture /dev/null is a device, not a picture file.\n"},
    };
    // Without arguments the first line stays as it always was; with them,
    // one line says what is wrong and what to do.
    for (bool with_arguments : {false, true})
        for (const Case& c : cases) {
            run.with_arguments = with_arguments;
            std::string out;
            std::string err;
            const PictureLoad result = load(c.path, &out, &err);
            const std::string caption = std::string(c.caption) + (with_arguments ? ", with arguments" : "");
            EXPECT_EQ(c.expected, result) << " in case " << caption;
            // Only not_a_file lines are the same in both modes. With arguments, an unreadable file
            // loses its general first line and gains the remedy, and an oversized one gains a
            // second line about --cells.
            std::string expected_err = c.err;
            if (c.expected == PictureLoad::unreadable)
                expected_err = with_arguments ? "Picture " + c.path + ": " + c.cause + ". " + c.remedy + "\n"
                                              : "No image supplied for computing density!\nPicture " + c.path +
                                                    ": " + c.cause + ".\n";
            else if (c.expected == PictureLoad::too_large && with_arguments)
                expected_err += "Give --cells N (1 to 500) to scale it so that its longer side has N cells.\n";
            EXPECT_EQ(expected_err, err) << " in case " << caption;
            const std::string size_line = "Image size error: Exceed the preset value!\n";
            EXPECT_EQ(banner + (c.expected == PictureLoad::too_large ? size_line : ""), out)
                << " in case " << caption;
            // The workspace is shared by all these cases, so a load that stored densities before
            // failing would show here and in the cases after it.
            EXPECT_TRUE(workspace->density_map.empty()) << " in case " << caption;
            EXPECT_FALSE(std::filesystem::exists(folder + "New.txt")) << " in case " << caption;
            EXPECT_FALSE(std::filesystem::exists(folder + "Out_mapping.png")) << " in case " << caption;
        }
}

// A name with a terminal's control sequence or bytes that are not UTF-8
// reaches the error stream escaped, in every kind of line; a printable
// name (UTF-8 included) is shown as it is.
TEST_F(LoadPictureTest, NamesInTheLinesAreShownEscaped)
{
    // The lone byte e9 is not valid UTF-8. Creating it as a directory sends this name through the
    // not-a-file line, while the other two names are missing files and go through the unreadable
    // line.
    std::filesystem::create_directory(folder + "caf\xe9.png");
    const struct {
        std::string name;   // as the file system has it
        std::string shown;  // as the line shows it
        std::string rest;   // the line after the name, without arguments
    } cases[] = {
        {"red\x1b[31m.png", "red\\x1b[31m.png", ": no such file.\n"},
        {"caf\xe9.png", "caf\\xe9.png", " is a directory, not a picture file.\n"},
        {"caf\xc3\xa9.png", "caf\xc3\xa9.png", ": no such file.\n"},
    };
    run.with_arguments = false;
    for (const auto& c : cases) {
        std::string err;
        load(folder + c.name, nullptr, &err);
        // Searched for rather than compared whole, since without arguments an unreadable file's
        // line comes after a general first line.
        EXPECT_NE(std::string::npos, err.find("Picture " + folder + c.shown + c.rest)) << err;
        EXPECT_EQ(std::string::npos, err.find('\x1b')) << err;
    }
}

// A small file whose header claims more pixels than the tiler decodes is
// refused by its header, with or without --cells, before any decoder
// allocates for it: the size is the cause, not damage.
TEST_F(LoadPictureTest, HeadersClaimingMorePixelsThanTheTilerDecodesAreRefusedWithTheSize)
{
    // Each cast keeps the low 8 bits of the shifted value, so 40000, which is 9c40 in hex, becomes
    // the bytes 00 00 9c 40.
    const auto big_endian = [](unsigned long value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    // A PNG of a header and an end only (no checksum is right).
    const auto png_header = [&](unsigned long width, unsigned long height) {
        // The 13 is the length of the header's data: 4 bytes of width, 4 of height and 5 more. Of
        // the zeros that follow, the first stands in the header's checksum, the second is the
        // length of the empty IEND chunk, and the last is that chunk's checksum.
        return std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13) + "IHDR" + big_endian(width) +
               big_endian(height) + std::string("\x08\x00\x00\x00\x00", 5) + big_endian(0) + big_endian(0) +
               "IEND" + big_endian(0);
    };
    // A JPEG of a frame header of one component and an end.
    const auto jpeg_header = [](int width, int height) {
        // JPEG stores the height before the width, two bytes each, so neither side can exceed
        // 65535. The literals contain zero bytes and therefore carry explicit lengths.
        return std::string("\xff\xd8\xff\xc0\x00\x0b\x08", 7) + static_cast<char>(height >> 8) +
               static_cast<char>(height) + static_cast<char>(width >> 8) + static_cast<char>(width) +
               std::string("\x01\x01\x11\x00\xff\xd9", 6);
    };
    const std::string limit = ", more than the 1073741824 (32768 x 32768) the tiler decodes.\n";
    const std::string damaged = "the PNG data is truncated or damaged";
    struct Case {
        const char* caption;
        std::string bytes;
        PictureLoad expected;
        std::string err; // after "Picture <path>"
    };
    // Both sides of the pixel limit are covered: 32768 x 32768 is exactly 1073741824 and passes,
    // while one more column is refused. The picture with sides of 2^31 - 1 breaks the limit per
    // side as well, and that is the limit its message must name.
    const std::vector<Case> cases = {
        {"PNG of 40000 x 40000", png_header(40000, 40000), PictureLoad::too_large,
         " is 40000 x 40000 pixels" + limit},
        {"PNG one pixel over", png_header(32769, 32768), PictureLoad::too_large, " is 32769 x 32768 pixels" + limit},
        {"PNG of 2^31 - 1 a side", png_header(0x7fffffff, 0x7fffffff), PictureLoad::too_large,
         " is 2147483647 x 2147483647 pixels, more than the 1048576 a side the tiler decodes.\n"},
        {"JPEG of 60000 x 50000", jpeg_header(60000, 50000), PictureLoad::too_large,
         " is 60000 x 50000 pixels" + limit},
        // At the limit the header is taken, and the missing data is found.
        {"PNG at the limit", png_header(32768, 32768), PictureLoad::unreadable, ": " + damaged + ".\n"},
    };
    for (int cells : {0, 100})
        for (const Case& c : cases) {
            // PNG and JPEG bytes are both written under this one name, so the format has to be
            // recognised from the content and not from the extension.
            const std::string path = folder + "claims.pic";
            write_text(path, c.bytes);
            workspace = make_workspace(3);
            run.picture_cells = cells;
            std::string out;
            std::string err;
            const std::string caption = std::string(c.caption) + ", cells " + std::to_string(cells);
            // The picture at the pixel limit passes the header check, but at 32768 a side it is
            // still wider than 500 cells. Without scaling it is refused for that; with 100 cells
            // the load goes on to the data and finds it missing.
            const PictureLoad expected =
                cells == 0 && c.expected == PictureLoad::unreadable ? PictureLoad::too_large : c.expected;
            EXPECT_EQ(expected, load(path, &out, &err)) << caption;
            if (cells == 0 && c.expected == PictureLoad::unreadable)
                continue; // refused as wider than the grids
            // The unreadable case expects the two-line form without a remedy, because this test
            // leaves run.with_arguments at its default.
            EXPECT_EQ(c.expected == PictureLoad::unreadable
                          ? "No image supplied for computing density!\nPicture " + path + c.err
                          : "Picture " + path + c.err,
                      err)
                << caption;
            EXPECT_EQ(banner + (c.expected == PictureLoad::too_large ? "Image size error: Exceed the preset value!\n"
                                                                     : ""),
                      out)
                << caption;
            EXPECT_TRUE(workspace->density_map.empty()) << caption;
        }
}
