// How the run's PNG files store their pixels, and the choice of the
// smallest format that keeps an image's pixels exactly.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// How the filtered rows are deflated. Files get ISA-L's level 1: on the
// images of a 100 x 100 run it deflates about 9 times faster than zlib's
// level 3 (level 1 with run-length coding for RGB) and its files are a
// fifth smaller in all (scripts/bench_png.sh settings). zlib is kept for
// the benchmarks that compare the two.
struct DeflateSetting {
    enum Library { isal, zlib };
    Library library = isal;
    int level = 1;     // ISA-L: 0-3; zlib: 0-9
    int strategy = 0;  // zlib only (Z_DEFAULT_STRATEGY, Z_RLE, ...)

    bool operator==(const DeflateSetting& other) const
    {
        return library == other.library && level == other.level && strategy == other.strategy;
    }
};

// How the pixels of an image are stored in its PNG file. The image itself
// is 8-bit BGR (3 channels) or 8-bit with 1 channel; the file keeps its
// pixels exactly in every format it can hold them in:
// - same: the image's own layout (8-bit grey for 1 channel, RGB for 3);
// - grey: 8-bit grey (every pixel has blue = green = red);
// - black_white: 1-bit grey (every pixel black or white);
// - palette: 1, 2, 4 or 8 bits of an index into `colours` (BGR, 1 to 256
//   entries, fewest bits that hold them). A 3-channel image's pixels are
//   looked up in the colours; a 1-channel image holds the indices.
// An image with a pixel its format cannot hold is not written (the write
// fails with EINVAL), so a wrong format never changes a pixel silently.
struct PngFormat {
    enum Kind { same, grey, black_white, palette };
    Kind kind = same;
    std::vector<cv::Vec3b> colours;  // palette only
    DeflateSetting deflate = {};     // the encoder's choice unless a benchmark sets one
};

// A palette of the given colours (BGR; repeated ones kept once, in the
// order first given), for images drawn in those colours only.
PngFormat png_palette(const std::vector<cv::Scalar>& colours);

// Bits per pixel in the file for an image of `channels` in `format`.
int png_bits_per_pixel(const PngFormat& format, int channels);

// Bits of a palette index for a palette of `colours` entries: 1, 2, 4 or 8.
int png_palette_bits(std::size_t colours);

// The format with the fewest bits per pixel that keeps the pixels of the
// 3-channel `image` exactly: black_white for black and white, the smallest
// palette for up to 256 colours (grey ones too), else same (RGB). Reads
// each pixel once, stopping at the 257th colour. A 1-channel image keeps
// its 8-bit grey (same), so 8-bit grey files are the images written with
// one channel and read back with IMREAD_UNCHANGED as one, as before;
// every other file reads back as BGR with IMREAD_COLOR.
PngFormat lowest_png_format(const cv::Mat& image);

// The same choice for an image of these distinct colours, in the order a
// scan meets them: black_white, a palette of them, or same past 256.
PngFormat lowest_png_format(const std::vector<cv::Vec3b>& colours);

// The distinct colours of an image of 8-bit indices into `colours`, in
// the order a scan row by row, left to right, first meets them (the order
// of a palette that lowest_png_format finds). Blocks of rows are scanned
// on the pool.
std::vector<cv::Vec3b> colours_in_scan_order(const cv::Mat& indices, const std::vector<cv::Vec3b>& colours);

// True when `format` is valid for images of `type` (a palette of 1 to 256
// colours; grey and black_white from 1 or 3 channels).
bool png_format_fits(const PngFormat& format, int type);
