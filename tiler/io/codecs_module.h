// The interface of the codecs module: OpenCV's image codecs behind two C
// entry points, so that the program loads them (and the libraries they
// pull in) only when a picture or an image needs them.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

extern "C" {
// cv::imread(path, flags) into *picture; false when OpenCV threw.
typedef bool (*CodecsRead)(const char* path, int flags, cv::Mat* picture);
// cv::imencode(".png", *image, *bytes); false when it failed or threw.
typedef bool (*CodecsEncodePng)(const cv::Mat* image, std::vector<unsigned char>* bytes);
}

// The module's file name and where it is installed beside the program.
inline constexpr char codecs_module_name[] = "ombrila_codecs.so";
inline constexpr char codecs_module_folder[] = "../lib/ombrila/";
