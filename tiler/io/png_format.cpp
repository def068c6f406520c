/*
 * Chooses how an image is stored in its PNG file and checks that the choice is valid. A 3-channel
 * image is reduced to its list of distinct colours, and that list alone decides between one bit, a
 * palette and plain RGB. An image of indices gets the same list from a parallel scan instead, so
 * both routes can end in the same choice. The order of the list matters: it becomes the order of
 * the palette, and so the meaning of each stored index.
 */
#include "io/png_format.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace {

// One pass over the pixels of a 3-channel image: its colours (up to 257)
// and whether all of them are grey.
struct ColourCount {
    std::vector<cv::Vec3b> colours;
    bool grey = true;
};

ColourCount count_colours(const cv::Mat& image)
{
    ColourCount count;
    // One bit for each of the 2^24 colours (2 MiB): a test per pixel.
    std::vector<std::uint64_t> seen(std::size_t(1) << 18, 0);
    for (int y = 0; y < image.rows; ++y) {
        const unsigned char* row = image.ptr<unsigned char>(y);
        for (int x = 0; x < image.cols; ++x) {
            const unsigned char* q = row + 3 * x;
            // The upper 18 bits of the key pick the word, the lower 6 the bit: BGR (1, 2, 0) gives
            // key 513, so bit 1 of word 8.
            const std::uint32_t key = q[0] | (q[1] << 8) | (q[2] << 16);
            std::uint64_t& word = seen[key >> 6];
            const std::uint64_t bit = std::uint64_t(1) << (key & 63);
            if (word & bit)
                continue;
            word |= bit;
            const cv::Vec3b colour(q[0], q[1], q[2]);
            count.colours.push_back(colour);
            count.grey = count.grey && q[0] == q[1] && q[1] == q[2];
            // The 257th colour rules out a palette, and a list of that length makes
            // lowest_png_format fall through to same.
            if (count.colours.size() > 256)
                return count;
        }
    }
    return count;
}

bool black_or_white(const cv::Vec3b& c)
{
    return c[0] == c[1] && c[1] == c[2] && (c[0] == 0 || c[0] == 255);
}

}  // namespace

std::vector<cv::Vec3b> colours_in_scan_order(const cv::Mat& indices, const std::vector<cv::Vec3b>& colours)
{
    // Each block of rows finds where each index first shows; the colours
    // then follow in the order of those places.
    constexpr int block_rows = 64;
    // Rounded up, so 65 rows make two blocks, the second with one row.
    const int blocks = (indices.rows + block_rows - 1) / block_rows;
    std::vector<std::array<long long, 256>> first(static_cast<std::size_t>(std::max(blocks, 0)));
    tbb::parallel_for(0, blocks, [&](int b) {
        // Each task fills only its own block's array, so the tasks need no lock.
        std::array<long long, 256>& at = first[static_cast<std::size_t>(b)];
        at.fill(-1);
        const int y1 = std::min(indices.rows, (b + 1) * block_rows);
        for (int y = b * block_rows; y < y1; ++y) {
            const unsigned char* row = indices.ptr<unsigned char>(y);
            for (int x = 0; x < indices.cols; ++x)
                if (at[row[x]] < 0)
                    at[row[x]] = static_cast<long long>(y) * indices.cols + x;
        }
    });
    std::vector<std::pair<long long, int>> shown;
    // Blocks are visited from the top down, so the first one that holds v has its earliest place.
    for (int v = 0; v < 256; ++v)
        for (const std::array<long long, 256>& at : first)
            if (at[static_cast<std::size_t>(v)] >= 0) {
                shown.emplace_back(at[static_cast<std::size_t>(v)], v);
                break;
            }
    std::sort(shown.begin(), shown.end());
    std::vector<cv::Vec3b> drawn;
    for (const auto& [place, v] : shown) {
        // An index past the end of the colours counts as black.
        const cv::Vec3b c = v < static_cast<int>(colours.size()) ? colours[static_cast<std::size_t>(v)]
                                                                : cv::Vec3b(0, 0, 0);
        // Two indices may share a colour; the one met first sets its position.
        if (std::find(drawn.begin(), drawn.end(), c) == drawn.end())
            drawn.push_back(c);
    }
    return drawn;
}

PngFormat png_palette(const std::vector<cv::Scalar>& colours)
{
    PngFormat format;
    format.kind = PngFormat::palette;
    for (const cv::Scalar& c : colours) {
        // Clamped before the comparison: 300 and 255 become the same entry.
        const cv::Vec3b colour(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                               cv::saturate_cast<uchar>(c[2]));
        if (std::find(format.colours.begin(), format.colours.end(), colour) == format.colours.end())
            format.colours.push_back(colour);
    }
    return format;
}

int png_bits_per_pixel(const PngFormat& format, int channels)
{
    switch (format.kind) {
    case PngFormat::same:
        return 8 * channels;
    case PngFormat::grey:
        return 8;
    case PngFormat::black_white:
        return 1;
    case PngFormat::palette:
        return png_palette_bits(format.colours.size());
    }
    return 8 * channels;
}

PngFormat lowest_png_format(const cv::Mat& image)
{
    PngFormat format;
    if (image.type() != CV_8UC3)
        return format;
    return lowest_png_format(count_colours(image).colours);
}

PngFormat lowest_png_format(const std::vector<cv::Vec3b>& colours)
{
    PngFormat format;
    // An empty list passes this test too and gives black_white.
    if (colours.size() <= 2 && std::all_of(colours.begin(), colours.end(), black_or_white)) {
        format.kind = PngFormat::black_white;
    } else if (colours.size() <= 256) {
        format.kind = PngFormat::palette;
        format.colours = colours;
    }
    return format;
}

int png_palette_bits(std::size_t colours)
{
    // Five colours already take 4 bits, as PNG has no 3-bit depth. Sizes past 256 also give 8, so
    // png_format_fits has to reject them.
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

bool png_format_fits(const PngFormat& format, int type)
{
    if (type != CV_8UC1 && type != CV_8UC3)
        return false;
    return format.kind != PngFormat::palette ||
           (!format.colours.empty() && format.colours.size() <= 256);
}
