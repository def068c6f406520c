/*
 * Checks how picture files are inspected before decoding and how they are reduced to a grid of
 * cells. Files are encoded in memory, cut or altered where a case needs it, written to a temporary
 * folder and read back through inspect_picture_file. Its result tells kind, format, size and
 * orientation, and is handed on to size_problem and read_cells_quietly. The reduction tests
 * compare against a reference: cv::resize for AreaAverage, or the whole picture decoded and passed
 * through scale_to_cells for the reading of large and small JPEGs.
 */
#include "workspace/picture_file.h"

#include "workspace/area_average.h"
#include "workspace/picture_cells.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The options are OpenCV's pairs of parameter and value. The check inside is an EXPECT, because a
// fatal ASSERT cannot be used in a function that returns a value.
std::string encoded(const std::string& extension, const std::vector<int>& options = {})
{
    // A picture with detail in every row, so the scans are long.
    cv::Mat picture(100, 150, CV_8UC1);
    cv::randu(picture, 0, 255);
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(extension, picture, bytes, options));
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// The decoder fills a cut file's missing rows with grey and says so only on
// the error stream; the file's own structure shows it was cut.
TEST(PictureFile, AFileCutBeforeItsEndMarkerIsRefusedWithTheCause)
{
    const std::string jpeg = encoded(".jpg");
    // A progressive file codes the picture in several passes, so even a cut one can hold a coarse
    // version of every row. The case below shows that such a file is refused too.
    const std::string progressive = encoded(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const std::string png = encoded(".png");
    const std::string cut_jpeg = "the JPEG data is truncated or damaged";
    const std::string cut_png = "the PNG data is truncated or damaged";
    struct Case {
        const char* caption;
        std::string bytes;
        std::string problem; // "" for a whole picture
    };
    // A JPEG ends in a two-byte end marker and a PNG in a 12-byte IEND chunk, so the cuts by 2 and
    // by 12 remove just the ending and leave the picture data in place. Bytes after the end marker
    // do no harm.
    const Case cases[] = {
        {"whole JPEG", jpeg, ""},
        {"whole progressive JPEG", progressive, ""},
        {"JPEG with bytes after its end", jpeg + "trailing data", ""},
        {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), cut_jpeg},
        {"JPEG without its last two bytes", jpeg.substr(0, jpeg.size() - 2), cut_jpeg},
        {"progressive JPEG cut after its first scans", progressive.substr(0, progressive.size() * 2 / 3),
         cut_jpeg},
        {"whole PNG", png, ""},
        {"PNG cut in half", png.substr(0, png.size() / 2), cut_png},
        {"PNG without IEND", png.substr(0, png.size() - 12), cut_png},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // The name has no extension, so the format has to be found from the content. Each case
        // overwrites the file before it.
        const std::string path = dir.folder() + "picture";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is inspected.
        std::ofstream(path, std::ios::binary) << c.bytes;
        const PictureFile file = inspect_picture_file(path);
        EXPECT_EQ(c.problem, file.problem) << c.caption;
        EXPECT_EQ(c.problem.empty() ? PictureFileKind::decodable : PictureFileKind::unreadable,
                  file.kind)
            << c.caption;
        if (c.problem.empty()) {
            EXPECT_EQ(100, read_grey_quietly(path).rows) << c.caption;
        }
    }
}

// The longer side becomes the number of cells and the shorter one is scaled and rounded: 333 * 500
// / 1000 = 166.5 gives 167. The strip would get 3 * 100 / 5000 = 0.06 and is held at 1. Small
// pictures are enlarged, and 0 cells means no scaling.
TEST(PictureFile, CellsSizeGivesTheLongerSideAndKeepsTheProportion)
{
    struct Case {
        const char* caption;
        cv::Size picture;
        int cells;
        cv::Size expected;
    } cases[] = {
        {"landscape down", {6000, 4000}, 300, {300, 200}},
        {"portrait down", {300, 600}, 50, {25, 50}},
        {"square up", {20, 20}, 45, {45, 45}},
        {"rounded shorter side", {1000, 333}, 500, {500, 167}},
        {"a thin strip keeps one cell", {5000, 3}, 100, {100, 1}},
        {"no cells keeps the size", {640, 480}, 0, {640, 480}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, cells_size(c.picture, c.cells)) << "in case " << c.caption;
}

// Reduced row by row, a picture gets the values cv::resize gives it whole:
// whole multiples (halving rounds halves up, others to even), fractional
// scales with their float weights, thin strips, grey and colour.
TEST(PictureFile, AreaAverageGivesWhatCvResizeGivesTheWholePicture)
{
    struct Case {
        const char* caption;
        cv::Size from;
        cv::Size to;
    } cases[] = {
        {"halving", {64, 48}, {32, 24}},
        {"thirds", {99, 66}, {33, 22}},
        {"whole multiple, another across than down", {120, 50}, {30, 10}},
        {"300 to 1, as a 30000 picture to 100 cells", {900, 600}, {3, 2}},
        {"fractional both ways", {1000, 333}, {500, 167}},
        {"fractional, barely reduced", {101, 99}, {100, 98}},
        {"fractional across, whole down", {37, 46}, {10, 23}},
        {"odd sizes", {37, 23}, {10, 6}},
        {"thin strip", {5000, 3}, {100, 1}},
        {"to one pixel", {17, 13}, {1, 1}},
    };
    // The fixed seed gives the same pictures on every run, so a failure can be repeated.
    cv::RNG rng(29);
    for (const Case& c : cases)
        for (int channels : {1, 3}) {
            cv::Mat picture(c.from, channels == 1 ? CV_8UC1 : CV_8UC3);
            // The upper bound is not included, so levels run from 0 to 255.
            rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
            // Runs of equal levels make ties, where the rounding shows.
            picture.rowRange(0, picture.rows / 2).colRange(0, picture.cols / 2) = cv::Scalar::all(1);
            // The average is told both sizes in advance and then takes the rows one by one from
            // the top. Its result is empty before the first row and is read here only after the
            // last. For 900 x 600 to 3 x 2, each result pixel gathers 300 x 300 = 90000 source
            // pixels.
            AreaAverage average(c.from, c.to, channels);
            EXPECT_TRUE(average.result().empty()) << c.caption;
            for (int r = 0; r < picture.rows; ++r)
                average.add_row(picture.ptr<uchar>(r));
            cv::Mat expected;
            cv::resize(picture, expected, c.to, 0, 0, cv::INTER_AREA);
            const cv::Mat reduced = average.result();
            // Size and type are settled first, because cv::norm throws on two pictures that differ
            // in either.
            ASSERT_EQ(expected.size(), reduced.size()) << c.caption;
            ASSERT_EQ(expected.type(), reduced.type()) << c.caption;
            // The largest difference over all pixels and channels is 0, so the match is exact and
            // not just close.
            EXPECT_EQ(0, cv::norm(expected, reduced, cv::NORM_INF))
                << "in case " << c.caption << ", " << channels << " channels";
        }
}

// The size comes from the header of every format the tiler reads, before
// anything is decoded.
TEST(PictureFile, ReadsTheSizeFromTheHeaderOfEveryFormat)
{
    struct Case {
        const char* extension;
        const char* format;
        std::vector<int> options;
    } cases[] = {
        {".png", "PNG", {}},
        {".jpg", "JPEG", {}},
        {".jpg", "JPEG", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
        {".bmp", "BMP", {}},
        {".pgm", "PNM", {}},
        {".pgm", "PNM", {cv::IMWRITE_PXM_BINARY, 0}},
        {".tif", "TIFF", {}},
        {".webp", "WebP", {}},
        {".webp", "WebP", {cv::IMWRITE_WEBP_QUALITY, 101}},
    };
    TempDir dir;
    for (int channels : {1, 3})
        for (const Case& c : cases) {
            // The arguments are rows, then columns, so the width is 457 and the height 123. As
            // they differ, a header read with the two swapped would show.
            cv::Mat picture(123, 457, channels == 1 ? CV_8UC1 : CV_8UC3);
            cv::randu(picture, 0, 255);
            // PGM holds grey pictures only, so there is no colour case for it.
            if (channels == 3 && std::string(c.extension) == ".pgm")
                continue;
            std::vector<uchar> bytes;
            ASSERT_TRUE(cv::imencode(c.extension, picture, bytes, c.options)) << c.extension;
            const std::string path = dir.folder() + "picture" + c.extension;
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
            const PictureFile file = inspect_picture_file(path);
            const std::string caption = std::string(c.format) + " " + std::to_string(c.options.size()) +
                                        " options, " + std::to_string(channels) + " channels";
            EXPECT_EQ(PictureFileKind::decodable, file.kind) << caption;
            EXPECT_EQ(c.format, file.format) << caption;
            EXPECT_EQ(457, file.width) << caption;
            EXPECT_EQ(123, file.height) << caption;
            // The grey flag is checked for these two formats only.
            if (file.format == "PNG" || file.format == "JPEG") {
                EXPECT_EQ(channels == 1, file.grey) << caption;
            }
            // A picture this small is within the limits for every format.
            EXPECT_EQ("", size_problem(file)) << caption;
        }
}

// No file is needed, since size_problem looks at width, height and format. There are three limits:
// 65500 a side for JPEG, 1048576 a side for the rest, and 32768 x 32768 pixels in all. The cases
// stand on a limit or just past it, as with 32769 x 32768. The 1 x 2147483647 case breaks both the
// side and the pixel limit, and the side is the one named.
TEST(PictureFile, SizesOverTheLimitsAreNamed)
{
    struct Case {
        int width;
        int height;
        std::string problem;
        // Cases that leave the format out are PNG, so 2 x 65535 passes there while the same size
        // fails as JPEG.
        const char* format = "PNG";
    } cases[] = {
        {32768, 32768, ""},
        {65500, 1, "", "JPEG"},
        {65501, 2, "is 65501 x 2 pixels, more than the 65500 a side the JPEG decoder takes", "JPEG"},
        {2, 65535, "is 2 x 65535 pixels, more than the 65500 a side the JPEG decoder takes", "JPEG"},
        {2, 65535, ""},
        {30000, 30000, ""},
        {32769, 32768, "is 32769 x 32768 pixels, more than the 1073741824 (32768 x 32768) the tiler decodes"},
        {1048576, 1, ""},
        {1048577, 1, "is 1048577 x 1 pixels, more than the 1048576 a side the tiler decodes"},
        {1, 2147483647, "is 1 x 2147483647 pixels, more than the 1048576 a side the tiler decodes"},
    };
    for (const Case& c : cases) {
        PictureFile file;
        file.width = c.width;
        file.height = c.height;
        file.format = c.format;
        EXPECT_EQ(c.problem, size_problem(file)) << c.format << " of " << c.width << " x " << c.height;
    }
}

// A JPEG too large to decode whole is decoded reduced by its decoder and
// averaged from there: of the same size as the whole picture's average, a
// grey level or two off it in smooth shading, at most 1/8 of the contrast
// of a sharp edge that crosses a cell.
TEST(PictureFile, ALargeJpegScaledToCellsKeepsItsValuesWithinAGreyLevelOrTwo)
{
    // 8200 x 2100 pixels, over whole_decode_pixels: smooth shading, and a
    // black bar whose edges fall inside the decoder's blocks.
    cv::Mat picture(2100, 8200, CV_8UC1);
    for (int r = 0; r < picture.rows; ++r) {
        uchar* row = picture.ptr<uchar>(r);
        // The level runs from 40 to 40 + 150 + 60 = 250, so it fits a byte without clipping. It
        // rises by different amounts across and down, so a picture mirrored or turned the wrong
        // way would not match.
        for (int c = 0; c < picture.cols; ++c)
            row[c] = static_cast<uchar>(40 + c * 150 / 8199 + r * 60 / 2099);
    }
    // The bar starts off the 8-pixel block grid: 3003 = 375 * 8 + 3 and 501 = 62 * 8 + 5.
    const cv::Rect bar(3003, 501, 2005, 1003);
    picture(bar) = cv::Scalar(0);
    // A picture not above this limit is read whole, and the comparison below would then prove
    // nothing about the reduced path.
    ASSERT_GT(static_cast<long long>(picture.total()), whole_decode_pixels);
    TempDir dir;
    const std::string path = dir.folder() + "large.jpg";
    ASSERT_TRUE(cv::imwrite(path, picture));
    const PictureFile file = inspect_picture_file(path);
    for (int cells : {100, 250, 500}) {
        const CellPicture read = read_cells_quietly(path, file, cv::IMREAD_GRAYSCALE, cells);
        const cv::Mat expected = scale_to_cells(read_grey_quietly(path), cells);
        ASSERT_EQ(expected.size(), read.picture.size()) << cells << " cells";
        // The size reported is that of the full picture, not of the reduced one.
        EXPECT_EQ(cv::Size(8200, 2100), read.size) << cells << " cells";
        cv::Mat difference;
        cv::absdiff(expected, read.picture, difference);
        // The integer division makes the limit 31 grey levels.
        EXPECT_LE(cv::norm(difference, cv::NORM_INF), 255 / 8) << cells << " cells";
        // Away from the bar's edges, the shading's own error.
        const double cell = 8200.0 / cells;
        // For 100 cells the bar starts in column 3003 / 82 = 36 and ends in column 61. The
        // rectangle runs from 35 over 24 + 3 = 27 columns, also to 61, so every cell the bar
        // touches is blanked, its inside included.
        const cv::Rect near_edges(static_cast<int>(bar.x / cell) - 1, static_cast<int>(bar.y / cell) - 1,
                                  static_cast<int>(bar.width / cell) + 3, static_cast<int>(bar.height / cell) + 3);
        difference(near_edges) = cv::Scalar(0);
        EXPECT_LE(cv::norm(difference, cv::NORM_INF), 2) << cells << " cells";
    }
    // Turned by every Exif orientation, as the decoder turns it whole.
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", picture, jpeg));
    // Only the orientation byte changes from round to round. The segment goes in right after the
    // JPEG's two-byte start marker, and the picture data behind it stays the same.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const unsigned char exif[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                      0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0,
                                      0, 0, 0, 0};
        std::string bytes(jpeg.begin(), jpeg.begin() + 2);
        bytes.append(reinterpret_cast<const char*>(exif), sizeof exif);
        bytes.append(jpeg.begin() + 2, jpeg.end());
        const std::string turned_path = dir.folder() + "turned.jpg";
        std::ofstream(turned_path, std::ios::binary) << bytes;
        const PictureFile turned = inspect_picture_file(turned_path);
        EXPECT_EQ(orientation, turned.orientation);
        const CellPicture read = read_cells_quietly(turned_path, turned, cv::IMREAD_GRAYSCALE, 100);
        const cv::Mat expected = scale_to_cells(read_grey_quietly(turned_path), 100);
        ASSERT_EQ(expected.size(), read.picture.size()) << "orientation " << orientation;
        // Orientations 5 to 8 swap the axes, so the size reported is the one after turning.
        EXPECT_EQ(orientation >= 5 ? cv::Size(2100, 8200) : cv::Size(8200, 2100), read.size)
            << "orientation " << orientation;
        EXPECT_LE(cv::norm(expected, read.picture, cv::NORM_INF), 255 / 8) << "orientation " << orientation;
        // The sum of differences over the number of cells is the mean error. The maximum above has
        // to leave room for the bar's edges; the mean makes sure that the rest stays close.
        EXPECT_LT(cv::norm(expected, read.picture, cv::NORM_L1) / expected.total(), 1) << "orientation " << orientation;
    }
    // In colour too, and seen to be coloured.
    cv::Mat tinted;
    cv::cvtColor(picture, tinted, cv::COLOR_GRAY2BGR);
    // Channels are in BGR order, so this adds 40 to the red of the left half only. The right half
    // stays grey, and the picture must still count as coloured.
    tinted.colRange(0, 4100) += cv::Scalar(0, 0, 40);
    ASSERT_TRUE(cv::imwrite(path, tinted));
    // The file was overwritten under the same name, so the earlier result no longer describes it.
    const PictureFile colour_file = inspect_picture_file(path);
    const CellPicture read = read_cells_quietly(path, colour_file, cv::IMREAD_COLOR, 100);
    const cv::Mat expected = scale_to_cells(read_picture_quietly(path, cv::IMREAD_COLOR), 100);
    ASSERT_EQ(expected.size(), read.picture.size());
    EXPECT_LE(cv::norm(expected, read.picture, cv::NORM_INF), 255 / 8);
    EXPECT_TRUE(picture_has_colour(path, colour_file));
}

// Below whole_decode_pixels, and where no reduction leaves a pixel for
// every cell, a JPEG is read whole and averaged as it always was.
TEST(PictureFile, SmallJpegsScaledToCellsKeepTheirValuesExactly)
{
    cv::Mat picture(300, 400, CV_8UC3);
    // Random levels differ from pixel to pixel, so a picture decoded at reduced size would not
    // give the same averages.
    cv::randu(picture, 0, 255);
    TempDir dir;
    const std::string path = dir.folder() + "small.jpg";
    ASSERT_TRUE(cv::imwrite(path, picture));
    const PictureFile file = inspect_picture_file(path);
    for (int flags : {cv::IMREAD_GRAYSCALE, cv::IMREAD_COLOR})
        for (int cells : {40, 100, 399, 400, 500}) {
            const CellPicture read = read_cells_quietly(path, file, flags, cells);
            // Both sides decode the same file, so the losses of JPEG cancel out and the difference
            // can be required to be exactly 0.
            const cv::Mat expected = scale_to_cells(read_picture_quietly(path, flags), cells);
            ASSERT_EQ(expected.size(), read.picture.size()) << cells;
            EXPECT_EQ(0, cv::norm(expected, read.picture, cv::NORM_INF)) << cells << " cells, flags " << flags;
        }
}
