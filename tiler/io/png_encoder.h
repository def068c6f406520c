// PNG files of the run: the format and its parallel encoder.
//
// Every PNG of a run goes through this encoder so that its settings live in
// one spot; canvases reach 37500 x 37500 pixels and their encoding
// dominates the run time. write_png writes a whole image; the band writer
// (png_band_writer.h) uses the pieces below to write one band by band.
#pragma once

#include "io/output_file.h"
#include "io/run_output.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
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

// Writes `image` (8-bit, 1 or 3 channels, BGR) as PNG to `path`; reading
// the file back as colour gives exactly the same pixels. Without a format
// the image is stored in lowest_png_format(image). Any other kind of image is
// handed to OpenCV's encoder. The encoding runs on the process's pool
// (thread_pool.h) and ends before the call returns, with extra memory of a
// few MiB per thread. The file goes through OutputFile: it appears under
// `path` only when complete. Returns false when it could not be written;
// the failure is then recorded as the run's write failure (output_file.h),
// so callers need not report it.
bool write_png(RunOutput& output, const std::string& path, const cv::Mat& image);
bool write_png(RunOutput& output, const std::string& path, const cv::Mat& image,
               const PngFormat& format);

// The distinct colours of an image of 8-bit indices into `colours`, in
// the order a scan row by row, left to right, first meets them (the order
// of a palette that lowest_png_format finds). Blocks of rows are scanned
// on the pool.
std::vector<cv::Vec3b> colours_in_scan_order(const cv::Mat& indices, const std::vector<cv::Vec3b>& colours);

// Writes the one-channel grey image as write_png writes its colour form,
// the same file: black and white in one bit, other images with a palette of
// their grey levels. The levels are found and looked up on the pool, with
// no colour copy of the image.
bool write_grey_png(RunOutput& output, const std::string& path, const cv::Mat& grey);

// Filtered bytes of one strip, at most: the unit of parallel encoding.
constexpr std::size_t png_strip_bytes = std::size_t(1) << 20;

// True when the encoder writes images of `type` and `width` (8-bit, 1 or 3
// channels, rows far below 2^31 bytes); others go to OpenCV's encoder.
bool png_encodes(int type, int width);

// True when `format` is valid for images of `type` (a palette of 1 to 256
// colours; grey and black_white from 1 or 3 channels).
bool png_format_fits(const PngFormat& format, int type);

// The pieces of one PNG stream, in file order: the header, the rows in one
// or more calls (`first` for the call with the image's first rows, which
// starts the zlib stream, `last` for the one with its last rows, which
// ends it), the trailer. `adler` carries the Adler-32 of the filtered rows
// from call to call, starting at 1. The rows are encoded on the pool, all
// calls of one image with the same format and image type.
// False when a write failed (recorded by OutputFile); an encoder out of
// memory throws std::bad_alloc.
bool write_png_header(OutputFile& file, int width, int height, int type, const PngFormat& format);
// Optional, between the header and the rows: a pHYs chunk of the same
// pixels per metre across and down.
bool write_png_resolution(OutputFile& file, long pixels_per_metre);
bool write_png_rows(OutputFile& file, const cv::Mat& rows, const PngFormat& format, bool first,
                    bool last, unsigned long& adler);
bool write_png_trailer(OutputFile& file, unsigned long adler);
