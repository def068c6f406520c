#include "workspace/picture_cells.h"

#include "io/png_decoder.h"
#include "workspace/area_average.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

bool is_reduction(cv::Size picture, cv::Size cells)
{
    return cells != picture && cells.width <= picture.width && cells.height <= picture.height;
}

// A PNG averaged to its cells while it is decoded; empty when the decoder
// leaves the file to OpenCV.
CellPicture png_cells(const std::string& path, bool colour, int cells)
{
    CellPicture read;
    std::unique_ptr<AreaAverage> average;
    const auto start = [&](int width, int height) {
        read.size = cv::Size(width, height);
        average = std::make_unique<AreaAverage>(read.size, cells_size(read.size, cells), colour ? 3 : 1);
        return true;
    };
    const auto row = [&average](const unsigned char* pixels) {
        average->add_row(pixels);
        return true;
    };
    if (decode_png_rows(path, colour, start, row) == PngRows::decoded)
        read.picture = average->result();
    return read;
}

// The JPEG decoder's reduction (2, 4 or 8) under which every cell of
// `cells` still spans at least 8 reduced pixels a side, the largest there
// is; 1 for none. A block of the reduction that straddles two cells is
// shared between them by area, as if it were even: on a sharp edge that
// moves a cell by at most 1/8 of the edge's contrast, in a photo's usual
// shading by a grey level or less.
int jpeg_reduction(cv::Size picture, cv::Size cells)
{
    for (int denominator : {8, 4, 2})
        if (picture.width >= 8 * denominator * cells.width && picture.height >= 8 * denominator * cells.height)
            return denominator;
    return 1;
}

int reduced_flags(int denominator, bool colour)
{
    switch (denominator) {
    case 2:
        return colour ? cv::IMREAD_REDUCED_COLOR_2 : cv::IMREAD_REDUCED_GRAYSCALE_2;
    case 4:
        return colour ? cv::IMREAD_REDUCED_COLOR_4 : cv::IMREAD_REDUCED_GRAYSCALE_4;
    default:
        return colour ? cv::IMREAD_REDUCED_COLOR_8 : cv::IMREAD_REDUCED_GRAYSCALE_8;
    }
}

// Where each pixel of a side of `reduced` pixels, each `denominator`
// picture pixels but the last, which has what is left of `whole`, falls
// among `cells` equal cells: for every reduced pixel, (cell, share of the
// cell) pairs.
std::vector<std::vector<std::pair<int, double>>> block_shares(int reduced, int whole, int denominator, int cells)
{
    std::vector<std::vector<std::pair<int, double>>> shares(reduced);
    const double cell = static_cast<double>(whole) / cells;
    int k = 0;
    for (int i = 0; i < reduced; ++i) {
        const double start = static_cast<double>(i) * denominator;
        const double end = std::min(start + denominator, static_cast<double>(whole));
        for (; k < cells; ++k) {
            const double cell_start = k * cell;
            const double cell_end = k + 1 == cells ? whole : (k + 1) * cell;
            const double overlap = std::min(end, cell_end) - std::max(start, cell_start);
            if (overlap > 0)
                shares[i].push_back({k, overlap / cell});
            if (cell_end > end)
                break;
        }
    }
    return shares;
}

// The area average of a picture of `whole` pixels into `cells`, from its
// decoding at 1/`denominator` (`reduced`, rows and columns of whole blocks
// of that side but the last ones): every block weighted by the part of a
// cell it covers.
cv::Mat average_blocks(const cv::Mat& reduced, cv::Size whole, int denominator, cv::Size cells)
{
    const int channels = reduced.channels();
    const auto across = block_shares(reduced.cols, whole.width, denominator, cells.width);
    const auto down = block_shares(reduced.rows, whole.height, denominator, cells.height);
    std::vector<double> sums(static_cast<std::size_t>(cells.area()) * channels, 0.0);
    std::vector<double> row_sums(static_cast<std::size_t>(cells.width) * channels);
    for (int r = 0; r < reduced.rows; ++r) {
        std::fill(row_sums.begin(), row_sums.end(), 0.0);
        const unsigned char* row = reduced.ptr<unsigned char>(r);
        for (int c = 0; c < reduced.cols; ++c)
            for (const auto& [cell, share] : across[c])
                for (int ch = 0; ch < channels; ++ch)
                    row_sums[static_cast<std::size_t>(cell) * channels + ch] += share * row[c * channels + ch];
        for (const auto& [cell_row, share] : down[r])
            for (std::size_t i = 0; i < row_sums.size(); ++i)
                sums[static_cast<std::size_t>(cell_row) * row_sums.size() + i] += share * row_sums[i];
    }
    cv::Mat cells_picture(cells, reduced.type());
    unsigned char* out = cells_picture.ptr<unsigned char>(0);
    for (std::size_t i = 0; i < sums.size(); ++i)
        out[i] = static_cast<unsigned char>(std::clamp(std::lrint(sums[i]), 0L, 255L));
    return cells_picture;
}

// `picture` turned as OpenCV turns a picture by its Exif orientation.
cv::Mat orient(const cv::Mat& picture, int orientation)
{
    cv::Mat turned = picture;
    if (orientation >= 5)
        cv::transpose(picture, turned);
    static const int flips[9] = {2, 2, 1, -1, 0, 2, 1, -1, 0}; // flip code per orientation; 2: none
    if (orientation >= 1 && orientation <= 8 && flips[orientation] != 2)
        cv::flip(turned.clone(), turned, flips[orientation]);
    return turned;
}

// A JPEG decoded at 1/`denominator` of its size by the decoder and
// averaged to its cells as stored, then turned by its Exif orientation.
CellPicture reduced_jpeg_cells(const std::string& path, const PictureFile& file, int flags, int cells,
                               int denominator)
{
    CellPicture read;
    const int reduced_flags_unturned =
        reduced_flags(denominator, flags == cv::IMREAD_COLOR) | cv::IMREAD_IGNORE_ORIENTATION;
    const cv::Mat reduced = read_picture_quietly(path, reduced_flags_unturned);
    const cv::Size stored(file.width, file.height);
    const cv::Size blocks((file.width + denominator - 1) / denominator, (file.height + denominator - 1) / denominator);
    if (reduced.size() != blocks)
        return read;
    read.picture = orient(average_blocks(reduced, stored, denominator, cells_size(stored, cells)), file.orientation);
    read.size = file.orientation >= 5 ? cv::Size(file.height, file.width) : stored;
    return read;
}

long long pixels(const PictureFile& file)
{
    return static_cast<long long>(file.width) * file.height;
}

} // namespace

CellPicture read_cells_quietly(const std::string& path, const PictureFile& file, int flags, int cells)
{
    const cv::Size header(file.width, file.height);
    const bool reduced = cells > 0 && is_reduction(header, cells_size(header, cells));
    const bool colour = flags == cv::IMREAD_COLOR;
    if (reduced && file.format == "PNG" && (colour || flags == cv::IMREAD_GRAYSCALE)) {
        CellPicture read = png_cells(path, colour, cells);
        if (!read.picture.empty())
            return read;
    }
    if (reduced && file.format == "JPEG" && pixels(file) > whole_decode_pixels) {
        const int denominator = jpeg_reduction(header, cells_size(header, cells));
        if (denominator > 1) {
            CellPicture read = reduced_jpeg_cells(path, file, flags, cells, denominator);
            if (!read.picture.empty())
                return read;
        }
    }
    CellPicture read;
    const cv::Mat whole = read_picture_quietly(path, flags);
    read.size = whole.size();
    read.picture = scale_to_cells(whole, cells);
    return read;
}

bool picture_has_colour(const std::string& path, const PictureFile& file)
{
    if (file.grey)
        return false;
    const bool big = pixels(file) > whole_decode_pixels;
    if (file.format == "PNG" && !(big && file.interlaced)) {
        bool colour = false;
        int width = 0;
        const auto sized = [&width](int w, int) {
            width = w;
            return true;
        };
        const auto row = [&colour, &width](const unsigned char* pixels) {
            for (int x = 0; x < width && !colour; ++x)
                colour = pixels[3 * x] != pixels[3 * x + 1] || pixels[3 * x + 1] != pixels[3 * x + 2];
            return !colour;
        };
        if (decode_png_rows(path, true, sized, row) != PngRows::left_to_opencv)
            return colour;
    }
    if (big && file.format == "JPEG")
        return has_colour(read_picture_quietly(path, cv::IMREAD_REDUCED_COLOR_8));
    if (big)
        return false;
    return has_colour(read_picture_quietly(path, cv::IMREAD_COLOR));
}

