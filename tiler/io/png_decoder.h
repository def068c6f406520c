// PNG pictures decoded with libpng directly, pixel for pixel as OpenCV's
// reader decodes them, so that a run on a PNG never loads OpenCV's image
// codecs (and the hundred-odd libraries they pull in).
#pragma once

#include <opencv2/core.hpp>

#include <cstdio>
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
// The same for the PNG file at `path`, read as it is decoded.
DecodedPng decode_png_file(const std::string& path, int flags);

enum class PngRows {
    decoded,        // every row was handed over
    stopped,        // `start` or `row` asked to stop
    left_to_opencv, // as decode_png leaves a file to OpenCV
};

// Decodes the PNG file at `path` row by row, to the pixels decode_png gives
// (BGR when `colour`, else grey), holding one row at a time; an interlaced
// PNG is decoded whole first, as its rows are complete only after the last
// pass. `start` gets the size after the header has been read, `row` every
// row from the top (width * channels bytes, valid during the call); either
// returns false to stop. OPENCV_IO_MAX_IMAGE_PIXELS is not looked at: the
// caller limits the size in `start`.
PngRows decode_png_rows(const std::string& path, bool colour, const std::function<bool(int width, int height)>& start,
                        const std::function<bool(const unsigned char* row)>& row);

// Walks the chunks of the PNG in `bytes` from after its signature, each
// one whole (length, type, data, CRC), handing its four-byte type to
// `visit` until that returns false. True when IEND was reached.
bool walk_png_chunks(const std::string& bytes, const std::function<bool(const char* type)>& visit);
// The same for the PNG read from `in` from its current position (after the
// signature), `size` bytes long from the start; seeks past the chunks' data.
bool walk_png_chunks(std::FILE* in, long long size, const std::function<bool(const char* type)>& visit);
