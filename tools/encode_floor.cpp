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
// writer: every image decoded as 8-bit colour and written by cv::imwrite
// with OpenCV's default PNG settings, on as many lanes as the pool has
// threads, all running at once. The images go largest first (by pixel
// count) to the lane that is free first; each lane encodes its images one
// after another, and the floor is the longest lane's encoding time, its
// decoding left out:
//   opencv_floor_seconds 3.20 threads 10
// A lane decodes its next image only while the decoded images in memory
// stay within OMBRILA_FLOOR_MEMORY MiB (default half of the memory
// available; at least one image is always held): a 500 x 500 run's images
// are 4.4 GB each as colour. The time a lane waits for memory is left out
// like its decoding, but then fewer images are encoded at once.
//   encode_floor RESULT_FOLDER SCRATCH_FOLDER [lowest]
#include "io/image_output.h"
#include "io/thread_pool.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Width times height from the IHDR chunk.
std::uint64_t pixel_count(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto word = [&](int at) {
        return (std::uint64_t(header[at]) << 24) | (std::uint64_t(header[at + 1]) << 16) |
               (std::uint64_t(header[at + 2]) << 8) | std::uint64_t(header[at + 3]);
    };
    return in ? word(16) * word(20) : 0;
}

#if defined(__x86_64__)
__attribute__((target("avx"))) void zero_upper() { _mm256_zeroupper(); }
#endif

// A new thread starts with a copy of its creator's vector registers. If
// the creator left their upper halves in use (AVX-512 code without
// vzeroupper), every SSE instruction of the thread pays for it: zlib's
// deflate, which OpenCV's PNG encoder runs, took 1.45 times as long.
void clear_vector_state()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx"))
        zero_upper();
#endif
}

std::uint64_t floor_memory_budget()
{
    if (const char* text = std::getenv("OMBRILA_FLOOR_MEMORY")) {
        const long long mib = std::atoll(text);
        if (mib > 0)
            return std::uint64_t(mib) << 20;
    }
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key >> kib)
        if (key == "MemAvailable:")
            return kib * 1024 / 2;
    return std::uint64_t(4) << 30;
}

// Bytes of decoded images held at once, within a budget; one image is
// always let through, however large.
class MemoryGate {
public:
    explicit MemoryGate(std::uint64_t budget) : budget_(budget) {}
    void take(std::uint64_t bytes)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= budget_; });
        held_ += bytes;
    }
    void give(std::uint64_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ -= bytes;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t budget_;
    std::uint64_t held_ = 0;
};

struct FixedFloor {
    double seconds = 0;
    bool ok = true;
};

// OpenCV's encoder on `lanes` lanes at once, largest image first, each
// image to the lane free first; the longest lane's encoding time.
FixedFloor opencv_floor(const std::vector<std::filesystem::path>& images,
                        const std::filesystem::path& scratch, int lanes)
{
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> order;
    for (const std::filesystem::path& path : images)
        order.emplace_back(pixel_count(path), path);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // The lanes are the parallelism: OpenCV's own threads would compete
    // with them for the cores.
    const int opencv_threads = cv::getNumThreads();
    cv::setNumThreads(0);
    MemoryGate gate(floor_memory_budget());
    std::vector<double> lane_seconds(static_cast<std::size_t>(lanes), 0.0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane)
        threads.emplace_back([&, lane] {
            clear_vector_state();
            const std::string out = (scratch / ("opencv_lane_" + std::to_string(lane) + ".png")).string();
            for (std::size_t i; (i = next++) < order.size();) {
                // Three bytes a pixel, decoded straight into colour.
                const std::uint64_t bytes = order[i].first * 3;
                gate.take(bytes);
                const cv::Mat image = cv::imread(order[i].second.string(), cv::IMREAD_COLOR);
                if (image.empty()) {
                    std::cerr << "cannot read " << order[i].second << std::endl;
                    failed = true;
                } else {
                    const auto start = std::chrono::steady_clock::now();
                    if (!cv::imwrite(out, image))
                        failed = true;
                    lane_seconds[static_cast<std::size_t>(lane)] +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                }
                gate.give(bytes);
            }
            std::error_code ignored;
            std::filesystem::remove(out, ignored);
        });
    for (std::thread& thread : threads)
        thread.join();
    cv::setNumThreads(opencv_threads);
    FixedFloor result;
    result.seconds = *std::max_element(lane_seconds.begin(), lane_seconds.end());
    result.ok = !failed;
    return result;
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
    // The fixed floor first, while the project's writer has left nothing
    // behind in the process.
    const int threads = output_thread_count();
    const FixedFloor fixed = opencv_floor(images, argv[2], threads);
    if (!fixed.ok) {
        std::cerr << "OpenCV could not encode an image" << std::endl;
        return 2;
    }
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
    std::cout << "opencv_floor_seconds " << fixed.seconds << " threads " << threads << std::endl;
    return 0;
}
