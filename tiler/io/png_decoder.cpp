#include "io/png_decoder.h"

#include <opencv2/imgcodecs.hpp>

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// OpenCV's default limits on a decoded picture.
constexpr png_uint_32 max_side = 1u << 20;
constexpr unsigned long long max_pixels = 1ull << 30;

const char png_signature[] = "\x89PNG\r\n\x1a\n";

// Closes the file it holds when it goes.
struct OpenFile {
    std::FILE* file = nullptr;
    ~OpenFile()
    {
        if (file != nullptr)
            std::fclose(file);
    }
};

// Opens `path` without waiting on it and only when it is a regular file, so
// that a FIFO put in the picture's place cannot block the run.
std::FILE* open_regular(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    std::FILE* in = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (in == nullptr)
        ::close(fd);
    return in;
}

long long file_size(std::FILE* in)
{
    struct stat status;
    return fstat(fileno(in), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// True when the PNG read from `in` (at its start) has the signature and
// some whole chunk up to IEND is eXIf; leaves `in` at its start.
bool has_exif_chunk(std::FILE* in, long long size)
{
    char head[8];
    bool exif = false;
    if (std::fread(head, 1, sizeof head, in) == sizeof head && std::memcmp(head, png_signature, 8) == 0)
        walk_png_chunks(in, size, [&exif](const char* type) {
            exif = std::memcmp(type, "eXIf", 4) == 0;
            return !exif;
        });
    std::rewind(in);
    return exif;
}

void error_quietly(png_structp png, png_const_charp)
{
    // libpng requires an error handler not to return; the 1 makes setjmp yield non-zero, which
    // leads to the cleanup.
    png_longjmp(png, 1);
}

void warn_quietly(png_structp, png_const_charp) {}

// Where decoded rows go: the whole picture into `whole`, or one at a time
// to `row` after `start` has seen the size.
struct RowTarget {
    cv::Mat* whole = nullptr;
    const std::function<bool(int, int)>* start = nullptr;
    const std::function<bool(const unsigned char*)>* row = nullptr;
};

enum class Outcome { decoded, stopped, failed };

// libpng's state of one decoding, freed however the decoding ends: also by
// an exception (no memory for an interlaced picture's rows, or thrown by
// the caller's row function), which passes the setjmp frame.
struct LibpngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    ~LibpngState()
    {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, end != nullptr ? &end : nullptr);
    }
};

// Hands the rows of a picture held whole to the target, top first.
bool hand_over(const RowTarget& target, const std::vector<png_byte>& pixels, std::size_t row_bytes,
               png_uint_32 height)
{
    for (png_uint_32 y = 0; y < height; ++y)
        if (!(*target.row)(pixels.data() + y * row_bytes))
            return false;
    return true;
}

// The libpng part. Only trivially destructible locals live here, as
// libpng's errors jump back to the setjmp; the state and the buffers are
// the caller's for that reason.
Outcome decode(std::FILE* in, bool colour, const RowTarget& target, LibpngState& state,
               std::vector<png_bytep>& rows, std::vector<png_byte>& pixels)
{
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_quietly, warn_quietly);
    if (state.png == nullptr)
        return Outcome::failed;
    png_structp png = state.png;
    state.info = png_create_info_struct(png);
    state.end = png_create_info_struct(png);
    png_infop info = state.info;
    png_infop end = state.end;
    volatile Outcome outcome = Outcome::failed;
    if (info != nullptr && end != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, in);
        // Row by row, the caller limits the size; whole, OpenCV's limits
        // and libpng's defaults hold, as in OpenCV's reader.
        if (target.whole == nullptr)
            png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_read_info(png, info);
        png_uint_32 width = 0;
        png_uint_32 height = 0;
        int bit_depth = 0;
        int colour_type = 0;
        int interlace = 0;
        png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
        if (width == 0 || height == 0 || png_get_valid(png, info, PNG_INFO_eXIf) != 0)
            png_longjmp(png, 1);
        if (target.whole != nullptr &&
            (width > max_side || height > max_side || static_cast<unsigned long long>(width) * height > max_pixels))
            png_longjmp(png, 1);
        // The transformations OpenCV's reader asks for, in its order.
        if (bit_depth == 16)
            png_set_strip_16(png);
        png_set_strip_alpha(png);
        if (colour_type == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        if ((colour_type & PNG_COLOR_MASK_COLOR) == 0 && bit_depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if ((colour_type & PNG_COLOR_MASK_COLOR) != 0 && colour)
            png_set_bgr(png);
        else if (colour)
            png_set_gray_to_rgb(png);
        else
            png_set_rgb_to_gray(png, 1, 0.299, 0.587);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const int channels = colour ? 3 : 1;
        const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
        if (png_get_rowbytes(png, info) != row_bytes)
            png_longjmp(png, 1);
        bool go_on = true;
        if (target.whole != nullptr) {
            target.whole->create(static_cast<int>(height), static_cast<int>(width), colour ? CV_8UC3 : CV_8UC1);
            rows.resize(height);
            for (png_uint_32 y = 0; y < height; ++y)
                rows[y] = target.whole->ptr<png_byte>(static_cast<int>(y));
            png_read_image(png, rows.data());
        } else if (!(*target.start)(static_cast<int>(width), static_cast<int>(height))) {
            go_on = false;
        } else if (interlace != PNG_INTERLACE_NONE) {
            pixels.resize(row_bytes * height);
            rows.resize(height);
            for (png_uint_32 y = 0; y < height; ++y)
                rows[y] = pixels.data() + y * row_bytes;
            png_read_image(png, rows.data());
            go_on = hand_over(target, pixels, row_bytes, height);
        } else {
            pixels.resize(row_bytes);
            for (png_uint_32 y = 0; y < height && go_on; ++y) {
                png_read_row(png, pixels.data(), nullptr);
                go_on = (*target.row)(pixels.data());
            }
        }
        if (go_on) {
            png_read_end(png, end);
            outcome = Outcome::decoded;
        } else {
            outcome = Outcome::stopped;
        }
    }
    return outcome;
}

Outcome decode_file(std::FILE* in, bool colour, const RowTarget& target)
{
    LibpngState state;
    std::vector<png_bytep> rows;
    std::vector<png_byte> pixels;
    return decode(in, colour, target, state, rows, pixels);
}

bool wants_opencv(int flags)
{
    return (flags != cv::IMREAD_COLOR && flags != cv::IMREAD_GRAYSCALE) ||
           std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS") != nullptr;
}

// decode_png on an open file.
DecodedPng decode_whole(std::FILE* in, long long size, int flags)
{
    DecodedPng result;
    if (in == nullptr || size < 8 || wants_opencv(flags) || has_exif_chunk(in, size))
        return result;
    char head[8];
    if (std::fread(head, 1, sizeof head, in) != sizeof head || std::memcmp(head, png_signature, 8) != 0)
        return result;
    std::rewind(in);
    cv::Mat picture;
    RowTarget target;
    target.whole = &picture;
    if (decode_file(in, flags == cv::IMREAD_COLOR, target) != Outcome::decoded)
        return result;
    result.handled = true;
    result.picture = picture;
    return result;
}

} // namespace

bool walk_png_chunks(const std::string& bytes, const std::function<bool(const char* type)>& visit)
{
    if (bytes.size() < 8)
        return false;
    OpenFile in{fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb")};
    if (in.file == nullptr || std::fseek(in.file, 8, SEEK_SET) != 0)
        return false;
    return walk_png_chunks(in.file, static_cast<long long>(bytes.size()), visit);
}

bool walk_png_chunks(std::FILE* in, long long size, const std::function<bool(const char* type)>& visit)
{
    long long at = std::ftell(in);
    unsigned char head[8];
    while (at >= 0 && at + 12 <= size) {
        if (std::fread(head, 1, sizeof head, in) != sizeof head)
            return false;
        const long long length = (static_cast<long long>(head[0]) << 24) | (static_cast<long long>(head[1]) << 16) |
                                 (static_cast<long long>(head[2]) << 8) | head[3];
        if (length > size - at - 12)
            return false;
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        if (!visit(type))
            return false;
        at += 12 + length;
        if (std::fseek(in, static_cast<long>(at), SEEK_SET) != 0)
            return false;
    }
    return false;
}

DecodedPng decode_png(const std::string& bytes, int flags)
{
    if (bytes.size() < 8)
        return DecodedPng();
    OpenFile in{fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb")};
    return decode_whole(in.file, static_cast<long long>(bytes.size()), flags);
}

DecodedPng decode_png_file(const std::string& path, int flags)
{
    OpenFile in{open_regular(path)};
    return decode_whole(in.file, in.file != nullptr ? file_size(in.file) : -1, flags);
}

PngRows decode_png_rows(const std::string& path, bool colour, const std::function<bool(int width, int height)>& start,
                        const std::function<bool(const unsigned char* row)>& row)
{
    OpenFile in{open_regular(path)};
    if (in.file == nullptr)
        return PngRows::left_to_opencv;
    const long long size = file_size(in.file);
    char head[8];
    if (size < 8 || has_exif_chunk(in.file, size) || std::fread(head, 1, sizeof head, in.file) != sizeof head ||
        std::memcmp(head, png_signature, 8) != 0)
        return PngRows::left_to_opencv;
    std::rewind(in.file);
    RowTarget target;
    target.start = &start;
    target.row = &row;
    switch (decode_file(in.file, colour, target)) {
    case Outcome::decoded:
        return PngRows::decoded;
    case Outcome::stopped:
        return PngRows::stopped;
    default:
        return PngRows::left_to_opencv;
    }
}
