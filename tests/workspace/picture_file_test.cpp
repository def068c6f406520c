/*
 * Checks two helpers for picture files: inspect_picture_file, which tells a whole file from a cut
 * one and gives the cause, and cells_size, which works out the size of a picture scaled to a
 * number of cells. The file tests encode a picture in memory, cut the bytes, write them out and
 * inspect the result.
 */
#include "workspace/picture_file.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Returns the encoded file as a byte string, so that a case can shorten or extend it before it
// reaches the disk.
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
    const std::string progressive = encoded(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const std::string png = encoded(".png");
    const std::string cut_jpeg = "the JPEG data is truncated or damaged";
    const std::string cut_png = "the PNG data is truncated or damaged";
    struct Case {
        const char* caption;
        std::string bytes;
        std::string problem; // "" for a whole picture
    };
    // A JPEG ends in a two-byte end marker and a PNG in the 12-byte IEND chunk (length, type and
    // checksum of four bytes each), so the shortest cuts remove exactly these.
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
        const std::string path = dir.folder() + "picture";
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // file before the inspection. Opening it also discards the case before.
        std::ofstream(path, std::ios::binary) << c.bytes;
        const PictureFile file = inspect_picture_file(path);
        EXPECT_EQ(c.problem, file.problem) << c.caption;
        EXPECT_EQ(c.problem.empty() ? PictureFileKind::decodable : PictureFileKind::unreadable,
                  file.kind)
            << c.caption;
        if (c.problem.empty()) {
            // A file reported as whole must also decode to its full height of 100 rows.
            EXPECT_EQ(100, read_grey_quietly(path).rows) << c.caption;
        }
    }
}

// The longer side becomes the number of cells, up or down, and the other is scaled and rounded:
// 333 * 500 / 1000 = 166.5 gives 167. For the strip 3 * 100 / 5000 = 0.06 would round to 0, so it
// is raised to 1.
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
