#include "io/legacy_output.h"
#include "io/legacy_output.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <sys/resource.h>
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
std::string png_problem(const std::string& path, int rows, int cols, int channels)
{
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
            const int colour_type = channels == 3 ? 2 : 0;
            if (length != 13 || be32(h) != static_cast<unsigned long>(cols) ||
                be32(h + 4) != static_cast<unsigned long>(rows) || h[8] != 8 ||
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

    const std::size_t expected = static_cast<std::size_t>(rows) * (1 + cols * channels);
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
        if (raw[static_cast<std::size_t>(y) * (1 + cols * channels)] > 4)
            return "bad filter type in row " + std::to_string(y);
    return "";
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Sets the encoder's worker count for the test and restores it afterwards.
class ThreadCount {
public:
    explicit ThreadCount(int n) { setenv("OMBRILA_PNG_THREADS", std::to_string(n).c_str(), 1); }
    ~ThreadCount() { unsetenv("OMBRILA_PNG_THREADS"); }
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
    };
    TempDir dir;
    std::srand(7);
    for (const Case& c : cases) {
        const ThreadCount threads(c.threads);
        const cv::Mat image = make_image(c.rows, c.cols, c.channels, c.content);
        const std::string path = dir.folder() + "image.png";
        ASSERT_TRUE(write_png(path, image)) << " in case " << c.caption;
        EXPECT_EQ("", png_problem(path, c.rows, c.cols, c.channels)) << " in case " << c.caption;
        EXPECT_TRUE(same_pixels(image, cv::imread(path, cv::IMREAD_UNCHANGED)))
            << " in case " << c.caption;
    }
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
    ASSERT_TRUE(write_png(path, region));
    EXPECT_EQ("", png_problem(path, 190, 1201, 3));
    EXPECT_TRUE(same_pixels(region, cv::imread(path, cv::IMREAD_UNCHANGED)));
}

TEST(WritePng, FailureReturnsFalseAndLeavesNoFile)
{
    TempDir dir;
    const cv::Mat image = make_image(4, 4, 3, Content::flat);

    const std::string empty_path = dir.folder() + "empty.png";
    EXPECT_FALSE(write_png(empty_path, cv::Mat()));
    EXPECT_FALSE(std::filesystem::exists(empty_path));

    const std::string unwritable = dir.folder() + "no_such_folder/image.png";
    EXPECT_FALSE(write_png(unwritable, image));
    EXPECT_FALSE(std::filesystem::exists(unwritable));

    const std::string folder_path = dir.folder() + "a_folder";
    std::filesystem::create_directory(folder_path);
    EXPECT_FALSE(write_png(folder_path, image));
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

    rlimit previous{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
    rlimit limited = previous;
    limited.rlim_cur = 64 * 1024;
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    const bool written = write_png(path, image);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Without the limit the same image is written.
    EXPECT_TRUE(write_png(path, image));
    EXPECT_TRUE(same_pixels(image, cv::imread(path, cv::IMREAD_UNCHANGED)));
}

}  // namespace

TEST(DrawInBackground, JobOutOfMemoryIsRecordedAsAWriteFailure)
{
    TempDir dir;
    reset_write_failures();
    const std::string path = dir.folder() + "lost.png";
    draw_in_background(path, [](cv::Mat&) { throw std::bad_alloc(); });
    finish_background_images();
    EXPECT_EQ(path, first_write_failure().path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    reset_write_failures();

    // A job that ends normally records nothing.
    draw_in_background(path, [&](cv::Mat& canvas) {
        canvas.create(8, 8, CV_8UC3);
        canvas.setTo(cv::Scalar(255, 255, 255));
        write_png(path, canvas);
    });
    finish_background_images();
    EXPECT_FALSE(writes_failed());
    EXPECT_TRUE(std::filesystem::exists(path));
}
