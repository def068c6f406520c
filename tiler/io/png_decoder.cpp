/*
 * Turns a PNG held in memory into an 8-bit matrix, or declines it without a message so that the
 * caller can use another reader. Cheap tests on the flags, signature, chunk types and environment
 * come first, and only then does libpng read the bytes through a cursor over the string. Any
 * libpng error jumps to one cleanup point, so the matrix and row table belong to the outermost
 * function and are passed in by reference.
 */
#include "io/png_decoder.h"

#include <opencv2/imgcodecs.hpp>

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// OpenCV's default limits on a decoded picture.
constexpr png_uint_32 max_side = 1u << 20;
constexpr unsigned long long max_pixels = 1ull << 30;

// True when some whole chunk up to IEND is eXIf.
bool has_exif_chunk(const std::string& bytes)
{
    // The flag carries the answer because the walk returns false both when the visitor stops it
    // and when a chunk is cut short.
    bool exif = false;
    walk_png_chunks(bytes, [&exif](const char* type) {
        exif = std::memcmp(type, "eXIf", 4) == 0;
        return !exif;
    });
    return exif;
}

struct MemoryReader {
    const std::string* bytes;
    std::size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Compares with the bytes left rather than adding to the position, so a huge length cannot
    // wrap; the position never passes the size.
    if (length > reader->bytes->size() - reader->at)
        png_error(png, "read past the end");
    std::memcpy(out, reader->bytes->data() + reader->at, length);
    reader->at += length;
}

void error_quietly(png_structp png, png_const_charp)
{
    // libpng requires an error handler not to return; the 1 makes setjmp yield non-zero, which
    // leads to the cleanup.
    png_longjmp(png, 1);
}

void warn_quietly(png_structp, png_const_charp) {}

// The libpng part; returns false on any error, with `picture` then
// meaningless. Only trivially destructible locals live here, as libpng's
// errors jump back to the setjmp.
bool decode(const std::string& bytes, bool colour, cv::Mat& picture, std::vector<png_bytep>& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_quietly, warn_quietly);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    MemoryReader reader{&bytes, 0};
    // Volatile because it changes after setjmp and is read after a possible jump back, when an
    // ordinary local could be indeterminate.
    volatile bool done = false;
    if (info != nullptr && end != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, read_from_memory);
        png_read_info(png, info);
        png_uint_32 width = 0;
        png_uint_32 height = 0;
        int bit_depth = 0;
        int colour_type = 0;
        png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
        // Checked before the matrix is allocated. Two sides of 2^20 each pass alone but make 2^40
        // pixels, hence the separate 64-bit product test.
        if (width == 0 || height == 0 || width > max_side || height > max_side ||
            static_cast<unsigned long long>(width) * height > max_pixels ||
            png_get_valid(png, info, PNG_INFO_eXIf) != 0)
            png_longjmp(png, 1);
        // The transformations OpenCV's reader asks for, in its order.
        if (bit_depth == 16)
            png_set_strip_16(png);
        png_set_strip_alpha(png);
        if (colour_type == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        if ((colour_type & PNG_COLOR_MASK_COLOR) == 0 && bit_depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        // A palette file has the colour bit set too, so it takes the colour branches after its
        // expansion to RGB.
        if ((colour_type & PNG_COLOR_MASK_COLOR) != 0 && colour)
            png_set_bgr(png);
        else if (colour)
            png_set_gray_to_rgb(png);
        else
            png_set_rgb_to_gray(png, 1, 0.299, 0.587);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const int channels = colour ? 3 : 1;
        // libpng fills this many bytes through each row pointer, so 100 colour pixels must give
        // exactly 300 or the matrix rows would be overrun.
        if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * channels)
            png_longjmp(png, 1);
        picture.create(static_cast<int>(height), static_cast<int>(width), colour ? CV_8UC3 : CV_8UC1);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = picture.ptr<png_byte>(static_cast<int>(y));
        png_read_image(png, rows.data());
        // Reads the chunks behind the pixels; an error there still rejects the picture.
        png_read_end(png, end);
        done = true;
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, end != nullptr ? &end : nullptr);
    return done;
}

} // namespace

bool walk_png_chunks(const std::string& bytes, const std::function<bool(const char* type)>& visit)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 8;
    // The 12 bytes are length, type and CRC: IHDR at 8 with 13 data bytes puts the next chunk at
    // 33.
    while (at + 12 <= bytes.size()) {
        const std::size_t length = (static_cast<std::size_t>(data[at]) << 24) |
                                   (static_cast<std::size_t>(data[at + 1]) << 16) |
                                   (static_cast<std::size_t>(data[at + 2]) << 8) | data[at + 3];
        if (length > bytes.size() - at - 12)
            return false;
        const char* type = bytes.data() + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        if (!visit(type))
            return false;
        at += 12 + length;
    }
    return false;
}

DecodedPng decode_png(const std::string& bytes, int flags)
{
    DecodedPng result;
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    // A limit set for OpenCV's reader is its to apply.
    if ((flags != cv::IMREAD_COLOR && flags != cv::IMREAD_GRAYSCALE) || bytes.size() < 8 ||
        bytes.compare(0, 8, signature, 8) != 0 || has_exif_chunk(bytes) ||
        std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS") != nullptr)
        return result;
    cv::Mat picture;
    std::vector<png_bytep> rows;
    if (!decode(bytes, flags == cv::IMREAD_COLOR, picture, rows))
        return result;
    result.handled = true;
    result.picture = picture;
    return result;
}
