// How far a vector drawing rasterised by an outside renderer is from the
// black mosaic: both reduced to blocks of factor x factor pixels by area
// averaging, then compared grey level by grey level. The raster mosaic sets
// every pixel a border touches while the renderers anti-alias the exact
// polygons, so a block across a thin gap may differ by up to 102 levels;
// a tile missing, mirrored or misplaced leaves blocks far more off.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

struct RasterDifference {
    double mean = 0;     // mean difference over the blocks, grey levels
    double largest = 0;  // largest difference of one block
};

// `raster` is at full size, or already at the block size when `reduced`.
inline RasterDifference raster_difference(const cv::Mat& black, const cv::Mat& raster, int factor,
                                          bool reduced = false)
{
    const cv::Size small(black.cols / factor, black.rows / factor);
    cv::Mat expected, actual, difference;
    cv::resize(black, expected, small, 0, 0, cv::INTER_AREA);
    if (reduced)
        actual = raster;
    else
        cv::resize(raster, actual, small, 0, 0, cv::INTER_AREA);
    RasterDifference result;
    if (actual.size() != small || actual.type() != expected.type()) {
        result.mean = result.largest = 255;
        return result;
    }
    cv::absdiff(actual, expected, difference);
    cv::minMaxLoc(difference, nullptr, &result.largest);
    result.mean = cv::mean(difference)[0];
    return result;
}
