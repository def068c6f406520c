/*
 * Density maps are written to a temporary folder and both outputs read back, the text as raw bytes
 * and the picture as its stored grey levels. The writes share one folder and build on each other,
 * so their order matters to what each check expects.
 */
#include "results/density_map_files.h"

#include "../support/temp_dir.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened gives an empty string, so missing output shows up as a text
// mismatch.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The width comes from the first row, so there must be at least one row and none shorter than it.
cv::Mat grey_picture(const std::vector<std::vector<int>>& levels)
{
    cv::Mat picture(static_cast<int>(levels.size()), static_cast<int>(levels[0].size()), CV_8UC1);
    for (int r = 0; r < picture.rows; ++r)
        for (int c = 0; c < picture.cols; ++c)
            picture.at<uchar>(r, c) = static_cast<uchar>(levels[r][c]);
    return picture;
}

} // namespace

TEST(DensityMapFiles, TextIsAppendedAndTheImageReplaced)
{
    TempDir dir;
    const std::string folder = dir.folder();
    RunOutput output;
    const DensityRows map = {{0.9, 0.1, 0.74}, {0.1, 0.1, 0.9}};
    write_density_map_files(output, folder, map);
    const std::string once = "0.9,0.1,0.74,\n0.1,0.1,0.9,\n";
    EXPECT_EQ(once, read_text(folder + "New.txt"));
    // Read unchanged, because the default mode would turn the grey image into three channels and
    // the type check would fail.
    const cv::Mat mapping = cv::imread(folder + "Out_mapping.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(CV_8UC1, mapping.type());
    // 255 - v * 255 truncated: 0.74 gives 66.3 -> 66, 0.1 gives 229.5 -> 229.
    EXPECT_EQ(0, cv::norm(grey_picture({{25, 229, 66}, {229, 229, 25}}), mapping, cv::NORM_INF));

    // A second run into the same folder appends to New.txt and replaces the image.
    write_density_map_files(output, folder, map);
    EXPECT_EQ(once + once, read_text(folder + "New.txt"));
    write_density_map_files(output, folder, {{0.5, 0.5, 0.5, 0.5, 0.5}});
    const cv::Mat replaced = cv::imread(folder + "Out_mapping.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(5, replaced.cols);
    EXPECT_EQ(1, replaced.rows);
    EXPECT_FALSE(output.failed());
}
