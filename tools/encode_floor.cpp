// The encode floor of a result folder: decodes every PNG in it and times
// only write_png of the decoded image (into a scratch folder, removed
// again), at the thread count of the pool (OMBRILA_PNG_THREADS or every
// core the process may use), without syncing to the disk. The floor is
// the images' content as the run used to store it: 8-bit grey files as
// grey, all others as 8-bit RGB, whatever format the folder's files have.
// With "lowest" each image is stored in its lowest exact format instead
// (lowest_png_format, found before the timer starts, as the run's painters
// know their formats), as the run now stores its images. Prints the number
// of images, the total seconds and the bytes written:
//   images 158 encode_seconds 4.81 bytes 84942299
// A run cannot write its own images faster than the floor.
//   encode_floor RESULT_FOLDER SCRATCH_FOLDER [lowest]
#include "io/image_output.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// 8-bit grey files as their one channel, all others as BGR.
int read_mode(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char header[26] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const bool grey8 = in && header[25] == 0 && header[24] >= 8;  // IHDR colour type, bit depth
    return grey8 ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool lowest = argc == 4 && std::string(argv[3]) == "lowest";
    if ((argc != 3 && !lowest) || !std::filesystem::is_directory(argv[1])) {
        std::cerr << "usage: encode_floor RESULT_FOLDER SCRATCH_FOLDER [lowest]" << std::endl;
        return 2;
    }
    std::filesystem::create_directories(argv[2]);
    std::vector<std::filesystem::path> images;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file() && entry.path().extension() == ".png")
            images.push_back(entry.path());
    std::sort(images.begin(), images.end());
    double seconds = 0;
    std::uintmax_t bytes = 0;
    RunOutput output;
    output.sync = false;  // the encoder's floor, not the disk's
    for (const std::filesystem::path& path : images) {
        const cv::Mat image = cv::imread(path.string(), read_mode(path));
        if (image.empty()) {
            std::cerr << "cannot read " << path << std::endl;
            return 2;
        }
        const std::string out = (std::filesystem::path(argv[2]) / "floor.png").string();
        // The run's painters know their images' formats: the search for
        // the lowest one is not timed.
        const PngFormat format = lowest ? lowest_png_format(image) : PngFormat();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = write_png(output, out, image, format);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (ok)
            bytes += std::filesystem::file_size(out);
        std::filesystem::remove(out);
        if (!ok) {
            std::cerr << "cannot write " << out << std::endl;
            return 2;
        }
    }
    std::cout << "images " << images.size() << " encode_seconds " << seconds << " bytes " << bytes
              << std::endl;
    return 0;
}
