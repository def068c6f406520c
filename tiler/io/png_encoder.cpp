#include "io/png_encoder.h"

#include "io/opencv_codecs.h"
#include "io/png_chunk.h"
#include "io/png_row_packing.h"
#include "io/png_strips.h"

#include <tbb/parallel_for.h>
#include <zlib.h>

#include <cerrno>
#include <exception>
#include <vector>

// Each image is stored in the format its caller gives (PngFormat): rows of
// fewer bits per pixel are packed before they are filtered, so the deflate
// sees the file's own bytes (png_row_packing.h); the filtered rows are
// deflated in strips on the pool (png_strips.h).
namespace {

constexpr std::size_t max_row_bytes = std::size_t(1) << 30;  // keeps every strip's chunk far below 2^31

bool write_header(OutputFile& file, int width, int height, const PngPacking& packing,
                  const PngFormat& format)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char ihdr[13];
    put_png_u32(ihdr, static_cast<uLong>(width));
    put_png_u32(ihdr + 4, static_cast<uLong>(height));
    ihdr[8] = static_cast<unsigned char>(packing.bit_depth);
    ihdr[9] = static_cast<unsigned char>(packing.colour_type);
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (per-row filter byte)
    ihdr[12] = 0;  // no interlace
    if (!file.write(signature, sizeof signature) || !write_png_chunk(file, "IHDR", ihdr, 13))
        return false;
    if (packing.colour_type != 3)
        return true;
    std::vector<unsigned char> plte;
    for (const cv::Vec3b& c : format.colours) {
        plte.push_back(c[2]);
        plte.push_back(c[1]);
        plte.push_back(c[0]);
    }
    return write_png_chunk(file, "PLTE", plte.data(), plte.size());
}

}  // namespace

bool write_grey_png(RunOutput& output, const std::string& path, const cv::Mat& grey)
{
    if (grey.type() != CV_8UC1 || grey.empty() || !png_encodes(grey.type(), grey.cols))
        return write_png(output, path, grey);
    std::vector<cv::Vec3b> levels(256);
    for (int v = 0; v < 256; ++v)
        levels[static_cast<std::size_t>(v)] = cv::Vec3b::all(static_cast<unsigned char>(v));
    const PngFormat format = lowest_png_format(colours_in_scan_order(grey, levels));
    if (format.kind == PngFormat::black_white)
        return write_png(output, path, grey, format);
    // The grey levels become their places in the palette.
    unsigned char place[256] = {};
    for (std::size_t i = 0; i < format.colours.size(); ++i)
        place[format.colours[i][0]] = static_cast<unsigned char>(i);
    cv::Mat indices(grey.size(), CV_8UC1);
    tbb::parallel_for(0, grey.rows, [&](int y) {
        const unsigned char* in = grey.ptr<unsigned char>(y);
        unsigned char* out = indices.ptr<unsigned char>(y);
        for (int x = 0; x < grey.cols; ++x)
            out[x] = place[in[x]];
    });
    return write_png(output, path, indices, format);
}

bool png_encodes(int type, int width)
{
    return (type == CV_8UC1 || type == CV_8UC3) && width > 0 &&
           static_cast<std::size_t>(width) * CV_MAT_CN(type) < max_row_bytes;
}

bool write_png_resolution(OutputFile& file, long pixels_per_metre)
{
    unsigned char phys[9];
    put_png_u32(phys, static_cast<uLong>(pixels_per_metre));
    put_png_u32(phys + 4, static_cast<uLong>(pixels_per_metre));
    phys[8] = 1;  // unit: the metre
    return write_png_chunk(file, "pHYs", phys, sizeof phys);
}

bool write_png_header(OutputFile& file, int width, int height, int type, const PngFormat& format)
{
    return write_header(file, width, height, make_png_packing(format, CV_MAT_CN(type)), format);
}

bool write_png_rows(OutputFile& file, const cv::Mat& rows, const PngFormat& format, bool first,
                    bool last, unsigned long& adler)
{
    return write_png_strips(file, rows, make_png_packing(format, rows.channels()), first, last,
                            adler);
}

bool write_png_trailer(OutputFile& file, unsigned long adler)
{
    unsigned char trailer[4];
    put_png_u32(trailer, adler);
    return write_png_chunk(file, "IDAT", trailer, 4) && write_png_chunk(file, "IEND", nullptr, 0);
}

bool write_png(RunOutput& output, const std::string& path, const cv::Mat& image)
{
    if (image.empty() || !output.wanted(path))
        return write_png(output, path, image, PngFormat());
    return write_png(output, path, image, lowest_png_format(image));
}

bool write_png(RunOutput& output, const std::string& path, const cv::Mat& image,
               const PngFormat& format)
{
    if (image.empty())
        return false;
    if (!output.wanted(path))
        return true;
    OutputFile file(output, path);
    if (!png_encodes(image.type(), image.cols)) {
        // Other kinds of image are not written by the run; OpenCV's own
        // encoder keeps them working.
        std::vector<unsigned char> bytes;
        if (!codecs_encode_png(image, bytes)) {
            file.fail(EINVAL);
            return false;
        }
        return file.write(bytes.data(), bytes.size()) && file.commit();
    }
    if (!png_format_fits(format, image.type())) {
        file.fail(EINVAL);
        return false;
    }
    bool ok = false;
    try {
        unsigned long adler = adler32(0L, Z_NULL, 0);
        ok = write_png_header(file, image.cols, image.rows, image.type(), format) &&
             write_png_rows(file, image, format, true, true, adler) &&
             write_png_trailer(file, adler);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        // A failed write is recorded already; this records an encoder
        // that ran out of memory.
        file.fail(ENOMEM);
        return false;
    }
    return file.commit();
}
