// Arbitrary bytes as a PNG picture: the first byte picks colour or grey,
// the rest is the file. A picture the decoder takes is whole and of the
// asked kind; anything else is left to OpenCV's reader, never a crash.
#include "io/png_decoder.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int flags = data[0] % 2 == 0 ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const DecodedPng decoded = decode_png(bytes, flags);
    if (!decoded.handled)
        return 0;
    const cv::Mat& picture = decoded.picture;
    if (picture.empty() || picture.type() != (flags == cv::IMREAD_COLOR ? CV_8UC3 : CV_8UC1) ||
        static_cast<long long>(picture.rows) * picture.cols > (1ll << 30))
        std::abort();
    return 0;
}
