#include "results/mosaic_svg.h"

#include "io/output_file.h"

#include <tbb/parallel_for.h>

#include <charconv>
#include <cmath>

namespace {

constexpr std::size_t flush_bytes = std::size_t(1) << 20;

void append_number(std::string& out, int value)
{
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// Six significant digits, as the polygon elements of the full drawing.
void append_number(std::string& out, float value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
    out.append(text, end);
}

// Millimetres with at most three decimals, trailing zeros dropped.
std::string millimetres(int pixels, double tile_mm)
{
    char text[64];
    const double mm = pixels * tile_mm / tile_pixels;
    char* end = std::to_chars(text, text + sizeof text, mm, std::chars_format::fixed, 3).ptr;
    while (end[-1] == '0')
        --end;
    if (end[-1] == '.')
        --end;
    return std::string(text, end) + "mm";
}

// "t<index>": the id of a tile's definition.
void append_id(std::string& out, int tile)
{
    out += 't';
    append_number(out, tile);
}

// One path of all ink polygons of a tile. After a moveto the following
// pairs are linetos, so a polygon is "M" and its points, closed by "Z".
void append_definition(std::string& out, int index, const SourceTile& tile)
{
    out += "<path id=\"";
    append_id(out, index);
    out += "\" d=\"";
    for (const Polygon& polygon : tile.polygons) {
        if (polygon.empty())
            continue;
        out += 'M';
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            if (i > 0)
                out += ' ';
            append_number(out, polygon[i].x);
            out += ',';
            append_number(out, polygon[i].y);
        }
        out += 'Z';
    }
    out += "\"/>\n";
}

bool drawable(int h, const std::vector<SourceTile>& tiles)
{
    return h >= 0 && h < static_cast<int>(tiles.size()) && !tiles[h].polygons.empty();
}

} // namespace

bool write_mosaic_svg(const std::string& path, TilingWorkspace& workspace,
                      const std::vector<SourceTile>& tiles, double tile_mm)
{
    return write_mosaic_svg(workspace.run.output, path, workspace, tiles, tile_mm);
}

bool write_mosaic_svg(RunOutput& output, const std::string& path, const TilingWorkspace& workspace,
                      const std::vector<SourceTile>& tiles, double tile_mm)
{
    if (!output.wanted(path))
        return true;
    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;

    std::string width;
    append_number(width, (cols + margin_cells) * tile_pixels);
    std::string height;
    append_number(height, (rows + margin_cells) * tile_pixels);
    const bool print_size = tile_mm > 0 && std::isfinite(tile_mm);
    const std::string shown_width =
        print_size ? millimetres((cols + margin_cells) * tile_pixels, tile_mm) : width;
    const std::string shown_height =
        print_size ? millimetres((rows + margin_cells) * tile_pixels, tile_mm) : height;

    // xlink:href rather than the newer plain href: every SVG reader
    // (browsers, librsvg, vector editors) takes it.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"" +
                      shown_width + "\" height=\"" + shown_height + "\" viewBox=\"0 0 " + width + " " +
                      height + "\">\n<rect width=\"" + width + "\" height=\"" + height +
                      "\" fill=\"#fff\"/>\n<defs>\n";

    std::vector<bool> used(tiles.size(), false);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            const int h = workspace.cell_tile[row][col];
            if (drawable(h, tiles))
                used[h] = true;
        }
    // The definitions hold nearly all of the numbers to format: they are
    // made at once on the pool and joined in the tiles' order.
    std::vector<int> defined;
    for (std::size_t h = 0; h < tiles.size(); ++h)
        if (used[h])
            defined.push_back(static_cast<int>(h));
    std::vector<std::string> definitions(defined.size());
    tbb::parallel_for(std::size_t(0), defined.size(), [&](std::size_t i) {
        append_definition(definitions[i], defined[i], tiles[static_cast<std::size_t>(defined[i])]);
    });
    for (const std::string& definition : definitions)
        out += definition;
    out += "</defs>\n";

    OutputFile file(output, path);
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const int h = workspace.cell_tile[row][col];
            if (!drawable(h, tiles))
                continue;
            out += "<use xlink:href=\"#";
            append_id(out, h);
            out += "\" x=\"";
            append_number(out, col * tile_pixels + cell_offset);
            out += "\" y=\"";
            append_number(out, row * tile_pixels + cell_offset);
            out += "\"/>\n";
        }
        if (out.size() >= flush_bytes) {
            file.write(out);
            out.clear();
        }
    }
    out += "</svg>\n";
    return file.write(out) && file.commit();
}
