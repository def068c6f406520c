// Times PNG writing of images like those of a run: cv::imwrite without
// options against write_png, with the size of each file and a check that
// the file reads back to the same pixels.
// Usage: bench_png <output folder> [runs]
#include "setup/image_output.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Sample {
    std::string name;  // caption printed in front of the figures
    cv::Mat image;     // the image to write
};

int random_in(int n) { return std::rand() % n; }

// A tiling canvas: white, one ink shape of a few random corners per 75 px
// cell and thin grey cell borders on a part of it. In colour every block
// of 4 x 4 cells gets its own ink colour, as the coloured result canvas
// shows its patches; otherwise the ink is black.
cv::Mat tiling_canvas(int side, int channels, bool coloured)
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
            if (random_in(4) == 0)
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
    const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
    return back.size() == image.size() && back.type() == image.type() &&
           cv::norm(back, image, cv::NORM_INF) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_png <output folder> [runs]\n";
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::srand(1);

    std::vector<Sample> samples;
    samples.push_back({"black canvas 8250 x 8250 x 3", tiling_canvas(8250, 3, false)});
    samples.push_back({"colour canvas 8250 x 8250 x 3", tiling_canvas(8250, 3, true)});
    samples.push_back({"diagnostic 5500 x 6800 x 3", diagnostic_image(5500, 6800)});
    samples.push_back({"grey canvas 8250 x 8250 x 1", tiling_canvas(8250, 1, false)});

    std::cout << "threads: " << (std::getenv("OMBRILA_PNG_THREADS") ? std::getenv("OMBRILA_PNG_THREADS")
                                                                     : "all")
              << ", best of " << runs << " runs\n";
    for (const Sample& s : samples) {
        const std::string old_path = folder + "old.png", new_path = folder + "new.png";
        bool old_ok, new_ok;
        const double old_s = seconds_of([&] { return cv::imwrite(old_path, s.image); }, runs, old_ok);
        const double new_s = seconds_of([&] { return write_png(new_path, s.image); }, runs, new_ok);
        const auto old_size = std::filesystem::file_size(old_path);
        const auto new_size = std::filesystem::file_size(new_path);
        std::cout << s.name << "\n"
                  << "  imwrite   " << old_s << " s  " << old_size << " bytes\n"
                  << "  write_png " << new_s << " s  " << new_size << " bytes  speed-up "
                  << old_s / new_s << "  same pixels: "
                  << (old_ok && new_ok && same_pixels(new_path, s.image) ? "yes" : "NO") << "\n";
        std::filesystem::remove(old_path);
        std::filesystem::remove(new_path);
    }
    return 0;
}
