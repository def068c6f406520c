// OpenCV's image codecs, loaded from the codecs module on first use.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// cv::imread(path, flags); empty when it fails or the module cannot be
// loaded (which codecs_problem then says).
cv::Mat codecs_read(const std::string& path, int flags);

// cv::imencode(".png", image, bytes); false when it fails or the module
// cannot be loaded.
bool codecs_encode_png(const cv::Mat& image, std::vector<unsigned char>& bytes);

// Why the module could not be loaded (loading it if it was not yet); empty
// when it was.
std::string codecs_problem();
