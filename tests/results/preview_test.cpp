#include "results/preview.h"

#include "../support/temp_dir.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// Pseudo-random pixels with a fixed sequence, plus hard black-white steps
// like the mosaic's ink borders.
cv::Mat test_image(cv::Size size, int type)
{
    cv::Mat image(size, type);
    cv::RNG rng(12345);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::rectangle(image, cv::Rect(size.width / 3, 0, 7, size.height), cv::Scalar::all(0), -1);
    cv::rectangle(image, cv::Rect(0, size.height / 2, size.width, 5), cv::Scalar::all(255), -1);
    return image;
}

// The preview by its definition, in exact integers: every source pixel
// counts with its overlap with every preview pixel, along both axes, and
// a sum becomes the mean over the source area rounded half up.
cv::Mat exact_area_mean(const cv::Mat& full, cv::Size size)
{
    struct Overlap {
        int to;
        long long length;
    };
    // overlaps[i]: the preview pixels that source pixel i of n along an axis
    // of m preview pixels meets, in units of 1/(n*m) of the axis.
    const auto axis = [](long long n, long long m) {
        std::vector<std::vector<Overlap>> overlaps(static_cast<std::size_t>(n));
        for (long long i = 0; i < n; ++i)
            for (long long j = i * m / n; j < std::min(m, (i + 1) * m / n + 1); ++j) {
                const long long length = std::min((i + 1) * m, (j + 1) * n) - std::max(i * m, j * n);
                if (length > 0)
                    overlaps[static_cast<std::size_t>(i)].push_back({static_cast<int>(j), length});
            }
        return overlaps;
    };
    const auto rows = axis(full.rows, size.height);
    const auto columns = axis(full.cols, size.width);
    const int channels = full.channels();
    std::vector<long long> sums(static_cast<std::size_t>(size.area()) * channels, 0);
    for (int y = 0; y < full.rows; ++y)
        for (int x = 0; x < full.cols; ++x)
            for (const Overlap& row : rows[y])
                for (const Overlap& column : columns[x])
                    for (int c = 0; c < channels; ++c)
                        sums[(static_cast<std::size_t>(row.to) * size.width + column.to) * channels + c] +=
                            row.length * column.length * full.ptr<uchar>(y)[x * channels + c];
    const long long area = static_cast<long long>(full.cols) * full.rows;
    cv::Mat mean(size, full.type());
    for (int j = 0; j < size.height; ++j)
        for (int i = 0; i < size.width * channels; ++i)
            mean.ptr<uchar>(j)[i] = static_cast<uchar>(
                (2 * sums[static_cast<std::size_t>(j) * size.width * channels + i] + area) / (2 * area));
    return mean;
}

// Bands of the given heights, repeated until `height` rows are covered:
// (first row, rows) each.
std::vector<std::pair<int, int>> bands_of(int height, const std::vector<int>& heights)
{
    std::vector<std::pair<int, int>> bands;
    for (int row = 0, i = 0; row < height; ++i) {
        const int rows = std::min(heights[i % heights.size()], height - row);
        bands.emplace_back(row, rows);
        row += rows;
    }
    return bands;
}

// The bands of `full` reduced last band first, as painters may finish
// them, and joined in order into `joined`; false when a part is refused.
bool join_out_of_order(const cv::Mat& full, const std::vector<std::pair<int, int>>& bands,
                       PreviewBuilder& joined)
{
    std::vector<PreviewPart> parts(bands.size());
    for (std::size_t i = bands.size(); i-- > 0;)
        parts[i] = joined.reduce(full.rowRange(bands[i].first, bands[i].first + bands[i].second),
                                 bands[i].first);
    bool accepted = true;
    for (const PreviewPart& part : parts)
        accepted = joined.add_part(part) && accepted;
    return accepted;
}

} // namespace

TEST(PreviewTest, SizeScalesTheLongSideAndKeepsTheAspect)
{
    struct Case {
        const char* caption;
        cv::Size full;
        int max_side;
        cv::Size expected;
    };
    const std::vector<Case> cases = {
        {"500 x 500 cells", {37500, 37500}, 2000, {2000, 2000}},
        {"wide, rounded down", {8250, 7500}, 2000, {2000, 1818}},
        {"tall, rounded up", {1000, 3000}, 2000, {667, 2000}},
        {"exactly the limit", {2000, 1200}, 2000, {2000, 1200}},
        {"already small", {1275, 900}, 2000, {1275, 900}},
        {"thin side stays one pixel", {40000, 10}, 2000, {2000, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, preview_size(c.full, c.max_side)) << " in case " << c.caption;
}

// Bands of any height give the same picture as OpenCV's area resize of
// the whole image.
TEST(PreviewTest, BandsGiveTheAreaResizeOfTheWholeImage)
{
    struct Case {
        const char* caption;
        cv::Size full;
        int type;
        int max_side;
        std::vector<int> bands; // heights, repeated until the image ends
    };
    const std::vector<Case> cases = {
        {"non-integer factor, odd bands", {97, 61}, CV_8UC1, 40, {7, 1, 13}},
        {"non-integer factor, colour", {83, 131}, CV_8UC3, 50, {3, 11}},
        {"integer factor", {120, 60}, CV_8UC3, 30, {5}},
        {"one band", {75, 75}, CV_8UC1, 31, {75}},
        {"already small: unchanged", {30, 20}, CV_8UC3, 40, {4, 9}},
    };
    for (const Case& c : cases) {
        const cv::Mat full = test_image(c.full, c.type);
        PreviewBuilder builder(c.full, c.type, c.max_side);
        int row = 0;
        for (std::size_t i = 0; row < c.full.height; ++i) {
            const int height = std::min(c.bands[i % c.bands.size()], c.full.height - row);
            EXPECT_FALSE(builder.complete()) << " in case " << c.caption;
            EXPECT_TRUE(builder.add_rows(full.rowRange(row, row + height), row))
                << " in case " << c.caption;
            row += height;
        }
        ASSERT_TRUE(builder.complete()) << " in case " << c.caption;

        const cv::Size size = preview_size(c.full, c.max_side);
        cv::Mat expected;
        cv::resize(full, expected, size, 0, 0, cv::INTER_AREA);
        ASSERT_EQ(size, builder.image().size()) << " in case " << c.caption;
        ASSERT_EQ(c.type, builder.image().type()) << " in case " << c.caption;
        EXPECT_LE(cv::norm(expected, builder.image(), cv::NORM_INF), 1.0)
            << " in case " << c.caption;
        EXPECT_EQ(0.0, cv::norm(builder.image(), make_preview(full, c.max_side), cv::NORM_INF))
            << " in case " << c.caption;
        if (size == c.full) {
            EXPECT_EQ(0.0, cv::norm(full, builder.image(), cv::NORM_INF))
                << " in case " << c.caption;
        }

        // The same bands reduced out of order, as painters do, and joined in
        // order give the same preview to the bit.
        PreviewBuilder joined(c.full, c.type, c.max_side);
        EXPECT_TRUE(join_out_of_order(full, bands_of(c.full.height, c.bands), joined))
            << " in case " << c.caption;
        ASSERT_TRUE(joined.complete()) << " in case " << c.caption;
        EXPECT_EQ(0.0, cv::norm(builder.image(), joined.image(), cv::NORM_INF))
            << " in case " << c.caption << " (parts)";

        // Each band cut into pieces of a few rows, reduced on the pool.
        PreviewBuilder pieces(c.full, c.type, c.max_side);
        for (const auto& [first, rows] : bands_of(c.full.height, c.bands))
            for (const PreviewPart& part : pieces.reduce_in_pieces(full.rowRange(first, first + rows), first, 2))
                EXPECT_TRUE(pieces.add_part(part)) << " in case " << c.caption;
        ASSERT_TRUE(pieces.complete()) << " in case " << c.caption;
        EXPECT_EQ(0.0, cv::norm(builder.image(), pieces.image(), cv::NORM_INF))
            << " in case " << c.caption << " (pieces)";
    }
}

// Whole and cut source rows and columns in every arrangement, any band
// heights, in order and reduced out of order: the same bytes as the exact
// area mean.
TEST(PreviewTest, BandsGiveTheExactAreaMeanToTheBit)
{
    struct Case {
        const char* caption;
        cv::Size full;
        int type;
        int max_side;
        std::vector<int> bands; // heights, repeated until the image ends
        bool white;             // all 255, the largest sums, else test_image
    };
    const std::vector<Case> cases = {
        {"odd sizes, grey, bands of 1", {97, 61}, CV_8UC1, 40, {1}, false},
        {"odd sizes, colour, bands of 7", {83, 131}, CV_8UC3, 50, {7}, false},
        {"four channels, odd splits", {121, 77}, CV_8UC4, 37, {5, 2, 11}, false},
        {"two channels, odd splits", {64, 90}, CV_8UC2, 29, {3, 13}, false},
        {"factor 4.125 as at 100 x 100 cells", {165, 99}, CV_8UC3, 40, {7, 1}, false},
        {"factor 18.75 as at 500 x 500 cells", {375, 300}, CV_8UC3, 20, {13, 8, 40}, false},
        {"integer factor: nothing cut", {120, 60}, CV_8UC1, 30, {4, 9}, false},
        {"factor below 2: columns cut on both sides", {101, 20}, CV_8UC3, 80, {3}, false},
        {"factor below 2: rows cut on both sides", {20, 101}, CV_8UC3, 80, {1, 6}, false},
        {"nearly the same size", {59, 30}, CV_8UC4, 53, {7}, false},
        {"one preview row", {400, 3}, CV_8UC1, 40, {2}, false},
        {"one preview column", {3, 400}, CV_8UC3, 40, {7}, false},
        {"no larger than the side: unchanged", {45, 33}, CV_8UC3, 45, {7, 1}, false},
        {"white: the largest sums", {97, 61}, CV_8UC3, 40, {7, 11}, true},
        {"one band", {75, 75}, CV_8UC1, 31, {75}, false},
        {"over 65535 preview rows: 32-bit weights", {3, 140001}, CV_8UC1, 70000, {4099, 1}, false},
    };
    for (const Case& c : cases) {
        const cv::Mat full = c.white ? cv::Mat(c.full, c.type, cv::Scalar::all(255)) : test_image(c.full, c.type);
        const cv::Mat expected = exact_area_mean(full, preview_size(c.full, c.max_side));
        const auto bands = bands_of(c.full.height, c.bands);

        PreviewBuilder in_order(c.full, c.type, c.max_side);
        for (const auto& [first, rows] : bands)
            ASSERT_TRUE(in_order.add_rows(full.rowRange(first, first + rows), first)) << " in case " << c.caption;
        ASSERT_TRUE(in_order.complete()) << " in case " << c.caption;
        ASSERT_EQ(expected.size(), in_order.image().size()) << " in case " << c.caption;
        EXPECT_EQ(0.0, cv::norm(expected, in_order.image(), cv::NORM_INF)) << " in case " << c.caption;

        // Reduced last band first, joined in order.
        PreviewBuilder joined(c.full, c.type, c.max_side);
        ASSERT_TRUE(join_out_of_order(full, bands, joined)) << " in case " << c.caption;
        ASSERT_TRUE(joined.complete()) << " in case " << c.caption;
        EXPECT_EQ(0.0, cv::norm(expected, joined.image(), cv::NORM_INF)) << " in case " << c.caption << " (parts)";
    }
}

TEST(PreviewTest, AnEmptyImageHasAnEmptyPreview)
{
    const PreviewBuilder builder(cv::Size(0, 0), CV_8UC3);
    EXPECT_TRUE(builder.complete());
    EXPECT_TRUE(builder.image().empty());
}

TEST(PreviewTest, BandsThatDoNotContinueTheImageAreRefused)
{
    const cv::Mat full = test_image({40, 30}, CV_8UC3);
    PreviewBuilder builder(full.size(), full.type(), 16);
    EXPECT_FALSE(builder.add_rows(full.rowRange(5, 10), 5)) << "a gap above the band";
    EXPECT_TRUE(builder.add_rows(full.rowRange(0, 10), 0));
    EXPECT_FALSE(builder.add_rows(full.rowRange(0, 10), 0)) << "rows given twice";
    cv::Mat grey;
    cv::cvtColor(full.rowRange(10, 20), grey, cv::COLOR_BGR2GRAY);
    EXPECT_FALSE(builder.add_rows(grey, 10)) << "another type";
    EXPECT_FALSE(builder.add_rows(full(cv::Rect(0, 10, 20, 10)), 10)) << "another width";
    EXPECT_FALSE(builder.add_rows(cv::Mat(30, 40, full.type()), 10)) << "past the last row";

    TempDir dir;
    const std::string path = dir.folder() + "preview.png";
    RunOutput output;
    EXPECT_FALSE(builder.write_preview(output, path)) << "rows missing";
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_TRUE(builder.add_rows(full.rowRange(10, 30), 10));
    ASSERT_TRUE(builder.write_preview(output, path));
    const cv::Mat written = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(builder.image().size(), written.size());
    EXPECT_EQ(0.0, cv::norm(builder.image(), written, cv::NORM_INF));
}
