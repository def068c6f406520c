// The codecs module: the only code of the program linked to OpenCV's
// image codecs.
#include "io/codecs_module.h"

#include <opencv2/imgcodecs.hpp>

extern "C" {

__attribute__((visibility("default"))) bool ombrila_codecs_read(const char* path, int flags, cv::Mat* picture)
{
    try {
        *picture = cv::imread(path, flags);
        return true;
    } catch (...) {
        picture->release();
        return false;
    }
}

__attribute__((visibility("default"))) bool ombrila_codecs_encode_png(const cv::Mat* image,
                                                                     std::vector<unsigned char>* bytes)
{
    try {
        return cv::imencode(".png", *image, *bytes);
    } catch (...) {
        return false;
    }
}
}

// The loader calls the entry points through these types.
[[maybe_unused]] static const CodecsRead read_has_its_type = ombrila_codecs_read;
[[maybe_unused]] static const CodecsEncodePng encode_has_its_type = ombrila_codecs_encode_png;
