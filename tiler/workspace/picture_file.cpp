/*
 * Checks picture files before decoding, decodes them without decoder chatter, and scales the
 * result to the cell grid. Inspection goes from cheap to costly: file type, size, the first bytes,
 * then for PNG and JPEG a walk through the whole data to find truncation. Decoding tries the
 * built-in PNG decoder first and falls back to OpenCV's codecs with logging and the error stream
 * silenced. When decoding fails, a separate function words the reason from the format that
 * inspection found.
 */
#include "workspace/picture_file.h"

#include "io/opencv_codecs.h"
#include "io/platform.h"
#include "io/png_decoder.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

namespace fs = std::filesystem;

std::string kind_problem(fs::file_type type)
{
    switch (type) {
    case fs::file_type::directory:
        return "is a directory, not a picture file";
    case fs::file_type::fifo:
        return "is a FIFO (named pipe), not a picture file";
    case fs::file_type::block:
    case fs::file_type::character:
        return "is a device, not a picture file";
    case fs::file_type::socket:
        return "is a socket, not a picture file";
    default:
        return "is not a regular file";
    }
}

// Bytes 00 00 02 80 give 640. A value above the int range is clamped to the largest int, so an
// absurd size stays large instead of turning negative.
int big_endian(const unsigned char* bytes)
{
    const unsigned long value = (static_cast<unsigned long>(bytes[0]) << 24) |
                                (static_cast<unsigned long>(bytes[1]) << 16) |
                                (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
    return value > 0x7fffffffUL ? 0x7fffffff : static_cast<int>(value);
}

// Bytes from 0x80 up are accepted, so UTF-8 text passes, while a single NUL rejects the data. An
// empty head would pass too; inspection returns on an empty file before reaching this.
bool looks_like_text(const std::string& head)
{
    for (unsigned char c : head)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// Names the format from the first bytes; a PNG also gives its size, which
// lets an oversized picture be refused before it is decoded.
void classify_head(const std::string& head, PictureFile& file)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    static const char png_signature[] = "\x89PNG\r\n\x1a\n";
    if (head.compare(0, 8, png_signature, 8) == 0) {
        file.format = "PNG";
        // The signature takes 8 bytes and the chunk length 4, so the type sits at 12, the width at
        // 16 and the height at 20, ending at byte 24. A shorter head still names the format but
        // leaves the size unset.
        if (head.size() >= 24 && head.compare(12, 4, "IHDR") == 0) {
            file.png_width = big_endian(bytes + 16);
            file.png_height = big_endian(bytes + 20);
        }
    } else if (head.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        file.format = "JPEG";
    } else if (looks_like_text(head)) {
        file.format = "text";
    }
}

// The caller ensures that at + 1 is inside the string. The casts to unsigned char matter where
// char is signed, as 0xFF would otherwise be widened to a negative number.
std::size_t big_endian_16(const std::string& bytes, std::size_t at)
{
    return (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) << 8) |
           static_cast<unsigned char>(bytes[at + 1]);
}

// Walks the marker segments after SOI; after each start of scan, the
// entropy-coded data up to the next marker (0xFF followed by anything but
// a stuffed 0, a restart marker or a fill byte). Stray bytes between
// segments are skipped as the decoder skips them.
bool jpeg_reaches_end(const std::string& bytes)
{
    const std::size_t size = bytes.size();
    auto byte = [&bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    std::size_t at = 2;
    while (at + 1 < size) {
        if (byte(at) != 0xFF) {
            ++at;
            continue;
        }
        const unsigned char marker = byte(at + 1);
        // A fill byte: moving on by one lets the second 0xFF start the marker.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        at += 2;
        // The end-of-image marker is the one way to succeed; whatever follows it is not looked at.
        if (marker == 0xD9)
            return true;
        // These markers stand alone, without a length field to skip.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x00)
            continue;
        if (at + 2 > size)
            return false;
        const std::size_t length = big_endian_16(bytes, at);
        // The length counts its own two bytes, so less than 2 is malformed. The check before it
        // keeps size - at from wrapping below zero.
        if (length < 2 || length > size - at)
            return false;
        at += length;
        if (marker != 0xDA)
            continue;
        // Stops with `at` on the 0xFF of the next marker, so the outer loop handles it; a
        // progressive picture comes through here once per scan.
        while (at + 1 < size) {
            const unsigned char next = byte(at + 1);
            if (byte(at) == 0xFF && next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7))
                break;
            ++at;
        }
    }
    return false;
}

// True when the file at `path` starts with the PNG signature.
bool is_png_file(const std::string& path)
{
    char head[8] = {};
    std::ifstream in(path, std::ios::binary);
    PictureFile file;
    // A file that cannot be opened or has fewer than 8 bytes leaves the format empty and counts as
    // no PNG.
    if (in.read(head, sizeof head))
        classify_head(std::string(head, sizeof head), file);
    return file.format == "PNG";
}

// Points the error stream at /dev/null while it lives. The decoders write
// straight to file descriptor 2, so redirecting std::cerr would not do.
class QuietErrorStream {
public:
    QuietErrorStream()
    {
        // Text already buffered is flushed first, so that it still reaches the real error stream.
        std::cerr.flush();
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        // If either descriptor could not be had, the error stream stays as it was. Descriptor 2
        // belongs to the whole process, so output from other threads is silenced too.
        if (saved_ >= 0 && null >= 0)
            dup2(null, 2);
        if (null >= 0)
            close(null);
    }
    ~QuietErrorStream()
    {
        // Flushed before descriptor 2 is restored, so that buffered decoder messages still go to
        // /dev/null.
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietErrorStream(const QuietErrorStream&) = delete;
    QuietErrorStream& operator=(const QuietErrorStream&) = delete;

private:
    int saved_ = -1;
};

} // namespace

PictureFile inspect_picture_file(const std::string& path)
{
    PictureFile file;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
        file.problem = "no such file";
        return file;
    }
    // Decided before anything is opened, since opening a FIFO for reading would block until a
    // writer appears.
    if (!fs::is_regular_file(status)) {
        file.kind = PictureFileKind::not_a_file;
        file.problem = kind_problem(status.type());
        return file;
    }
    if (fs::file_size(path, error) == 0 && !error) {
        file.problem = "the file is empty (0 bytes)";
        return file;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        file.problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return file;
    }
    char head[512];
    const size_t length = std::fread(head, 1, sizeof head, in);
    std::fclose(in);
    classify_head(std::string(head, length), file);
    // Other formats skip the walk and are reported as decodable; whether they really decode shows
    // only when they are read.
    if (file.format == "PNG" || file.format == "JPEG") {
        // Read whole only for the walk; the limit is far beyond any picture
        // that fits the grid.
        const InputFile whole = read_input_file(path, std::size_t(1) << 32);
        if (!whole.read) {
            file.problem = whole.problem.empty() ? "cannot be read" : whole.problem;
            return file;
        }
        file.problem = truncation_problem(whole.text, file.format);
        if (!file.problem.empty())
            return file;
    }
    file.kind = PictureFileKind::decodable;
    return file;
}

// An empty result means no damage was found, which is also the answer for formats other than PNG
// and JPEG.
std::string truncation_problem(const std::string& bytes, const std::string& format)
{
    static const char png_signature[] = "\x89PNG\r\n\x1a\n";
    const auto every_chunk = [](const char*) { return true; };
    if (format == "PNG" && bytes.compare(0, 8, png_signature, 8) == 0 && !walk_png_chunks(bytes, every_chunk))
        return "the PNG data is truncated or damaged";
    if (format == "JPEG" && bytes.size() >= 2 && !jpeg_reaches_end(bytes))
        return "the JPEG data is truncated or damaged";
    return std::string();
}

cv::Mat read_grey_quietly(const std::string& path)
{
    return read_picture_quietly(path, cv::IMREAD_GRAYSCALE);
}

cv::Mat read_picture_quietly(const std::string& path, int flags)
{
    // A PNG is decoded here; only other files need OpenCV's codecs, which
    // read them themselves.
    if (is_png_file(path)) {
        const InputFile whole = read_input_file(path, std::size_t(1) << 32);
        if (whole.read) {
            DecodedPng png = decode_png(whole.text, flags);
            // A PNG that the decoder does not handle goes on to OpenCV below.
            if (png.handled)
                return png.picture;
        }
    }
    namespace logging = cv::utils::logging;
    const logging::LogLevel previous = logging::setLogLevel(logging::LOG_LEVEL_SILENT);
    cv::Mat picture;
    {
        // The inner scope restores the error stream as soon as the read ends, before the log level
        // is put back.
        QuietErrorStream quiet;
        picture = codecs_read(path, flags);
    }
    logging::setLogLevel(previous);
    return picture;
}

// The longer side becomes `cells` and the other follows in proportion: 640 x 480 with 100 cells
// gives 100 x 75. The shorter side never drops below 1, so 1000 x 3 gives 100 x 1. Smaller
// pictures are enlarged, and a count of 0 or less keeps the size.
cv::Size cells_size(cv::Size picture, int cells)
{
    if (cells <= 0 || picture.width <= 0 || picture.height <= 0)
        return picture;
    const int longer = std::max(picture.width, picture.height);
    const auto shorter_side = [&](int side) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * cells / longer)));
    };
    return picture.width >= picture.height ? cv::Size(cells, shorter_side(picture.height))
                                           : cv::Size(shorter_side(picture.width), cells);
}

cv::Mat scale_to_cells(const cv::Mat& picture, int cells)
{
    const cv::Size size = cells_size(picture.size(), cells);
    // The returned Mat shares its pixels with the argument here, whereas a scaled result has its
    // own.
    if (picture.empty() || size == picture.size())
        return picture;
    cv::Mat scaled;
    cv::resize(picture, scaled, size, 0, 0, cv::INTER_AREA);
    return scaled;
}

bool has_colour(const cv::Mat& bgr)
{
    if (bgr.channels() < 3)
        return false;
    cv::Mat channel[4];
    cv::split(bgr, channel);
    // A picture stored in colour whose channels agree at every pixel counts as grey. Two
    // comparisons suffice, as equality carries over to the third pair; a fourth channel is
    // ignored.
    return cv::countNonZero(channel[0] != channel[1]) > 0 ||
           cv::countNonZero(channel[1] != channel[2]) > 0;
}

std::string decode_failure(const PictureFile& file)
{
    // Asked first, because without codecs even an intact file can fail and its format would give a
    // misleading reason.
    const std::string codecs = codecs_problem();
    if (!codecs.empty())
        return "it could not be decoded, as OpenCV's image codecs could not be loaded (" + codecs + ")";
    if (file.format == "PNG" || file.format == "JPEG")
        return "the " + file.format + " data is truncated or damaged";
    if (file.format == "text")
        return "the file holds text, not a picture";
    return "not in a picture format that can be read";
}
