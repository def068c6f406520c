// PNG pictures decoded with libpng directly, pixel for pixel as OpenCV's
// reader decodes them, so that a run on a PNG never loads OpenCV's image
// codecs (and the hundred-odd libraries they pull in).
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>

struct DecodedPng {
    bool handled = false; // false: leave the file to OpenCV's reader
    cv::Mat picture;      // 8-bit BGR or grey when handled
};

// Decodes the PNG in `bytes` as cv::imread with `flags` would:
// cv::IMREAD_COLOR gives 8-bit BGR, cv::IMREAD_GRAYSCALE 8-bit grey, through
// the same libpng transformations (alpha stripped without blending, 16-bit
// samples cut to their high byte, colour to grey by libpng's weights).
// Not handled, and so left to OpenCV: other flags, a file that is no PNG or
// that libpng refuses, an eXIf chunk (whose orientation OpenCV may apply)
// and pictures above OpenCV's default size limits (any picture when
// OPENCV_IO_MAX_IMAGE_PIXELS sets another). Says nothing on the error
// stream.
DecodedPng decode_png(const std::string& bytes, int flags);

// Walks the chunks of the PNG in `bytes` from after its signature, each
// one whole (length, type, data, CRC), handing its four-byte type to
// `visit` until that returns false. True when IEND was reached.
bool walk_png_chunks(const std::string& bytes, const std::function<bool(const char* type)>& visit);
