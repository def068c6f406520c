#include "results/density_image.h"
#include "io/background_images.h"

#include "results_fixture.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>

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
    write_density_image(*workspace, run, "rest.png", picture_path, kept);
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
    write_density_image(*workspace, run, "later.png", picture_path, kept);
    cover(*workspace, 2, 2, 0);
    finish_background_images();
    const cv::Mat later = cv::imread(path("later.png"));
    ASSERT_EQ(image.size(), later.size());
    EXPECT_EQ(cv::Vec3b(30, 60, 90), pixel(later, 2 * 50 + 40, 2 * 50 + 40));
    EXPECT_EQ(white, pixel(later, 1 * 50 + 40, 1 * 50 + 40));
}

namespace {

// The density image drawn whole, shape by shape with OpenCV, as it is
// defined: each cell's square and value in turn, the grid lines, then the
// block gradients.
cv::Mat drawn_whole(const DensityDrawing& drawing)
{
    cv::Mat image(drawing.rows * 50, drawing.cols * 50, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int row = 0; row < drawing.rows; ++row)
        for (int col = 0; col < drawing.cols; ++col) {
            const cv::Vec3b c = drawing.colours[row * drawing.cols + col];
            cv::rectangle(image, cv::Rect(col * 50, row * 50, 50, 50), cv::Scalar(c[0], c[1], c[2]),
                          cv::FILLED, cv::LINE_8);
            cv::putText(image, std::to_string(drawing.milli[row * drawing.cols + col]),
                        cv::Point(col * 50, row * 50 + 15), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                        cv::Scalar(0, 0, 0), 1, cv::LINE_8);
        }
    for (int row = 0; row < drawing.rows; row += 4) image.row(row * 50).setTo(cv::Scalar(0, 0, 0));
    for (int col = 0; col < drawing.cols; col += 4) image.col(col * 50).setTo(cv::Scalar(0, 0, 0));
    for (std::size_t r = 0; r < drawing.gradients.size(); ++r)
        for (std::size_t c = 0; c < drawing.gradients[r].size(); ++c)
            cv::putText(image, drawing.gradients[r][c],
                        cv::Point(25 + 200 * static_cast<int>(c), 50 + 200 * static_cast<int>(r)),
                        cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2, cv::LINE_8);
    return image;
}

} // namespace

TEST_F(DensityImageTest, PaintedRowsAreTheImageDrawnWhole)
{
    // Painted from repeated cell rows with the value pixels on top, the
    // image must be the one drawn shape by shape; densities above 1 give
    // values whose text leaves the cell, painted the slow way.
    struct Case {
        const char* caption;
        int rows, cols;
        double top; // densities run from 0 to `top`
    };
    const Case cases[] = {{"densities of a run", 9, 13, 0.99},
                          {"values wider than a cell", 5, 8, 400.0},
                          {"one cell", 1, 1, 0.5}};
    for (const Case& c : cases) {
        auto workspace = small_workspace(c.rows, c.cols, 1);
        cv::Mat picture(c.rows, c.cols, CV_8UC3);
        cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.cols; ++col) {
                workspace->density_map[r][col] = c.top * ((r * 7 + col * 3) % 23) / 22.0;
                if ((r + col) % 5 == 0) cover(*workspace, r, col, 0);
            }
        DensityDrawing drawing = density_drawing(*workspace, picture);
        add_cell_texts(drawing);
        EXPECT_EQ(c.top < 1, drawing.texts_in_cells) << c.caption;
        const cv::Mat expected = drawn_whole(drawing);
        for (int band : {1, 37, c.rows * 50}) {
            cv::Mat painted;
            BandSlot slot;
            for (int first = 0; first < c.rows * 50; first += band) {
                const int count = std::min(band, c.rows * 50 - first);
                paint_density_rows(drawing, slot, first, count);
                painted.push_back(slot.rows.clone());
            }
            ASSERT_EQ(expected.size(), painted.size()) << c.caption;
            EXPECT_EQ(0, cv::norm(expected, painted, cv::NORM_INF))
                << c.caption << ", bands of " << band;
        }
    }
}
