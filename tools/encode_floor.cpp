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
//
// It also prints the fixed floor, which does not follow the project's
// writer: every image converted to 8-bit colour and encoded by OpenCV, one
// image a core, longest first. Each image's encoding is timed on its own
// (on as many workers at once as OMBRILA_FLOOR_JOBS says, default 2, since
// each holds a decoded image) and the floor is the schedule's length on
// the pool's threads:
//   opencv_floor_seconds 3.20 threads 10
//   encode_floor RESULT_FOLDER SCRATCH_FOLDER [lowest]
#include "io/image_output.h"
#include "io/thread_pool.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <queue>
#include <thread>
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

    // The fixed floor: OpenCV's encoder, 8-bit colour, one image a core.
    std::vector<double> times(images.size(), 0.0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const char* jobs_text = std::getenv("OMBRILA_FLOOR_JOBS");
    const int jobs = std::max(1, jobs_text != nullptr ? std::atoi(jobs_text) : 2);
    std::vector<std::thread> workers;
    for (int w = 0; w < jobs; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < images.size();) {
                cv::Mat image = cv::imread(images[i].string(), cv::IMREAD_UNCHANGED);
                if (image.depth() != CV_8U)
                    image.convertTo(image, CV_8U, 1.0 / 257);
                if (image.channels() == 1)
                    cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
                else if (image.channels() == 4)
                    cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
                std::vector<uchar> bytes;
                const auto start = std::chrono::steady_clock::now();
                if (!cv::imencode(".png", image, bytes))
                    failed = true;
                times[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    if (failed) {
        std::cerr << "OpenCV could not encode an image" << std::endl;
        return 2;
    }
    // Longest first, each to the core that is free first.
    std::sort(times.begin(), times.end(), std::greater<double>());
    const int threads = output_thread_count();
    std::priority_queue<double, std::vector<double>, std::greater<double>> cores;
    for (int c = 0; c < threads; ++c)
        cores.push(0.0);
    double length = 0;
    for (double t : times) {
        const double end = cores.top() + t;
        cores.pop();
        cores.push(end);
        length = std::max(length, end);
    }
    std::cout << "opencv_floor_seconds " << length << " threads " << threads << std::endl;
    return 0;
}
