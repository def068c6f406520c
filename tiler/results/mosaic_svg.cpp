#include "results/mosaic_svg.h"

#include "io/output_file.h"
#include "results/mosaic_tiles.h"

#include <tbb/parallel_for.h>

#include <charconv>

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

// At most three decimals, trailing zeros dropped, "0" for a negative zero.
std::string decimal(double value)
{
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
    while (end[-1] == '0')
        --end;
    if (end[-1] == '.')
        --end;
    const std::string out(text, end);
    return out == "-0" ? "0" : out;
}

// "t<index>": the id of a tile's definition.
void append_id(std::string& out, int tile)
{
    out += 't';
    append_number(out, tile);
}

// One path of all ink outlines of a tile. After a moveto the following
// pairs are linetos, so an outline is "M" and its points, closed by "Z".
std::string definition(int index, const SourceTile& tile)
{
    std::string out = "<path id=\"";
    append_id(out, index);
    out += "\" d=\"";
    for (const Polygon& outline : cell_outlines(tile)) {
        out += 'M';
        for (std::size_t i = 0; i < outline.size(); ++i) {
            if (i > 0)
                out += ' ';
            append_number(out, outline[i].x);
            out += ',';
            append_number(out, outline[i].y);
        }
        out += 'Z';
    }
    out += "\"/>\n";
    return out;
}

// The document's start, up to and including the tile definitions.
std::string head(const PrintPage& page, double tile_mm, const std::vector<std::string>& definitions)
{
    const std::string margin = decimal(-page.margin);
    const std::string width = decimal(page.width);
    const std::string height = decimal(page.height);
    const bool print_size = is_print_size(tile_mm);
    const double mm_per_pixel = print_size ? tile_mm / tile_pixels : 0;
    const std::string shown_width = print_size ? decimal(page.width * mm_per_pixel) + "mm" : width;
    const std::string shown_height = print_size ? decimal(page.height * mm_per_pixel) + "mm" : height;
    // xlink:href rather than the newer plain href: every SVG reader
    // (browsers, librsvg, vector editors) takes it.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"" +
                      shown_width + "\" height=\"" + shown_height + "\" viewBox=\"" + margin + " " +
                      margin + " " + width + " " + height + "\">\n<rect x=\"" + margin + "\" y=\"" +
                      margin + "\" width=\"" + width + "\" height=\"" + height +
                      "\" fill=\"#fff\"/>\n<defs>\n";
    for (const std::string& definition : definitions)
        out += definition;
    return out;
}

// The clip path `id` of one band's rows (print_page.h): one <use> per
// cell with ink at its corner of the grid. False, with nothing added, when
// no cell of the band has ink (an empty clip path would hide everything).
bool append_band(std::string& out, const InkBand& band, const std::string& id,
                 const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles)
{
    const std::size_t start = out.size();
    out += "<clipPath id=\"" + id + "\">\n";
    bool ink = false;
    for (int row = band.first_row; row < band.end_row; ++row)
        for (int col = 0; col < workspace.grid_cols; ++col) {
            const int h = workspace.cell_tile[row][col];
            if (!has_ink(h, tiles))
                continue;
            ink = true;
            out += "<use xlink:href=\"#";
            append_id(out, h);
            out += "\" x=\"";
            append_number(out, col * tile_pixels);
            out += "\" y=\"";
            append_number(out, row * tile_pixels);
            out += "\"/>\n";
        }
    out += "</clipPath>\n";
    if (!ink)
        out.resize(start);
    return ink;
}

} // namespace

bool write_mosaic_svg(RunOutput& output, const std::string& path, const TilingWorkspace& workspace,
                      const std::vector<SourceTile>& tiles, double tile_mm, double margin_mm)
{
    if (!output.wanted(path))
        return true;
    const PrintPage page = print_page(workspace, tile_mm, margin_mm);
    // The definitions hold nearly all of the numbers to format: they are
    // made at once on the pool and joined in the tiles' order.
    const std::vector<int> used = used_tiles(workspace, tiles);
    std::vector<std::string> definitions(used.size());
    tbb::parallel_for(std::size_t(0), used.size(), [&](std::size_t i) {
        definitions[i] = definition(used[i], tiles[static_cast<std::size_t>(used[i])]);
    });
    std::string out = head(page, tile_mm, definitions);
    out += "</defs>\n";
    OutputFile file(output, path);
    const std::vector<InkBand> bands = ink_bands(page.rows, page.cols);
    for (std::size_t k = 0; k < bands.size(); ++k) {
        std::string id = "ink";
        if (bands.size() > 1)
            append_number(id, static_cast<int>(k));
        if (!append_band(out, bands[k], id, workspace, tiles))
            continue;
        out += "<rect width=\"";
        append_number(out, page.cols * tile_pixels);
        out += "\" height=\"";
        append_number(out, page.rows * tile_pixels);
        out += "\" clip-path=\"url(#" + id + ")\"/>\n";
        if (out.size() >= flush_bytes) {
            file.write(out);
            out.clear();
        }
    }
    out += "</svg>\n";
    return file.write(out) && file.commit();
}
