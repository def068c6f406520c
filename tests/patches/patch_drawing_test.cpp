/*
 * Paints the same patch twice, once straight into a BGR image and once into an image of palette
 * indices, and requires the decoded indices to equal the BGR pixels. The palette comes from the
 * colours the built-in tiles and edges are drawn with. Each case moves the patch or the canvas, so
 * clipping at the image borders is compared too.
 */
#include "patches/patch_drawing.h"

#include "tiles/tile_render.h"
#include "../tiles/built_in_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The BGR image an index image decodes to; an index past the palette
// fails the test and decodes to magenta.
cv::Mat decoded(const cv::Mat& indices, const std::vector<cv::Vec3b>& palette)
{
    cv::Mat bgr(indices.size(), CV_8UC3, cv::Scalar(255, 0, 255));
    // Bad pixels are counted and reported once, as a check per pixel could flood the log.
    int outside = 0;
    for (int y = 0; y < indices.rows; ++y)
        for (int x = 0; x < indices.cols; ++x) {
            const unsigned index = indices.at<uchar>(y, x);
            if (index < palette.size())
                bgr.at<cv::Vec3b>(y, x) = palette[index];
            else
                ++outside;
        }
    EXPECT_EQ(0, outside) << "pixels outside the palette";
    return bgr;
}

TEST(PatchDrawing, IndexImageDecodesToTheColourDrawing)
{
    const BuiltInTiles& built = built_in_tiles();
    const std::vector<cv::Scalar> used = tile_drawing_colours(built.tiles, built.edges);
    CanvasColours colours;
    // Colours are rounded to bytes before the search for duplicates, so two that differ only in
    // fractions share one palette entry.
    for (const cv::Scalar& c : used) {
        const cv::Vec3b bgr(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                            cv::saturate_cast<uchar>(c[2]));
        if (std::find(colours.palette.begin(), colours.palette.end(), bgr) ==
            colours.palette.end())
            colours.palette.push_back(bgr);
    }
    ASSERT_GT(colours.palette.size(), 3u) << "white, black and the edges' colours";
    const int white = static_cast<int>(canvas_colour(colours, cv::Scalar(255, 255, 255))[0]);
    const int black = static_cast<int>(canvas_colour(colours, cv::Scalar(0, 0, 0))[0]);

    // Tiles of different edges and kinds, one index outside the set (skipped).
    Patch patch;
    patch.rows = patch.cols = 2;
    patch.tile[0][0] = tile_index(0, 1, 2, 0, 0, 3);
    patch.tile[0][1] = tile_index(2, 2, 1, 0, 4, 3);
    patch.tile[1][0] = tile_index(1, 0, 0, 2, 8, 3);
    // The size of the tile list is the first index past its end.
    patch.tile[1][1] = static_cast<int>(built.tiles.size());

    struct Case {
        std::string caption;
        cv::Point corner;
        cv::Point shift;
    };
    const std::vector<Case> cases = {
        {"whole image", {7, 3}, {0, 0}},
        {"band cutting through the tiles", {7, 3}, {-40, -95}},
        {"patch partly off the image", {-60, 150}, {0, 0}},
    };
    for (const Case& c : cases) {
        // Both canvases start out white, the second as white's index, so pixels that neither call
        // paints also compare equal.
        cv::Mat bgr(260, 230, CV_8UC3, cv::Scalar(255, 255, 255));
        paint_patch_tiles(patch, 2, c.corner, bgr, built.tiles, c.shift);
        cv::Mat indices(bgr.size(), canvas_type(colours), cv::Scalar(white));
        paint_patch_tiles(patch, 2, c.corner, indices, built.tiles, c.shift, colours);

        // Comparing three-channel images gives a three-channel mask, while countNonZero takes a
        // single channel; reshape(1) lays the channels side by side, so a difference in any of
        // them counts.
        const cv::Mat difference = decoded(indices, colours.palette) != bgr;
        EXPECT_EQ(0, cv::countNonZero(difference.reshape(1))) << " in case " << c.caption;
        // The drawing holds ink and side colours, so the comparison is not of blanks.
        EXPECT_GT(cv::countNonZero(indices == black), 1000) << " in case " << c.caption;
        EXPECT_GT(cv::countNonZero((indices != black) & (indices != white)), 100)
            << " in case " << c.caption;
    }
}

} // namespace
