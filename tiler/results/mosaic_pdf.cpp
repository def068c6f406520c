#include "results/mosaic_pdf.h"

#include "io/output_file.h"
#include "results/mosaic_tiles.h"
#include "results/tile_font.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

constexpr double points_per_mm = 72 / 25.4;

// Objects in file order.
constexpr int catalog_object = 1;
constexpr int pages_object = 2;
constexpr int page_object = 3;
constexpr int content_object = 4;
constexpr int content_length_object = 5;  // written after the stream, once its length is known
constexpr int font_object = 6;            // the composite font the text uses
constexpr int glyphs_object = 7;          // its descendant: the TrueType glyphs by glyph index
constexpr int descriptor_object = 8;
constexpr int font_file_object = 9;
constexpr int object_count = 9;

// The page in its own units: `unit` points each (1 unless the page in
// points would pass pdf_page_limit).
struct PdfPage {
    int rows = 0, cols = 0;
    double unit = 1;    // points per page unit: the page's /UserUnit
    double tile = 0;    // one tile's side
    double margin = 0;  // margin on each side
    double width = 0, height = 0;
};

PdfPage pdf_page(const TilingWorkspace& workspace, double tile_mm, double margin_mm)
{
    const PrintPage print = print_page(workspace, tile_mm, margin_mm);
    const double points_per_pixel = tile_mm * points_per_mm / tile_pixels;
    const double largest = std::max(print.width, print.height) * points_per_pixel;
    PdfPage page;
    page.rows = print.rows;
    page.cols = print.cols;
    if (largest > pdf_page_limit)
        page.unit = std::ceil(largest / pdf_page_limit);
    const double per_pixel = points_per_pixel / page.unit;
    page.tile = tile_pixels * per_pixel;
    page.margin = print.margin * per_pixel;
    page.width = print.width * per_pixel;
    page.height = print.height * per_pixel;
    return page;
}

std::string reference(int object)
{
    std::string out;
    append_pdf_integer(out, object);
    return out + " 0 R";
}

std::string page_dictionary(const PdfPage& page)
{
    std::string out = "<< /Type /Page /Parent " + reference(pages_object) + " /MediaBox [0 0 ";
    append_pdf_real(out, page.width, 4);
    out += ' ';
    append_pdf_real(out, page.height, 4);
    out += ']';
    if (page.unit != 1) {
        out += " /UserUnit ";
        append_pdf_integer(out, static_cast<long long>(page.unit));
    }
    out += "\n/Resources << /Font << /F " + reference(font_object) + " >> >>\n/Contents " +
           reference(content_object) + " >>";
    return out;
}

// The glyphs of the tiles used, glyph g + 1 being tiles[used[g]], behind a
// composite font whose two-byte codes are glyph indices, each one em wide.
bool put_font(PdfFile& file, const std::vector<SourceTile>& tiles, const std::vector<int>& used)
{
    std::vector<std::vector<Polygon>> outlines;
    outlines.reserve(used.size());
    for (int h : used)
        outlines.push_back(cell_outlines(tiles[static_cast<std::size_t>(h)]));
    const std::string program = tile_font(outlines);
    const std::string data = deflated(program);
    if (data.empty())
        return false;
    file.put_object(font_object, "<< /Type /Font /Subtype /Type0 /BaseFont /OmbrilaTiles /Encoding "
                                 "/Identity-H /DescendantFonts [" + reference(glyphs_object) + "] >>");
    file.put_object(glyphs_object,
                    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /OmbrilaTiles /CIDSystemInfo "
                    "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
                        reference(descriptor_object) + " /DW 1000 /CIDToGIDMap /Identity >>");
    file.put_object(descriptor_object,
                    "<< /Type /FontDescriptor /FontName /OmbrilaTiles /Flags 4 /FontBBox [0 0 1000 "
                    "1000] /ItalicAngle 0 /Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 0 "
                    "/FontFile2 " + reference(font_file_object) + " >>");
    std::string dictionary = "<< /Filter /FlateDecode /Length ";
    append_pdf_integer(dictionary, static_cast<long long>(data.size()));
    dictionary += " /Length1 ";
    append_pdf_integer(dictionary, static_cast<long long>(program.size()));
    dictionary += " >>";
    return file.put_object(font_file_object, dictionary, data);
}

// Whether any cell of rows [first, end) has ink.
bool rows_have_ink(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles, int first, int end)
{
    for (int row = first; row < end; ++row)
        for (int col = 0; col < workspace.grid_cols; ++col)
            if (has_ink(workspace.cell_tile[row][col], tiles))
                return true;
    return false;
}

// The text of one cell row: a glyph code per cell up to its last cell with
// ink (0, the empty glyph, for cells without), or nothing.
void append_row_text(std::string& text, const TilingWorkspace& workspace, int row,
                     const std::vector<int>& glyph_of, const std::vector<SourceTile>& tiles)
{
    int last = -1;
    for (int col = 0; col < workspace.grid_cols; ++col)
        if (has_ink(workspace.cell_tile[row][col], tiles))
            last = col;
    if (last < 0)
        return;
    text += '<';
    for (int col = 0; col <= last; ++col) {
        const int h = workspace.cell_tile[row][col];
        const int glyph = has_ink(h, tiles) ? glyph_of[static_cast<std::size_t>(h)] : 0;
        char code[8];
        std::snprintf(code, sizeof code, "%04X", glyph);
        text.append(code, 4);
    }
    text += "> Tj\n";
}

// "0 0 w h re f": a rectangle over the whole page.
void append_page_fill(std::string& text, const PdfPage& page)
{
    text += "0 0 ";
    append_pdf_real(text, page.width, 4);
    text += ' ';
    append_pdf_real(text, page.height, 4);
    text += " re\nf\n";
}

// Starts a band's text: invisible, only adding to the clip (mode 7), the
// text matrix making a glyph's em one tile with the baseline of the band's
// first row at that row's bottom side.
void append_band_start(std::string& text, const PdfPage& page, int first_row)
{
    text += "q\nBT\n/F 1 Tf\n7 Tr\n";
    append_pdf_real(text, page.tile, 6);
    text += " 0 0 ";
    append_pdf_real(text, page.tile, 6);
    text += ' ';
    append_pdf_real(text, page.margin, 6);
    text += ' ';
    append_pdf_real(text, page.margin + (page.rows - 1 - first_row) * page.tile, 6);
    text += " Tm\n";
}

// The page content: white paper; then, band by band (print_page.h), the
// band's rows as lines of clipping text, one below the other, and black
// over the page through that clip. Bands without ink are left out: an
// empty text clip is no clip to some readers. Compressed a row at a time.
bool put_content(PdfFile& file, const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                 const std::vector<int>& glyph_of, const PdfPage& page)
{
    file.begin_object(content_object);
    file.put("<< /Filter /FlateDecode /Length " + reference(content_length_object) + " >>\nstream\n");
    const std::size_t start = file.position();
    std::string text = "1 g\n";
    append_page_fill(text, page);
    Deflater deflater;
    std::string packed;
    for (const InkBand& band : ink_bands(page.rows, page.cols)) {
        if (!rows_have_ink(workspace, tiles, band.first_row, band.end_row))
            continue;
        append_band_start(text, page, band.first_row);
        for (int row = band.first_row; row < band.end_row; ++row) {
            if (row > band.first_row)
                text += "0 -1 Td\n";
            append_row_text(text, workspace, row, glyph_of, tiles);
            if (!deflater.add(text, packed) || !file.put(packed))
                return false;
            text.clear();
            packed.clear();
        }
        text += "ET\n0 g\n";
        append_page_fill(text, page);
        text += "Q\n";
    }
    if (!deflater.add(text, packed, true) || !file.put(packed))
        return false;
    std::string length;
    append_pdf_integer(length, static_cast<long long>(file.position() - start));
    file.put("\nendstream\nendobj\n");
    return file.put_object(content_length_object, length);
}

} // namespace

bool write_mosaic_pdf(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                      double tile_mm, const PdfSink& sink, double margin_mm)
{
    if (!is_print_size(tile_mm))
        return false;
    const PdfPage page = pdf_page(workspace, tile_mm, margin_mm);
    const std::vector<int> used = used_tiles(workspace, tiles);
    std::vector<int> glyph_of(tiles.size(), 0);
    for (std::size_t g = 0; g < used.size(); ++g)
        glyph_of[static_cast<std::size_t>(used[g])] = static_cast<int>(g) + 1;

    PdfFile file(sink, object_count);
    // The user unit is PDF 1.6; the comment of bytes above 127 marks the
    // file as binary for transfers.
    file.put(page.unit != 1 ? "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n" : "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    file.put_object(catalog_object, "<< /Type /Catalog /Pages " + reference(pages_object) + " >>");
    file.put_object(pages_object, "<< /Type /Pages /Kids [" + reference(page_object) + "] /Count 1 >>");
    file.put_object(page_object, page_dictionary(page));
    if (!put_content(file, workspace, tiles, glyph_of, page) || !put_font(file, tiles, used))
        return false;
    return file.finish(catalog_object);
}

std::string mosaic_pdf_bytes(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                             double tile_mm, double margin_mm)
{
    std::string bytes;
    const bool written = write_mosaic_pdf(
        workspace, tiles, tile_mm,
        [&bytes](std::string_view part) {
            bytes.append(part);
            return true;
        },
        margin_mm);
    if (!written)
        bytes.clear();
    return bytes;
}

bool write_mosaic_pdf_file(RunOutput& output, const std::string& path, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, double tile_mm, double margin_mm)
{
    if (!output.wanted(path))
        return true;
    OutputFile file(output, path);
    const bool written = write_mosaic_pdf(
        workspace, tiles, tile_mm, [&file](std::string_view part) { return file.write(part); }, margin_mm);
    if (!written) {
        file.fail(EINVAL);
        return false;
    }
    return file.commit();
}
