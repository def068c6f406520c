// Arbitrary bytes as a PNG picture: the first byte picks colour or grey,
// the rest is the file. A picture the decoder takes is whole and of the
// asked kind, and decoded row by row from a file it gives the same rows;
// anything else is left to OpenCV's reader, never a crash.
#include "io/png_decoder.h"
#include "scratch_file.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool colour = data[0] % 2 == 0;
    const int flags = colour ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const DecodedPng decoded = decode_png(bytes, flags);
    const cv::Mat& picture = decoded.picture;
    if (decoded.handled &&
        (picture.empty() || picture.type() != (colour ? CV_8UC3 : CV_8UC1) ||
         static_cast<long long>(picture.rows) * picture.cols > (1ll << 30)))
        std::abort();

    // Row by row the caller limits the size; here to what the whole
    // decoding takes, so that both see the same pictures.
    const std::string& path = write_scratch(data + 1, size - 1);
    int width = 0;
    int height = 0;
    int rows = 0;
    bool same = true;
    const auto start = [&](int w, int h) {
        width = w;
        height = h;
        return static_cast<long long>(w) * h <= (1ll << 24);
    };
    const auto row = [&](const unsigned char* pixels) {
        if (rows >= height)
            std::abort();
        if (decoded.handled)
            same = same && std::memcmp(pixels, picture.ptr(rows), static_cast<std::size_t>(width) *
                                                                      picture.channels()) == 0;
        ++rows;
        return true;
    };
    const PngRows result = decode_png_rows(path, colour, start, row);
    if (result == PngRows::decoded && rows != height)
        std::abort();
    if (decoded.handled && result == PngRows::decoded && (!same || picture.rows != height))
        std::abort();
    return 0;
}
