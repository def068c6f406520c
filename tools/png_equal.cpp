// Compares two PNG files by their decoded pixels as BGR colour (the
// encoding may differ: RGB, palette, 8-bit or 1-bit grey).
// Exit status: 0 same size and pixels; 1 different; 2 unreadable.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: png_equal A.png B.png" << std::endl;
        return 2;
    }
    const cv::Mat a = cv::imread(argv[1], cv::IMREAD_COLOR);
    const cv::Mat b = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (a.empty() || b.empty()) {
        std::cerr << "cannot read " << (a.empty() ? argv[1] : argv[2]) << std::endl;
        return 2;
    }
    if (a.size() != b.size() || a.type() != b.type()) {
        std::cout << a.cols << " x " << a.rows << " (" << a.channels() << " channels) against "
                  << b.cols << " x " << b.rows << " (" << b.channels() << " channels)" << std::endl;
        return 1;
    }
    cv::Mat differ;
    cv::compare(a.reshape(1), b.reshape(1), differ, cv::CMP_NE);
    const int count = cv::countNonZero(differ);
    if (count == 0)
        return 0;
    std::cout << count << " channel values differ" << std::endl;
    return 1;
}
