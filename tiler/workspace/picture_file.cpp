/*
 * Checks a picture file before it is decoded, then decodes it and scales it to cells. An
 * inspection passes one PictureFile from step to step: the first 512 bytes name the format, and
 * the walk chosen by that format looks for truncation and fills in what the first bytes cannot
 * give, so classifying has to come before walking. Reading tries the program's own PNG decoder
 * first and falls back on OpenCV's codecs, with their log level and file descriptor 2 silenced for
 * the duration. Size limits and the wording of failures work from the same PictureFile.
 */
#include "workspace/picture_file.h"

#include "io/opencv_codecs.h"
#include "io/png_decoder.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

namespace {

namespace fs = std::filesystem;

// Eight bytes. Comparisons pass the length 8 explicitly, as the literal also carries a terminating
// zero.
const char png_signature[] = "\x89PNG\r\n\x1a\n";
const char copy_again[] = "Copy the picture again, or give another one.";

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

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would not fit.
unsigned long big_endian_32(const unsigned char* bytes)
{
    return (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
           (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
}

unsigned long little_endian_32(const unsigned char* bytes)
{
    return (static_cast<unsigned long>(bytes[3]) << 24) | (static_cast<unsigned long>(bytes[2]) << 16) |
           (static_cast<unsigned long>(bytes[1]) << 8) | bytes[0];
}

// Clamps a 32-bit size to the largest int, so that a header claiming 0x80000000 stays a huge
// positive side, which size_problem can compare with its limits, and does not turn negative.
int side(unsigned long value)
{
    return value > 0x7fffffffUL ? 0x7fffffff : static_cast<int>(value);
}

// Bytes of 0x80 and above pass, so UTF-8 text counts as text; a single control character other
// than tab, line feed or carriage return settles that it is not. An empty head also counts as
// text, but inspect_picture_file returns before this for an empty file.
bool looks_like_text(const std::string& head)
{
    for (unsigned char c : head)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// The size of a binary or plain PBM, PGM or PPM from its header: magic,
// width and height, separated by white space and comments.
void read_pnm_size(const std::string& head, PictureFile& file)
{
    // Starts behind the two magic characters, such as P6.
    std::size_t at = 2;
    int values[2] = {0, 0};
    for (int& value : values) {
        // A comment is skipped up to its line feed, which the next round takes as white space. A
        // comment that does not end within the head makes `at` npos, which ends both loops and
        // returns below with no size set.
        while (at < head.size() && (std::isspace(static_cast<unsigned char>(head[at])) || head[at] == '#')) {
            if (head[at] == '#')
                at = head.find('\n', at);
            else
                ++at;
        }
        long long number = 0;
        const std::size_t first = at;
        // Capping after each digit keeps the product within long long however many digits follow,
        // and the result within int.
        while (at < head.size() && std::isdigit(static_cast<unsigned char>(head[at])))
            number = std::min(number * 10 + (head[at++] - '0'), 0x7fffffffLL);
        // No digits here: leaves the file's size untouched, since width and height are stored only
        // once both have been read.
        if (at == first)
            return;
        value = static_cast<int>(number);
    }
    file.width = values[0];
    file.height = values[1];
}

// The size of a WebP picture from its first chunk (lossy, lossless or
// extended).
void read_webp_size(const unsigned char* bytes, std::size_t length, PictureFile& file)
{
    // Bytes 23 to 25 are the start code of a lossy key frame; the sizes behind it are 14 bits
    // each, and the mask drops the two scaling bits above them.
    if (length >= 30 && std::memcmp(bytes + 12, "VP8 ", 4) == 0 && bytes[23] == 0x9d && bytes[24] == 0x01 &&
        bytes[25] == 0x2a) {
        file.width = (bytes[26] | (bytes[27] << 8)) & 0x3fff;
        file.height = (bytes[28] | (bytes[29] << 8)) & 0x3fff;
    } else if (length >= 25 && std::memcmp(bytes + 12, "VP8L", 4) == 0 && bytes[20] == 0x2f) {
        // Lossless: two 14-bit fields, each holding the side less one. Bits 0x3C063 give 0x63 + 1
        // = 100 wide and 0xF + 1 = 16 high.
        const unsigned long bits = little_endian_32(bytes + 21);
        file.width = static_cast<int>(bits & 0x3fff) + 1;
        file.height = static_cast<int>((bits >> 14) & 0x3fff) + 1;
    } else if (length >= 30 && std::memcmp(bytes + 12, "VP8X", 4) == 0) {
        // Extended: the canvas size as two 24-bit little-endian numbers, again less one.
        file.width = (bytes[24] | (bytes[25] << 8) | (bytes[26] << 16)) + 1;
        file.height = (bytes[27] | (bytes[28] << 8) | (bytes[29] << 16)) + 1;
    }
}

// Names the format from the first bytes and reads the size from the
// header where it is there, so that an oversized picture can be refused
// before it is decoded.
void classify_head(const std::string& head, PictureFile& file)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    const std::size_t length = head.size();
    // The tests run from distinct signatures to the loosest one. Text has to come last, because a
    // plain PNM is text as well and would otherwise lose its format.
    if (head.compare(0, 8, png_signature, 8) == 0) {
        file.format = "PNG";
        // The signature takes bytes 0 to 7, and the header chunk's length and name bytes 8 to 15.
        // Width and height follow at 16 and 20, the colour type at 25 and the interlace method at
        // 28, hence the 29 bytes needed.
        if (length >= 29 && head.compare(12, 4, "IHDR") == 0) {
            file.width = side(big_endian_32(bytes + 16));
            file.height = side(big_endian_32(bytes + 20));
            file.grey = (bytes[25] & 2) == 0 && bytes[25] != 3; // grey or grey with alpha
            file.interlaced = bytes[28] != 0;
        }
    } else if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        file.format = "JPEG"; // the size is in the frame header, found by the walk
    } else if (length >= 26 && bytes[0] == 'B' && bytes[1] == 'M') {
        file.format = "BMP";
        // A 12-byte info header is the old form with 16-bit sides; the longer ones hold signed
        // 32-bit sides.
        if (little_endian_32(bytes + 14) == 12) {
            file.width = bytes[18] | (bytes[19] << 8);
            file.height = bytes[20] | (bytes[21] << 8);
        } else {
            const long width = static_cast<std::int32_t>(little_endian_32(bytes + 18));
            // The cast through int32_t restores the sign: 0xFFFFFF9C is read as -100 and gives a
            // height of 100.
            const long height = static_cast<std::int32_t>(little_endian_32(bytes + 22));
            file.width = side(static_cast<unsigned long>(std::labs(width)));
            file.height = side(static_cast<unsigned long>(std::labs(height))); // negative: top row first
        }
    } else if (length >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
               std::isspace(bytes[2])) {
        file.format = "PNM";
        // The size may stay 0 x 0 when the header does not fit or parse; the format is named all
        // the same.
        read_pnm_size(head, file);
    } else if (length >= 8 && (head.compare(0, 4, "II*\0", 4) == 0 || head.compare(0, 4, "MM\0*", 4) == 0)) {
        file.format = "TIFF"; // the size is in the first directory, read with the file
    } else if (length >= 16 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WEBP") == 0) {
        file.format = "WebP";
        read_webp_size(bytes, length, file);
    } else if (looks_like_text(head)) {
        file.format = "text";
    }
}

// Reads a file front to back without holding it; knows its size, so that a
// skip past the end is seen.
class FileBytes {
public:
    FileBytes(std::FILE* in, long long size) : in_(in), size_(size) {}
    int next()
    {
        // At the end the position stays put, so further calls return -1 again. Callers rely on
        // this when they read several bytes and check just the last one.
        if (at_ >= size_)
            return -1;
        const int c = getc_unlocked(in_);
        if (c != EOF)
            ++at_;
        return c;
    }
    bool skip(long long count)
    {
        // Compared before moving, because fseek accepts a position past the end and a truncated
        // segment would go unnoticed.
        if (count > size_ - at_)
            return false;
        at_ += count;
        // Seeks from the start of the file and not from the current position, so it also brings
        // the stream in line with at_ when something was read from the stream before this object
        // was made.
        return std::fseek(in_, static_cast<long>(at_), SEEK_SET) == 0;
    }
    bool seek(long long at)
    {
        if (at < 0 || at > size_)
            return false;
        at_ = at;
        return std::fseek(in_, static_cast<long>(at_), SEEK_SET) == 0;
    }
    // Up to `length` bytes from `at`, fewer at the end of the file.
    std::string read(long long at, long long length)
    {
        std::string bytes;
        if (length <= 0 || !seek(at))
            return bytes;
        // Cut to what is left of the file before allocating, so a length taken from a damaged file
        // cannot ask for more memory than the file has bytes.
        bytes.resize(static_cast<std::size_t>(std::min(length, size_ - at)));
        bytes.resize(std::fread(&bytes[0], 1, bytes.size(), in_));
        at_ += static_cast<long long>(bytes.size());
        return bytes;
    }

private:
    std::FILE* in_;
    long long size_;
    long long at_ = 0;
};

// The value (a SHORT or a LONG) of `tag` in the first image file directory
// of the TIFF structure that `read(offset, length)` gives the bytes of (as
// many as there are); 0 when it is not there.
unsigned long first_directory_value(const std::function<std::string(long long, long long)>& read, unsigned tag)
{
    // The 8-byte head holds the byte order, the mark 42 and the offset of the first directory.
    const std::string head = read(0, 8);
    if (head.size() < 8 || (head.compare(0, 4, "II*\0", 4) != 0 && head.compare(0, 4, "MM\0*", 4) != 0))
        return 0;
    const bool little = head[0] == 'I';
    // Reads the most significant byte first, which is the last one in little-endian order: the
    // bytes 12 01 at `at` of an II file give 0x0112, as 01 12 do in an MM file.
    const auto number = [little](const std::string& bytes, std::size_t at, int length) {
        unsigned long value = 0;
        for (int i = 0; i < length; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + (little ? length - 1 - i : i)]);
        return value;
    };
    const long long directory = static_cast<long long>(number(head, 4, 4));
    const std::string count = read(directory, 2);
    if (count.size() < 2)
        return 0;
    // The cap bounds the table to 4096 * 12 = 49152 bytes.
    const long long entries = std::min(4096LL, static_cast<long long>(number(count, 0, 2)));
    const std::string table = read(directory + 2, 12 * entries);
    // An entry is tag (2 bytes), type (2), count (4) and value (4). The bound uses the bytes
    // really read, so a table cut short yields its whole entries and no more.
    for (std::size_t at = 0; at + 12 <= table.size(); at += 12) {
        if (number(table, at, 2) != tag)
            continue;
        const unsigned long type = number(table, at + 2, 2);
        // A SHORT sits in the first two bytes of the value field in either byte order, so a
        // big-endian one read as four bytes would come out 65536 times too large. Other types give
        // 0, like a missing tag.
        return type == 3 ? number(table, at + 8, 2) : type == 4 ? number(table, at + 8, 4) : 0;
    }
    return 0;
}

// C0 to CF are start-of-frame markers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
// coding conditions).
bool is_frame_header(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments after SOI; after each start of scan, the
// entropy-coded data up to the next marker (0xFF followed by anything but
// a stuffed 0, a restart marker or a fill byte). Stray bytes between
// segments are skipped as the decoder skips them. The first frame header
// gives the size and the number of components.
bool jpeg_reaches_end(FileBytes& in, PictureFile& file)
{
    // Steps over SOI. Being a skip, it also sets the stream's position, which inspect_picture_file
    // leaves behind the head it has read.
    if (!in.skip(2))
        return false;
    bool frame_seen = false;
    bool exif_seen = false;
    int marker = -1; // a marker found at the end of a scan, not yet handled
    for (;;) {
        if (marker < 0) {
            int c = in.next();
            while (c >= 0 && c != 0xFF)
                c = in.next();
            if (c < 0)
                return false;
            marker = in.next();
            // A marker may be preceded by several fill bytes of 0xFF; the first other byte is its
            // code.
            while (marker == 0xFF)
                marker = in.next();
            if (marker < 0)
                return false;
        }
        const int found = marker;
        marker = -1;
        // The end marker is the one successful way out, so bytes after it are not looked at.
        // Running out of bytes anywhere before it means truncation.
        if (found == 0xD9)
            return true;
        // These stand alone without a length field; reading one would take the bytes of the next
        // segment for it.
        if (found == 0x01 || (found >= 0xD0 && found <= 0xD7) || found == 0x00)
            continue;
        const int high = in.next();
        const int low = in.next();
        if (low < 0)
            return false;
        // The length counts its own two bytes, which is why less than 2 is damage and why the
        // skips below subtract what has been read already.
        const int length = (high << 8) | low;
        if (length < 2)
            return false;
        if (is_frame_header(found) && !frame_seen && length >= 8) {
            // Sample precision, height (2 bytes), width (2 bytes) and component count. With the
            // length field that makes 8 bytes, so length - 8 remain: for three components, a
            // length of 17 leaves 9.
            int header[6];
            for (int& byte : header)
                byte = in.next();
            if (header[5] < 0 || !in.skip(length - 8))
                return false;
            file.height = (header[1] << 8) | header[2];
            file.width = (header[3] << 8) | header[4];
            file.grey = header[5] == 1;
            frame_seen = true;
        } else if (found == 0xE1 && !exif_seen && length >= 8) {
            // The first Exif segment turns the picture (OpenCV applies it).
            std::string segment(static_cast<std::size_t>(length - 2), '\0');
            for (char& byte : segment) {
                const int c = in.next();
                if (c < 0)
                    return false;
                byte = static_cast<char>(c);
            }
            // An E1 segment can carry something other than Exif, such as XMP; exif_seen stays
            // false then and a later segment gets its turn.
            if (segment.compare(0, 6, "Exif\0\0", 6) == 0) {
                exif_seen = true;
                // Offsets in the TIFF structure count from behind the 6-byte Exif mark. An offset
                // outside the segment gives no bytes, which first_directory_value answers with 0.
                const auto tiff = [&segment](long long at, long long count) {
                    return at < 0 || at + 6 >= static_cast<long long>(segment.size())
                               ? std::string()
                               : segment.substr(static_cast<std::size_t>(at + 6), static_cast<std::size_t>(count));
                };
                const unsigned long orientation = first_directory_value(tiff, 0x0112);
                // A missing or out-of-range orientation becomes 1, the picture as stored.
                file.orientation = orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
            }
        } else if (!in.skip(length - 2)) {
            return false;
        }
        // Only a start of scan is followed by data without a length; after other segments the
        // search for the next marker begins again.
        if (found != 0xDA)
            continue;
        int c = in.next();
        while (marker < 0) {
            if (c < 0)
                return false;
            if (c != 0xFF) {
                c = in.next();
                continue;
            }
            // FF 00 is a data byte and FF D0 to FF D7 are restarts, so the scan goes on after
            // them. In FF FF D9 the second FF is passed over and D9 becomes the marker, which the
            // outer loop handles without searching again.
            const int next = in.next();
            if (next < 0)
                return false;
            if (next == 0xFF)
                continue; // c stays the 0xFF before whatever follows
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                c = in.next();
            else
                marker = next;
        }
    }
}

// Opens `path` for reading without waiting on it, and only when it is
// (still) a regular file.
std::FILE* open_regular(const std::string& path, long long& size)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once instead of hanging.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    // Checks the opened descriptor and not the path, so the answer holds for the very file that
    // will be read even if the path was replaced after fs::status.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno itself; inspect_picture_file builds its message
        // from this value.
        errno = EINVAL;
        return nullptr;
    }
    size = static_cast<long long>(status.st_size);
    // From here the stream owns the descriptor, and the caller's fclose closes both. Only when
    // fdopen fails is the descriptor still to be closed here.
    std::FILE* in = fdopen(fd, "rb");
    if (in == nullptr)
        ::close(fd);
    return in;
}

// The walk for truncation, and the size where the header is not at the
// start; `problem` is set when the file ends before its end marker.
void walk_file(std::FILE* in, long long size, PictureFile& file)
{
    FileBytes bytes(in, size);
    if (file.format == "PNG") {
        // The chunks begin behind the 8-byte signature, which has been checked by then.
        if (std::fseek(in, 8, SEEK_SET) != 0 ||
            !walk_png_chunks(in, size, [](const char*) { return true; }))
            file.problem = "the PNG data is truncated or damaged";
    } else if (file.format == "JPEG") {
        if (!jpeg_reaches_end(bytes, file))
            file.problem = "the JPEG data is truncated or damaged";
    } else if (file.format == "TIFF") {
        // TIFF gets its size here but no check for truncation; a missing tag leaves that side 0.
        const auto read = [&bytes](long long at, long long length) { return bytes.read(at, length); };
        file.width = side(first_directory_value(read, 256));  // ImageWidth
        file.height = side(first_directory_value(read, 257)); // ImageLength
    }
}

// Goes by the content, so a PNG under another extension is still found. A file that cannot be
// opened or is shorter than 8 bytes is no PNG.
bool is_png_file(const std::string& path)
{
    long long size = 0;
    std::FILE* in = open_regular(path, size);
    if (in == nullptr)
        return false;
    char head[8] = {};
    const bool png = std::fread(head, 1, sizeof head, in) == sizeof head && std::memcmp(head, png_signature, 8) == 0;
    std::fclose(in);
    return png;
}

// Points the error stream at /dev/null while it lives. The decoders write
// straight to file descriptor 2, so redirecting std::cerr would not do.
class QuietErrorStream {
public:
    QuietErrorStream()
    {
        // Flushed first, so that messages already waiting in the buffers still reach the real
        // error stream.
        std::cerr.flush();
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        // Redirects only when the old stream was saved, as there would be no way back otherwise.
        // The redirection holds for the whole process: what other threads write to descriptor 2
        // meanwhile is lost too.
        if (saved_ >= 0 && null >= 0)
            dup2(null, 2);
        if (null >= 0)
            close(null);
    }
    ~QuietErrorStream()
    {
        // Text still buffered by the decoders has to go out while descriptor 2 points at
        // /dev/null; after the dup2 it would appear on the real stream.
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

// cv::imread through the codecs module with OpenCV's messages kept off the
// error stream.
cv::Mat codecs_read_quietly(const std::string& path, int flags)
{
    namespace logging = cv::utils::logging;
    // The level is global to OpenCV, so the previous one is kept and put back after the read.
    const logging::LogLevel previous = logging::setLogLevel(logging::LOG_LEVEL_SILENT);
    cv::Mat picture;
    {
        QuietErrorStream quiet;
        picture = codecs_read(path, flags);
    }
    logging::setLogLevel(previous);
    return picture;
}

} // namespace

PictureFile inspect_picture_file(const std::string& path)
{
    PictureFile file;
    std::error_code error;
    // Follows symbolic links, so a link to a picture is judged as the picture. Asking before
    // opening gives directories and devices a message of their own.
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
        file.problem = "no such file";
        file.remedy = "Check the picture's name and folder.";
        return file;
    }
    if (!fs::is_regular_file(status)) {
        file.kind = PictureFileKind::not_a_file;
        file.problem = kind_problem(status.type());
        file.remedy = "Give a picture file.";
        return file;
    }
    long long size = 0;
    std::FILE* in = open_regular(path, size);
    if (in == nullptr) {
        // Taken at once, since building the strings below may change errno.
        const int why = errno;
        file.problem = std::string("cannot be opened (") + std::strerror(why) + ")";
        file.remedy = why == EACCES ? "Check the file's permissions." : copy_again;
        return file;
    }
    if (size == 0) {
        std::fclose(in);
        file.problem = "the file is empty (0 bytes)";
        file.remedy = copy_again;
        return file;
    }
    char head[512];
    // Reads at most 512 bytes; a shorter file gives a shorter head, which classify_head checks
    // against the length each format needs.
    const size_t length = std::fread(head, 1, sizeof head, in);
    classify_head(std::string(head, length), file);
    walk_file(in, size, file);
    std::fclose(in);
    if (!file.problem.empty()) {
        file.remedy = copy_again;
        return file;
    }
    // Means that nothing speaks against trying. Text and unknown formats get here too, as
    // walk_file has no walk for them; decode_failure has the words for them when decoding yields
    // nothing.
    file.kind = PictureFileKind::decodable;
    return file;
}

// The walk of inspect_picture_file over bytes in memory. An empty result means that no damage was
// found or that the question does not apply: no bytes, another format, or PNG bytes without the
// signature, which the walk itself would skip unseen.
std::string truncation_problem(const std::string& bytes, const std::string& format)
{
    if (bytes.empty() || (format != "PNG" && format != "JPEG"))
        return std::string();
    if (format == "PNG" && bytes.compare(0, 8, png_signature, 8) != 0)
        return std::string();
    // The const_cast only satisfies fmemopen's signature; the stream is opened for reading and
    // leaves the bytes as they are.
    std::FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (in == nullptr)
        return std::string();
    PictureFile file;
    file.format = format;
    walk_file(in, static_cast<long long>(bytes.size()), file);
    std::fclose(in);
    return file.problem;
}

// Empty when the size is within the limits, and also when it is unknown, as 0 x 0 exceeds none of
// them.
std::string size_problem(const PictureFile& file)
{
    const std::string size = std::to_string(file.width) + " x " + std::to_string(file.height) + " pixels";
    if (file.width > picture_side_limit || file.height > picture_side_limit)
        return "is " + size + ", more than the " + std::to_string(picture_side_limit) +
               " a side the tiler decodes";
    // Widened before multiplying: 65500 x 65500 is about 4.29 billion, more than an int holds.
    if (static_cast<long long>(file.width) * file.height > picture_pixel_limit)
        return "is " + size + ", more than the " + std::to_string(picture_pixel_limit) +
               " (32768 x 32768) the tiler decodes";
    // The frame header can say up to 65535; the decoder takes 65500.
    if (file.format == "JPEG" && (file.width > 65500 || file.height > 65500))
        return "is " + size + ", more than the 65500 a side the JPEG decoder takes";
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
        // When the decoder does not handle the file, the picture is read again from the start by
        // OpenCV's codecs.
        DecodedPng png = decode_png_file(path, flags);
        if (png.handled)
            return png.picture;
    }
    return codecs_read_quietly(path, flags);
}

// The longer side becomes exactly `cells` and the shorter follows in proportion, rounded: 4000 x
// 3000 at 100 cells gives 100 x 75. At least one cell remains, so 1000 x 3 gives 100 x 1 and not a
// height of 0. With `cells` 0 or less the picture keeps its size.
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
    // Returns the same pixels and not a copy, as cv::Mat shares its data; writing into the result
    // would then change the input.
    if (picture.empty() || size == picture.size())
        return picture;
    cv::Mat scaled;
    cv::resize(picture, scaled, size, 0, 0, cv::INTER_AREA);
    return scaled;
}

// Grey means that all three channels agree at a pixel, for which two comparisons are enough. A
// fourth channel (alpha) is split off but not compared.
bool has_colour(const cv::Mat& bgr)
{
    if (bgr.channels() < 3)
        return false;
    cv::Mat channel[4];
    cv::split(bgr, channel);
    return cv::countNonZero(channel[0] != channel[1]) > 0 ||
           cv::countNonZero(channel[1] != channel[2]) > 0;
}

PictureProblem decode_failure(const PictureFile& file)
{
    // Asked first: without the codecs even a sound file fails to decode, and the messages below
    // would blame the file.
    const std::string codecs = codecs_problem();
    if (!codecs.empty())
        return {"it could not be decoded, as OpenCV's image codecs could not be loaded (" + codecs + ")",
                "Install the program again with its codecs module, or give a PNG picture."};
    // The format was recognised by its first bytes, so a failed decode is put down to the data
    // behind them.
    if (!file.format.empty() && file.format != "text")
        return {"the " + file.format + " data is truncated or damaged", copy_again};
    const std::string formats = "Give a picture file: PNG, JPEG, TIFF, BMP, WebP or another that OpenCV reads.";
    if (file.format == "text")
        return {"the file holds text, not a picture", formats};
    return {"not in a picture format that can be read", formats};
}
