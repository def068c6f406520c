/*
 * Turns the grid of tile indices into PDF bytes that reach a callback in file order. A first pass
 * over the cells collects the distinct drawable tiles and gives each an object number. The fixed
 * objects and one compressed drawing per tile follow, then the page content that places those
 * drawings. PdfFile notes each object's offset as it is begun, so begin_object has to come
 * directly before that object's bytes and finish has to come last. The two remaining entry points
 * run the same writer with a string or an output file as the sink.
 */
#include "results/mosaic_pdf.h"

#include "io/output_file.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <limits>

namespace {

// A point is 1/72 inch and an inch is 25.4 mm, so a tile of 25.4 mm spans 72 points.
constexpr double points_per_mm = 72 / 25.4;
constexpr std::size_t deflate_chunk = 1 << 16;

// Objects in file order; the tile drawings follow from first_form on.
constexpr int catalog_object = 1;
// The strings below spell these numbers out ("2 0 R", "3 0 R", "5 0 R", "/Root 1 0 R"), so
// renumbering an object means changing those literals too.
constexpr int pages_object = 2;
constexpr int page_object = 3;
constexpr int content_object = 4;
constexpr int content_length_object = 5; // written after the stream, once its length is known
constexpr int first_form = 6;

void append_number(std::string& out, long long value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// PDF reals have no exponent form: fixed notation, trailing zeros dropped.
void append_real(std::string& out, double value, int decimals)
{
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    // Only digits after a decimal point may be dropped: "2.500" becomes "2.5" and "3.000" becomes
    // "3", while a "100" printed without decimals keeps its zeros.
    if (std::find(text, end, '.') != end) {
        while (end[-1] == '0')
            --end;
        if (end[-1] == '.')
            --end;
    }
    // A tiny negative such as -0.0001 at three decimals is trimmed from "-0.000" to "-0", which is
    // written as plain 0.
    if (end - text == 2 && text[0] == '-' && text[1] == '0')
        out += '0';
    else
        out.append(text, end);
}

// Both the pass that collects tiles and the pass that places them ask this, so every name used in
// the page content has a form and a resource entry. The range test comes first because it guards
// the access to tiles[h].
bool drawable(int h, const std::vector<SourceTile>& tiles)
{
    return h >= 0 && h < static_cast<int>(tiles.size()) && !tiles[h].polygons.empty();
}

// Flate compression of one stream, fed in pieces.
class Deflater {
public:
    Deflater() { ready = deflateInit(&stream, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~Deflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
    // A copy would share zlib's internal state, and deflateEnd would then release it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends the compressed bytes produced so far to `out`; with `finish`
    // the stream ends after `in`.
    bool add(std::string_view in, std::string& out, bool finish = false)
    {
        if (!ready)
            return false;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream.avail_in = static_cast<uInt>(in.size());
        const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // Each round lends zlib 64 KiB at the end of `out` and trims what it left unused. A
        // completely filled chunk may mean more output is pending, so the loop goes on; when
        // finishing it also runs until zlib reports the stream end. Z_BUF_ERROR is no failure
        // here: it only says that an extra round found nothing to do.
        do {
            const std::size_t before = out.size();
            out.resize(before + deflate_chunk);
            stream.next_out = reinterpret_cast<Bytef*>(&out[before]);
            stream.avail_out = static_cast<uInt>(deflate_chunk);
            status = deflate(&stream, flush);
            out.resize(before + deflate_chunk - stream.avail_out);
            if (status == Z_STREAM_ERROR)
                return false;
        } while (stream.avail_out == 0 || (finish && status != Z_STREAM_END));
        return true;
    }

private:
    z_stream stream{};
    bool ready = false;
};

// An empty result signals failure without ambiguity, since even empty input compresses to a zlib
// header and checksum.
std::string compressed(std::string_view data)
{
    std::string out;
    Deflater deflater;
    if (!deflater.add(data, out, true))
        out.clear();
    return out;
}

// Counts the bytes handed to the sink, so that every object's offset is
// the exact position of its "N 0 obj" line in the file.
class PdfFile {
public:
    PdfFile(const PdfSink& sink, int objects) : sink(sink), offsets(objects + 1, 0) {}

    // The first refusal sticks: later pieces are dropped and false is returned, so callers may
    // ignore single results and rely on the one from finish. Empty pieces never reach the sink.
    bool put(std::string_view bytes)
    {
        if (!ok || bytes.empty())
            return ok;
        ok = sink(bytes);
        written += bytes.size();
        return ok;
    }

    bool begin_object(int number)
    {
        offsets[number] = written;
        std::string line;
        append_number(line, number);
        line += " 0 obj\n";
        return put(line);
    }

    std::size_t position() const { return written; }

    // Cross-reference table of entries of exactly 20 bytes, and the trailer.
    bool finish()
    {
        const std::size_t xref = written;
        std::string out = "xref\n0 ";
        append_number(out, static_cast<long long>(offsets.size()));
        out += "\n0000000000 65535 f \n";
        for (std::size_t i = 1; i < offsets.size(); ++i) {
            // Ten digits, a space, five digits and " n \n" make 20 characters, plus the terminator
            // that is not appended. Object 1 follows the 15 header bytes, so its entry is
            // "0000000015 00000 n \n".
            char entry[21];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[i]);
            out.append(entry, 20);
        }
        out += "trailer\n<< /Size ";
        append_number(out, static_cast<long long>(offsets.size()));
        out += " /Root 1 0 R >>\nstartxref\n";
        append_number(out, static_cast<long long>(xref));
        out += "\n%%EOF\n";
        return put(out);
    }

private:
    // Held by reference, so the sink must outlive this object.
    const PdfSink& sink;
    std::vector<std::size_t> offsets; // offsets[object number], 0 unused
    std::size_t written = 0;
    bool ok = true;
};

// The tile's ink polygons as one path in tile coordinates, filled once.
std::string form_content(const SourceTile& tile)
{
    // The single "f" at the end fills all outlines together under the nonzero rule, so an outline
    // running against the one around it can cut a hole. Empty polygons are skipped because "h"
    // needs a current point.
    std::string out;
    for (const Polygon& polygon : tile.polygons) {
        if (polygon.empty())
            continue;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            append_real(out, polygon[i].x, 3);
            out += ' ';
            append_real(out, polygon[i].y, 3);
            out += i == 0 ? " m\n" : " l\n";
        }
        out += "h\n";
    }
    if (!out.empty())
        out += "f\n";
    return out;
}

// The polygons' bounding box, widened to whole pixels and by one for the
// anti-aliased border.
std::string form_box(const SourceTile& tile)
{
    // The limits start inverted, so low_x stays above high_x when no point was seen, which selects
    // the zero box below. lowest() is needed because min() of a float is its smallest positive
    // value.
    float low_x = std::numeric_limits<float>::max(), low_y = low_x;
    float high_x = std::numeric_limits<float>::lowest(), high_y = high_x;
    for (const Polygon& polygon : tile.polygons)
        for (const cv::Point2f& point : polygon) {
            low_x = std::min(low_x, point.x);
            low_y = std::min(low_y, point.y);
            high_x = std::max(high_x, point.x);
            high_y = std::max(high_y, point.y);
        }
    if (low_x > high_x)
        return "[0 0 0 0]";
    std::string out = "[";
    // With x running from 2.3 to 70.5 the box spans 1 to 72.
    append_number(out, static_cast<long long>(std::floor(low_x)) - 1);
    out += ' ';
    append_number(out, static_cast<long long>(std::floor(low_y)) - 1);
    out += ' ';
    append_number(out, static_cast<long long>(std::ceil(high_x)) + 1);
    out += ' ';
    append_number(out, static_cast<long long>(std::ceil(high_y)) + 1);
    out += ']';
    return out;
}

std::string form_name(int tile)
{
    std::string name = "/T";
    append_number(name, tile);
    return name;
}

} // namespace

bool write_mosaic_pdf(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                      double tile_mm, const PdfSink& sink)
{
    // Written as a negated comparison so that NaN is rejected too, before the sink has received
    // anything.
    if (!(tile_mm > 0) || !std::isfinite(tile_mm))
        return false;
    const int rows = workspace.grid_rows;
    const int cols = workspace.grid_cols;
    const int width = canvas_width(workspace);
    const int height = canvas_height(workspace);
    const double scale = tile_mm * points_per_mm / tile_pixels; // points per canvas pixel

    std::vector<int> form_of(tiles.size(), -1); // object number of each used tile's drawing
    std::vector<int> used;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            const int h = workspace.cell_tile[row][col];
            // form_of serves as a mark during this pass: -1 is unseen and 0 is seen, so a repeated
            // tile enters `used` once.
            if (drawable(h, tiles) && form_of[h] < 0) {
                form_of[h] = 0;
                used.push_back(h);
            }
        }
    // Sorting makes the numbering follow the tile index instead of the cell order: cells 9, 4, 9
    // give tile 4 object 6 and tile 9 object 7.
    std::sort(used.begin(), used.end());
    for (std::size_t i = 0; i < used.size(); ++i)
        form_of[used[i]] = first_form + static_cast<int>(i);

    PdfFile file(sink, first_form - 1 + static_cast<int>(used.size()));
    // The comment of bytes above 127 marks the file as binary for transfers.
    file.put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");

    file.begin_object(catalog_object);
    file.put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    file.begin_object(pages_object);
    file.put("<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");

    std::string out = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    append_real(out, width * scale, 4);
    out += ' ';
    append_real(out, height * scale, 4);
    out += "]\n/Resources << /XObject <<";
    // Binds each name, built from the tile index, to its object number; the page content refers to
    // drawings by name only.
    for (int h : used) {
        out += ' ' + form_name(h) + ' ';
        append_number(out, form_of[h]);
        out += " 0 R";
    }
    out += " >> >>\n/Contents 4 0 R >>\nendobj\n";
    file.begin_object(page_object);
    file.put(out);

    for (int h : used) {
        const std::string data = compressed(form_content(tiles[h]));
        if (data.empty())
            return false;
        out = "<< /Type /XObject /Subtype /Form /BBox " + form_box(tiles[h]) +
              " /Filter /FlateDecode /Length ";
        append_number(out, static_cast<long long>(data.size()));
        out += " >>\nstream\n";
        file.begin_object(form_of[h]);
        file.put(out);
        file.put(data);
        file.put("\nendstream\nendobj\n");
    }

    // The page content maps canvas pixels, y down, onto the page, paints
    // the background and places one drawing per covered cell, compressed
    // one cell row at a time.
    file.begin_object(content_object);
    // The length is a reference to object 5 because the stream goes out while it is being made and
    // its size is not known yet.
    file.put("<< /Filter /FlateDecode /Length 5 0 R >>\nstream\n");
    const std::size_t content_start = file.position();
    Deflater deflater;
    std::string text;
    // The matrix scales by `scale`, flips y and shifts up by the page height, so canvas row 0
    // lands on the top edge. White then fills the canvas, and "0 g" leaves black as the fill
    // colour that the drawings inherit. The scale gets nine decimals because it is multiplied by
    // large pixel coordinates.
    append_real(text, scale, 9);
    text += " 0 0 -";
    append_real(text, scale, 9);
    text += " 0 ";
    append_real(text, height * scale, 4);
    text += " cm\n1 g\n0 0 ";
    append_number(text, width);
    text += ' ';
    append_number(text, height);
    text += " re\nf\n0 g\n";
    std::string packed;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const int h = workspace.cell_tile[row][col];
            if (!drawable(h, tiles))
                continue;
            // q and Q bracket the shift so that it ends with the cell; without them the offsets
            // would add up from cell to cell.
            text += "q 1 0 0 1 ";
            append_number(text, col * tile_pixels + cell_offset);
            text += ' ';
            append_number(text, row * tile_pixels + cell_offset);
            text += " cm " + form_name(h) + " Do Q\n";
        }
        // zlib may hold a row back and give nothing yet; `packed` is then empty, which put
        // accepts.
        if (!deflater.add(text, packed))
            return false;
        text.clear();
        if (!file.put(packed))
            return false;
        packed.clear();
    }
    // Flushes what zlib still holds and ends the stream. With no rows, `text` still carries the
    // page setup here.
    if (!deflater.add(text, packed, true))
        return false;
    file.put(packed);
    // Taken before the newline ahead of "endstream", which is not part of the stream data.
    const std::size_t content_length = file.position() - content_start;
    file.put("\nendstream\nendobj\n");

    file.begin_object(content_length_object);
    out.clear();
    append_number(out, static_cast<long long>(content_length));
    out += "\nendobj\n";
    file.put(out);
    // Also reports a refusal from any earlier put whose result was not looked at.
    return file.finish();
}

std::string mosaic_pdf_bytes(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                             double tile_mm)
{
    std::string bytes;
    const bool written = write_mosaic_pdf(workspace, tiles, tile_mm, [&bytes](std::string_view part) {
        bytes.append(part);
        return true;
    });
    // A compression failure can come after some bytes were collected, so the partial file is
    // dropped.
    if (!written)
        bytes.clear();
    return bytes;
}

bool write_mosaic_pdf_file(const std::string& path, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, double tile_mm)
{
    RunOutput& output = workspace.run.output;
    if (!output.wanted(path))
        return true;
    OutputFile file(output, path);
    const bool written = write_mosaic_pdf(workspace, tiles, tile_mm, [&file](std::string_view part) {
        return file.write(part);
    });
    // Covers a rejected tile size, a compression failure and a refused write alike; commit is
    // reached only after the whole stream was accepted.
    if (!written) {
        file.fail(EINVAL);
        return false;
    }
    return file.commit();
}
