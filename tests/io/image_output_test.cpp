#include "io/image_output.h"
#include "io/background_images.h"
#include "io/output_pool.h"
#include "io/png_band_writer.h"
#include "io/thread_pool.h"

#include "../support/result_files.h"
#include "../support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <mutex>
#include <set>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum class Content { random, flat, mixed };

cv::Mat make_image(int rows, int cols, int channels, Content content)
{
    cv::Mat image(rows, cols, CV_8UC(channels), cv::Scalar(10, 200, 30));
    if (content == Content::flat)
        return image;
    for (int y = 0; y < rows; ++y) {
        unsigned char* p = image.ptr<unsigned char>(y);
        for (int i = 0; i < cols * channels; ++i)
            p[i] = static_cast<unsigned char>(std::rand() % 256);
        // Mixed: every third row has equal channels, as rows of black ink on
        // white do, so rows of both kinds follow each other.
        if (content == Content::mixed && y % 3 == 0)
            for (int x = 0; x < cols * channels; x += channels)
                for (int c = 1; c < channels; ++c)
                    p[x + c] = p[x];
    }
    return image;
}

unsigned long be32(const unsigned char* p)
{
    return (static_cast<unsigned long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Checks the file independently of the PNG reader: signature, chunk CRCs,
// IHDR, and that the joined IDAT data inflate as one zlib stream (which
// checks its Adler-32) to exactly one filter byte plus one row per row.
// Returns the first problem found, empty when there is none.
std::string png_problem(const std::string& path, int rows, int cols, int colour_type,
                        int bit_depth)
{
    const int samples = colour_type == 2 ? 3 : 1;
    const std::size_t row_bytes = (static_cast<std::size_t>(cols) * samples * bit_depth + 7) / 8;
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin()))
        return "bad signature";
    std::vector<unsigned char> idat;
    std::vector<std::string> types;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t length = be32(&file[at]);
        if (at + 12 + length > file.size())
            return "chunk runs past the end";
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const unsigned long crc = crc32(0L, &file[at + 4], static_cast<uInt>(4 + length));
        if (crc != be32(&file[at + 8 + length]))
            return "bad CRC of " + type;
        if (type == "IHDR") {
            const unsigned char* h = &file[at + 8];
            if (length != 13 || be32(h) != static_cast<unsigned long>(cols) ||
                be32(h + 4) != static_cast<unsigned long>(rows) || h[8] != bit_depth ||
                h[9] != colour_type || h[10] != 0 || h[11] != 0 || h[12] != 0)
                return "bad IHDR";
        }
        if (type == "IDAT")
            idat.insert(idat.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        types.push_back(type);
        at += 12 + length;
    }
    if (at != file.size())
        return "bytes after the last chunk";
    if (types.size() < 3 || types.front() != "IHDR" || types.back() != "IEND")
        return "chunks out of order";

    const std::size_t expected = static_cast<std::size_t>(rows) * (1 + row_bytes);
    std::vector<unsigned char> raw(expected + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return "inflateInit failed";
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    const int status = inflate(&z, Z_FINISH);
    const std::size_t produced = z.total_out;
    const std::size_t left = z.avail_in;
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return "IDAT data is no complete zlib stream (status " + std::to_string(status) + ")";
    if (produced != expected)
        return "inflated " + std::to_string(produced) + " bytes, expected " + std::to_string(expected);
    if (left != 0)
        return "data after the end of the zlib stream";
    for (int y = 0; y < rows; ++y)
        if (raw[static_cast<std::size_t>(y) * (1 + row_bytes)] > 4)
            return "bad filter type in row " + std::to_string(y);
    return "";
}

// The same for an 8-bit image in its own layout (grey or RGB).
std::string png_problem(const std::string& path, int rows, int cols, int channels)
{
    return png_problem(path, rows, cols, channels == 3 ? 2 : 0, 8);
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Sets the pool's thread count for the test and restores it afterwards.
class ThreadCount {
public:
    explicit ThreadCount(int n) { set_output_threads_for_tests(n); }
    ~ThreadCount() { set_output_threads_for_tests(0); }
};

// Sets the band height of every banded image and restores it afterwards.
class BandRows {
public:
    explicit BandRows(int rows) { set_band_rows_for_tests(rows); }
    ~BandRows() { set_band_rows_for_tests(0); }
};

TEST(WritePng, ReadsBackToTheSamePixels)
{
    struct Case {
        const char* caption;
        int rows, cols, channels;
        Content content;
        int threads;
    };
    // Strips hold at least 64 KiB of filtered data, so the wide and tall
    // cases are what split an image into several strips.
    const Case cases[] = {
        {"1 x 1 colour", 1, 1, 3, Content::random, 4},
        {"1 x 1 grey", 1, 1, 1, Content::random, 4},
        {"one row, odd width", 1, 997, 3, Content::random, 4},
        {"many strips on few threads", 301, 1001, 3, Content::random, 3},
        {"many strips on one thread", 301, 1001, 3, Content::random, 1},
        {"fewer rows than threads", 5, 23003, 3, Content::random, 16},
        {"grey, many strips", 400, 777, 1, Content::random, 4},
        {"flat colour", 300, 999, 3, Content::flat, 4},
        {"flat grey", 300, 999, 1, Content::flat, 4},
        {"rows with and without colour", 250, 1303, 3, Content::mixed, 5},
        {"strips of several deflate batches", 700, 3000, 3, Content::mixed, 2},
    };
    TempDir dir;
    RunOutput output;
    std::srand(7);
    for (const Case& c : cases) {
        const ThreadCount threads(c.threads);
        const cv::Mat image = make_image(c.rows, c.cols, c.channels, c.content);
        const std::string path = dir.folder() + "image.png";
        ASSERT_TRUE(write_png(output, path, image, PngFormat())) << " in case " << c.caption;
        EXPECT_EQ("", png_problem(path, c.rows, c.cols, c.channels)) << " in case " << c.caption;
        EXPECT_TRUE(same_pixels(image, cv::imread(path, cv::IMREAD_UNCHANGED)))
            << " in case " << c.caption;
    }
}

// Every deflate setting the benchmarks compare gives a valid file of the
// same pixels, with strips and batches of rows split as in the run's images;
// a level the library lacks fails the write without leaving a file.
TEST(WritePng, EveryDeflateSettingKeepsThePixels)
{
    const DeflateSetting settings[] = {
        {DeflateSetting::isal, 0, 0},           {DeflateSetting::isal, 1, 0},
        {DeflateSetting::isal, 2, 0},           {DeflateSetting::isal, 3, 0},
        {DeflateSetting::zlib, 1, Z_RLE},       {DeflateSetting::zlib, 3, Z_DEFAULT_STRATEGY},
        {DeflateSetting::zlib, 9, Z_FILTERED},
    };
    TempDir dir;
    RunOutput output;
    std::srand(11);
    const ThreadCount threads(3);
    const cv::Mat image = make_image(600, 2500, 3, Content::mixed);
    const std::string path = dir.folder() + "image.png";
    for (const DeflateSetting& setting : settings) {
        PngFormat format;
        format.deflate = setting;
        const std::string caption = (setting.library == DeflateSetting::isal ? "ISA-L " : "zlib ") +
                                    std::to_string(setting.level);
        ASSERT_TRUE(write_png(output, path, image, format)) << caption;
        EXPECT_EQ("", png_problem(path, image.rows, image.cols, 3)) << caption;
        EXPECT_TRUE(same_pixels(image, cv::imread(path, cv::IMREAD_UNCHANGED))) << caption;
        std::filesystem::remove(path);
    }
    PngFormat unknown;
    unknown.deflate = {DeflateSetting::isal, 4, 0};
    RunOutput failing;
    EXPECT_FALSE(write_png(failing, path, image, unknown));
    EXPECT_TRUE(failing.failed());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Result folders are compared with a PNG's deflate stream taken by its
// rows: other codes for the same rows compare equal, one pixel more does not.
TEST(WritePng, ContentComparisonLooksThroughTheDeflateCodesOnly)
{
    TempDir dir;
    RunOutput output;
    std::srand(12);
    const ThreadCount threads(2);
    cv::Mat image = make_image(300, 900, 3, Content::mixed);
    const auto written = [&](const DeflateSetting& setting) {
        PngFormat format;
        format.deflate = setting;
        const std::string path = dir.folder() + "image.png";
        EXPECT_TRUE(write_png(output, path, image, format));
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string isal = written({DeflateSetting::isal, 1, 0});
    const std::string zlib = written({DeflateSetting::zlib, 6, Z_DEFAULT_STRATEGY});
    ASSERT_NE(isal, zlib);
    EXPECT_EQ(png_content(isal), png_content(zlib));
    EXPECT_NE(isal, png_content(isal));
    image.at<cv::Vec3b>(150, 450)[1] ^= 1;
    EXPECT_NE(png_content(isal), png_content(written({DeflateSetting::isal, 1, 0})));
}

TEST(WritePng, WritesOnlyTheRegionOfASubImage)
{
    std::srand(11);
    const cv::Mat whole = make_image(200, 1500, 3, Content::random);
    const cv::Mat region = whole(cv::Rect(7, 3, 1201, 190));
    ASSERT_FALSE(region.isContinuous());
    TempDir dir;
    const std::string path = dir.folder() + "region.png";
    const ThreadCount threads(4);
    RunOutput output;
    ASSERT_TRUE(write_png(output, path, region));
    EXPECT_EQ("", png_problem(path, 190, 1201, 3));
    EXPECT_TRUE(same_pixels(region, cv::imread(path, cv::IMREAD_UNCHANGED)));
}

TEST(WritePng, FailureReturnsFalseAndLeavesNoFile)
{
    TempDir dir;
    RunOutput output;
    const cv::Mat image = make_image(4, 4, 3, Content::flat);

    const std::string empty_path = dir.folder() + "empty.png";
    EXPECT_FALSE(write_png(output, empty_path, cv::Mat()));
    EXPECT_FALSE(std::filesystem::exists(empty_path));

    const std::string unwritable = dir.folder() + "no_such_folder/image.png";
    EXPECT_FALSE(write_png(output, unwritable, image));
    EXPECT_FALSE(std::filesystem::exists(unwritable));

    const std::string folder_path = dir.folder() + "a_folder";
    std::filesystem::create_directory(folder_path);
    EXPECT_FALSE(write_png(output, folder_path, image));
    EXPECT_TRUE(std::filesystem::is_directory(folder_path));
}

TEST(WritePng, WriteFailingMidwayRemovesThePartialFile)
{
    // A file size limit makes writes fail after 64 KiB (with the signal
    // ignored, write returns an error instead of ending the process) while
    // the workers are still encoding the random image.
    std::srand(3);
    const cv::Mat image = make_image(600, 1000, 3, Content::random);
    TempDir dir;
    const std::string path = dir.folder() + "partial.png";
    const ThreadCount threads(4);
    RunOutput output;

    rlimit previous{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
    rlimit limited = previous;
    limited.rlim_cur = 64 * 1024;
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    const bool written = write_png(output, path, image);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(path, output.first_failure().path);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Without the limit the same image is written.
    EXPECT_TRUE(write_png(output, path, image));
    EXPECT_TRUE(same_pixels(image, cv::imread(path, cv::IMREAD_UNCHANGED)));
}


// An image of `colours` (BGR) in vertical stripes of uneven widths and a
// few scattered pixels, so rows differ and packed bytes mix the colours.
cv::Mat stripes_of(const std::vector<cv::Vec3b>& colours, int rows, int cols)
{
    cv::Mat image(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const std::size_t k = (x / (1 + y % 5) + (x * y) % 7) % colours.size();
            image.at<cv::Vec3b>(y, x) = colours[k];
        }
    return image;
}

std::vector<cv::Vec3b> some_colours(int count, bool grey)
{
    std::vector<cv::Vec3b> colours;
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<unsigned char>(i * 255 / std::max(1, count - 1));
        colours.push_back(grey ? cv::Vec3b(v, v, v)
                               : cv::Vec3b(v, static_cast<unsigned char>(255 - v),
                                           static_cast<unsigned char>((i * 37) % 256)));
    }
    return colours;
}

PngFormat palette_of(const std::vector<cv::Vec3b>& colours)
{
    PngFormat format;
    format.kind = PngFormat::palette;
    format.colours = colours;
    return format;
}

TEST(PngFormats, EveryFormatReadsBackAsTheSameColourPixels)
{
    struct Case {
        const char* caption;
        cv::Mat image;
        PngFormat format;
        int colour_type, bit_depth;  // expected in the file
    };
    const std::vector<cv::Vec3b> black_white = {cv::Vec3b(0, 0, 0), cv::Vec3b(255, 255, 255)};
    cv::Mat indices(41, 1003, CV_8UC1);
    for (int y = 0; y < indices.rows; ++y)
        for (int x = 0; x < indices.cols; ++x)
            indices.at<unsigned char>(y, x) = static_cast<unsigned char>((x / 3 + y) % 5);
    cv::Mat grey_bgr;
    cv::cvtColor(stripes_of(some_colours(200, true), 60, 777), grey_bgr, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey_bgr, grey_bgr, cv::COLOR_GRAY2BGR);
    const Case cases[] = {
        {"1-bit from BGR, odd width", stripes_of(black_white, 37, 1001),
         PngFormat{PngFormat::black_white, {}}, 0, 1},
        {"1-bit from one channel", [] { cv::Mat m(9, 13, CV_8UC1, cv::Scalar(255));
                                        m.row(3).setTo(0); m.col(12).setTo(0); return m; }(),
         PngFormat{PngFormat::black_white, {}}, 0, 1},
        {"1-bit from one channel, wide", [] { cv::Mat m(23, 1003, CV_8UC1);
                                              for (int y = 0; y < m.rows; ++y)
                                                  for (int x = 0; x < m.cols; ++x)
                                                      m.at<unsigned char>(y, x) = (x * 7 + y * y) % 5 < 2 ? 0 : 255;
                                              return m; }(),
         PngFormat{PngFormat::black_white, {}}, 0, 1},
        {"2-bit palette, width 1", stripes_of(some_colours(3, false), 50, 1), palette_of(some_colours(3, false)), 3, 2},
        {"4-bit palette", stripes_of(some_colours(11, false), 70, 333), palette_of(some_colours(11, false)), 3, 4},
        {"8-bit palette, colours unused", stripes_of(some_colours(150, false), 70, 901),
         palette_of([] { std::vector<cv::Vec3b> colours = some_colours(150, false);
                         for (int i = 0; i < 100; ++i)
                             colours.emplace_back(static_cast<unsigned char>(i), 1, 2);
                         return colours; }()), 3, 8},
        {"palette indices of one channel", indices, palette_of(some_colours(5, false)), 3, 4},
        {"2-bit palette indices of one channel, wide", [&indices] { cv::Mat m = indices.clone();
                                                           m.setTo(3, m == 4); return m; }(),
         palette_of(some_colours(4, false)), 3, 2},
        // Runs of every length from 1 to 40, so that runs end at every
        // place of the eight pixels compared at a time.
        {"4-bit palette, runs of every length", [] {
             const std::vector<cv::Vec3b> colours = some_colours(9, false);
             cv::Mat m(40, 2003, CV_8UC3);
             for (int y = 0; y < m.rows; ++y)
                 for (int x = 0, run = 0, length = 1 + y, k = 0; x < m.cols; ++x, ++run) {
                     if (run == length) {
                         run = 0;
                         length = length % 40 + 1;
                         k = (k + 1) % static_cast<int>(colours.size());
                     }
                     m.at<cv::Vec3b>(y, x) = colours[k];
                 }
             return m;
         }(), palette_of(some_colours(9, false)), 3, 4},
        {"8-bit grey from BGR", grey_bgr, PngFormat{PngFormat::grey, {}}, 0, 8},
    };
    TempDir dir;
    RunOutput output;
    for (const int threads : {1, 4}) {
        const ThreadCount pool(threads);
        for (const Case& c : cases) {
            const std::string path = dir.folder() + "format.png";
            ASSERT_TRUE(write_png(output, path, c.image, c.format)) << c.caption;
            EXPECT_EQ("", png_problem(path, c.image.rows, c.image.cols, c.colour_type, c.bit_depth))
                << c.caption;
            cv::Mat expected = c.image;
            if (c.format.kind == PngFormat::palette && c.image.channels() == 1) {
                expected.create(c.image.size(), CV_8UC3);
                for (int y = 0; y < c.image.rows; ++y)
                    for (int x = 0; x < c.image.cols; ++x)
                        expected.at<cv::Vec3b>(y, x) = c.format.colours[c.image.at<unsigned char>(y, x)];
            } else if (c.image.channels() == 1) {
                cv::cvtColor(c.image, expected, cv::COLOR_GRAY2BGR);
            }
            EXPECT_TRUE(same_pixels(expected, cv::imread(path, cv::IMREAD_COLOR))) << c.caption;
        }
    }
    EXPECT_FALSE(output.failed());
}

TEST(PngFormats, TheLowestExactFormatIsChosen)
{
    struct Case {
        const char* caption;
        cv::Mat image;
        PngFormat::Kind kind;
        int bits;  // per pixel in the file
    };
    const std::vector<cv::Vec3b> black_white = {cv::Vec3b(0, 0, 0), cv::Vec3b(255, 255, 255)};
    cv::Mat noise(20, 30, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    const Case cases[] = {
        {"two-tone black and white", stripes_of(black_white, 20, 30), PngFormat::black_white, 1},
        {"white only", cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(255)), PngFormat::black_white, 1},
        {"black and grey", stripes_of({cv::Vec3b(0, 0, 0), cv::Vec3b(9, 9, 9)}, 20, 30),
         PngFormat::palette, 1},
        {"three colours", stripes_of(some_colours(3, false), 20, 30), PngFormat::palette, 2},
        {"sixteen colours", stripes_of(some_colours(16, false), 20, 300), PngFormat::palette, 4},
        {"105 colours", stripes_of(some_colours(105, false), 20, 900), PngFormat::palette, 8},
        {"256 greys", stripes_of(some_colours(256, true), 40, 900), PngFormat::palette, 8},
        {"257 colours", stripes_of(some_colours(257, false), 40, 900), PngFormat::same, 24},
        {"noise", noise, PngFormat::same, 24},
        {"one channel", cv::Mat(5, 5, CV_8UC1, cv::Scalar(255)), PngFormat::same, 8},
    };
    for (const Case& c : cases) {
        const PngFormat format = lowest_png_format(c.image);
        EXPECT_EQ(c.kind, format.kind) << c.caption;
        EXPECT_EQ(c.bits, png_bits_per_pixel(format, c.image.channels())) << c.caption;
    }
    // write_png stores an image in that format, and it reads back the same.
    TempDir dir;
    RunOutput output;
    const std::string path = dir.folder() + "lowest.png";
    const cv::Mat three = stripes_of(some_colours(3, false), 20, 30);
    ASSERT_TRUE(write_png(output, path, three));
    EXPECT_EQ("", png_problem(path, 20, 30, 3, 2));
    EXPECT_TRUE(same_pixels(three, cv::imread(path, cv::IMREAD_COLOR)));
}

// Blocks of rows are scanned at once: a colour seen first late in one block
// must still come after one seen early in a later block only if it is met
// later in the whole scan.
TEST(PngFormats, ScanOrderFollowsTheWholeImageAcrossBlocks)
{
    const std::vector<cv::Vec3b> colours = {cv::Vec3b(255, 255, 255), cv::Vec3b(1, 2, 3), cv::Vec3b(4, 5, 6),
                                            cv::Vec3b(1, 2, 3), cv::Vec3b(7, 8, 9)};
    cv::Mat indices(200, 10, CV_8UC1, cv::Scalar(0));
    indices.at<unsigned char>(63, 9) = 2;   // end of the first block
    indices.at<unsigned char>(64, 0) = 4;   // start of the second
    indices.at<unsigned char>(150, 5) = 3;  // a second index of colour 1
    indices.at<unsigned char>(199, 9) = 1;
    const std::vector<cv::Vec3b> expected = {cv::Vec3b(255, 255, 255), cv::Vec3b(4, 5, 6),
                                             cv::Vec3b(7, 8, 9), cv::Vec3b(1, 2, 3)};
    EXPECT_EQ(expected, colours_in_scan_order(indices, colours));
    EXPECT_TRUE(colours_in_scan_order(cv::Mat(0, 0, CV_8UC1), colours).empty());
}

// A grey image is written as the file its colour form gives, byte for byte.
TEST(PngFormats, AGreyImageGivesTheFileOfItsColourForm)
{
    const auto image = [](int rows, int cols, auto value) {
        cv::Mat m(rows, cols, CV_8UC1);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                m.at<unsigned char>(y, x) = static_cast<unsigned char>(value(x, y));
        return m;
    };
    struct Case {
        const char* caption;
        cv::Mat grey;
    };
    const Case cases[] = {
        {"black and white", image(70, 1003, [](int x, int y) { return (x * 7 + y * y) % 5 < 2 ? 0 : 255; })},
        // The levels first show late, across blocks of rows scanned apart.
        {"many levels", image(300, 517, [](int x, int y) { return y < 100 ? 17 : (x * 7 + y * 13) % 200; })},
        {"one level", image(9, 13, [](int, int) { return 128; })},
        {"two levels, not black and white", image(40, 101, [](int x, int y) { return (x + y) % 3 ? 0 : 128; })},
    };
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const ThreadCount threads(4);
    TempDir dir;
    RunOutput output;
    for (const Case& c : cases) {
        cv::Mat colour;
        cv::cvtColor(c.grey, colour, cv::COLOR_GRAY2BGR);
        ASSERT_TRUE(write_png(output, dir.folder() + "colour.png", colour)) << c.caption;
        ASSERT_TRUE(write_grey_png(output, dir.folder() + "grey.png", c.grey)) << c.caption;
        const std::string written = bytes(dir.folder() + "grey.png");
        EXPECT_FALSE(written.empty()) << c.caption;
        EXPECT_EQ(bytes(dir.folder() + "colour.png"), written) << c.caption;
    }
    EXPECT_FALSE(output.failed());
}

TEST(PngFormats, APixelOutsideTheFormatLeavesNoFile)
{
    cv::Mat grey_pixel(30, 40, CV_8UC3, cv::Scalar::all(255));
    grey_pixel.at<cv::Vec3b>(29, 39) = cv::Vec3b(128, 128, 128);
    cv::Mat index_too_large(30, 40, CV_8UC1, cv::Scalar(1));
    index_too_large.at<unsigned char>(17, 3) = 3;
    // One-channel black and white: a grey byte among eight packed at once,
    // and one among the last few.
    cv::Mat grey_byte_inside(30, 1001, CV_8UC1, cv::Scalar(0));
    grey_byte_inside.at<unsigned char>(12, 500) = 128;
    cv::Mat grey_byte_last(30, 1001, CV_8UC1, cv::Scalar(255));
    grey_byte_last.at<unsigned char>(29, 1000) = 254;
    cv::Mat colour_pixel = grey_pixel.clone();
    colour_pixel.at<cv::Vec3b>(2, 2) = cv::Vec3b(1, 2, 3);
    const PngFormat three = palette_of(some_colours(3, false));
    struct Case {
        const char* caption;
        const cv::Mat& image;
        PngFormat format;
    };
    const Case cases[] = {
        {"grey pixel in black and white", grey_pixel, PngFormat{PngFormat::black_white, {}}},
        {"grey byte inside one-channel black and white", grey_byte_inside,
         PngFormat{PngFormat::black_white, {}}},
        {"grey byte last in one-channel black and white", grey_byte_last,
         PngFormat{PngFormat::black_white, {}}},
        {"colour outside the palette", grey_pixel, three},
        {"index past the palette", index_too_large, three},
        {"colour pixel in grey", colour_pixel, PngFormat{PngFormat::grey, {}}},
        {"empty palette", grey_pixel, palette_of({})},
    };
    const ThreadCount threads(3);
    TempDir dir;
    for (const Case& c : cases) {
        RunOutput output;
        const std::string path = dir.folder() + "wrong.png";
        EXPECT_FALSE(write_png(output, path, c.image, c.format)) << c.caption;
        EXPECT_EQ(path, output.first_failure().path) << c.caption;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.caption;
        // Banded, the band with the pixel fails the file as well.
        const BandRows bands(7);
        EXPECT_FALSE(write_png_in_bands(output, path, c.image.cols, c.image.rows, c.image.type(),
                                        [&](BandSlot& slot, int first_row, int row_count) {
                                            slot.rows = c.image.rowRange(first_row, first_row + row_count);
                                        },
                                        RowsListener(), c.format))
            << c.caption;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.caption;
    }
}

TEST(PngBandWriter, BandsOfOddHeightsReadBackAsTheWholeImage)
{
    // Wide rows, so that the taller bands are encoded as several strips.
    const int band_heights[] = {1, 3, 17, 250, 1, 129, 7, 64, 2, 331};
    int height = 0;
    for (int rows : band_heights)
        height += rows;
    const ThreadCount threads(4);
    TempDir dir;
    std::srand(5);
    for (const int channels : {1, 3}) {
        const std::string caption = std::to_string(channels) + " channel(s)";
        const cv::Mat image = make_image(height, 3001, channels, Content::mixed);
        const std::string path = dir.folder() + "banded_" + std::to_string(channels) + ".png";
        RunOutput output;
        PngBandWriter writer(output, path, image.cols, height, image.type());
        int first = 0;
        for (int rows : band_heights) {
            ASSERT_TRUE(writer.write_rows(image.rowRange(first, first + rows))) << caption;
            first += rows;
            EXPECT_FALSE(std::filesystem::exists(path)) << caption;
        }
        ASSERT_TRUE(writer.finish()) << caption;
        EXPECT_FALSE(output.failed()) << caption;
        EXPECT_EQ("", png_problem(path, height, image.cols, channels)) << caption;
        EXPECT_TRUE(same_pixels(image, cv::imread(path, cv::IMREAD_UNCHANGED))) << caption;
    }
}

TEST(PngBandWriter, WrongRowsLeaveNoFile)
{
    struct Case {
        const char* caption;
        int first_rows, second_rows;  // rows of two calls, 0 for no call
        int type;                     // of the rows written
    };
    // An image of 10 rows of 20 BGR pixels.
    const Case cases[] = {
        {"more rows than the height", 6, 5, CV_8UC3},
        {"finished before the last row", 6, 0, CV_8UC3},
        {"rows of another type", 10, 0, CV_8UC1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        RunOutput output;
        const std::string path = dir.folder() + "wrong.png";
        {
            PngBandWriter writer(output, path, 20, 10, CV_8UC3);
            bool ok = writer.write_rows(cv::Mat(c.first_rows, 20, c.type, cv::Scalar(1, 2, 3)));
            if (c.second_rows > 0)
                ok = writer.write_rows(cv::Mat(c.second_rows, 20, c.type, cv::Scalar(4))) && ok;
            ok = writer.finish() && ok;
            EXPECT_FALSE(ok) << " in case " << c.caption;
        }
        EXPECT_EQ(path, output.first_failure().path) << " in case " << c.caption;
        EXPECT_FALSE(std::filesystem::exists(path)) << " in case " << c.caption;
        EXPECT_FALSE(std::filesystem::exists(path + ".part")) << " in case " << c.caption;
    }
}

// Shapes of the kinds the run draws, each under 160 pixels tall (lines,
// thick lines, anti-aliased lines, circles, filled polygons, text), many
// of them across band edges at every band height; all coordinates are
// image coordinates moved by (0, -first_row). Painters run at once, so the
// shapes come from a generator of their own, not std::rand.
void draw_shapes(cv::Mat& band, int first_row)
{
    std::minstd_rand random(17);
    const auto rand = [&] { return static_cast<int>(random() >> 4); };
    const auto at = [&](int x, int y) { return cv::Point(x, y - first_row); };
    for (int i = 0; i < 60; ++i) {
        const int x = rand() % 640, y = rand() % 880 - 20;
        const int dx = rand() % 150 - 75, dy = rand() % 140;
        const cv::Scalar colour(rand() % 256, rand() % 256, rand() % 256);
        switch (i % 6) {
        case 0: cv::line(band, at(x, y), at(x + dx, y + dy), colour, 1); break;
        case 1: cv::line(band, at(x, y), at(x + dx, y + dy), colour, 5); break;
        case 2: cv::line(band, at(x, y), at(x + dx, y + dy), colour, 2, cv::LINE_AA); break;
        case 3: cv::circle(band, at(x, y), dy / 2, colour, i % 4 == 1 ? cv::FILLED : 3); break;
        case 4: {
            const std::vector<cv::Point> polygon = {at(x, y), at(x + dx, y + dy / 3),
                                                    at(x + dx / 2, y + dy), at(x - 20, y + dy / 2)};
            cv::fillPoly(band, std::vector<std::vector<cv::Point>>{polygon}, colour);
            break;
        }
        default:
            cv::putText(band, "den:" + std::to_string(dy), at(x, y), cv::FONT_HERSHEY_SIMPLEX, 1.0,
                        colour, 2);
        }
    }
}

// A grey or BGR test pattern whose pixels depend on their row and column.
unsigned char pattern(int y, int x, int c)
{
    return static_cast<unsigned char>((x * 7 + y * 13 + c * 101 + (x * y) / 5) % 256);
}

TEST(BandedImages, EveryBandHeightGivesTheWholeImage)
{
    const int width = 700, height = 900;
    cv::Mat drawing(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    draw_shapes(drawing, 0);
    cv::Mat grey(height, width, CV_8UC1), colour(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            grey.at<unsigned char>(y, x) = pattern(y, x, 0);
            for (int c = 0; c < 3; ++c)
                colour.at<cv::Vec3b>(y, x)[c] = pattern(y, x, c);
        }

    // Paints the pattern into the slot's buffer, which later bands reuse.
    const auto painter = [&](int type) {
        return [type, width](BandSlot& slot, int first_row, int row_count) {
            if (slot.scratch.rows < row_count || slot.scratch.type() != type)
                slot.scratch.create(row_count, width, type);
            slot.rows = slot.scratch.rowRange(0, row_count);
            const int channels = CV_MAT_CN(type);
            for (int y = 0; y < row_count; ++y) {
                unsigned char* p = slot.rows.ptr<unsigned char>(y);
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < channels; ++c)
                        p[x * channels + c] = pattern(first_row + y, x, c);
            }
        };
    };

    // Several painters at once (a quarter of the threads, up to 3).
    const ThreadCount threads(12);
    TempDir dir;
    for (const int rows : {1, 7, 64, height}) {
        const BandRows bands(rows);
        const std::string caption = " at bands of " + std::to_string(rows) + " rows";
        RunOutput output;
        const std::string drawn_path = dir.folder() + "drawn.png";
        ASSERT_TRUE(write_drawing_in_bands(output, drawn_path, width, height, draw_shapes)) << caption;
        EXPECT_TRUE(same_pixels(drawing, cv::imread(drawn_path, cv::IMREAD_UNCHANGED))) << caption;

        for (const cv::Mat& whole : {grey, colour}) {
            const std::string path = dir.folder() + "painted.png";
            cv::Mat heard(height, width, whole.type(), cv::Scalar::all(0));
            int next_row = 0;  // the listener must see the bands in order
            ASSERT_TRUE(write_png_in_bands(output, path, width, height, whole.type(),
                                           painter(whole.type()),
                                           [&](const cv::Mat& band, int first_row) {
                                               EXPECT_EQ(next_row, first_row) << caption;
                                               band.copyTo(heard.rowRange(first_row, first_row + band.rows));
                                               next_row = first_row + band.rows;
                                           }))
                << caption;
            EXPECT_EQ(height, next_row) << caption;
            EXPECT_TRUE(same_pixels(whole, heard)) << caption;
            EXPECT_TRUE(same_pixels(whole, cv::imread(path, cv::IMREAD_UNCHANGED))) << caption;
        }
        EXPECT_FALSE(output.failed()) << caption;
    }
}

}  // namespace

TEST(DrawInBackground, JobOutOfMemoryIsRecordedAsAWriteFailure)
{
    TempDir dir;
    RunOutput output;
    const std::string path = dir.folder() + "lost.png";
    draw_in_background(output, path, [](cv::Mat&) { throw std::bad_alloc(); });
    finish_background_images();
    EXPECT_EQ(path, output.first_failure().path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    // Jobs that end normally record nothing, and more jobs than may run or
    // wait at once all get done.
    RunOutput clean;
    for (int i = 0; i < 12; ++i)
        draw_in_background(clean, dir.folder() + std::to_string(i) + ".png", [&, i](cv::Mat& canvas) {
            canvas.create(8, 8 + i, CV_8UC3);
            canvas.setTo(cv::Scalar(255, 255, i));
            write_png(clean, dir.folder() + std::to_string(i) + ".png", canvas);
        });
    finish_background_images();
    EXPECT_FALSE(clean.failed());
    for (int i = 0; i < 12; ++i) {
        const cv::Mat read = cv::imread(dir.folder() + std::to_string(i) + ".png");
        ASSERT_EQ(cv::Size(8 + i, 8), read.size()) << " in job " << i;
        EXPECT_EQ(cv::Vec3b(255, 255, static_cast<unsigned char>(i)), read.at<cv::Vec3b>(0, 0));
    }
}

// Jobs queued for the same file take turns in order: the file always ends
// as the last job wrote it, and none of them fails on another's partial
// file, whatever runs at once. An output outlived by its jobs waits for them.
TEST(WriteInBackground, TheLastJobOfAFileWins)
{
    set_output_threads_for_tests(4);
    TempDir dir;
    const std::string same = dir.folder() + "same.png";
    const std::string other = dir.folder() + "other.png";
    {
        RunOutput output;
        for (int i = 0; i < 24; ++i) {
            const std::string path = i % 3 == 2 ? other : same;
            write_in_background(output, path, [&output, path, i] {
                write_png_in_bands(output, path, 40 + i, 300, CV_8UC3,
                                   [i](BandSlot& slot, int, int rows) {
                                       slot.rows.create(rows, 40 + i, CV_8UC3);
                                       slot.rows.setTo(cv::Scalar(i, 0, 255));
                                   });
            });
        }
        finish_background_images();
        EXPECT_FALSE(output.failed()) << output.first_failure().path << ": " << output.first_failure().cause;
        for (const auto& [path, last] : {std::pair{same, 22}, std::pair{other, 23}}) {
            const cv::Mat read = cv::imread(path);
            ASSERT_EQ(cv::Size(40 + last, 300), read.size()) << path;
            EXPECT_EQ(cv::Vec3b(static_cast<unsigned char>(last), 0, 255), read.at<cv::Vec3b>(299, 0));
        }

        // Left queued when the output ends: its end waits for the job.
        write_in_background(output, dir.folder() + "late.png", [&output, &dir] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            write_png(output, dir.folder() + "late.png", cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)));
        });
    }
    EXPECT_TRUE(std::filesystem::exists(dir.folder() + "late.png"));
    set_output_threads_for_tests(0);
}

// Text files have slots of their own but the same turns as the images'
// jobs: a file written by jobs of both kinds ends as the last one wrote it,
// and finish_background_images returns only once every job has ended,
// whether the memory is kept or returned.
TEST(WriteFileInBackground, TakesTurnsWithImageJobsAndEndsBeforeTheFinish)
{
    set_output_threads_for_tests(4);
    TempDir dir;
    const std::string path = dir.folder() + "list.txt";
    for (const FreeMemory memory : {FreeMemory::kept, FreeMemory::returned}) {
        RunOutput output;
        for (int i = 0; i < 10; ++i) {
            const auto write = [&output, path, i] {
                if (i % 3 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                write_text_file(output, path, std::to_string(i) + "\n");
            };
            if (i % 2 == 0)
                write_file_in_background(output, path, write);
            else
                write_in_background(output, path, write);
        }
        finish_background_images(memory);
        std::ifstream in(path);
        const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("9\n", seen);

        // A text file alone: waited for as well.
        const std::string alone = dir.folder() + "alone.txt";
        write_file_in_background(output, alone, [&output, alone] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            write_text_file(output, alone, "done\n");
        });
        finish_background_images(memory);
        EXPECT_TRUE(std::filesystem::exists(alone));
        EXPECT_FALSE(output.failed());
        std::filesystem::remove(alone);
    }
    set_output_threads_for_tests(0);
}

// Dropping the kept buffers' pages keeps the buffers themselves (the same
// memory, handed out again by take) and gives back only whole pages: those
// read as zeros afterwards, the bytes of a page shared with other memory at
// either end keep their values.
TEST(KeptBuffers, DroppedPagesLeaveTheBuffersAndTheirEnds)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    KeptBuffers kept(std::size_t(64) << 20);
    cv::Mat whole(64, 4 * static_cast<int>(page), CV_8UC1, cv::Scalar(7));
    cv::Mat parent(3, 8 * static_cast<int>(page) + 1, CV_8UC1, cv::Scalar(9));
    // Starts 100 bytes into a page and ends inside one.
    cv::Mat part(1, 2 * static_cast<int>(page) + 200, CV_8UC1,
                 parent.ptr<uchar>(1) + (page - reinterpret_cast<std::uintptr_t>(parent.ptr<uchar>(1)) % page) % page + 100);
    std::memset(part.data, 5, part.total());
    const uchar* whole_data = whole.data;
    std::vector<BufferSet> sets = {{whole}, {part}};
    whole.release();
    part.release();
    kept.give(sets);
    kept.drop_pages();

    std::vector<BufferSet> back = kept.take(2);
    ASSERT_EQ(2u, back.size());
    const cv::Mat* dropped = nullptr;
    const cv::Mat* shared = nullptr;
    for (const BufferSet& set : back) {
        ASSERT_EQ(1u, set.size());
        (set[0].cols == 4 * page ? dropped : shared) = &set[0];
    }
    ASSERT_NE(nullptr, dropped);
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(whole_data, dropped->data) << "the same buffer comes back";
    EXPECT_EQ(64, dropped->rows);
    // A heap buffer starts after the allocator's header: its first and last
    // page are shared, every page between them is dropped.
    EXPECT_EQ(0, cv::countNonZero(dropped->rowRange(1, 63))) << "whole pages read as zeros";
    // The part: its first page-aligned byte is 100 bytes before its
    // end-of-page, so bytes 0..page-101 keep 5, then one dropped page, then
    // the tail keeps 5.
    const uchar* p = shared->data;
    const std::size_t head = static_cast<std::size_t>(page) - 100;
    EXPECT_EQ(5, p[0]);
    EXPECT_EQ(5, p[head - 1]);
    EXPECT_EQ(0, p[head]);
    EXPECT_EQ(0, p[head + page - 1]);
    EXPECT_EQ(5, p[head + page]);
    EXPECT_EQ(5, p[shared->total() - 1]);
    EXPECT_EQ(9, parent.at<uchar>(0, 0)) << "memory around the part is untouched";
}

// Prepared band buffers are whole (every byte written), kept with the
// pool's band buffers, left alone when they already fit, and what the
// slots of the next banded image of that width paint in.
TEST(PngBandWriter, PreparedBandBuffersAreTheNextImagesSlots)
{
    const ThreadCount threads(4);
    KeptBuffers& kept = output_pool().band_buffers;
    kept.clear();
    const int width = 300;
    const int rows = std::max(png_band_rows(width), 40);
    prepare_band_buffers(width, CV_8UC1, 40, 2);
    std::vector<BufferSet> sets = kept.take(3);
    std::set<const uchar*> prepared;
    for (const BufferSet& set : sets) {
        if (set.empty() || set[0].empty())
            continue;
        EXPECT_EQ(rows, set[0].rows);
        EXPECT_EQ(width, set[0].cols);
        EXPECT_EQ(CV_8UC1, set[0].type());
        EXPECT_EQ(0, cv::countNonZero(set[0] != 255)) << "every byte written";
        prepared.insert(set[0].data);
    }
    ASSERT_EQ(2u, prepared.size()) << "two buffers kept, a third not made";
    kept.give(sets);
    prepare_band_buffers(width, CV_8UC1, 40, 2);
    sets = kept.take(2);
    for (const BufferSet& set : sets)
        EXPECT_EQ(1u, prepared.count(set[0].data)) << "a buffer that fits is kept as it is";
    kept.give(sets);

    TempDir dir;
    RunOutput output;
    std::mutex mutex;
    std::set<const uchar*> painted_in;
    const int height = 3 * rows;
    ASSERT_TRUE(write_png_in_bands(output, dir.folder() + "prepared.png", width, height, CV_8UC1,
                                   [&](BandSlot& slot, int first_row, int row_count) {
                                       {
                                           const std::lock_guard<std::mutex> lock(mutex);
                                           painted_in.insert(slot.scratch.data);
                                       }
                                       if (slot.scratch.rows < row_count || slot.scratch.cols != width)
                                           slot.scratch.create(row_count, width, CV_8UC1);
                                       slot.rows = slot.scratch.rowRange(0, row_count);
                                       slot.rows.setTo(first_row % 251);
                                   },
                                   RowsListener(), PngFormat(), 40));
    for (const uchar* data : prepared)
        EXPECT_EQ(1u, painted_in.count(data)) << "the slots paint in the prepared buffers";
    kept.clear();
}
