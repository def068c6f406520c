#include "results/tile_font.h"

#include "setup/run_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

namespace {

constexpr double units_per_pixel = static_cast<double>(tile_font_units) / tile_pixels;

void put16(std::string& out, int value)
{
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, static_cast<int>(value >> 16));
    put16(out, static_cast<int>(value & 0xFFFF));
}

void pad4(std::string& out)
{
    while (out.size() % 4 != 0)
        out += '\0';
}

// The sum of the big-endian 32-bit words of `data`, zero-padded.
std::uint32_t checksum(std::string_view data)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
        sum += word;
    }
    return sum;
}

struct Box {
    int x_min = std::numeric_limits<int>::max(), y_min = std::numeric_limits<int>::max();
    int x_max = std::numeric_limits<int>::min(), y_max = std::numeric_limits<int>::min();
    bool empty() const { return x_min > x_max; }
    void add(int x, int y)
    {
        x_min = std::min(x_min, x);
        y_min = std::min(y_min, y);
        x_max = std::max(x_max, x);
        y_max = std::max(y_max, y);
    }
};

struct Glyph {
    std::string data;  // the glyf entry, padded to 4 bytes; empty for no outline
    Box box;           // in font units; empty for no outline
    int points = 0, contours = 0;
};

using Contour = std::vector<std::pair<int, int>>;

// The outline in font units, y up. The glyph looks as the outline does on
// the page, so it stays clockwise; points that round onto their
// predecessor are dropped.
Contour font_contour(const Polygon& outline)
{
    Contour contour;
    for (const cv::Point2f& p : outline) {
        const int x = static_cast<int>(std::lround(p.x * units_per_pixel));
        const int y = static_cast<int>(std::lround((tile_pixels - p.y) * units_per_pixel));
        const std::pair<int, int> point(x, y);
        if (contour.empty() || point != contour.back())
            contour.push_back(point);
    }
    while (contour.size() > 1 && contour.back() == contour.front())
        contour.pop_back();
    return contour;
}

// A simple glyph: every point on the curve (straight segments), each
// coordinate a 16-bit difference from the previous point.
Glyph make_glyph(const std::vector<Polygon>& outlines)
{
    std::vector<Contour> contours;
    Glyph glyph;
    for (const Polygon& outline : outlines) {
        Contour contour = font_contour(outline);
        if (contour.size() < 3)
            continue;
        for (const auto& [x, y] : contour)
            glyph.box.add(x, y);
        glyph.points += static_cast<int>(contour.size());
        contours.push_back(std::move(contour));
    }
    glyph.contours = static_cast<int>(contours.size());
    if (contours.empty())
        return glyph;
    std::string& out = glyph.data;
    put16(out, glyph.contours);
    put16(out, glyph.box.x_min);
    put16(out, glyph.box.y_min);
    put16(out, glyph.box.x_max);
    put16(out, glyph.box.y_max);
    int end = -1;
    for (const Contour& contour : contours)
        put16(out, end += static_cast<int>(contour.size()));
    put16(out, 0);                                   // no instructions
    out.append(static_cast<std::size_t>(glyph.points), '\x01');  // on curve, 16-bit x and y
    for (int axis = 0; axis < 2; ++axis) {
        int last = 0;
        for (const Contour& contour : contours)
            for (const auto& point : contour) {
                const int value = axis == 0 ? point.first : point.second;
                put16(out, value - last);
                last = value;
            }
    }
    pad4(out);
    return glyph;
}

struct Table {
    const char* tag;
    std::string data;
};

std::string head_table(const Box& box)
{
    std::string out;
    put32(out, 0x00010000);  // version
    put32(out, 0x00010000);  // font revision
    put32(out, 0);           // checksum adjustment, set once the file is whole
    put32(out, 0x5F0F3CF5);  // magic number
    put16(out, 0x0001);      // baseline at y = 0
    put16(out, tile_font_units);
    out.append(16, '\0');    // created and modified: unknown
    put16(out, box.x_min);
    put16(out, box.y_min);
    put16(out, box.x_max);
    put16(out, box.y_max);
    put16(out, 0);  // mac style
    put16(out, 8);  // smallest readable size in pixels
    put16(out, 2);  // direction hint: left to right, with neutrals
    put16(out, 1);  // loca offsets of 32 bits
    put16(out, 0);  // glyph data format
    return out;
}

std::string hhea_table(const Box& box, int glyphs)
{
    std::string out;
    put32(out, 0x00010000);
    put16(out, tile_font_units);  // ascender
    put16(out, 0);                // descender
    put16(out, 0);                // line gap
    put16(out, tile_font_units);  // largest advance
    put16(out, box.x_min);        // smallest left side bearing
    put16(out, tile_font_units - box.x_max);  // smallest right side bearing
    put16(out, box.x_max);        // largest extent
    put16(out, 1);                // caret upright
    put16(out, 0);
    out.append(12, '\0');         // caret offset, four reserved, metric data format 0
    put16(out, glyphs);           // one advance and bearing per glyph
    return out;
}

std::string maxp_table(const std::vector<Glyph>& glyphs)
{
    int points = 0, contours = 0;
    for (const Glyph& glyph : glyphs) {
        points = std::max(points, glyph.points);
        contours = std::max(contours, glyph.contours);
    }
    std::string out;
    put32(out, 0x00010000);
    put16(out, static_cast<int>(glyphs.size()));
    put16(out, points);
    put16(out, contours);
    put16(out, 0);  // composite points
    put16(out, 0);  // composite contours
    put16(out, 2);  // zones
    out.append(16, '\0');  // twilight points to component depth: no instructions
    return out;
}

// The table directory and the tables in tag order, with checksums.
std::string sfnt(std::vector<Table> tables)
{
    std::sort(tables.begin(), tables.end(),
              [](const Table& a, const Table& b) { return std::string_view(a.tag) < b.tag; });
    const int count = static_cast<int>(tables.size());
    int power = 1, selector = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++selector;
    }
    std::string out;
    put32(out, 0x00010000);
    put16(out, count);
    put16(out, power * 16);
    put16(out, selector);
    put16(out, count * 16 - power * 16);
    std::size_t offset = out.size() + 16 * tables.size();
    std::size_t head_at = 0;
    for (const Table& table : tables) {
        out.append(table.tag, 4);
        put32(out, checksum(table.data));
        put32(out, static_cast<std::uint32_t>(offset));
        put32(out, static_cast<std::uint32_t>(table.data.size()));
        if (std::string_view(table.tag) == "head")
            head_at = offset;
        offset += (table.data.size() + 3) / 4 * 4;
    }
    for (const Table& table : tables) {
        out += table.data;
        pad4(out);
    }
    const std::uint32_t adjustment = 0xB1B0AFBAu - checksum(out);
    for (std::size_t k = 0; k < 4; ++k)
        out[head_at + 8 + k] = static_cast<char>((adjustment >> (24 - 8 * k)) & 0xFF);
    return out;
}

} // namespace

std::string tile_font(const std::vector<std::vector<Polygon>>& glyph_outlines)
{
    std::vector<Glyph> glyphs(1);  // .notdef
    for (const std::vector<Polygon>& outlines : glyph_outlines)
        glyphs.push_back(make_glyph(outlines));
    Box box;
    std::string glyf, loca, hmtx;
    for (const Glyph& glyph : glyphs) {
        put32(loca, static_cast<std::uint32_t>(glyf.size()));
        glyf += glyph.data;
        if (!glyph.box.empty()) {
            box.add(glyph.box.x_min, glyph.box.y_min);
            box.add(glyph.box.x_max, glyph.box.y_max);
        }
        put16(hmtx, tile_font_units);
        put16(hmtx, glyph.box.empty() ? 0 : glyph.box.x_min);
    }
    put32(loca, static_cast<std::uint32_t>(glyf.size()));
    if (box.empty())
        box.add(0, 0);
    std::string post;
    put32(post, 0x00030000);  // no glyph names
    post.append(28, '\0');    // upright, no underline, proportional, no memory hints
    const int count = static_cast<int>(glyphs.size());
    return sfnt({{"glyf", std::move(glyf)},
                 {"head", head_table(box)},
                 {"hhea", hhea_table(box, count)},
                 {"hmtx", std::move(hmtx)},
                 {"loca", std::move(loca)},
                 {"maxp", maxp_table(glyphs)},
                 {"post", std::move(post)}});
}
