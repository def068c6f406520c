// The one place where result images are written.
//
// Every PNG of a run goes through write_png so that the encoder settings
// live in one spot; canvases reach 37500 x 37500 pixels and their encoding
// dominates the run time.
#pragma once

#include <opencv2/core.hpp>

#include <string>

// Writes `image` (8-bit, 1 or 3 channels, BGR) as PNG to `path`; reading
// the file back gives exactly the same pixels. Any other kind of image is
// handed to OpenCV's encoder. The encoding runs on a few worker threads
// (one per hardware thread, or OMBRILA_PNG_THREADS when set) that end
// before the call returns, with extra memory of a few MiB per thread.
// The file goes through OutputFile: it appears under `path` only when
// complete. Returns false when it could not be written; the failure is
// then recorded as the run's write failure (output_file.h), so callers
// need not report it.
bool write_png(const std::string& path, const cv::Mat& image);
