/*
 * Builds a font from three built-in tiles and the solid tile, then takes its bytes apart without a
 * font library. The readers at the top decode big-endian numbers and sum checksums; glyph_contours
 * uses them to follow loca into glyf and rebuild absolute points. The single test first walks the
 * table directory and fills a map from tag to position, which the later lookups need. With that it
 * compares glyph counts, widths and contours with the outlines that went in.
 */
#include "results/tile_font.h"

#include "results/mosaic_tiles.h"

#include "print_fixture.h"
#include "../tiles/built_in_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

std::uint32_t u32(const std::string& font, std::size_t at)
{
    // The cast to unsigned char matters: a plain char of 0x80 or more may be negative and would
    // set the higher bits of the result.
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
        value = (value << 8) | static_cast<unsigned char>(font[at + k]);
    return value;
}

int u16(const std::string& font, std::size_t at)
{
    return (static_cast<unsigned char>(font[at]) << 8) | static_cast<unsigned char>(font[at + 1]);
}

int s16(const std::string& font, std::size_t at)
{
    const int value = u16(font, at);
    // Folds the upper half of the range to negative numbers: 0xFFFF is 65535 - 65536 = -1, and
    // 0x7FFF stays 32767.
    return value >= 0x8000 ? value - 0x10000 : value;
}

// Adds big-endian words modulo 2^32, as font checksums are defined. A length that is no multiple
// of four is filled with zero bytes: five bytes make two words, the second holding one byte of
// data and three zeros.
std::uint32_t sum(const std::string& data, std::size_t at, std::size_t length)
{
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < length; i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < length ? static_cast<unsigned char>(data[at + i + k]) : 0u);
        total += word;
    }
    return total;
}

struct Table {
    std::size_t offset = 0, length = 0;
};

using Contours = std::vector<std::vector<std::pair<int, int>>>;

// The contours of glyph `g` as the glyf table stores them: every point on
// the curve, coordinates of 16 bits (the flags tile_font writes).
Contours glyph_contours(const std::string& font, std::map<std::string, Table>& tables, int g)
{
    // loca holds one more entry than there are glyphs, so entry g + 1 exists for the last glyph
    // too and marks where its data ends.
    const std::size_t start = tables["glyf"].offset + u32(font, tables["loca"].offset + 4 * g);
    const std::size_t end = tables["glyf"].offset + u32(font, tables["loca"].offset + 4 * (g + 1));
    Contours contours;
    if (start == end)
        return contours;
    // A glyph starts with ten bytes, the contour count and four bounding box values, and then the
    // index of the last point of each contour.
    const int count = s16(font, start);
    std::vector<int> ends;
    for (int i = 0; i < count; ++i)
        ends.push_back(u16(font, start + 10 + 2 * i));
    // The end indexes count through the whole glyph, so the last one plus one is the number of
    // points: ends 3 and 7 mean eight points in two contours.
    const int points = ends.back() + 1;
    std::size_t at = start + 10 + 2 * count;
    at += 2 + u16(font, at);  // instructions
    for (int i = 0; i < points; ++i)
        EXPECT_EQ(1, font[at + i]) << " flag of point " << i << " of glyph " << g;
    at += points;
    std::vector<int> x(points), y(points);
    int last = 0;
    // Coordinates are differences from the point before, and the running sum goes on across
    // contours. All x values come before the first y value, so the sum restarts at 0 only between
    // the two loops.
    for (int i = 0; i < points; ++i, at += 2)
        x[i] = last += s16(font, at);
    last = 0;
    for (int i = 0; i < points; ++i, at += 2)
        y[i] = last += s16(font, at);
    int first = 0;
    for (int e : ends) {
        contours.emplace_back();
        for (int i = first; i <= e; ++i)
            contours.back().emplace_back(x[i], y[i]);
        first = e + 1;
    }
    return contours;
}

} // namespace

// The font a reader takes apart: tables in tag order with their checksums,
// the whole file summing to the TrueType constant, one glyph per tile after
// the empty .notdef, each one em (one tile) wide, and each glyph's points
// the tile's outlines at 100 units a pixel with y up, turning clockwise.
TEST(TileFont, GlyphsAreTheTileOutlinesInAValidFont)
{
    const BuiltInTiles& set = built_in_tiles();
    const std::vector<int> tiles = {0, 100, 728};
    std::vector<std::vector<Polygon>> outlines;
    for (int h : tiles)
        outlines.push_back(cell_outlines(set.tiles[static_cast<std::size_t>(h)]));
    // The solid tile goes last, so its glyph number is glyphs - 1; outline i is glyph i + 1
    // because .notdef takes number 0.
    outlines.push_back(cell_outlines(solid_tile()));
    const std::string font = tile_font(outlines);

    ASSERT_EQ(0x00010000u, u32(font, 0));
    EXPECT_EQ(0u, font.size() % 4);
    EXPECT_EQ(0xB1B0AFBAu, sum(font, 0, font.size()));
    const int count = u16(font, 4);
    std::map<std::string, Table> tables;
    std::string previous;
    for (int i = 0; i < count; ++i) {
        // The directory follows a 12-byte header with 16 bytes for each table: tag, checksum,
        // offset and length, four bytes each.
        const std::size_t record = 12 + 16 * static_cast<std::size_t>(i);
        const std::string tag = font.substr(record, 4);
        // A strict comparison also catches a tag listed twice. The empty start value sorts before
        // the first tag.
        EXPECT_LT(previous, tag);
        previous = tag;
        Table table{u32(font, record + 8), u32(font, record + 12)};
        // Stops the test here, since the sums and lookups below would otherwise read past the end
        // of the string.
        ASSERT_LE(table.offset + table.length, font.size()) << tag;
        EXPECT_EQ(0u, table.offset % 4) << tag;
        // head's own checksum is taken before the adjustment (its third
        // word) is set.
        const std::uint32_t adjustment = tag == "head" ? u32(font, table.offset + 8) : 0;
        EXPECT_EQ(u32(font, record + 4), sum(font, table.offset, table.length) - adjustment) << tag;
        tables[tag] = table;
    }
    for (const char* tag : {"glyf", "head", "hhea", "hmtx", "loca", "maxp", "post"})
        EXPECT_EQ(1u, tables.count(tag)) << tag;

    const int glyphs = static_cast<int>(outlines.size()) + 1;
    EXPECT_EQ(glyphs, u16(font, tables["maxp"].offset + 4));
    EXPECT_EQ(tile_font_units, u16(font, tables["head"].offset + 18));
    EXPECT_EQ(1, u16(font, tables["head"].offset + 50));  // 32-bit loca offsets
    EXPECT_EQ(glyphs, u16(font, tables["hhea"].offset + 34));
    for (int g = 0; g < glyphs; ++g)
        EXPECT_EQ(tile_font_units, u16(font, tables["hmtx"].offset + 4 * g)) << " glyph " << g;

    EXPECT_TRUE(glyph_contours(font, tables, 0).empty());
    for (std::size_t i = 0; i < outlines.size(); ++i) {
        const Contours contours = glyph_contours(font, tables, static_cast<int>(i) + 1);
        ASSERT_EQ(outlines[i].size(), contours.size()) << " glyph " << i + 1;
        for (std::size_t k = 0; k < contours.size(); ++k) {
            const Polygon& outline = outlines[i][k];
            // y mirrored: the glyph looks as the outline does, clockwise.
            double area = 0;
            // Shoelace sum, twice the signed area. With y up a clockwise contour is negative:
            // (0,0), (0,1), (1,1), (1,0) gives -2.
            for (std::size_t p = 0; p < contours[k].size(); ++p) {
                const auto& a = contours[k][p];
                const auto& b = contours[k][(p + 1) % contours[k].size()];
                area += static_cast<double>(a.first) * b.second - static_cast<double>(b.first) * a.second;
            }
            EXPECT_LT(area, 0) << " contour " << k << " of glyph " << i + 1;
            const cv::Point2f& first = outline.front();
            EXPECT_EQ(std::lround(first.x * 100), contours[k].front().first) << " glyph " << i + 1;
            // A tile is 75 pixels high, so y = 0 at the top becomes 7500 and y = 75 becomes 0.
            EXPECT_EQ(std::lround((75 - first.y) * 100), contours[k].front().second) << " glyph " << i + 1;
            EXPECT_LE(contours[k].size(), outline.size());
            // The glyph may have up to two points fewer than the outline, but no more points than
            // it.
            EXPECT_GE(contours[k].size(), outline.size() - 2);
        }
    }
    // The solid tile is the em square exactly.
    const Contours square = glyph_contours(font, tables, glyphs - 1);
    ASSERT_EQ(1u, square.size());
    const std::vector<std::pair<int, int>> corners = {{0, 7500}, {7500, 7500}, {7500, 0}, {0, 0}};
    // Four points, together with the search for each of four different corners, prove the square
    // without fixing which corner comes first.
    ASSERT_EQ(4u, square[0].size());
    for (const auto& corner : corners)
        EXPECT_NE(square[0].end(), std::find(square[0].begin(), square[0].end(), corner));
}
