#include "setup/image_output.h"

#include <opencv2/imgcodecs.hpp>

#include <vector>

bool write_png(const std::string& path, const cv::Mat& image)
{
    if (image.empty())
        return false;
    // Result canvases are mostly white with large flat regions; the fastest
    // zlib level keeps the files small enough while encoding several times
    // faster than the default.
    const std::vector<int> options = {cv::IMWRITE_PNG_COMPRESSION, 1};
    try {
        return cv::imwrite(path, image, options);
    } catch (const cv::Exception&) {
        return false;
    }
}
