// The colours a drawing puts into its canvas.
//
// A canvas is an 8-bit BGR image, or an index image: 8-bit with 1 channel,
// holding for every pixel its index in a palette, and written with that
// palette as its PNG format. OpenCV's drawing without antialiasing or
// blending sets the same pixels whatever the colour, so a drawing made in
// the palette indices of its colours decodes to exactly the pixels of the
// same drawing made in the colours, from a third of the memory.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

struct CanvasColours {
    std::vector<cv::Vec3b> palette;  // BGR entries of an index image (1 to 256); empty: a BGR image
};

// CV_8UC3 for a BGR canvas, CV_8UC1 for an index image.
int canvas_type(const CanvasColours& colours);

// `colour` as drawn into the canvas: itself on a BGR canvas; on an index
// image its index in the palette (the colour saturated to 8-bit BGR, as
// png_palette stores it), or palette.size() when the palette lacks it: for
// a palette of up to 255 entries an index the PNG encoder refuses, as it
// refuses the colour in a BGR image.
cv::Scalar canvas_colour(const CanvasColours& colours, const cv::Scalar& colour);

// Every entry of `list` as canvas_colour.
std::vector<cv::Scalar> canvas_colours(const CanvasColours& colours,
                                       const std::vector<cv::Scalar>& list);
