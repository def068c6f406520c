/*
 * Checks the page geometry and the row bands of the print drawings against tables of worked cases.
 * The page test passes grid size, tile size and margin through print_page and compares the result
 * in grid pixels, 75 to a cell. The band test compares ink_bands with listed bands, then checks
 * coverage and size on whatever bands came back.
 */
#include "results/print_page.h"

#include "../support/tiling_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

TEST(PrintPage, TheGridAndAMarginOnEachSide)
{
    struct Case {
        const char* caption;
        int rows, cols;
        double tile_mm, margin_mm;
        double margin, width, height;  // grid pixels
    };
    // Comparisons with NaN are false, so a bare margin < 0 check would let it through into the
    // width and height.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With 4 mm tiles a 10 mm margin is 10 / 4 * 75 = 187.5, so 100 columns give 7500 + 2 * 187.5
    // = 7875. Without a tile size, 25.4 mm is one inch, 96 CSS pixels.
    const Case cases[] = {
        {"4 mm tiles, 10 mm margin", 67, 100, 4, 10, 187.5, 7875, 5400},
        {"no margin", 2, 3, 4, 0, 0, 225, 150},
        {"no print size: CSS pixels", 2, 3, 0, 25.4, 96, 417, 342},
        {"a negative margin counts as none", 2, 3, 4, -5, 0, 225, 150},
        {"a margin that is not a number counts as none", 2, 3, 4, nan, 0, 225, 150},
    };
    for (const Case& c : cases) {
        auto workspace = small_workspace(c.rows, c.cols, 1);
        const PrintPage page = print_page(*workspace, c.tile_mm, c.margin_mm);
        EXPECT_EQ(c.rows, page.rows) << " in case " << c.caption;
        EXPECT_EQ(c.cols, page.cols) << " in case " << c.caption;
        EXPECT_DOUBLE_EQ(c.margin, page.margin) << " in case " << c.caption;
        EXPECT_DOUBLE_EQ(c.width, page.width) << " in case " << c.caption;
        EXPECT_DOUBLE_EQ(c.height, page.height) << " in case " << c.caption;
    }
}

// Bands of whole rows up to band_cells cells; each band after the first
// starts one row above its own rows, so that every border between two
// rows lies inside one band.
TEST(PrintPage, BandsOverlapByOneRow)
{
    struct Case {
        const char* caption;
        int rows, cols;
        std::size_t count;
        std::vector<InkBand> first;  // the first bands
    };
    const Case cases[] = {
        {"small grid: one band", 6, 7, 1, {{0, 6}}},
        {"exactly one band", 8, 500, 1, {{0, 8}}},
        {"a 100 x 67 photo", 67, 100, 2, {{0, 40}, {39, 67}}},
        {"full grid: 8 rows a band", 500, 500, 63, {{0, 8}, {7, 16}, {15, 24}}},
        {"one cell", 1, 1, 1, {{0, 1}}},
        {"no rows", 0, 5, 0, {}},
    };
    for (const Case& c : cases) {
        const std::vector<InkBand> bands = ink_bands(c.rows, c.cols);
        // Stops here on a wrong count, because the loop below indexes bands by the length of
        // c.first.
        ASSERT_EQ(c.count, bands.size()) << " in case " << c.caption;
        for (std::size_t k = 0; k < c.first.size(); ++k) {
            EXPECT_EQ(c.first[k].first_row, bands[k].first_row) << " band " << k << " in case " << c.caption;
            EXPECT_EQ(c.first[k].end_row, bands[k].end_row) << " band " << k << " in case " << c.caption;
        }
        // With no rows there are no bands, and back() on an empty vector is undefined.
        if (!bands.empty()) {
            EXPECT_EQ(c.rows, bands.back().end_row) << " in case " << c.caption;
        }
        // Every pair of neighbouring rows is within one band, and no band
        // is over band_cells cells of its own.
        for (int row = 0; row + 1 < c.rows; ++row) {
            bool inside = false;
            // Rows 39 and 40 of the photo fail in {0, 40}, since 40 < 40 is false, but fit in {39,
            // 67}.
            for (const InkBand& band : bands)
                inside = inside || (band.first_row <= row && row + 1 < band.end_row);
            EXPECT_TRUE(inside) << " rows " << row << " and " << row + 1 << " in case " << c.caption;
        }
        for (std::size_t k = 0; k < bands.size(); ++k) {
            // Leaves out the shared row: {39, 67} has 67 - 40 = 27 rows of its own.
            const int own = bands[k].end_row - (k == 0 ? 0 : bands[k].first_row + 1);
            EXPECT_LE(own * c.cols, band_cells) << " band " << k << " in case " << c.caption;
        }
    }
}
