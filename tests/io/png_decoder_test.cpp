/*
 * Builds PNGs in memory with libpng from seeded random samples and checks that the program's
 * decoding agrees with OpenCV's reader, pixel for pixel. One table of PNG kinds drives three
 * tests: decoding whole, row by row, and scaled to cells. Their references form a chain: whole
 * decoding is held against cv::imread, the rows against whole decoding, and the scaled cells
 * against the program's own whole reading. A failure in the first test can therefore bring down
 * the other two and is the one to look at first. Seeds are fixed, so a failing picture comes out
 * the same on the next run.
 */
#include "io/png_decoder.h"

#include "workspace/picture_cells.h"
#include "workspace/picture_file.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The table in every_kind() fills the fields by position, so their order matters and a new one
// belongs at the end; fields a row leaves out keep the defaults given here.
struct PngKind {
    const char* caption;
    int colour_type;
    int bit_depth;
    // With a palette the chunk holds alphas for the first entries, otherwise a single colour that
    // counts as transparent.
    bool transparency = false; // a tRNS chunk
    bool interlaced = false;
    double gamma = 0;          // a gAMA chunk when above 0
    // This also marks the kind that decode_png is expected not to handle.
    bool exif = false;         // an eXIf chunk
};

// libpng hands over its output in pieces, so each is added to the end of the string that
// random_png registered as the I/O pointer.
void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// Passing null instead would select libpng's default flush, which takes the I/O pointer for a
// FILE, while here it is a string.
void flush_nothing(png_structp) {}

// A PNG of the kind with random samples (37 x 23 unless given): every byte
// pattern is a valid sample, and a palette has all 2^depth entries.
std::string random_png(const PngKind& kind, unsigned seed, int width = 37, int height = 23)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handling jumps back to this point with a non-zero value, so it has to
    // stand before the png_set calls, which can raise errors.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        // A fatal ASSERT needs a function returning void, so the failure is recorded and the
        // caller goes on with an empty string.
        ADD_FAILURE() << "libpng could not write " << kind.caption;
        return std::string();
    }
    png_set_write_fn(png, &bytes, append_bytes, flush_nothing);
    png_set_IHDR(png, info, width, height, kind.bit_depth, kind.colour_type,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    cv::RNG rng(seed);
    // A depth of 4 gives 1 << 4 = 16 entries, so no random index can point past the end. For the
    // other colour types it stays empty, which the steps below use as their test for a palette.
    std::vector<png_color> palette(kind.colour_type == PNG_COLOR_TYPE_PALETTE ? 1u << kind.bit_depth : 0);
    for (png_color& colour : palette)
        colour = {static_cast<png_byte>(rng.uniform(0, 256)), static_cast<png_byte>(rng.uniform(0, 256)),
                  static_cast<png_byte>(rng.uniform(0, 256))};
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // Just over half the entries get an alpha, 129 of 256 at 8 bits; PNG treats the remaining
    // entries as opaque, so both cases occur in one picture.
    std::vector<png_byte> alphas(palette.size() / 2 + 1);
    for (png_byte& alpha : alphas)
        alpha = static_cast<png_byte>(rng.uniform(0, 256));
    // One key serves both colour types: grey pictures use the gray member, RGB ones the red, green
    // and blue members.
    png_color_16 key = {};
    key.gray = 1;
    key.red = 200;
    key.green = 10;
    key.blue = 77;
    if (kind.transparency)
        png_set_tRNS(png, info, palette.empty() ? nullptr : alphas.data(),
                     palette.empty() ? 0 : static_cast<int>(alphas.size()), palette.empty() ? &key : nullptr);
    if (kind.gamma > 0)
        png_set_gAMA(png, info, kind.gamma);
    png_byte exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    if (kind.exif)
        png_set_eXIf_1(png, info, sizeof exif, exif);
    // Writes the chunks that precede the image data, so palette, transparency, gamma and eXIf must
    // all have been set by now.
    png_write_info(png, info);
    // Depends on colour type and depth: at width 37, a 1-bit grey row takes 5 bytes with 3 spare
    // bits, a 16-bit RGB row 37 * 6 = 222.
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<png_byte> data(row_bytes * height);
    for (png_byte& byte : data)
        byte = static_cast<png_byte>(rng.uniform(0, 256));
    // Repeated rows make equal sums, where the rounding of averages shows.
    for (int y = 1; y < height; y += 3)
        std::copy_n(data.begin() + (y - 1) * row_bytes, row_bytes, data.begin() + y * row_bytes);
    // png_write_image wants a pointer to every row at once, which lets it make the interlacing
    // passes itself.
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y)
        rows[y] = data.data() + y * row_bytes;
    png_write_image(png, rows.data());
    // Writes the closing chunk; before this call the string does not yet hold a complete PNG.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// The tests count their seed up along this list, so a row inserted in the middle changes the
// random pictures of all rows after it.
std::vector<PngKind> every_kind()
{
    return {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1},
        {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2},
        {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4},
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16},
        {"grey 8-bit with a transparent grey", PNG_COLOR_TYPE_GRAY, 8, true},
        {"grey and alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey and alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16},
        {"RGB 8-bit with a transparent colour", PNG_COLOR_TYPE_RGB, 8, true},
        {"RGB 8-bit interlaced", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"RGB 8-bit with gamma 1/2.2", PNG_COLOR_TYPE_RGB, 8, false, false, 1 / 2.2},
        {"RGB 8-bit with gamma 1", PNG_COLOR_TYPE_RGB, 8, false, false, 1.0},
        {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"RGBA 16-bit interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true},
        {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1},
        {"palette 2-bit", PNG_COLOR_TYPE_PALETTE, 2},
        {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4},
        {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8},
        {"palette 8-bit with alphas", PNG_COLOR_TYPE_PALETTE, 8, true},
        {"RGB 8-bit with an eXIf orientation", PNG_COLOR_TYPE_RGB, 8, false, false, 0, true},
    };
}

// Type and size are compared first because cv::norm throws when they differ. NORM_INF is the
// largest difference of any sample, so 0 means exact equality. Two empty pictures of one type
// count as the same, so callers must rule out empty ones where that matters.
bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.type() == b.type() && a.size() == b.size() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

} // namespace

// Every kind of PNG decodes to the pixels OpenCV's reader gives, in colour
// and in grey; a file with an eXIf chunk is left to OpenCV.
TEST(PngDecoder, GivesWhatOpenCVsReaderGivesForEveryKindOfPng)
{
    const std::vector<PngKind> kinds = every_kind();
    TempDir dir;
    unsigned seed = 1;
    for (const PngKind& kind : kinds) {
        const std::string bytes = random_png(kind, seed++);
        const std::string path = dir.folder() + "picture.png";
        // The temporary stream is closed at the end of the statement, so the bytes are on file
        // before imread opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        for (int flags : {cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE}) {
            const DecodedPng decoded = decode_png(bytes, flags);
            const cv::Mat expected = cv::imread(path, flags);
            // Without this, two failed readings would both be empty and could pass as equal
            // pixels.
            ASSERT_FALSE(expected.empty()) << kind.caption;
            EXPECT_EQ(!kind.exif, decoded.handled) << kind.caption << ", flags " << flags;
            if (decoded.handled) {
                EXPECT_TRUE(same_pixels(expected, decoded.picture)) << kind.caption << ", flags " << flags;
            }
            // The program's reader gives OpenCV's pixels either way.
            EXPECT_TRUE(same_pixels(expected, read_picture_quietly(path, flags))) << kind.caption;
        }
    }
}

// What is no whole PNG, or not asked for in 8 bits, is left to OpenCV's reader.
TEST(PngDecoder, LeavesOtherFilesAndFlagsToOpenCV)
{
    const std::string png = random_png({"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8}, 7);
    struct Case {
        const char* caption;
        std::string bytes;
        int flags;
    };
    // Each row changes one thing about a PNG that decodes otherwise: the flags, the length or the
    // signature, where only the first four bytes are exchanged.
    const Case cases[] = {
        {"unchanged", png, cv::IMREAD_UNCHANGED},
        {"any depth", png, cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR},
        {"cut in half", png.substr(0, png.size() / 2), cv::IMREAD_COLOR},
        {"a damaged signature", "\x89PNX" + png.substr(4), cv::IMREAD_COLOR},
        {"empty", std::string(), cv::IMREAD_GRAYSCALE},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(decode_png(c.bytes, c.flags).handled) << c.caption;
    // The control: the same bytes with a plain flag are handled, so the refusals above come from
    // what each case changed.
    EXPECT_TRUE(decode_png(png, cv::IMREAD_COLOR).handled);
    // Another pixel limit for OpenCV's reader leaves every picture to it.
    setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "100", 1);
    // The picture has 37 * 23 = 851 pixels, more than the 100 allowed. It was handled a moment
    // ago, so the variable has to be looked up on each call.
    EXPECT_FALSE(decode_png(png, cv::IMREAD_COLOR).handled);
    // The environment is shared by the whole process, and a limit left behind would reach later
    // tests; EXPECT above, unlike ASSERT, lets a failure still get here.
    unsetenv("OPENCV_IO_MAX_IMAGE_PIXELS");
}

// Pictures of other formats are read through the codecs module.
TEST(PngDecoder, OtherFormatsAreReadByOpenCVsCodecs)
{
    cv::Mat picture(40, 60, CV_8UC3);
    cv::randu(picture, 0, 255);
    TempDir dir;
    // JPEG is lossy, so the reading is compared with cv::imread of the same file and not with the
    // picture that was saved.
    for (const char* name : {"picture.jpg", "picture.bmp", "picture.tif"}) {
        const std::string path = dir.folder() + name;
        ASSERT_TRUE(cv::imwrite(path, picture)) << name;
        for (int flags : {cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE}) {
            const cv::Mat read = read_picture_quietly(path, flags);
            EXPECT_FALSE(read.empty()) << name;
            EXPECT_TRUE(same_pixels(cv::imread(path, flags), read)) << name;
        }
    }
}

// Row by row, every kind gives the rows of the whole decoding, interlaced
// ones too; the caller can stop it after the header or at any row.
TEST(PngDecoder, RowByRowGivesTheRowsOfTheWholeDecoding)
{
    TempDir dir;
    const std::string path = dir.folder() + "picture.png";
    unsigned seed = 40;
    for (const PngKind& kind : every_kind()) {
        const std::string bytes = random_png(kind, seed++);
        std::ofstream(path, std::ios::binary) << bytes;
        for (bool colour : {true, false}) {
            const DecodedPng whole = decode_png(bytes, colour ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE);
            cv::Mat rows;
            // Called with the size before any row arrives, so the target can be allocated here.
            // Filling it with zeros keeps leftover memory from passing for a row that was never
            // delivered.
            const auto start = [&rows, colour](int width, int height) {
                rows.create(height, width, colour ? CV_8UC3 : CV_8UC1);
                rows = cv::Scalar::all(0);
                return true;
            };
            int y = 0;
            // The callback gets no row number: y supplies it, which relies on rows coming from the
            // top down, and afterwards tells how many came.
            const auto row = [&rows, &y](const unsigned char* pixels) {
                std::copy_n(pixels, rows.cols * rows.channels(), rows.ptr<unsigned char>(y++));
                return true;
            };
            const PngRows result = decode_png_rows(path, colour, start, row);
            const std::string caption = std::string(kind.caption) + (colour ? ", colour" : ", grey");
            EXPECT_EQ(whole.handled ? PngRows::decoded : PngRows::left_to_opencv, result) << caption;
            if (whole.handled) {
                EXPECT_EQ(rows.rows, y) << caption;
                EXPECT_TRUE(same_pixels(whole.picture, rows)) << caption;
            }
        }
    }
    std::ofstream(path, std::ios::binary) << random_png({"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8}, 3);
    int rows_seen = 0;
    const auto no_start = [](int, int) { return false; };
    // Returns true for the first four rows and false at the fifth, since 5 < 5 fails.
    const auto count = [&rows_seen](const unsigned char*) { return ++rows_seen < 5; };
    // Refused after the header, so the row callback must not run at all.
    EXPECT_EQ(PngRows::stopped, decode_png_rows(path, true, no_start, count));
    EXPECT_EQ(0, rows_seen);
    // The row that returns false is still counted, so 5 of the 23 rows are seen and none after it.
    EXPECT_EQ(PngRows::stopped, decode_png_rows(path, true, [](int, int) { return true; }, count));
    EXPECT_EQ(5, rows_seen);
    // A correct signature with no valid chunk behind it must not be enough to claim the file.
    std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\nnothing more";
    EXPECT_EQ(PngRows::left_to_opencv, decode_png_rows(path, true, [](int, int) { return true; }, count));
}

// Scaled to cells while it is decoded, every kind of PNG gets the values
// the whole picture scaled by cv::resize gets: whole multiples, fractional
// scales, 16-bit, palettes, interlaced pictures, in grey and in colour.
TEST(PngDecoder, ScaledToCellsWhileDecodingGivesTheAveragesOfTheWholePicture)
{
    // The ratio of width to cells sets the kind of scaling: 200 / 100 = 2 and 300 / 100 = 3 are
    // whole, 203 / 40 = 5.075 is not.
    struct Size {
        int width;
        int height;
        int cells;
    } sizes[] = {
        {203, 151, 40},  // fractional both ways
        {200, 150, 100}, // halves
        {300, 210, 100}, // thirds
        {1000, 7, 10},   // a strip: whole across, fractional down
        {45, 60, 44},    // barely reduced
        {64, 64, 64},    // not reduced at all
    };
    TempDir dir;
    const std::string path = dir.folder() + "picture.png";
    unsigned seed = 80;
    for (const PngKind& kind : every_kind())
        for (const Size& size : sizes) {
            std::ofstream(path, std::ios::binary) << random_png(kind, seed++, size.width, size.height);
            // Inspected anew for each picture, because the same path now holds other bytes and
            // often another size.
            const PictureFile file = inspect_picture_file(path);
            for (int flags : {cv::IMREAD_GRAYSCALE, cv::IMREAD_COLOR}) {
                // The size in the result is that of the full picture, as checked below, while its
                // pixels are already scaled to cells.
                const CellPicture read = read_cells_quietly(path, file, flags, size.cells);
                const cv::Mat expected = scale_to_cells(read_picture_quietly(path, flags), size.cells);
                const std::string caption = std::string(kind.caption) + ", " + std::to_string(size.width) + " x " +
                                            std::to_string(size.height) + " to " + std::to_string(size.cells) +
                                            (flags == cv::IMREAD_COLOR ? ", colour" : ", grey");
                // The eXIf case's orientation turns the picture a quarter.
                EXPECT_EQ(kind.exif ? cv::Size(size.height, size.width) : cv::Size(size.width, size.height),
                          read.size)
                    << caption;
                // No tolerance is allowed: averages rounded differently by a single step in one
                // sample fail here.
                EXPECT_TRUE(same_pixels(expected, read.picture)) << caption;
            }
        }
}
