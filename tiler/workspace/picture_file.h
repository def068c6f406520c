// What the picture path holds, found out before any decoder opens it, and
// the picture read from it whole.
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
    std::string remedy;  // what the user can do about `problem`, a sentence; empty when decodable
    std::string format;  // "PNG", "JPEG", "BMP", "PNM", "TIFF", "WebP" from the first bytes;
                         // "text" for plain text; else empty
    int width = 0;       // the picture's size from its header (before any orientation
    int height = 0;      // a JPEG's Exif gives it); 0 when the header was not read
    bool grey = false;   // the header says there is no colour (grey PNG, one-component JPEG)
    bool interlaced = false; // an interlaced PNG, whose rows are whole only at its end
    int orientation = 1; // a JPEG's Exif orientation, 1 (as stored) to 8; 1 when it has none
};

// The tiler decodes pictures of at most 2^30 pixels (32768 x 32768) and
// 2^20 pixels a side, OpenCV's own limits, so that every format has the
// same ones. Pictures are refused above them by their header, before any
// decoding.
inline constexpr long long picture_pixel_limit = 1LL << 30;
inline constexpr int picture_side_limit = 1 << 20;

// Looks at the path without opening anything but a regular file, so a FIFO
// named like the picture cannot block the run. A PNG or JPEG is walked from
// its signature to its end marker (PNG chunks to IEND, JPEG segments and
// scans to EOI), reading the file once without holding it: the decoders
// fill what is missing of a file cut short with grey and say so only on the
// error stream, so a file that ends before its end marker is unreadable
// here, with the cause in `problem`. The size is read from the headers of
// the formats that `format` names.
PictureFile inspect_picture_file(const std::string& path);

// "" when `bytes` hold a whole PNG or JPEG (as named by `format`) up to its
// end marker, else what is wrong: "the JPEG data is truncated or damaged",
// the words decode_failure uses when the decoder itself gives up. Other
// formats are not looked at.
std::string truncation_problem(const std::string& bytes, const std::string& format);

// Why the size in `file`'s header is more than the tiler decodes, e.g.
// "is 40000 x 40000 pixels, more than the 1073741824 (32768 x 32768) the
// tiler decodes"; "" when within the limits or not known.
std::string size_problem(const PictureFile& file);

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

struct PictureProblem {
    std::string cause;  // e.g. "the PNG data is truncated or damaged"
    std::string remedy; // what to do, a sentence
};

// Why a decodable-looking file gave no picture, for the message.
PictureProblem decode_failure(const PictureFile& file);
