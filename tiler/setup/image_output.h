// The one place where result images are written.
//
// Every PNG of a run goes through write_png so that the encoder settings
// live in one spot; canvases reach 37500 x 37500 pixels and their encoding
// dominates the run time.
#pragma once

#include <opencv2/core.hpp>

#include <string>

// Writes `image` (8-bit, 1 or 3 channels, BGR) as PNG to `path`.
// Returns false when the file could not be written; callers stay silent.
bool write_png(const std::string& path, const cv::Mat& image);
