#include "workspace/tiling_workspace.h"

#include "result_folder_fixture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string dashes(41, '-');
const std::string banner = "\n" + dashes + "\n               Load Image!\n" + dashes + "\n";

cv::Mat grey_picture(const std::vector<std::vector<int>>& levels)
{
    cv::Mat picture(static_cast<int>(levels.size()), static_cast<int>(levels[0].size()), CV_8UC1);
    for (int r = 0; r < picture.rows; ++r)
        for (int c = 0; c < picture.cols; ++c)
            picture.at<uchar>(r, c) = static_cast<uchar>(levels[r][c]);
    return picture;
}

double smallest(const DensityRows& rows)
{
    double v = 1e9;
    for (const auto& row : rows)
        v = std::min(v, *std::min_element(row.begin(), row.end()));
    return v;
}

double largest(const DensityRows& rows)
{
    double v = -1e9;
    for (const auto& row : rows)
        v = std::max(v, *std::max_element(row.begin(), row.end()));
    return v;
}

class LoadPictureTest : public ResultFolderTest {
protected:
    std::string save(const std::string& name, const cv::Mat& picture)
    {
        const std::string path = folder + name;
        EXPECT_TRUE(cv::imwrite(path, picture));
        return path;
    }

    PictureLoad load(const std::string& path, std::string* out = nullptr)
    {
        testing::internal::CaptureStdout();
        const PictureLoad result = load_picture(*workspace, path);
        const std::string text = testing::internal::GetCapturedStdout();
        if (out)
            *out = text;
        return result;
    }

    std::unique_ptr<TilingWorkspace> workspace = make_workspace(3);
};

} // namespace

TEST_F(ResultFolderTest, MakeWorkspaceBuildsOneGroupPerScaleAndZeroGrids)
{
    grid_rows = 30;
    grid_cols = 40;
    const auto workspace = make_workspace(4);
    EXPECT_EQ(4, workspace->scale_count);
    ASSERT_EQ(4u, workspace->patch_g.size());
    for (int i = 0; i < 4; ++i) {
        const PatchGroup& g = workspace->patch_g[i];
        EXPECT_EQ(scale_sides[i], g.tiles_per_side) << " in group " << i;
        EXPECT_EQ(3, g.side_choices_lr) << " in group " << i;
        EXPECT_TRUE(g.sq.empty() && g.patch.empty()) << " in group " << i;
    }
    EXPECT_EQ(30, workspace->grid_rows);
    EXPECT_EQ(40, workspace->grid_cols);
    EXPECT_EQ(0, workspace->total_density_error);
    EXPECT_EQ(0, workspace->total_classes_used);
    EXPECT_EQ(0, workspace->total_patches_used);
    EXPECT_TRUE(workspace->density_map.empty());

    const CellGrid<int>* grids[] = {&workspace->cell_state, &workspace->cell_tile,
                                    &workspace->cell_patch, &workspace->patch_scale_at,
                                    &workspace->onetile};
    for (const CellGrid<int>* g : grids) {
        int nonzero = 0;
        for (const auto& row : *g)
            nonzero += static_cast<int>(std::count_if(row.begin(), row.end(),
                                                      [](int v) { return v != 0; }));
        EXPECT_EQ(0, nonzero);
    }
}

TEST_F(ResultFolderTest, ResetTilingGridsSetsOnlyThePlacementGrids)
{
    const auto workspace = make_workspace(3);
    workspace->cell_tile[499][499] = 7;
    workspace->cell_state[3][4] = 1;
    workspace->onetile[5][6] = 1;
    reset_tiling_grids(*workspace);
    for (int r = 0; r < grid_capacity; ++r)
        for (int c = 0; c < grid_capacity; ++c) {
            ASSERT_EQ(-1, workspace->cell_tile[r][c]) << " at " << r << "," << c;
            ASSERT_EQ(-1, workspace->cell_patch[r][c]) << " at " << r << "," << c;
            ASSERT_EQ(-1, workspace->patch_scale_at[r][c]) << " at " << r << "," << c;
        }
    EXPECT_EQ(1, workspace->cell_state[3][4]);
    EXPECT_EQ(0, workspace->cell_state[0][0]);
    EXPECT_EQ(1, workspace->onetile[5][6]);
}

TEST_F(LoadPictureTest, PrintsLoadingLinesSetsSizesAndWritesBothOutputs)
{
    const std::string path = save("small.png", grey_picture({{0, 255, 51}, {255, 255, 0}}));
    std::string out;
    ASSERT_EQ(PictureLoad::loaded, load(path, &out));
    EXPECT_EQ(banner +
                  "Image col: 3  row: 2\n"
                  "The density of original image:\n"
                  "Dmax: 1\n"
                  "Dmin: 0\n"
                  "Target_max:  0.9\n"
                  "Target_min:  0.1\n",
              out);

    EXPECT_EQ(3, grid_cols);
    EXPECT_EQ(2, grid_rows);
    EXPECT_EQ(3, workspace->grid_cols);
    EXPECT_EQ(2, workspace->grid_rows);
    EXPECT_EQ(13 * 75, canvas_width);
    EXPECT_EQ(12 * 75, canvas_height);
    EXPECT_EQ(workspace->density_map, workspace->reference_density);
    ASSERT_EQ(2u, workspace->density_map.size());
    EXPECT_NEAR(0.74, workspace->density_map[0][2], 1e-12);

    const std::string once = "0.9,0.1,0.74,\n0.1,0.1,0.9,\n";
    EXPECT_EQ(once, read_text(folder + "New.txt"));
    const cv::Mat mapping = cv::imread(folder + "Out_mapping.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(CV_8UC1, mapping.type());
    EXPECT_EQ(0, cv::norm(grey_picture({{25, 229, 66}, {229, 229, 25}}), mapping, cv::NORM_INF));

    // A second run into the same folder appends to New.txt and replaces the image.
    ASSERT_EQ(PictureLoad::loaded, load(path));
    EXPECT_EQ(once + once, read_text(folder + "New.txt"));
    ASSERT_EQ(PictureLoad::loaded, load(save("wide.png", grey_picture({{0, 10, 20, 30, 40}}))));
    const cv::Mat replaced = cv::imread(folder + "Out_mapping.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(5, replaced.cols);
    EXPECT_EQ(1, replaced.rows);
}

TEST_F(LoadPictureTest, MapsDarknessOntoTheTargetRange)
{
    struct Case {
        std::string caption;
        double target_max;
        double target_min;
        std::vector<std::vector<int>> levels;
        std::vector<std::vector<double>> expected;
    };
    // Darkness 1 - level/255; 51 is darkness 0.8, 204 is darkness 0.2.
    const std::vector<Case> cases = {
        {"full grey range", 0.9, 0.1, {{0, 51, 255}}, {{0.9, 0.74, 0.1}}},
        {"partial grey range", 0.9, 0.1, {{51, 204}, {102, 153}}, {{0.9, 0.1}, {0.9 - 0.8 / 3, 0.1 + 0.8 / 3}}},
        {"inverted target", 0.1, 0.9, {{0, 51, 255}}, {{0.1, 0.26, 0.9}}},
        {"whole unit range", 1.0, 0.0, {{17, 100, 230}}, {{1.0, 130.0 / 213, 0.0}}},
        {"single grey level", 0.9, 0.1, {{128, 128}, {128, 128}}, {{0.5, 0.5}, {0.5, 0.5}}},
        {"single grey, inverted", 0.2, 0.8, {{0, 0}}, {{0.5, 0.5}}},
    };
    for (const auto& c : cases) {
        params.Target_max = c.target_max;
        params.Target_min = c.target_min;
        ASSERT_EQ(PictureLoad::loaded, load(save("map.png", grey_picture(c.levels))))
            << " in case " << c.caption;
        const DensityRows& map = workspace->density_map;
        ASSERT_EQ(c.expected.size(), map.size()) << " in case " << c.caption;
        for (size_t r = 0; r < map.size(); ++r)
            for (size_t col = 0; col < map[r].size(); ++col)
                EXPECT_NEAR(c.expected[r][col], map[r][col], 1e-12)
                    << " at " << r << "," << col << " in case " << c.caption;
        if (smallest(c.expected) == largest(c.expected))
            continue; // a single grey level has no ends to pin
        // The ends of the range are met exactly, not merely to rounding.
        EXPECT_EQ(std::min(c.target_min, c.target_max), smallest(map)) << " in case " << c.caption;
        EXPECT_EQ(std::max(c.target_min, c.target_max), largest(map)) << " in case " << c.caption;
    }
}

TEST_F(LoadPictureTest, RefusesPicturesLargerThanTheGrids)
{
    struct Case {
        std::string caption;
        int width;
        int height;
        PictureLoad expected;
    };
    const std::vector<Case> cases = {
        {"500 x 500", 500, 500, PictureLoad::loaded},
        {"501 x 500", 501, 500, PictureLoad::too_large},
        {"500 x 501", 500, 501, PictureLoad::too_large},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(folder + "New.txt");
        std::filesystem::remove(folder + "Out_mapping.png");
        workspace = make_workspace(3);
        cv::Mat picture(c.height, c.width, CV_8UC1, cv::Scalar(200));
        picture.at<uchar>(0, 0) = 0;
        std::string out;
        EXPECT_EQ(c.expected, load(save("big.png", picture), &out)) << " in case " << c.caption;
        const bool loaded = c.expected == PictureLoad::loaded;
        const std::string refusal = "Image size error: Exceed the preset value!\n";
        EXPECT_EQ(loaded ? std::string::npos : banner.size(), out.find(refusal))
            << " in case " << c.caption;
        EXPECT_EQ(loaded, out.find("Image col: ") != std::string::npos) << " in case " << c.caption;
        EXPECT_EQ(loaded, std::filesystem::exists(folder + "New.txt")) << " in case " << c.caption;
        EXPECT_EQ(loaded, std::filesystem::exists(folder + "Out_mapping.png"))
            << " in case " << c.caption;
        EXPECT_EQ(loaded ? static_cast<size_t>(c.height) : 0u, workspace->density_map.size())
            << " in case " << c.caption;
        EXPECT_EQ(c.width, grid_cols) << " in case " << c.caption;
        EXPECT_EQ(c.height, grid_rows) << " in case " << c.caption;
    }
}

TEST_F(LoadPictureTest, ColourPictureIsTiledFromItsGreyConversion)
{
    // Blue, red, green and white (BGR order): luminance about 29, 76, 150, 255.
    cv::Mat picture(1, 4, CV_8UC3);
    picture.at<cv::Vec3b>(0, 0) = {255, 0, 0};
    picture.at<cv::Vec3b>(0, 1) = {0, 0, 255};
    picture.at<cv::Vec3b>(0, 2) = {0, 255, 0};
    picture.at<cv::Vec3b>(0, 3) = {255, 255, 255};
    ASSERT_EQ(PictureLoad::loaded, load(save("colour.png", picture)));

    const std::vector<double>& row = workspace->density_map.at(0);
    ASSERT_EQ(4u, row.size());
    EXPECT_EQ(0.9, row[0]);
    EXPECT_EQ(0.1, row[3]);
    // One grey level moves a value by 0.8 / 226 = 0.0035.
    EXPECT_NEAR(0.1 + 0.8 * 179 / 226, row[1], 0.01);
    EXPECT_NEAR(0.1 + 0.8 * 105 / 226, row[2], 0.01);
}

TEST_F(LoadPictureTest, UnreadablePictureReportsOnTheErrorStreamOnly)
{
    write_text(folder + "not_a_picture.png", "plain text, no pixels");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing file", folder + "missing.png"},
        {"file that is no picture", folder + "not_a_picture.png"},
    };
    for (const auto& [caption, path] : cases) {
        testing::internal::CaptureStderr();
        std::string out;
        const PictureLoad result = load(path, &out);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(PictureLoad::unreadable, result) << " in case " << caption;
        EXPECT_EQ("No image supplied for computing density!\n", err) << " in case " << caption;
        EXPECT_EQ(banner, out) << " in case " << caption;
        EXPECT_FALSE(std::filesystem::exists(folder + "New.txt")) << " in case " << caption;
    }
}
