/*
 * Turns drawing colours into the values a canvas stores, with an empty palette as the switch
 * between passing colours through and looking up indices.
 */
#include "tiles/canvas_colours.h"

#include <algorithm>

int canvas_type(const CanvasColours& colours)
{
    return colours.palette.empty() ? CV_8UC3 : CV_8UC1;
}

cv::Scalar canvas_colour(const CanvasColours& colours, const cv::Scalar& colour)
{
    if (colours.palette.empty())
        return colour;
    const cv::Vec3b bgr(cv::saturate_cast<uchar>(colour[0]), cv::saturate_cast<uchar>(colour[1]),
                        cv::saturate_cast<uchar>(colour[2]));
    const auto found = std::find(colours.palette.begin(), colours.palette.end(), bgr);
    // A miss leaves found at end(), so the difference is palette.size(). Scalar::all repeats the
    // index in every component, and a one-channel canvas takes the first.
    return cv::Scalar::all(static_cast<double>(found - colours.palette.begin()));
}

std::vector<cv::Scalar> canvas_colours(const CanvasColours& colours,
                                       const std::vector<cv::Scalar>& list)
{
    if (colours.palette.empty())
        return list;
    // Edge samples come in long runs of one colour: only a change is looked up.
    std::vector<cv::Scalar> drawn;
    drawn.reserve(list.size());
    // The i > 0 test comes first, so back() is never called on an empty list.
    for (std::size_t i = 0; i < list.size(); ++i)
        drawn.push_back(i > 0 && list[i] == list[i - 1] ? drawn.back()
                                                        : canvas_colour(colours, list[i]));
    return drawn;
}
