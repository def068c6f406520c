/*
 * Builds the report's HTML page as one string and copies the Leaflet files it loads. report_page
 * runs the section writers in page order on one stream, all reading the same ReportFacts;
 * read_usage and read_refinement recover part of such facts from text files in the result folder.
 * The zoomable flag must agree between the head, the mosaic box and the closing scripts, because
 * together they choose either the Leaflet map or the still preview. Free text is escaped with
 * html_text and file names in links are encoded with url_path, while the page's own literals go in
 * as they are.
 */
#include "results/report_html.h"

#include "io/output_file.h"
#include "io/platform.h"
#include "results/report_files.h"
#include "setup/run_parameters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace {

const char* const debian_leaflet = "/usr/share/javascript/leaflet";
const char* const debian_leaflet_copyright = "/usr/share/doc/libjs-leaflet/copyright";

bool has_file(const std::vector<ReportFile>& files, const std::string& name)
{
    return std::any_of(files.begin(), files.end(), [&](const ReportFile& f) { return f.name == name; });
}

std::string number(double value, int digits)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

// Units are decimal: 1530000 bytes read "1.5 MB", 1530 read "1.5 kB", and anything under 1000 is
// printed exactly.
std::string bytes_text(std::uintmax_t bytes)
{
    if (bytes >= 1000000)
        return number(bytes / 1e6, 1) + " MB";
    if (bytes >= 1000)
        return number(bytes / 1e3, 1) + " kB";
    return std::to_string(bytes) + " B";
}

// OpenCV colours are ordered blue, green, red, so the components are read backwards: (0, 128, 255)
// gives "#ff8000". The buffer holds exactly "#", six digits and the terminator, which relies on
// components within 0 to 255.
std::string hex_colour(const cv::Scalar& bgr)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(bgr[2]), static_cast<int>(bgr[1]),
                  static_cast<int>(bgr[0]));
    return text;
}

// Only the key is escaped here. The value goes in as markup, so a caller with free text must pass
// it through html_text first, and only once, or the entities themselves would show.
std::string row(const std::string& key, const std::string& value)
{
    return "<tr><th>" + html_text(key) + "</th><td>" + value + "</td></tr>\n";
}

// A row of a time or a file size: marked, so that results are compared
// without them (scripts/compare_results.sh), as their times differ.
std::string varying_row(const std::string& key, const std::string& value)
{
    return "<tr class=\"varies\"><th>" + html_text(key) + "</th><td>" + value + "</td></tr>\n";
}

// A figure of the panel grid; `pixelated` for images of one pixel a cell.
std::string figure(const std::string& src, const std::string& caption, const std::string& link,
                   bool pixelated)
{
    return "<figure><a href=\"" + url_path(link) + "\"><img src=\"" + url_path(src) + "\" alt=\"" +
           html_text(caption) + "\"" + (pixelated ? " class=\"cells\"" : "") +
           "></a><figcaption>" + html_text(caption) + "</figcaption></figure>\n";
}

// Bars of the used classes over their densities, one colour a scale.
std::string usage_chart(const std::vector<UsageEntry>& usage)
{
    // Positions are in viewBox units. SVG's y grows downwards, so base is the axis line and the
    // tallest bar, 190 units, reaches up to y = 20.
    const int width = 600, height = 240, base = 210, left = 40;
    // Starting at 1 rather than 0 keeps the division for the bar height defined when no entry has
    // any uses.
    int most = 1;
    for (const UsageEntry& entry : usage)
        most = std::max(most, entry.uses);
    std::ostringstream svg;
    svg << "<svg class=\"chart\" viewBox=\"0 0 " << width << " " << height
        << "\" role=\"img\" aria-label=\"placements of each used class by its density\">\n";
    svg << "<line x1=\"" << left << "\" y1=\"" << base << "\" x2=\"" << width - 10 << "\" y2=\"" << base
        << "\" stroke=\"#000\"/>\n";
    // Eleven labels from 0.0 to 1.0 share the 550 units between x = 40 and x = 590; the one for
    // 0.5 lands at 40 + 275 = 315.
    for (int tick = 0; tick <= 10; ++tick) {
        const double x = left + (width - 10 - left) * tick / 10.0;
        svg << "<text x=\"" << x << "\" y=\"" << base + 16 << "\" font-size=\"10\" text-anchor=\"middle\">"
            << number(tick / 10.0, 1) << "</text>\n";
    }
    svg << "<text x=\"" << left - 4 << "\" y=\"" << base - 190 << "\" font-size=\"10\" text-anchor=\"end\">"
        << most << "</text>\n";
    svg << "<text x=\"" << width - 10 << "\" y=\"" << height - 2
        << "\" font-size=\"10\" text-anchor=\"end\">density</text>\n";
    for (const UsageEntry& entry : usage) {
        // The clamp keeps the colour index below within 0 to 4 whatever the file held; the tooltip
        // still prints the scale as it was read.
        const int scale = std::clamp(entry.scale, 1, 5);
        const double d = std::clamp(entry.density, 0.0, 1.0);
        // The bar is 4 units wide and centred on its density. At density 0.5 with half the highest
        // use count, it spans x 313 to 317 and is 95 high, so it starts at y = 210 - 95 = 115.
        const double x = left + (width - 10 - left) * d;
        const double h = 190.0 * entry.uses / most;
        svg << "<rect x=\"" << number(x - 2, 1) << "\" y=\"" << number(base - h, 1) << "\" width=\"4\" height=\""
            << number(h, 1) << "\" fill=\""
            << hex_colour(scale_colours[scale - 1]) << "\"><title>scale "
            << entry.scale << ", density " << number(d, 3) << ": " << entry.uses << "</title></rect>\n";
    }
    // The legend names only scales that occur in the data. Each scale has its fixed line at 14 *
    // s, so an absent one leaves a gap and does not move the others.
    for (int s = 1; s <= 4; ++s) {
        if (std::none_of(usage.begin(), usage.end(), [s](const UsageEntry& e) { return e.scale == s; }))
            continue;
        const int y = 14 * s;
        svg << "<rect x=\"" << width - 110 << "\" y=\"" << y - 9 << "\" width=\"10\" height=\"10\" fill=\""
            << hex_colour(scale_colours[s - 1]) << "\"/><text x=\"" << width - 96 << "\" y=\"" << y
            << "\" font-size=\"11\">" << scale_sides[s - 1] << "x" << scale_sides[s - 1]
            << " patches</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

// The map: the PNG levels as a tile layer, the deep levels drawn from the
// atlas by a grid layer (Leaflet's extension point for tiles made in the
// browser); window.ombrilaReport lets a page check find the map.
const char* const viewer_script = R"JS(
(function () {
  var m = window.ombrilaMosaic;
  var box = document.getElementById('mosaic');
  if (!window.L || !m) { box.className = 'missing'; return; }
  // Whole zoom steps only: tiles scaled by a fraction leave light seams
  // between them in Chromium. Tiles show at once, without fading in.
  var map = L.map(box, {crs: L.CRS.Simple, minZoom: m.minZoom, maxZoom: 2, zoomSnap: 1,
                        fadeAnimation: false, attributionControl: false});
  var bounds = L.latLngBounds([[-m.height, 0], [0, m.width]]);
  var layers = {};
  if (m.pngMaxZoom >= m.minZoom)
    layers.pyramid = L.tileLayer('report/tiles/{z}/{x}_{y}.png', {tileSize: m.pngTileShown,
      minZoom: m.minZoom, maxZoom: m.pngMaxZoom, bounds: bounds, noWrap: true}).addTo(map);
  var bytes = atob(m.cells);
  var slots = new Uint16Array(m.cols * m.rows);
  for (var i = 0; i < slots.length; ++i)
    slots[i] = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
  var atlas = new Image();
  var atlasReady = new Promise(function (ok, fail) { atlas.onload = ok; atlas.onerror = fail; });
  atlas.src = 'report/atlas.png';
  var Cells = L.GridLayer.extend({
    createTile: function (c, done) {
      var size = this.getTileSize();
      var tile = document.createElement('canvas');
      tile.width = size.x; tile.height = size.y;
      atlasReady.then(function () {
        var g = tile.getContext('2d');
        g.imageSmoothingQuality = 'high';
        g.fillStyle = '#fff'; g.fillRect(0, 0, size.x, size.y);
        var s = m.cell * Math.pow(2, c.z), x0 = c.x * size.x, y0 = c.y * size.y;
        var c0 = Math.max(0, Math.floor(x0 / s)), c1 = Math.min(m.cols, Math.ceil((x0 + size.x) / s));
        var r0 = Math.max(0, Math.floor(y0 / s)), r1 = Math.min(m.rows, Math.ceil((y0 + size.y) / s));
        for (var r = r0; r < r1; ++r) {
          var top = Math.round(r * s - y0), h = Math.round((r + 1) * s - y0) - top;
          for (var col = c0; col < c1; ++col) {
            var slot = slots[r * m.cols + col];
            if (!slot) continue;
            --slot;
            var left = Math.round(col * s - x0), w = Math.round((col + 1) * s - x0) - left;
            g.drawImage(atlas, (slot % m.atlasColumns) * m.cell, Math.floor(slot / m.atlasColumns) * m.cell,
                        m.cell, m.cell, left, top, w, h);
          }
        }
        done(null, tile);
      }, function () { done(new Error('report/atlas.png did not load'), tile); });
      return tile;
    }
  });
  layers.cells = new Cells({tileSize: m.tileSize, minZoom: m.pngMaxZoom + 1, maxZoom: 2,
                            bounds: bounds, noWrap: true}).addTo(map);
  map.setMaxBounds(bounds.pad(0.25));
  map.fitBounds(bounds);
  window.ombrilaReport = {map: map, layers: layers, bounds: bounds, mosaic: m};
})();
)JS";

// The class names are shared with the markup written elsewhere: figure sets "cells" so that
// one-pixel cells stay sharp when enlarged, and "missing" takes the fixed height and border off
// the mosaic box when there is no map. The legend gradient runs from white to dark red, as the
// caption of the error figure says.
const char* const page_style = R"CSS(
body { font: 15px/1.4 sans-serif; margin: 1em 2em; color: #111; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
.status-complete { color: #060; } .status-failed { color: #a00; }
#mosaic { height: 70vh; min-height: 300px; border: 1px solid #999; background: #fff; }
#mosaic.missing { height: auto; min-height: 0; border: 0; }
.panels { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0; flex: 1 1 260px; max-width: 420px; }
figure img { width: 100%; height: auto; border: 1px solid #ccc; background: #fff; }
img.cells { image-rendering: pixelated; }
.chart { width: 100%; max-width: 600px; border: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
th, td { text-align: left; padding: 0.15em 0.8em 0.15em 0; vertical-align: top; }
th { font-weight: normal; color: #555; }
.legend { height: 10px; width: 100%; background: linear-gradient(to right, #ffffff, #ffff00, #ff0000, #410000); }
)CSS";

} // namespace

// A variable that is set but empty counts as unset, so clearing it brings back the default folder.
std::string viewer_library_folder()
{
    const char* folder = std::getenv("OMBRILA_LEAFLET_DIR");
    return folder != nullptr && *folder != '\0' ? folder : debian_leaflet;
}

// Both files are needed, since the page loads the script and the stylesheet. The error_code
// overloads make an unreadable or absent folder come out as false instead of an exception.
bool viewer_library_found()
{
    const std::string folder = viewer_library_folder();
    std::error_code error;
    return std::filesystem::is_regular_file(folder + "/leaflet.js", error) &&
           std::filesystem::is_regular_file(folder + "/leaflet.css", error);
}

// Reads triples of scale, density and uses separated by whitespace, and stops at the first one
// that does not parse. An entry is added only after all three numbers were read, so a cut-off last
// line is dropped. A missing file gives an empty list, for which the page leaves the chart out.
// The folder must end with a slash, as the name is appended directly.
std::vector<UsageEntry> read_usage(const std::string& folder)
{
    std::vector<UsageEntry> usage;
    std::ifstream in(folder + "selected_data.txt");
    UsageEntry entry;
    while (in >> entry.scale >> entry.density >> entry.uses)
        usage.push_back(entry);
    return usage;
}

// Picks the two averages out of the summary by the exact start of their lines. A value whose line
// is absent keeps what the caller put in facts, and write_page_run takes a negative one to mean
// that there is no figure to show.
void read_refinement(const std::string& folder, ReportFacts& facts)
{
    std::ifstream in(folder + "result_num.txt");
    std::string line;
    const std::string before = "Average density error before: ";
    const std::string after = "Average density error after: ";
    // There is no early exit, so when the file holds several such lines the last one of each kind
    // wins.
    while (std::getline(in, line)) {
        if (line.compare(0, before.size(), before) == 0)
            facts.error_before = std::atof(line.c_str() + before.size());
        else if (line.compare(0, after.size(), after) == 0)
            facts.error_after = std::atof(line.c_str() + after.size());
    }
}

// Both quote characters are replaced as well, so the result fits inside a quoted attribute as well
// as between tags. Each input character is looked at once, so the ampersand of a new entity is not
// escaped again. Bytes of UTF-8 sequences pass through unchanged.
std::string html_text(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Percent-encodes a relative path byte by byte but keeps the slashes, so folders still separate. A
// space becomes %20 and a UTF-8 é its two bytes, %C3%A9. A # or ? is encoded too and so cannot cut
// the name short. The percent sign itself becomes %25, so an already encoded path must not be
// passed in.
std::string url_path(const std::string& path)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // Where char is signed, a byte above 127 would be negative: undefined for isalnum, and a
        // negative index into digits after the shift.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

namespace {

// The picture's file name without its folders.
std::string picture_name(const std::string& picture)
{
    // "photos/cat.jpg" gives "cat.jpg"; a name without a slash is returned whole.
    const std::size_t slash = picture.find_last_of('/');
    return slash == std::string::npos ? picture : picture.substr(slash + 1);
}

// The head, the title line and the status line.
void write_page_top(std::ostream& page, const ReportFacts& s, const std::string& name)
{
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<meta name=\"generator\" content=\"Ombrila report\">\n"
         << "<title>" << html_text(name) << " - Ombrila mosaic</title>\n";
    // The stylesheet is linked only with the viewer, so a page without it does not ask for a file
    // it has no use for.
    if (s.zoomable)
        page << "<link rel=\"stylesheet\" href=\"report/leaflet/leaflet.css\">\n";
    page << "<style>" << page_style << "</style>\n</head>\n<body>\n";
    page << "<h1>" << html_text(name) << "</h1>\n";
    // Any status other than "complete" takes the failed style, while the text shows the status
    // itself.
    page << "<p class=\"status-" << (s.status == "complete" ? "complete" : "failed") << "\">"
         << html_text(s.status) << ": " << s.cols << " x " << s.rows << " cells, seed " << s.seed
         << ", average density error " << number(s.average_density_error, 4) << "</p>\n";
}

// The zoomable mosaic (or the preview without the viewer) and the panels
// of pictures and charts below it.
void write_page_pictures(std::ostream& page, const ReportFacts& facts)
{
    const std::vector<ReportFile>& files = facts.files;
    // The box is written in both cases, because the closing script looks it up by its id whether
    // it fills it with a map or marks it as missing.
    page << "<h2>Mosaic</h2>\n<div id=\"mosaic\">";
    if (!facts.zoomable && has_file(files, "preview.png"))
        page << "<p>The zoomable view needs the Leaflet library (Debian package libjs-leaflet), which was "
                "not found when this report was made; here is the preview.</p>"
             << figure("preview.png", "mosaic (preview)", "preview.png", false);
    page << "</div>\n";
    if (facts.zoomable)
        page << "<p>Scroll or use + and - to zoom down to single tiles; drag to move.</p>\n";

    page << "<div class=\"panels\">\n";
    page << figure("report/picture.png", "the picture (target density)", "report/picture.png", true);
    if (has_file(files, "preview.png"))
        page << figure("preview.png", "mosaic (preview)", "preview.png", false);
    // The small outline image links to the full division image when that is among the files, and
    // otherwise to itself, so the link does not depend on an optional output.
    page << figure("report/outlines.png", "patch outlines",
                   has_file(files, "divide_with_init_1.png") ? "divide_with_init_1.png" : "report/outlines.png",
                   false);
    // Written out by hand because the colour legend has to stand between the image and its
    // caption, which figure has no place for.
    page << "<figure><a href=\""
         << url_path(has_file(files, "error_map.png") ? "error_map.png" : "report/errors.png")
         << "\"><img class=\"cells\" src=\"report/errors.png\" alt=\"density error\"></a>"
            "<div class=\"legend\"></div><figcaption>density error per cell, 0 (white) to 0.6 and more "
            "(dark red)</figcaption></figure>\n";
    if (!facts.usage.empty())
        page << "<figure>" << usage_chart(facts.usage)
             << "<figcaption>placements of each used class by its density</figcaption></figure>\n";
    // These names are fixed and serve as link, image source and caption, so they need no encoding.
    // Lazy loading puts off fetching the charts until they are near the visible part of the page.
    for (const char* chart : {"used_patch.png", "used_patch_density_order.png"})
        if (has_file(files, chart))
            page << "<figure><a href=\"" << chart << "\"><img loading=\"lazy\" src=\"" << chart
                 << "\" alt=\"" << chart << "\"></a><figcaption>" << chart << "</figcaption></figure>\n";
    page << "</div>\n";
}

// The table of the run's figures, then its stage times and settings.
void write_page_run(std::ostream& page, const ReportFacts& facts)
{
    page << "<h2>Run</h2>\n<table>\n";
    page << row("picture", html_text(facts.picture));
    page << row("picture size",
                std::to_string(facts.width) + " x " + std::to_string(facts.height) + " pixels");
    page << row("cells", std::to_string(facts.cols) + " x " + std::to_string(facts.rows));
    page << row("seed", std::to_string(facts.seed));
    page << row("rotation classes used", std::to_string(facts.classes_used));
    page << row("patches placed", std::to_string(facts.patches_placed));
    page << row("total density error", number(facts.total_density_error, 2));
    page << row("average density error", number(facts.average_density_error, 4));
    // Both averages must be known; with just one of them, or neither, the row shows only the
    // refinement setting. The setting needs no html_text in the first case because it is part of
    // the key, which row escapes.
    if (facts.error_before >= 0 && facts.error_after >= 0)
        page << row("refinement " + facts.refine,
                    "average density error " + number(facts.error_before, 4) + " before, " +
                        number(facts.error_after, 4) + " after");
    else
        page << row("refinement", html_text(facts.refine));
    // A tile size of 0 or less means that no print size was given, and the test also guards the
    // division for the dpi. With 100 columns of 5 mm tiles and a 10 mm margin, the width is 100 *
    // 5 + 2 * 10 = 520 mm, at 75 / 5 * 25.4 = 381 dpi.
    if (facts.tile_mm > 0)
        page << row("print size",
                    number(facts.cols * facts.tile_mm + 2 * facts.margin_mm, 1) + " x " +
                        number(facts.rows * facts.tile_mm + 2 * facts.margin_mm, 1) + " mm: cells of " +
                        number(facts.cols * facts.tile_mm, 1) + " x " +
                        number(facts.rows * facts.tile_mm, 1) + " mm and a margin of " +
                        number(facts.margin_mm, 1) + " mm (tiles of " +
                        number(facts.tile_mm, 2) + " mm, " + number(tile_pixels / facts.tile_mm * 25.4, 0) +
                        " dpi)");
    else
        page << row("print size", "none given (--tile-mm or --dpi)");
    // Times differ between equal runs, so this row and the stage times use varying_row; a plain
    // row would make two such results compare as different.
    page << varying_row("time", number(facts.seconds, 1) + " s");
    if (!facts.folder.empty())
        page << row("result folder", html_text(facts.folder));
    page << "</table>\n";

    page << "<h3>Stage times</h3>\n<table>\n";
    for (const auto& [stage, seconds] : facts.stages)
        page << varying_row(stage, number(seconds, 3) + " s");
    page << "</table>\n<h3>Settings</h3>\n<table>\n";
    for (const auto& [key, value] : facts.settings)
        page << row(key, html_text(value));
    page << "</table>\n";
}

// The list of the folder's files, the drawings and summary.json first.
void write_page_files(std::ostream& page, const std::vector<ReportFile>& files)
{
    page << "<h2>Files</h2>\n<ul>\n";
    // An entry with a size is marked as varying, like the rows of times, and one without a size
    // stays part of the comparison. The size is inserted unescaped, which suits the digits and
    // units of bytes_text.
    const auto link = [&page](const std::string& file, const std::string& size) {
        page << (size.empty() ? "<li>" : "<li class=\"varies\">") << "<a href=\"" << url_path(file) << "\">"
             << html_text(file) << "</a>" << (size.empty() ? "" : " (" + size + ")") << "</li>\n";
    };
    for (const char* main : {"mosaic.pdf", "mosaic.svg"})
        if (has_file(files, main))
            link(main, "");
    // This link is written without looking the file up in the list, unlike the two drawings above.
    link("summary.json", "");
    // Leaves out what is already linked above, and the report page itself; the rest keep the order
    // of the list they came in.
    for (const ReportFile& file : files)
        if (file.name != "mosaic.pdf" && file.name != "mosaic.svg" && file.name != "summary.json" &&
            file.name != "report.html")
            link(file.name, bytes_text(file.bytes));
    page << "</ul>\n";
}

} // namespace

std::string report_page(const ReportFacts& facts)
{
    std::ostringstream page;
    write_page_top(page, facts, picture_name(facts.picture));
    write_page_pictures(page, facts);
    write_page_run(page, facts);
    write_page_files(page, facts.files);
    // Order matters here: the viewer script tests window.L and window.ombrilaMosaic as soon as it
    // runs, so it follows the two files it depends on, and all three follow the mosaic box. If
    // either object is absent, it marks the box as missing and stops. Without the viewer, a
    // one-line script sets the same mark.
    if (facts.zoomable)
        page << "<script src=\"report/leaflet/leaflet.js\"></script>\n"
                "<script src=\"report/cells.js\"></script>\n<script>"
             << viewer_script << "</script>\n";
    else
        page << "<script>document.getElementById('mosaic').className = 'missing';</script>\n";
    page << "</body>\n</html>\n";
    return page.str();
}

// Copies the library beside the report so that the page loads it by relative path. A failed copy
// does not stop the later ones, but the result is true only if each attempted copy succeeded. As
// in read_usage, the folder must end with a slash.
bool write_viewer_library(RunOutput& output, const std::string& folder)
{
    const std::string target = folder + report_assets + "leaflet/";
    if (!make_report_folder(output, target))
        return false;
    const std::string source = viewer_library_folder();
    bool ok = true;
    const auto copy = [&](const std::string& from, const std::string& to) {
        std::ifstream in(from, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // A file that cannot be opened leaves the stream failed without reaching its end, and is
        // recorded against the target path. An empty file passes and is written as an empty copy.
        if (!in && !in.eof()) {
            output.record_failure(to, "cannot read " + from);
            ok = false;
            return;
        }
        // The write stands first so that it still runs after an earlier failure; with ok first, &&
        // would skip it.
        ok = write_report_text(output, to, bytes.str()) && ok;
    };
    copy(source + "/leaflet.js", target + "leaflet.js");
    copy(source + "/leaflet.css", target + "leaflet.css");
    std::error_code error;
    const std::string licence = std::filesystem::is_regular_file(source + "/LICENSE", error)
                                    ? source + "/LICENSE"
                                    : debian_leaflet_copyright;
    // A licence text found in neither place is passed over and does not turn the result false.
    if (std::filesystem::is_regular_file(licence, error))
        copy(licence, target + "LICENSE");
    return ok;
}
