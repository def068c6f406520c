// The encode floor of a result folder: decodes every PNG in it and times
// only write_png of the decoded image (into a scratch folder, removed
// again), at the thread count of the pool (OMBRILA_PNG_THREADS or every
// core the process may use), without syncing to the disk. Prints the number of images and the total seconds:
//   images 158 encode_seconds 4.81
// A run cannot write its own images faster than this.
//   encode_floor RESULT_FOLDER SCRATCH_FOLDER
#include "io/image_output.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3 || !std::filesystem::is_directory(argv[1])) {
        std::cerr << "usage: encode_floor RESULT_FOLDER SCRATCH_FOLDER" << std::endl;
        return 2;
    }
    std::filesystem::create_directories(argv[2]);
    std::vector<std::filesystem::path> images;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file() && entry.path().extension() == ".png")
            images.push_back(entry.path());
    std::sort(images.begin(), images.end());
    double seconds = 0;
    RunOutput output;
    output.sync = false;  // the encoder's floor, not the disk's
    for (const std::filesystem::path& path : images) {
        const cv::Mat image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
        if (image.empty()) {
            std::cerr << "cannot read " << path << std::endl;
            return 2;
        }
        const std::string out = (std::filesystem::path(argv[2]) / "floor.png").string();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = write_png(output, out, image);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::filesystem::remove(out);
        if (!ok) {
            std::cerr << "cannot write " << out << std::endl;
            return 2;
        }
    }
    std::cout << "images " << images.size() << " encode_seconds " << seconds << std::endl;
    return 0;
}
