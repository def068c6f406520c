// Every image the result stages draw in bands comes out the same at any
// band height: bands of 1, 7 and 64 rows, and one band of the whole
// height, against one drawing of the whole image. The bands are painted
// into one reused slot, as the band writer does, and the result canvases
// also in blocks of several widths, so a painter that leans on
// what an earlier band left in its buffers shows up as well.
#include "results/density_image.h"
#include "io/background_images.h"
#include "results/error_map.h"
#include "results/render_result.h"
#include "results/result_bands.h"
#include "results/result_formats.h"
#include "results/usage_statistics.h"

#include "results_fixture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const int band_heights[] = {1, 7, 64, 0};  // 0: one band of the whole height

cv::Mat paint_whole(const BandPainter& paint, int height)
{
    BandSlot slot;
    paint(slot, 0, height);
    return slot.rows.clone();
}

// The image stacked from bands of `rows` rows (0: the whole height).
cv::Mat paint_banded(const BandPainter& paint, int height, int rows)
{
    if (rows == 0) rows = height;
    cv::Mat image;
    BandSlot slot;
    for (int first = 0; first < height; first += rows) {
        const int count = std::min(rows, height - first);
        paint(slot, first, count);
        if (slot.rows.rows != count) return cv::Mat();
        image.push_back(slot.rows.clone());
    }
    return image;
}

// A BandDrawing is called by write_drawing_in_bands with the band and
// `drawing_margin` rows above and below it (OpenCV moves a line clipped at
// an image edge by a pixel, so no shape is cut at the band's edges); the
// same here, the band then cut out of the drawn rows.
constexpr int drawing_margin = 160;

cv::Mat draw_banded(const BandDrawing& draw, int width, int height, int rows)
{
    if (rows == 0) rows = height;
    cv::Mat image;
    for (int first = 0; first < height; first += rows) {
        const int count = std::min(rows, height - first);
        const int top = std::max(0, first - drawing_margin);
        const int bottom = std::min(height, first + count + drawing_margin);
        cv::Mat drawn(bottom - top, width, CV_8UC3, cv::Scalar(255, 255, 255));
        draw(drawn, top);
        image.push_back(drawn.rowRange(first - top, first - top + count));
    }
    return image;
}

// An image of palette indices in the colours of `palette`; `in_palette`
// turns false at the first index past its end (those pixels decode to a
// colour no painting uses).
cv::Mat decoded_indices(const cv::Mat& indices, const std::vector<cv::Vec3b>& palette, bool& in_palette)
{
    cv::Mat decoded(indices.size(), CV_8UC3);
    for (int y = 0; y < indices.rows; ++y)
        for (int x = 0; x < indices.cols; ++x) {
            const unsigned index = indices.at<unsigned char>(y, x);
            in_palette = in_palette && index < palette.size();
            decoded.at<cv::Vec3b>(y, x) = in_palette ? palette[index] : cv::Vec3b(1, 2, 3);
        }
    return decoded;
}

// Rows that differ, for a failure message that says where the seam is.
std::string differing_rows(const cv::Mat& expected, const cv::Mat& actual)
{
    if (expected.size() != actual.size() || expected.type() != actual.type())
        return "size or type differs";
    std::ostringstream rows;
    int shown = 0;
    for (int r = 0; r < expected.rows && shown < 8; ++r)
        if (cv::norm(expected.row(r), actual.row(r), cv::NORM_INF) != 0) {
            rows << r << " ";
            ++shown;
        }
    return shown == 0 ? std::string() : "rows " + rows.str();
}

void expect_same_at_every_band_height(const cv::Mat& whole, const BandPainter& paint,
                                      const std::string& caption)
{
    for (int rows : band_heights)
        EXPECT_EQ("", differing_rows(whole, paint_banded(paint, whole.rows, rows)))
            << " in case " << caption << ", bands of " << rows << " rows";
}

class BandInvariance : public ResultsTest {
protected:
    // 9 x 10 cells, every cell tiled (a few tiles outside the set and empty
    // cells among them), with patches of every side from 1 to 8 whose
    // outlines cross many band seams.
    void SetUp() override
    {
        ResultsTest::SetUp();
        workspace = small_workspace(9, 10, 4);
        run.console = &console;
        for (int r = 0; r < workspace->grid_rows; ++r)
            for (int c = 0; c < workspace->grid_cols; ++c)
                cover(*workspace, r, c, (r * 31 + c * 17) % 729);
        cover(*workspace, 3, 4, -1);
        cover(*workspace, 5, 0, static_cast<int>(tiles.size()));
        workspace->patch_scale_at[0][0] = 3;  // 8 x 8
        workspace->patch_scale_at[0][8] = 1;  // 2 x 2
        workspace->patch_scale_at[2][8] = 2;  // 4 x 4, cut by the grid's edge
        workspace->patch_scale_at[8][9] = 0;
        for (int r = 0; r < workspace->grid_rows; ++r)
            for (int c = 0; c < workspace->grid_cols; ++c)
                scales.push_back((r + c) % 5 - 1);
    }

    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    const std::vector<BoundaryEdge>& edges = built_in_tiles().edges;
    std::ostringstream console;
    std::unique_ptr<TilingWorkspace> workspace;
    std::vector<int> scales;  // scale index per cell, -1 none
};

} // namespace

TEST_F(BandInvariance, ResultCanvases)
{
    const int width = canvas_width(*workspace);
    const int height = canvas_height(*workspace);
    for (const auto& [caption, kind] :
         {std::pair{"black", ResultImage::black}, std::pair{"coloured", ResultImage::coloured},
          std::pair{"division", ResultImage::division}}) {
        const BandPainter paint = result_painter(kind, *workspace, tiles, scales);
        const cv::Mat whole = paint_whole(paint, height);
        ASSERT_EQ(cv::Size(width, height), whole.size()) << caption;
        expect_same_at_every_band_height(whole, paint, caption);
        // Bands painted in blocks of columns: shapes cross the blocks' sides.
        for (int block_width : {7, 37, 200})
            EXPECT_EQ("", differing_rows(whole, paint_banded(result_painter(kind, *workspace, tiles,
                                                                            scales, block_width),
                                                             height, 64)))
                << " in case " << caption << ", blocks of " << block_width << " columns";
    }

    // The black canvas is also what drawing every tile into the whole
    // image gives.
    cv::Mat drawn(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int r = 0; r < workspace->grid_rows; ++r)
        for (int c = 0; c < workspace->grid_cols; ++c) {
            const int h = workspace->cell_tile[r][c];
            if (h >= 0 && h < static_cast<int>(tiles.size()))
                draw_tile_black(tiles[h], drawn, cv::Point2f(75.0f * c + 10, 75.0f * r + 10), 1,
                                nullptr, console);
        }
    cv::Mat drawn_grey;
    cv::cvtColor(drawn, drawn_grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ("", differing_rows(drawn_grey, paint_whole(result_painter(ResultImage::black, *workspace,
                                                                        tiles, scales),
                                                         height)));
    EXPECT_GT(cv::norm(drawn, cv::Mat(drawn.size(), drawn.type(), cv::Scalar(255, 255, 255)),
                       cv::NORM_INF),
              0)
        << "the canvas has ink";

    // Painters sharing one set of stamps, made by whichever asks first from
    // two threads at once, paint what painters with their own stamps paint.
    {
        SharedTileStamps shared;
        cv::Mat black, coloured;
        std::thread other([&] {
            black = paint_whole(result_painter(ResultImage::black, *workspace, tiles, scales,
                                               result_pixels(ResultImage::black), 0, &shared),
                                height);
        });
        coloured = paint_whole(result_painter(ResultImage::coloured, *workspace, tiles, scales,
                                              result_pixels(ResultImage::coloured), 0, &shared),
                               height);
        other.join();
        EXPECT_EQ(shared.get(*workspace, tiles), shared.get(*workspace, tiles)) << "made once";
        EXPECT_EQ("", differing_rows(black, paint_whole(result_painter(ResultImage::black, *workspace,
                                                                       tiles, scales), height)));
        EXPECT_EQ("", differing_rows(coloured, paint_whole(result_painter(ResultImage::coloured,
                                                                          *workspace, tiles, scales),
                                                           height)));
    }

    // The painters stamp the tiles and the outlines' sides; without stamps
    // every shape is drawn again by OpenCV, to the same pixels.
    for (const auto& [caption, kind] :
         {std::pair{"black", ResultImage::black}, std::pair{"coloured", ResultImage::coloured},
          std::pair{"division", ResultImage::division}}) {
        cv::Mat scratch, filled;
        paint_result_rows(kind, *workspace, tiles, scales, 0, height, scratch, filled);
        EXPECT_EQ("", differing_rows(filled.clone(),
                                     paint_whole(result_painter(kind, *workspace, tiles, scales), height)))
            << caption;
    }
}

// The coloured and division images painted as palette indices decode,
// through the palette of their PNG format, to the pixels painted in BGR,
// at every band height.
TEST_F(BandInvariance, IndexPaintingDecodesToTheColourPainting)
{
    const int height = canvas_height(*workspace);
    for (const auto& [caption, kind] :
         {std::pair{"coloured", ResultImage::coloured}, std::pair{"division", ResultImage::division}}) {
        const PngFormat format = result_image_format(kind, *workspace, tiles, scales);
        const ResultPixels pixels = result_pixels(kind, format);
        ASSERT_EQ(CV_8UC1, pixels.type) << caption;
        const cv::Mat colour = paint_whole(result_painter(kind, *workspace, tiles, scales), height);
        for (int rows : band_heights) {
            const cv::Mat indices =
                paint_banded(result_painter(kind, *workspace, tiles, scales, pixels), height, rows);
            ASSERT_EQ(colour.size(), indices.size()) << caption << ", bands of " << rows;
            bool in_palette = true;
            const cv::Mat decoded = decoded_indices(indices, pixels.colours.palette, in_palette);
            EXPECT_TRUE(in_palette) << caption << ", bands of " << rows;
            EXPECT_EQ("", differing_rows(colour, decoded)) << caption << ", bands of " << rows;
        }
    }
}

TEST_F(BandInvariance, DensityImage)
{
    cv::Mat picture(workspace->grid_rows, workspace->grid_cols, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    for (int r = 0; r < workspace->grid_rows; ++r)
        for (int c = 0; c < workspace->grid_cols; ++c) {
            workspace->cell_state[r][c] = (r * c) % 3 == 0 ? 1 : -1;
            workspace->density_map[r][c] = (r * 10 + c) / 100.0;
        }
    const DensityDrawing drawing = density_drawing(*workspace, picture);
    const BandPainter paint = [&](BandSlot& slot, int first_row, int row_count) {
        paint_density_rows(drawing, slot, first_row, row_count);
    };
    const cv::Mat whole = paint_whole(paint, workspace->grid_rows * 50);
    ASSERT_EQ(cv::Size(workspace->grid_cols * 50, workspace->grid_rows * 50), whole.size());
    expect_same_at_every_band_height(whole, paint, "density image");
}

TEST_F(BandInvariance, ErrorAndMergeMaps)
{
    render_result(*workspace, run, tiles, edges, 1, 0);  // error.txt and the division grid
    finish_background_images();  // the images queued on the pool
    const ErrorMapPicture picture = error_map_picture(*workspace, run);
    ASSERT_EQ(workspace->grid_rows, picture.rows);
    for (const auto& [caption, kind] : {std::pair{"error_map", ErrorMapImage::error_map},
                                        std::pair{"merge_map", ErrorMapImage::merge_map},
                                        std::pair{"merge_map2", ErrorMapImage::merge_map2}}) {
        const BandPainter paint = [&, kind = kind](BandSlot& slot, int first_row, int row_count) {
            paint_error_map_rows(kind, picture, *workspace, tiles, slot, first_row, row_count);
        };
        const cv::Mat whole = paint_whole(paint, canvas_height(*workspace));
        ASSERT_EQ(cv::Size(canvas_width(*workspace), canvas_height(*workspace)), whole.size())
            << caption;
        expect_same_at_every_band_height(whole, paint, caption);

        // Painted as the indices of the map's palette, it decodes to the
        // same pixels at every band height.
        const ResultPixels held = palette_pixels(error_map_format(kind, picture, *workspace));
        ASSERT_EQ(CV_8UC1, held.type) << caption;
        const BandPainter paint_indices = [&, kind = kind](BandSlot& slot, int first_row, int row_count) {
            paint_error_map_rows(kind, picture, *workspace, tiles, slot, first_row, row_count, held);
        };
        // Painted from stamps, as the run paints it: the same pixels.
        const TileStamps stamps = error_map_stamps(kind, *workspace, tiles);
        const BandPainter paint_stamped = [&, kind = kind](BandSlot& slot, int first_row, int row_count) {
            paint_error_map_rows(kind, picture, *workspace, tiles, slot, first_row, row_count, held, &stamps);
        };
        EXPECT_EQ("", differing_rows(paint_whole(paint_indices, whole.rows),
                                     paint_banded(paint_stamped, whole.rows, 64)))
            << caption;
        for (int rows : band_heights) {
            const cv::Mat indices = paint_banded(paint_indices, whole.rows, rows);
            ASSERT_EQ(whole.size(), indices.size()) << caption << ", bands of " << rows;
            bool in_palette = true;
            const cv::Mat decoded = decoded_indices(indices, held.colours.palette, in_palette);
            EXPECT_TRUE(in_palette) << caption << ", bands of " << rows;
            EXPECT_EQ("", differing_rows(whole, decoded)) << caption << ", bands of " << rows;
        }
    }
}

TEST_F(BandInvariance, UsageCharts)
{
    // A part of the chart as tall as the items reach: the chart itself is
    // 9000 x 10500 pixels, and the drawings do not depend on its size.
    constexpr int width = 1400;
    constexpr int height = 1500;
    for (std::size_t g = 0; g < 3; ++g) {
        PatchGroup& group = workspace->patch_g[g];
        const int m = group.tiles_per_side;
        enumerate_sequences(group, 3);
        for (int i = 0; i < 4; ++i) {
            std::vector<int> cells;
            for (int j = 0; j < m * m; ++j) cells.push_back((i * 97 + j * 13 + static_cast<int>(g)) % 729);
            Patch patch = make_patch(m, cells, i, i % 3);
            patch.use_count = i + 1;
            patch.density = 0.1 * i;
            for (int side = 0; side < 4; ++side)
                patch.side[side] = (i + side) % static_cast<int>(group.sq.size());
            group.patch.push_back(patch);
        }
        group.total_classes_num = 3;
    }
    workspace->patch_g.resize(3);

    const AllClassesCharts all = lay_out_all_classes(*workspace, run, tiles, path("all_data.txt"));
    ASSERT_FALSE(all.chart.empty());
    ASSERT_FALSE(all.outlines.empty());
    std::vector<UsageItem> used;
    int offset = 0;
    for (PatchGroup& group : workspace->patch_g) {
        const std::vector<UsageItem> items =
            lay_out_group_usage(run.output, group, UsageChart::used_classes, 0, offset,
                                tiles, path("result_num.txt"), console);
        used.insert(used.end(), items.begin(), items.end());
        offset += 400;
    }

    const std::pair<const char*, const std::vector<UsageItem>*> charts[] = {
        {"all classes", &all.chart}, {"used classes", &used}};
    for (const auto& [caption, items] : charts) {
        const std::vector<UsageItem>& chart = *items;
        cv::Mat whole(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
        paint_usage_items(chart, whole, tiles, console);
        const BandDrawing draw = [&chart, this](cv::Mat& band, int first_row) {
            paint_usage_items_in_band(chart, band, first_row, tiles);
        };
        for (int rows : band_heights)
            EXPECT_EQ("", differing_rows(whole, draw_banded(draw, width, height, rows)))
                << " in case " << caption << ", bands of " << rows << " rows";
    }

    const BandDrawing outlines = [&](cv::Mat& band, int first_row) {
        paint_outline_items_in_band(all.outlines, band, first_row, edges);
    };
    const cv::Mat whole = draw_banded(outlines, width, height, 0);
    EXPECT_GT(cv::norm(whole, cv::Mat(whole.size(), whole.type(), cv::Scalar(255, 255, 255)),
                       cv::NORM_INF),
              0)
        << "the outline chart has sides drawn";
    for (int rows : band_heights)
        EXPECT_EQ("", differing_rows(whole, draw_banded(outlines, width, height, rows)))
            << " in case outlines, bands of " << rows << " rows";
}

// The band fills give what OpenCV's own fills give, on whole images and on
// regions of them (rows that are not contiguous), at one and three channels.
TEST(BandFills, SetPixelsAndFillInPiecesAreSetTo)
{
    const auto noisy = [](int type) {
        cv::Mat m(37, 1003, type);
        cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
        return m;
    };
    for (const int type : {CV_8UC1, CV_8UC3}) {
        for (const cv::Rect region : {cv::Rect(0, 0, 1003, 37), cv::Rect(5, 3, 611, 20), cv::Rect(1002, 36, 1, 1)}) {
            cv::Mat ours = noisy(type);
            cv::Mat theirs = ours.clone();
            const cv::Scalar value(17, 200, 255);
            cv::Mat part = ours(region);
            set_pixels(part, value);
            theirs(region).setTo(value);
            EXPECT_EQ(0, cv::norm(ours, theirs, cv::NORM_INF)) << "type " << type << " region " << region;
        }
    }
    cv::Mat ours = noisy(CV_8UC1);
    fill_in_pieces(ours, 9);
    EXPECT_EQ(0, cv::norm(ours, cv::Mat(37, 1003, CV_8UC1, cv::Scalar(9)), cv::NORM_INF));
}
