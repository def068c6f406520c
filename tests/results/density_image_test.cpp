#include "results/density_image.h"
#include "io/background_images.h"

#include "results_fixture.h"

#include <gtest/gtest.h>

class DensityImageTest : public ResultsTest {};

TEST_F(DensityImageTest, RestImageWhitensTakenCellsAndGridsTheWholePicture)
{
    // 8 rows of 102 cells: wider than 100 cells, and a partial 4 x 4 block
    // column (cells 100 and 101) at the right edge.
    auto workspace = small_workspace(8, 102, 1, 0.5);
    const cv::Mat picture(8, 102, CV_8UC3, cv::Scalar(100, 100, 100));
    const std::string picture_path = path("picture.png");
    cv::imwrite(picture_path, picture);
    cover(*workspace, 1, 1, 0);
    cover(*workspace, 2, 3, -1);

    cv::Mat kept;  // the run's picture between its density images
    write_density_image(*workspace, "rest.png", picture_path, kept);
    finish_background_images();  // the image is painted on the pool
    EXPECT_EQ(cv::Size(102, 8), kept.size()) << "the picture is read for the first image";
    const cv::Mat image = cv::imread(path("rest.png"));
    ASSERT_EQ(400, image.rows);
    ASSERT_EQ(5100, image.cols);

    const cv::Vec3b white(255, 255, 255), grey(100, 100, 100), black(0, 0, 0);
    auto inside = [&](int row, int col) { return pixel(image, row * 50 + 40, col * 50 + 40); };
    EXPECT_EQ(white, inside(1, 1));
    EXPECT_EQ(white, inside(2, 3));
    EXPECT_EQ(grey, inside(2, 2));
    EXPECT_EQ(grey, inside(7, 101));

    // Lines every 4 cells, also past cell 100.
    EXPECT_EQ(black, pixel(image, 200, 5080));
    EXPECT_EQ(black, pixel(image, 390, 5000));
    EXPECT_EQ(grey, pixel(image, 390, 5050));

    // Block gradients are written in red for the whole blocks only.
    auto red_pixels = [&](int x0, int x1) {
        int count = 0;
        for (int r = 0; r < image.rows; ++r)
            for (int c = x0; c < x1; ++c)
                if (pixel(image, r, c) == cv::Vec3b(0, 0, 255)) ++count;
        return count;
    };
    EXPECT_GT(red_pixels(4800, 5000), 0) << "the last whole block column";
    EXPECT_EQ(0, red_pixels(5000, 5100)) << "the partial block column";

    // A later image shows the kept picture, not the file read again, and
    // the cells as they were when it was queued.
    kept.setTo(cv::Scalar(30, 60, 90));
    write_density_image(*workspace, "later.png", picture_path, kept);
    cover(*workspace, 2, 2, 0);
    finish_background_images();
    const cv::Mat later = cv::imread(path("later.png"));
    ASSERT_EQ(image.size(), later.size());
    EXPECT_EQ(cv::Vec3b(30, 60, 90), pixel(later, 2 * 50 + 40, 2 * 50 + 40));
    EXPECT_EQ(white, pixel(later, 1 * 50 + 40, 1 * 50 + 40));
}
