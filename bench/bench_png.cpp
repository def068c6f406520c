// Times PNG writing of images like those of a run: cv::imwrite without
// options against write_png, with the size of each file and a check that
// the file reads back to the same pixels.
// Usage: bench_png <output folder> [runs] [large | settings [PNG file ...]]
// "large" adds a 37500 x 37500 canvas (4.2 GB; about 10 GB of memory in all).
// "settings" instead times each kind of file (1-bit, palettes of 2 and 8
// bits, RGB) in its lowest exact format at zlib levels 1 to 6 with the
// default, filtered and run-length strategies, on drawn samples or on the
// PNG files named after it (e.g. a run's result images).
#include "io/image_output.h"
#include "process_memory.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Sample {
    std::string name;               // caption printed in front of the figures
    std::function<cv::Mat()> make;  // draws the image to write
};

int random_in(int n) { return std::rand() % n; }

// A tiling canvas: white, one ink shape of a few random corners per 75 px
// cell and thin grey cell borders on a part of it. In colour every block
// of 4 x 4 cells gets its own ink colour, as the coloured result canvas
// shows its patches; otherwise the ink is black.
cv::Mat tiling_canvas(int side, int channels, bool coloured, bool borders = true)
{
    cv::Mat canvas(side, side, CV_8UC(channels), cv::Scalar::all(255));
    const int cell = 75;
    std::vector<cv::Scalar> block_colours;
    for (int k = 0; k < 64; ++k)
        block_colours.emplace_back(random_in(200), random_in(200), random_in(200));
    for (int y = 0; y + cell <= side; y += cell) {
        for (int x = 0; x + cell <= side; x += cell) {
            std::vector<cv::Point> shape;
            const int corners = 5 + random_in(8);
            for (int k = 0; k < corners; ++k)
                shape.emplace_back(x + random_in(cell), y + random_in(cell));
            const int block = (y / cell / 4 * 7 + x / cell / 4) % 64;
            const cv::Scalar ink = coloured ? block_colours[block] : cv::Scalar::all(0);
            cv::fillPoly(canvas, std::vector<std::vector<cv::Point>>{shape}, ink);
            if (borders && random_in(4) == 0)
                cv::rectangle(canvas, {x, y}, {x + cell - 1, y + cell - 1}, cv::Scalar::all(200));
        }
    }
    return canvas;
}

// A diagnostic chart: white, rows of coloured patch squares with labels.
cv::Mat diagnostic_image(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3, cv::Scalar::all(255));
    for (int y = 20; y + 160 < height; y += 200) {
        for (int x = 20; x + 160 < width; x += 200) {
            const cv::Scalar c(random_in(256), random_in(256), random_in(256));
            cv::rectangle(image, {x, y}, {x + 150, y + 150}, c, cv::FILLED);
            cv::circle(image, {x + 75, y + 75}, 20 + random_in(50), cv::Scalar::all(0), cv::FILLED);
            cv::putText(image, std::to_string(random_in(1000)), {x, y + 185},
                        cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2);
        }
    }
    return image;
}

double seconds_of(const std::function<bool()>& write, int runs, bool& ok)
{
    double best = 1e30;
    ok = true;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        ok = write() && ok;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

bool same_pixels(const std::string& path, const cv::Mat& image)
{
    cv::Mat back;
    try {
        back = cv::imread(path, image.channels() == 3 ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return false;  // above OPENCV_IO_MAX_IMAGE_PIXELS
    }
    return back.size() == image.size() && back.type() == image.type() &&
           cv::norm(back, image, cv::NORM_INF) == 0;
}

// A coloured result: white, tiles in three scale colours by 4 x 4 blocks.
cv::Mat three_colour_canvas(int side)
{
    cv::Mat canvas = tiling_canvas(side, 3, false, false);
    const cv::Vec3b colours[3] = {{153, 204, 153}, {255, 204, 153}, {153, 204, 255}};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            cv::Vec3b& p = canvas.at<cv::Vec3b>(y, x);
            if (p[0] == 0)
                p = colours[(y / 300 + x / 300) % 3];
        }
    return canvas;
}

// An error map: 75 px cells in 101 colours of a colour bar.
cv::Mat error_map_canvas(int side)
{
    cv::Mat canvas(side, side, CV_8UC3, cv::Scalar::all(255));
    for (int y = 0; y + 75 <= side; y += 75)
        for (int x = 0; x + 75 <= side; x += 75) {
            const int i = random_in(101);
            const int b = 765 - 7 * i;
            const cv::Scalar c = b > 510 ? cv::Scalar(b - 510, 255, 255)
                                         : b > 255 ? cv::Scalar(0, b - 255, 255) : cv::Scalar(0, 0, b);
            cv::rectangle(canvas, {x, y}, {x + 75, y + 75}, c, cv::FILLED);
        }
    return canvas;
}

const char* strategy_name(int strategy)
{
    return strategy == Z_FILTERED ? "filtered" : strategy == Z_RLE ? "rle" : "default";
}

// Every ISA-L level and every zlib level and strategy for each kind of
// file, in its lowest format.
void compare_settings(const std::string& folder, int runs, const std::vector<std::string>& files)
{
    std::vector<Sample> samples = {
        {"black mosaic 8250 x 8250, 1-bit", [] { return tiling_canvas(8250, 3, false, false); }},
        {"coloured result 8250 x 8250, 2-bit palette", [] { return three_colour_canvas(8250); }},
        {"error map 5500 x 5500, 8-bit palette", [] { return error_map_canvas(5500); }},
        {"diagnostic 5500 x 6800, RGB", [] { return diagnostic_image(5500, 6800); }},
    };
    if (!files.empty())
        samples.clear();
    for (const std::string& file : files)
        samples.push_back({file, [file] { return cv::imread(file, cv::IMREAD_COLOR); }});
    RunOutput output;
    output.sync = false;
    std::cout << "write_png threads: " << output_thread_count() << ", best of " << runs
              << " runs\n";
    const std::string path = folder + "setting.png";
    for (const Sample& s : samples) {
        const cv::Mat image = s.make();
        if (image.empty()) {
            std::cout << s.name << ": cannot read\n";
            continue;
        }
        PngFormat format = lowest_png_format(image);
        std::cout << s.name << " (" << png_bits_per_pixel(format, 3) << " bits per pixel)\n";
        std::vector<std::pair<std::string, DeflateSetting>> settings;
        for (int level = 0; level <= 3; ++level)
            settings.push_back({"isa-l level " + std::to_string(level),
                                DeflateSetting{DeflateSetting::isal, level, 0}});
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE})
            for (int level = 1; level <= 6; ++level)
                settings.push_back({"zlib level " + std::to_string(level) + " " + strategy_name(strategy),
                                    DeflateSetting{DeflateSetting::zlib, level, strategy}});
        for (const auto& [name, setting] : settings) {
            format.deflate = setting;
            bool ok;
            const double t =
                seconds_of([&] { return write_png(output, path, image, format); }, runs, ok);
            std::cout << "  " << name << "\t" << t << " s  " << std::filesystem::file_size(path)
                      << " bytes" << (ok ? "" : "  FAILED") << "\n";
        }
        std::cout << std::flush;
        std::filesystem::remove(path);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_png <output folder> [runs] [large]\n";
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool large = argc > 3 && std::string(argv[3]) == "large";
    std::srand(1);
    if (argc > 3 && std::string(argv[3]) == "settings") {
        compare_settings(folder, runs, std::vector<std::string>(argv + 4, argv + argc));
        return 0;
    }

    // Made one at a time so that only one image is in memory.
    std::vector<Sample> samples = {
        {"black canvas 8250 x 8250 x 3", [] { return tiling_canvas(8250, 3, false); }},
        {"colour canvas 8250 x 8250 x 3", [] { return tiling_canvas(8250, 3, true); }},
        {"diagnostic 5500 x 6800 x 3", [] { return diagnostic_image(5500, 6800); }},
        {"grey canvas 8250 x 8250 x 1", [] { return tiling_canvas(8250, 1, false); }},
    };
    if (large)
        samples.push_back({"black canvas 37500 x 37500 x 3", [] { return tiling_canvas(37500, 3, false); }});

    // The encoder alone: no sync to the disk.
    RunOutput output;
    output.sync = false;
    std::cout << "write_png threads: " << output_thread_count() << ", best of " << runs
              << " runs\n";
    for (const Sample& s : samples) {
        const cv::Mat image = s.make();
        const std::string old_path = folder + "old.png", new_path = folder + "new.png";
        bool old_ok, new_ok;
        reset_peak_memory();
        const double before = memory_mib("VmRSS:");
        const double new_s = seconds_of([&] { return write_png(output, new_path, image); }, runs, new_ok);
        const double extra = memory_mib("VmHWM:") - before;
        const double old_s = seconds_of([&] { return cv::imwrite(old_path, image); }, runs, old_ok);
        const auto old_size = std::filesystem::file_size(old_path);
        const auto new_size = std::filesystem::file_size(new_path);
        std::cout << s.name << "\n"
                  << "  imwrite   " << old_s << " s  " << old_size << " bytes\n"
                  << "  write_png " << new_s << " s  " << new_size << " bytes  speed-up "
                  << old_s / new_s << "  extra memory " << extra << " MiB  same pixels: "
                  << (old_ok && new_ok && same_pixels(new_path, image) ? "yes" : "NO") << std::endl;
        std::filesystem::remove(old_path);
        std::filesystem::remove(new_path);
    }
    return 0;
}
