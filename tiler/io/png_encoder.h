// PNG files of the run: the parallel encoder (formats in png_format.h).
//
// Every PNG of a run goes through this encoder so that its settings live in
// one spot; canvases reach 37500 x 37500 pixels and their encoding
// dominates the run time. write_png writes a whole image; the band writer
// (png_band_writer.h) uses the pieces below to write one band by band.
#pragma once

#include "io/output_file.h"
#include "io/png_format.h"
#include "io/run_output.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>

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
