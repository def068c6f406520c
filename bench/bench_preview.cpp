// Time of the preview's area reduction on one thread, for the band sets of
// the final black mosaic at 100 x 100 cells (8250 x 8250) and a slice of
// the one at 500 x 500 cells (the first 3000 rows of 37500 x 37500).
// Usage: bench_preview [band rows] [repeats]
// Each band is reduced and joined in order, as the painters' bands are; the
// figures are the fastest of the repeats in CPU time of the thread (other
// work on a shared machine shows less than in wall time), and a checksum of the preview rows
// the set finished shows that two builds give the same bytes.
#include "results/preview.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

#include <time.h>

namespace {

double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Ink stripes of several widths over white, with a sprinkle of noise, so
// that no preview pixel is uniform.
cv::Mat mosaic_band(int rows, int width)
{
    cv::Mat band(rows, width, CV_8UC3, cv::Scalar::all(255));
    for (int x = 0; x < width; x += 10)
        band.colRange(x, std::min(width, x + 1 + x % 7)).setTo(cv::Scalar::all(0));
    for (int y = 0; y < rows; y += 13)
        band.row(y).setTo(cv::Scalar::all(0));
    cv::Mat noise(rows, width, CV_8UC3);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 32);
    band -= noise;
    return band;
}

std::uint64_t checksum(const cv::Mat& image, int rows)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < image.cols * image.channels(); ++i)
            hash = (hash ^ image.ptr<uchar>(r)[i]) * 1099511628211ull;
    return hash;
}

void measure(const char* caption, cv::Size full, int rows, int band_rows, int repeats)
{
    const cv::Mat band = mosaic_band(band_rows, full.width);
    double best = 1e30;
    std::uint64_t sum = 0;
    int finished = 0;
    cv::Size size;
    for (int k = 0; k < repeats; ++k) {
        PreviewBuilder preview(full, CV_8UC3);
        const double start = thread_seconds();
        for (int row = 0; row < rows; row += band_rows) {
            const int height = std::min(band_rows, rows - row);
            preview.add_part(preview.reduce(band.rowRange(0, height), row));
        }
        best = std::min(best, thread_seconds() - start);
        finished = static_cast<int>(static_cast<long long>(rows) * preview.image().rows / full.height);
        sum = checksum(preview.image(), finished);
        size = preview.image().size();
    }
    const double bytes = static_cast<double>(full.width) * rows * 3;
    std::cout << caption << ": " << full.width << " x " << rows << " in bands of " << band_rows
              << " rows -> " << size.width << " x " << finished << ": " << best << " s ("
              << bytes / best / 1e9 << " GB/s), checksum " << std::hex << sum << std::dec << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    const int band_rows = argc > 1 ? std::stoi(argv[1]) : 525;
    const int repeats = argc > 2 ? std::stoi(argv[2]) : 3;
    measure("100 x 100 cells", cv::Size(8250, 8250), 8250, band_rows, repeats);
    measure("500 x 500 cells, first rows", cv::Size(37500, 37500), 3000, band_rows, repeats);
    return 0;
}
