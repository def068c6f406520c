/*
 * Checks the choice between a three-channel BGR canvas and a one-channel canvas that holds palette
 * indices. A default CanvasColours has no palette and passes colours through; one with a palette
 * turns each colour into the position of its match, or into the palette size when there is none.
 */
#include "tiles/canvas_colours.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CanvasColours, IndexImagesDrawPaletteIndices)
{
    const CanvasColours bgr;
    const CanvasColours indices{{{255, 255, 255}, {0, 0, 0}, {0, 0, 255}, {230, 230, 230}}};
    EXPECT_EQ(CV_8UC3, canvas_type(bgr));
    EXPECT_EQ(CV_8UC1, canvas_type(indices));

    struct Case {
        std::string caption;
        // Held by reference, so bgr and indices must outlive the case list.
        const CanvasColours& colours;
        cv::Scalar colour;
        cv::Scalar drawn;
    };
    const std::vector<Case> cases = {
        {"a BGR canvas takes the colour itself", bgr, {0, 0, 255}, {0, 0, 255}},
        {"first entry", indices, {255, 255, 255}, cv::Scalar::all(0)},
        {"last entry", indices, {230, 230, 230}, cv::Scalar::all(3)},
        {"channel order matters", indices, {255, 0, 0}, cv::Scalar::all(4)},
        {"saturated to 8 bits as the palette is", indices, {-3, 0.4, 300}, cv::Scalar::all(2)},
        {"rounded to 8 bits as the palette is", indices, {229.6, 230.4, 230}, cv::Scalar::all(3)},
        {"missing: one past the palette", indices, {1, 2, 3}, cv::Scalar::all(4)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.drawn, canvas_colour(c.colours, c.colour)) << " in case " << c.caption;

    // The repeats and the return to grey after an unknown colour check that each sample gets its
    // own result in order: 3, 3, 2, 2, 4, 3.
    const std::vector<cv::Scalar> samples = {
        {230, 230, 230}, {230, 230, 230}, {0, 0, 255}, {0, 0, 255}, {9, 9, 9}, {230, 230, 230}};
    EXPECT_EQ(samples, canvas_colours(bgr, samples));
    const std::vector<cv::Scalar> drawn = {cv::Scalar::all(3), cv::Scalar::all(3),
                                           cv::Scalar::all(2), cv::Scalar::all(2),
                                           cv::Scalar::all(4), cv::Scalar::all(3)};
    EXPECT_EQ(drawn, canvas_colours(indices, samples));
    EXPECT_TRUE(canvas_colours(indices, {}).empty());
}

} // namespace
