// Runs with arguments on any photo and for print: --cells, the folder names
// cut at the last dot, the colour note, --tile-mm with its PNG resolution,
// mosaic.svg in millimetres and mosaic.pdf.
#include "run_fixture.h"
#include "../support/raster_difference.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>

namespace {

using PictureOptions = RunJob;

const std::vector<std::string> small_settings = {"scale_nums 2", "iter_num 0", "random_seed 4"};

// A job as a command line with `pictures` gives it.
JobSettings argument_job(std::vector<std::string> pictures)
{
    JobSettings job;
    job.overrides = small_settings;
    job.pause = false;
    job.with_arguments = true;
    job.verbose = true;  // the stage text on the console, where these tests read it
    job.pictures = std::move(pictures);
    return job;
}

// The pixels per metre across and down of a PNG's pHYs chunk (unit metre),
// or {-1, -1} when it has none; the chunk must come before the first IDAT.
std::pair<long, long> png_resolution(const fs::path& path)
{
    const std::string bytes = read_file(path);
    const auto u32 = [&bytes](std::size_t at) {
        return static_cast<long>(static_cast<std::uint8_t>(bytes[at]) << 24 |
                                 static_cast<std::uint8_t>(bytes[at + 1]) << 16 |
                                 static_cast<std::uint8_t>(bytes[at + 2]) << 8 |
                                 static_cast<std::uint8_t>(bytes[at + 3]));
    };
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const long length = u32(at);
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "IDAT" || type == "IEND")
            break;
        if (type == "pHYs" && length == 9 && bytes[at + 16] == 1)
            return {u32(at + 8), u32(at + 12)};
        at += 12 + static_cast<std::size_t>(length);
    }
    return {-1, -1};
}

bool have_tool(const std::string& name)
{
    return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

TEST_F(PictureOptions, CellsScaleALargePictureThatIsOtherwiseRefusedWithTheHint)
{
    // 600 x 300: too large as it is, 40 x 20 cells with --cells 40.
    cv::Mat wide(300, 600, CV_8UC1);
    for (int r = 0; r < wide.rows; ++r)
        for (int c = 0; c < wide.cols; ++c)
            wide.at<uchar>(r, c) = static_cast<uchar>((c * 255 / 599 + r % 7) % 256);
    ASSERT_TRUE(cv::imwrite("wide.png", wide));

    int status = -1;
    std::string err = run_with_errors(argument_job({"wide.png"}), status);
    EXPECT_EQ(exit_bad_picture, status);
    EXPECT_NE(std::string::npos, err.find("wide.png is 600 x 300 pixels; at most 500 x 500 can be "
                                          "tiled.\nGive --cells N (1 to 500) to scale it so that "
                                          "its longer side has N cells.\n"))
        << err;

    JobSettings job = argument_job({"wide.png"});
    job.cells = 40;
    job.outputs = OutputSet::essential;
    cv::Mat density;
    std::string out;
    err = run_with_errors(job, status, &out, [&](const TilingWorkspace& workspace,
                                                 const std::vector<SourceTile>&, const RunRecord&) {
        density = cv::Mat(workspace.grid_rows, workspace.grid_cols, CV_64F);
        for (int r = 0; r < workspace.grid_rows; ++r)
            for (int c = 0; c < workspace.grid_cols; ++c)
                density.at<double>(r, c) = workspace.reference_density[r][c];
    });
    ASSERT_EQ(exit_complete, status) << err;
    EXPECT_NE(std::string::npos, out.find("Scaled from 600 x 300 pixels to 40 x 20 cells.\n"))
        << out;
    ASSERT_EQ(cv::Size(40, 20), density.size());
    // summary.json names the picture's own size and the cells it became.
    ASSERT_EQ(1u, folders_in("result").size());
    const nlohmann::json summary =
        nlohmann::json::parse(read_file(fs::path("result") / folders_in("result")[0] / "summary.json"));
    EXPECT_EQ(600, summary["size"]["width"]) << summary.dump();
    EXPECT_EQ(300, summary["size"]["height"]) << summary.dump();
    EXPECT_EQ(40, summary["cells"]["cols"]) << summary.dump();
    // Each cell holds the mean of its 15 x 15 pixels: area averaging, not a
    // sample of one pixel, keeps the 0..6 pattern of the rows out.
    cv::Mat expected;
    cv::resize(wide, expected, cv::Size(40, 20), 0, 0, cv::INTER_AREA);
    double low = 0, high = 0;
    cv::minMaxLoc(expected, &low, &high);
    const double span = (255 - low) / 255.0 - (255 - high) / 255.0;
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 1}, {7, 13}, {19, 38}}) {
        const double darkness = (255 - expected.at<uchar>(r, c)) / 255.0;
        const double mapped = 0.1 + 0.8 * (darkness - (255 - high) / 255.0) / span;
        EXPECT_NEAR(mapped, density.at<double>(r, c), 1e-9) << "cell " << r << "," << c;
    }
}

TEST_F(PictureOptions, FolderNamesAreCutAtTheLastDot)
{
    // The pictures are missing: each run makes its folder, says so, and
    // removes it again.
    struct Case {
        const char* picture;
        const char* folder;
    } cases[] = {
        {"x.png", "x_0.15_2(0)_(0.90,0.10)_dif11"},
        {"pic.jpeg", "pic-jpeg_0.15_2(0)_(0.90,0.10)_dif11"},
        {"pic.webp", "pic-webp_0.15_2(0)_(0.90,0.10)_dif11"},
        {"photo", "photo_0.15_2(0)_(0.90,0.10)_dif11"},
        {"dir/holiday.2024.tif", "holiday.2024_0.15_2(0)_(0.90,0.10)_dif11"},
        {"trailing.", "trailing_0.15_2(0)_(0.90,0.10)_dif11"},
        // Only "/" separates folders: a backslash is part of the name.
        {"back\\slash.png", "back\\slash_0.15_2(0)_(0.90,0.10)_dif11"},
        {"dir/a\\b\\c.png", "a\\b\\c_0.15_2(0)_(0.90,0.10)_dif11"},
    };
    for (const Case& c : cases) {
        int status = -1;
        std::string out;
        run_with_errors(argument_job({c.picture}), status, &out);
        EXPECT_EQ(exit_bad_picture, status) << c.picture;
        EXPECT_NE(std::string::npos,
                  out.find(std::string("Creat new folder: result/") + c.folder + "/\n"))
            << out << " in case " << c.picture;
    }
}

TEST_F(PictureOptions, AColourPictureSaysOnceThatItsGreyVersionIsTiled)
{
    cv::Mat colour(12, 16, CV_8UC3, cv::Scalar(200, 120, 40));
    colour(cv::Rect(0, 0, 8, 12)).setTo(cv::Scalar(30, 30, 30));
    ASSERT_TRUE(cv::imwrite("colour.png", colour));
    cv::Mat grey_rgb(12, 16, CV_8UC3, cv::Scalar(90, 90, 90));
    grey_rgb(cv::Rect(0, 0, 8, 12)).setTo(cv::Scalar(200, 200, 200));
    ASSERT_TRUE(cv::imwrite("grey_rgb.png", grey_rgb));
    const std::string note = "Colour picture: its grey version is tiled.\n";

    struct Case {
        const char* picture;
        bool with_arguments;
        std::size_t notes;
    } cases[] = {{"colour.png", true, 1}, {"grey_rgb.png", true, 0}, {"colour.png", false, 0}};
    for (const Case& c : cases) {
        JobSettings job = argument_job({c.picture});
        if (!c.with_arguments) {
            job = JobSettings();
            job.output_root = "plain";
            write_para(std::string("Image_name ") + c.picture + " scale_nums 2 iter_num 0");
        }
        int status = -1;
        std::string out;
        const std::string err = run_with_errors(job, status, &out);
        ASSERT_EQ(exit_complete, status) << err << " in case " << c.picture;
        // A note among the few lines of the picture, once.
        EXPECT_EQ(c.notes, count_of(out, note)) << c.picture << " with arguments "
                                                      << c.with_arguments;
    }
}

TEST_F(PictureOptions, PrintSizeGivesResolutionMillimetresAndAPdfOfTheBlackMosaic)
{
    copy_picture("astronaut_32.png");
    int status = -1;
    JobSettings plain = argument_job({"astronaut_32.png"});
    plain.output_root = "plain";
    run_with_errors(plain, status);
    ASSERT_EQ(exit_complete, status);
    // 19.05 mm per 75-pixel tile: 100 dpi, 3937 pixels per metre, so a
    // page rasterised at 100 dpi has the black mosaic's pixels.
    JobSettings print = argument_job({"astronaut_32.png"});
    print.output_root = "print";
    print.tile_mm = 19.05;
    print.margin_mm = 7.62;  // 30 pixels, as the black mosaic has before cell (0, 0)
    const std::string err = run_with_errors(print, status);
    ASSERT_EQ(exit_complete, status) << err;
    const fs::path folder = fs::path("print") / folders_in("print").at(0);
    const fs::path plain_folder = fs::path("plain") / folders_in("plain").at(0);

    for (const char* name : {"tiling_result_black_with_init_1.png", "tiling_result_with_init_1.png",
                             "divide_with_init_1.png", "error_map.png", "merge_map.png",
                             "merge_map2.png"}) {
        EXPECT_EQ(std::make_pair(3937L, 3937L), png_resolution(folder / name)) << name;
        EXPECT_EQ(std::make_pair(-1L, -1L), png_resolution(plain_folder / name)) << name;
        // The resolution changes no pixel.
        const cv::Mat a = cv::imread((folder / name).string(), cv::IMREAD_UNCHANGED);
        const cv::Mat b = cv::imread((plain_folder / name).string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(a.size(), b.size()) << name;
        EXPECT_EQ(0, cv::norm(a, b, cv::NORM_INF)) << name;
    }
    // Only the final renders carry it.
    EXPECT_EQ(std::make_pair(-1L, -1L), png_resolution(folder / "preview.png"));
    EXPECT_EQ(std::make_pair(-1L, -1L), png_resolution(folder / "Out_mapping.png"));

    // 32 x 32 tiles of 19.05 mm and the margin over the pixel viewBox;
    // without a print size the drawing is in CSS pixels, the default 10 mm
    // margin 37.795 of them, and no PDF is made.
    const std::string svg = read_file(folder / "mosaic.svg");
    EXPECT_NE(std::string::npos,
              svg.find("width=\"624.84mm\" height=\"624.84mm\" viewBox=\"-30 -30 2460 2460\">"))
        << svg.substr(0, 300);
    EXPECT_NE(std::string::npos, read_file(plain_folder / "mosaic.svg")
                                     .find("width=\"2475.591\" height=\"2475.591\" "
                                           "viewBox=\"-37.795 -37.795 2475.591 2475.591\">"));
    EXPECT_FALSE(fs::exists(plain_folder / "mosaic.pdf"));
    ASSERT_TRUE(fs::exists(folder / "mosaic.pdf"));

    if (!have_tool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm not found (Debian package poppler-utils): the PDF cannot be "
                        "rasterised";
    const std::string command = "pdftoppm -r 100 -gray -singlefile '" +
                                (folder / "mosaic.pdf").string() + "' page > pdftoppm.log 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << read_file("pdftoppm.log");
    const cv::Mat page = cv::imread("page.pgm", cv::IMREAD_GRAYSCALE);
    const cv::Mat black = cv::imread((folder / "tiling_result_black_with_init_1.png").string(),
                                     cv::IMREAD_GRAYSCALE);
    // The page is the black mosaic's top-left part: the grid and 30 pixels
    // around it.
    const cv::Rect part(0, 0, 32 * 75 + 60, 32 * 75 + 60);
    ASSERT_EQ(part.size(), page.size());
    // The mean is the border share: 4.8 levels for this run's PDF (poppler);
    // a wrong scale or a flipped axis gives tens.
    const RasterDifference difference = raster_difference(black(part), page, 5);
    EXPECT_LT(difference.mean, 6.0);
    EXPECT_LE(difference.largest, 102.0);
    EXPECT_EQ(255, page.at<uchar>(0, 0));  // the margin is white background
}

} // namespace
