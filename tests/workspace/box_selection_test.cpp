/*
 * Runs read_box_selection on small flag.txt files and checks both what it writes into the
 * workspace and what it prints. A typical test gives the workspace a grid first, because the grid
 * bounds which marks are kept, then sets box_flags, writes the file and calls the reader. Marks
 * land in onetile, while cell_state is filled from the density map by the same call. Messages
 * leave through two stream pointers in run, which the tests aim at string streams to compare the
 * exact text. The last test adds a record file that ties the marks to one picture by digest.
 */
#include "workspace/box_selection.h"
#include "workspace/flag_picture.h"

#include "result_folder_fixture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Compared as whole strings, so the blank line that ends the first two texts and the single line
// end of the third are part of what is checked.
const std::string load_message = "Load flag.txt and set onetile[][].\n\n";
const std::string missing_message = "Cannot find flag.txt, set onetile[][] as 0!\n\n";
const std::string ignore_message = "Do not use box selection.\n";

class BoxSelectionTest : public ResultFolderTest {
protected:
    // A workspace of rows x cols cells, all of middle density.
    void use_grid(int rows, int cols)
    {
        // A density of 0.5 lies above the 0.09 at which a cell counts as done, so cell_state comes
        // out as -1 everywhere unless a test lowers a density.
        size_grids(*workspace, rows, cols);
        workspace->density_map.assign(rows, std::vector<double>(cols, 0.5));
    }

    // The console line and the warnings, in the order a run without
    // --quiet shows them.
    std::string read(const std::string& path)
    {
        // One stream takes both outputs, so a test can compare the whole text at once. Tests that
        // must tell the two apart aim them at separate streams and call read_box_selection
        // themselves.
        std::ostringstream out;
        run.console = &out;
        run.warnings = &out;
        read_box_selection(*workspace, run, settings, path);
        return out.str();
    }

    // Copies the marks into nested vectors, which EXPECT_EQ can compare and print whole. The size
    // asked for must not exceed the grid set by use_grid or load_picture.
    std::vector<std::vector<int>> marks(int rows, int cols) const
    {
        std::vector<std::vector<int>> m(rows, std::vector<int>(cols));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                m[r][c] = workspace->onetile[r][c];
        return m;
    }

    // Takes its length from the grid itself, so a comparison with a literal row also fails when
    // the grid has the wrong number of columns.
    static std::vector<int> row_of(const CellGrid<int>& grid, int r)
    {
        std::vector<int> cells;
        for (int c = 0; c < grid.cols(); ++c)
            cells.push_back(grid[r][c]);
        return cells;
    }

    int count(const CellGrid<int>& grid, int value) const
    {
        int n = 0;
        for (int r = 0; r < grid.rows(); ++r)
            for (int c = 0; c < grid.cols(); ++c)
                n += grid[r][c] == value;
        // Each comparison above adds 1 or 0, so n is the number of cells equal to value over the
        // whole grid.
        return n;
    }

    // The name is appended without a separator, so folder has to end in one.
    std::string flag_path() const { return folder + "flag.txt"; }

    std::unique_ptr<TilingWorkspace> workspace = make_workspace(3);
    RunRecord run;
};

} // namespace

// The presence of the file is decided before box_flags: without a file the missing message appears
// even with the flags off, and the ignore message needs a file that is there but unwanted. Only
// the first case marks cells, the three 1s of "1 0 / 1 1".
TEST_F(BoxSelectionTest, MessageAndFileUseFollowBoxFlagsAndFilePresence)
{
    struct Case {
        std::string caption;
        bool box_flags;
        bool file_present;
        std::string message;
        int marked; // cells set to 1 in onetile
    };
    const std::vector<Case> cases = {
        {"flags on, file present", true, true, load_message, 3},
        {"flags off, file present", false, true, ignore_message, 0},
        {"flags on, no file", true, false, missing_message, 0},
        {"flags off, no file", false, false, missing_message, 0},
    };
    for (const auto& c : cases) {
        use_grid(2, 2);
        // Neither 5 nor 7 is a value that the counts below look for, so a leftover would make the
        // 0s and 1s of onetile, or the -1s of cell_state, add up to 3 instead of 4.
        workspace->onetile[1][1] = 5; // stale values from before are cleared
        workspace->cell_state[1][1] = 7;
        // Takes away the file of the case before. When there is none, as in the first round,
        // remove just returns false.
        std::filesystem::remove(flag_path());
        if (c.file_present)
            write_text(flag_path(), "1 0 \r\n1 1 \r\n");
        settings.box_flags = c.box_flags;
        EXPECT_EQ(c.message, read(flag_path())) << " in case " << c.caption;
        EXPECT_EQ(c.marked, count(workspace->onetile, 1)) << " in case " << c.caption;
        // Together with the count of 1s this covers all four cells, so no other value can be left
        // in onetile.
        EXPECT_EQ(4 - c.marked, count(workspace->onetile, 0)) << " in case " << c.caption;
        EXPECT_EQ(4, count(workspace->cell_state, -1))
            << " in case " << c.caption;
    }
}

// Value n of the file goes to row n / 3, column n % 3, wherever the lines break. In "1 1 x 1 / 1 1
// 1" the x uses up place 2, so that cell stays 0; the next four 1s go to places 3 to 6, and place
// 6 is beyond the grid. In the short file four values fill places 0 to 3 and the last two cells
// stay 0.
TEST_F(BoxSelectionTest, ReadsValuesInReadingOrderPastUnreadableOnes)
{
    struct Case {
        std::string caption;
        std::string text;
        std::vector<std::vector<int>> expected;
        bool warned;     // the file's shape differs from 2 rows of 3
        std::string odd; // the line about values other than 0 and 1
    };
    const std::string odd_first = "Warning: flag.txt holds ";
    const std::string odd_last = "; only 1 marks a cell.\n";
    const std::vector<Case> cases = {
        {"matching file", "1 0 1 \n0 1 1 \n", {{1, 0, 1}, {0, 1, 1}}, false, ""},
        {"line ends CR LF", "0 1 0 \r\n1 0 1 \r\n", {{0, 1, 0}, {1, 0, 1}}, false, ""},
        {"other integers kept and reported once", "2 -1 0 \n0 0 7 \n", {{2, -1, 0}, {0, 0, 7}},
         false,
         odd_first + "3 values other than 0 and 1, the first at row 1, column 1" + odd_last},
        {"one odd value, late", "1 0 1 \n0 1 -3 \n", {{1, 0, 1}, {0, 1, -3}}, false,
         odd_first + "1 value other than 0 and 1, the first at row 2, column 3" + odd_last},
        {"odd values beyond the grid are not counted", "1 1 1 1 \n1 1 9 9 \n",
         {{1, 1, 1}, {1, 1, 1}}, true, ""},
        {"short file", "1 1 1 \n1 \n", {{1, 1, 1}, {1, 0, 0}}, true, ""},
        {"word in the middle", "1 1 x 1 \n1 1 1 \n", {{1, 1, 0}, {1, 1, 1}}, true, ""},
        {"extra values ignored", "1 1 1 1 \n1 1 1 1 \n", {{1, 1, 1}, {1, 1, 1}}, true, ""},
        {"empty file", "", {{0, 0, 0}, {0, 0, 0}}, true, ""},
    };
    settings.box_flags = true;
    for (const auto& c : cases) {
        use_grid(2, 3);
        write_text(flag_path(), c.text);
        const std::string out = read(flag_path());
        EXPECT_EQ(c.expected, marks(2, 3)) << " in case " << c.caption;
        // Position 0 means that the load message comes first and any warning follows it.
        EXPECT_EQ(0u, out.find(load_message)) << " in case " << c.caption;
        EXPECT_EQ(c.warned, out.find("marks are read in reading order") != std::string::npos)
            << " in case " << c.caption;
        // With a matching shape the whole output is known and compared exactly. Otherwise only the
        // presence of each warning is checked here, since a case such as the word in the middle
        // may print further lines; the full text of the shape warning is compared in the next
        // test.
        if (!c.warned) {
            EXPECT_EQ(load_message + c.odd, out) << " in case " << c.caption;
        } else {
            // The searched text leaves out the word before it, so it finds both "1 value" and "3
            // values".
            EXPECT_EQ(c.odd.empty(), out.find(" other than 0 and 1") == std::string::npos)
                << " in case " << c.caption;
        }
    }
}

TEST_F(BoxSelectionTest, FileForAnotherGridIsShearedAndWarnedAbout)
{
    // The file holds 10000 values for a grid of 9600 cells. Its two 1s are values 1 * 100 + 0 =
    // 100 and 99 * 100 + 99 = 9999, placed so that one shows the shift between the two widths and
    // the other the cut at the end.
    std::string text;
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < 100; ++c)
            text += (r == 1 && c == 0) || (r == 99 && c == 99) ? "1 " : "0 ";
        text += "\n";
    }
    write_text(flag_path(), text);
    use_grid(80, 120);
    settings.box_flags = true;

    EXPECT_EQ(load_message +
                  "Warning: flag.txt holds 100 rows of 100 values, the picture has 80 rows of "
                  "120 cells; marks are read in reading order.\n",
              read(flag_path()));
    // Value 100 of the file lands in row 0, column 100; value 9999 lies
    // beyond the 9600 cells and is dropped.
    EXPECT_EQ(1, workspace->onetile[0][100]);
    // This cell takes value 120 of the file, which is row 1, column 20 there and holds a 0. A
    // reader that went line by line would have put the 1 here.
    EXPECT_EQ(0, workspace->onetile[1][0]);
    EXPECT_EQ(1, count(workspace->onetile, 1));

    // Lines of unequal length are named by their range.
    write_text(flag_path(), "1 1 \n1 1 1 1 \n1 \n");
    // The new file has 2 + 4 + 1 = 7 values for four cells; the range in the warning comes from
    // its shortest and longest line.
    use_grid(2, 2);
    EXPECT_EQ(load_message +
                  "Warning: flag.txt holds 3 rows of 1 to 4 values, the picture has 2 rows of "
                  "2 cells; marks are read in reading order.\n",
              read(flag_path()));
}

// No flag.txt is written in this test, so it also shows that cell_state depends on the densities
// alone and not on the marks.
TEST_F(BoxSelectionTest, CellsAtOrBelowTheThresholdAreDone)
{
    use_grid(1, 4);
    // The second and third values pin the limit down from both sides: 0.09 itself counts as done,
    // and a value just above it does not.
    workspace->density_map[0] = {0.0, 0.09, 0.0900001, 0.5};
    read(flag_path());
    EXPECT_EQ((std::vector<int>{1, 1, -1, -1}),
              row_of(workspace->cell_state, 0));

    // From a loaded picture: with Target_min 0 the lightest cells stay out
    // of the tiling; with the default 0.1 none does.
    struct Case {
        std::string caption;
        double target_min;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"Target_min 0", 0.0, {1, 1, -1}},
        {"Target_min 0.1", 0.1, {-1, -1, -1}},
    };
    cv::Mat picture(1, 3, CV_8UC1);
    picture.at<uchar>(0, 0) = 255; // density 0
    picture.at<uchar>(0, 1) = 250; // density 0.9 * 5 / 255 = 0.018
    picture.at<uchar>(0, 2) = 0;   // density 0.9
    // PNG keeps the grey levels exactly, which the worked densities above rely on.
    ASSERT_TRUE(cv::imwrite(folder + "light.png", picture));
    // The picture's New.txt and Out_mapping.png go to this test's own folder.
    run.result_folder = folder;
    for (const auto& c : cases) {
        settings.Target_min = c.target_min;
        std::ostringstream console;
        run.console = &console;
        // A fatal check, because the grids read below are the ones this call has to fill.
        ASSERT_EQ(PictureLoad::loaded, load_picture(*workspace, run, folder + "light.png", settings).status)
            << " in case " << c.caption;
        run.console = &std::cout;
        read(flag_path());
        // The grid before was 1 x 4. With row_of below, this shows that loading the 1 x 3 picture
        // resized cell_state.
        EXPECT_EQ(1, workspace->cell_state.rows()) << " in case " << c.caption;
        EXPECT_EQ(c.expected, row_of(workspace->cell_state, 0)) << " in case " << c.caption;
    }
}

// A token that is no whole number is named by row and column; the marks
// before and after it all count.
TEST_F(BoxSelectionTest, UnreadableTokensAreReportedAndTheOtherMarksKept)
{
    settings.box_flags = true;
    use_grid(3, 3);
    // Three tokens fail to read as an int: a fraction, a word and a number too large for 32 bits.
    // Each still takes its place in the row, so the shape stays 3 x 3 and no shape warning joins
    // the one expected. The 1.5 is not cut down to a 1.
    write_text(flag_path(), "1 0 1 \n0 1.5 1 \n1 x 99999999999 \n");
    std::ostringstream out;
    std::ostringstream warnings;
    run.console = &out;
    run.warnings = &warnings;
    read_box_selection(*workspace, run, settings, flag_path());
    EXPECT_EQ(load_message, out.str());
    EXPECT_EQ("Warning: flag.txt holds 3 values that are not a whole number, the first \"1.5\" "
              "at row 2, column 2; such a cell is not marked.\n",
              warnings.str());
    EXPECT_EQ((std::vector<std::vector<int>>{{1, 0, 1}, {0, 0, 1}, {1, 0, 0}}), marks(3, 3));
}

// A FIFO named flag.txt is never opened for reading (it would block until a
// writer came): one warning, no marks, whatever box_flags says.
TEST_F(BoxSelectionTest, AFlagFileThatIsNoRegularFileGetsOneWarning)
{
    // A reader that opened the pipe would hang this test instead of failing it.
    ASSERT_EQ(0, mkfifo(flag_path().c_str(), 0600));
    use_grid(2, 2);
    for (bool box_flags : {true, false}) {
        settings.box_flags = box_flags;
        std::ostringstream out;
        std::ostringstream warnings;
        run.console = &out;
        run.warnings = &warnings;
        read_box_selection(*workspace, run, settings, flag_path());
        // The console stays silent: the warning takes the place of the load, missing and ignore
        // messages.
        EXPECT_EQ("", out.str());
        EXPECT_EQ("Warning: flag.txt is a FIFO (named pipe), not a regular file; set onetile[][] "
                  "as 0!\n",
                  warnings.str());
        EXPECT_EQ(4, count(workspace->onetile, 0));
    }
}

// The next test builds its records with sha256_hex itself, so a digest that was wrong in a
// consistent way would go unnoticed there. These two well-known values catch it.
TEST(FlagPicture, Sha256IsTheStandardDigest)
{
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256_hex("abc"));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha256_hex(""));
}

// Selvane records beside flag.txt the picture and grid its marks were made
// on; a run on another picture, or on the same one in another grid, is
// told so in one line, and the marks are read all the same.
TEST_F(BoxSelectionTest, MarksOfAnotherPictureAreWarnedAbout)
{
    // These are not pictures at all; the bytes are enough because the reader compares digests and
    // does not decode them.
    write_text(folder + "camera.png", "the camera picture's bytes");
    write_text(folder + "moon.png", "the moon picture's bytes");
    const std::string flags = "1 0 \n0 1 \n";
    const std::string camera = sha256_hex("the camera picture's bytes");
    // Builds a record whose cells are given as columns x rows. It counts only while its last
    // digest matches the flag.txt present; only then are the picture's digest and the grid
    // compared.
    const auto record = [&](const std::string& cells, const std::string& picture_digest,
                            const std::string& flag_digest) {
        return "# comment\npicture: ./camera.png\ncells: " + cells + " (columns x rows)\npicture sha256: " +
               picture_digest + "\nflag.txt sha256: " + flag_digest + "\n";
    };
    struct Case {
        std::string caption;
        std::string record; // flag_picture.txt; empty: none
        std::string picture;
        std::string warning;
    };
    // flag.txt has two rows of two values in each case, so its own shape never draws a warning and
    // only the record can. The 3 x 4 case is thus caught by the record alone. The escape character
    // comes out as the four characters \x1b, so a terminal showing the warning does not act on it.
    const std::vector<Case> cases = {
        {"this picture and grid", record("2 x 2", camera, sha256_hex(flags)), "camera.png", ""},
        {"another picture", record("2 x 2", camera, sha256_hex(flags)), "moon.png",
         "Warning: flag.txt holds the marks of ./camera.png (2 x 2 cells), not of " + folder +
             "moon.png; they are used as they stand (mark this picture in Selvane to replace "
             "them).\n"},
        {"this picture in another grid", record("3 x 4", camera, sha256_hex(flags)), "camera.png",
         "Warning: flag.txt holds the marks of this picture in 3 x 4 cells, this run tiles 2 x 2; "
         "marks are read in reading order (give Selvane the same --cells).\n"},
        {"record of an older flag.txt", record("2 x 2", camera, sha256_hex("0 0 \n0 0 \n")),
         "moon.png", ""},
        {"no record, as before", "", "moon.png", ""},
        {"record without a digest", "picture: ./camera.png\ncells: 2 x 2\n", "moon.png", ""},
        {"a name with a control character is shown escaped",
         "picture: ./cam\x1b[2Jera.png\ncells: 2 x 2\npicture sha256: " + camera + "\nflag.txt sha256: " +
             sha256_hex(flags) + "\n",
         "moon.png",
         "Warning: flag.txt holds the marks of ./cam\\x1b[2Jera.png (2 x 2 cells), not of " + folder +
             "moon.png; they are used as they stand (mark this picture in Selvane to replace "
             "them).\n"},
    };
    settings.box_flags = true;
    for (const auto& c : cases) {
        use_grid(2, 2);
        write_text(flag_path(), flags);
        // Without this, the record of an earlier case would still be there for the case that has
        // none.
        std::filesystem::remove(folder + "flag_picture.txt");
        if (!c.record.empty())
            write_text(folder + "flag_picture.txt", c.record);
        std::ostringstream out;
        std::ostringstream warnings;
        run.console = &out;
        run.warnings = &warnings;
        read_box_selection(*workspace, run, settings, flag_path(), folder + c.picture);
        EXPECT_EQ(load_message, out.str()) << " in case " << c.caption;
        EXPECT_EQ(c.warning, warnings.str()) << " in case " << c.caption;
        // The marks are the same in every case: the record can add a warning but never changes
        // what is read.
        EXPECT_EQ((std::vector<std::vector<int>>{{1, 0}, {0, 1}}), marks(2, 2)) << " in case " << c.caption;
    }
}
