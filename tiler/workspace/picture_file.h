// What the picture path holds, found out before any decoder opens it.
#pragma once

#include <opencv2/core.hpp>

#include <string>

enum class PictureFileKind {
    decodable,  // a regular, non-empty file that could be opened
    not_a_file, // a directory, FIFO, device or socket: never opened
    unreadable, // missing, empty, not openable, or a PNG or JPEG cut short
};

struct PictureFile {
    PictureFileKind kind = PictureFileKind::unreadable;
    std::string problem; // for the message, e.g. "is a directory"; empty when decodable
    std::string format;  // "PNG" or "JPEG" from the first bytes; "text" for plain text; else empty
    int png_width = 0;   // from the PNG header; 0 when not a PNG
    int png_height = 0;
};

// Looks at the path without opening anything but a regular file, so a FIFO
// named like the picture cannot block the run. A PNG or JPEG is walked from
// its signature to its end marker (PNG chunks to IEND, JPEG segments and
// scans to EOI): the decoders fill what is missing of a file cut short with
// grey and say so only on the error stream, so a file that ends before its
// end marker is unreadable here, with the cause in `problem`.
PictureFile inspect_picture_file(const std::string& path);

// "" when `bytes` hold a whole PNG or JPEG (as named by `format`) up to its
// end marker, else what is wrong: "the JPEG data is truncated or damaged",
// the words decode_failure uses when the decoder itself gives up. Other
// formats are not looked at.
std::string truncation_problem(const std::string& bytes, const std::string& format);

// Reads `path` as 8-bit grey. The decoders' own complaints ("libpng error:
// Read Error", "Premature end of JPEG file") are kept off the error stream;
// the caller reports the failure in its own words. Empty on failure.
cv::Mat read_grey_quietly(const std::string& path);
// The same with the cv::imread `flags` (cv::IMREAD_COLOR: 8-bit BGR).
cv::Mat read_picture_quietly(const std::string& path, int flags);

// The size of a picture scaled so that its longer side has `cells` pixels,
// the shorter side in proportion (rounded, at least 1); `picture` itself
// when `cells` is 0 or less.
cv::Size cells_size(cv::Size picture, int cells);

// `picture` scaled to cells_size by area averaging (cv::INTER_AREA), so
// that every cell takes the mean of the pixels it covers; `picture` itself
// when the size stays.
cv::Mat scale_to_cells(const cv::Mat& picture, int cells);

// True when some pixel of an 8-bit BGR picture is not grey (its channels
// differ); false for pictures of fewer channels.
bool has_colour(const cv::Mat& bgr);

// Why a decodable-looking file gave no picture, for the message.
std::string decode_failure(const PictureFile& file);
