#include "tiles/svg_output.h"

#include "io/legacy_output.h"
#include "setup/run_parameters.h"

#include <charconv>
#include <memory>

namespace {

// The document being written, kept open from start_svg to end_svg: a run's
// document has one element per ink polygon (about 1 GB at 500 x 500 cells),
// so it is written through one buffered file rather than reopened per polygon.
std::unique_ptr<OutputFile> document;

// Appends `value` as stream insertion prints a float by default (six
// significant digits, general notation), at a fraction of its cost.
void append_number(std::string& out, float value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
    out.append(text, end);
}

void append_number(std::string& out, int value)
{
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

} // namespace

void start_svg(const std::string& path)
{
    document.reset();
    if (!output_wanted(path))
        return;
    document = std::make_unique<OutputFile>(legacy_output(), path);
    document->write("<?xml version=\"1.0\" standalone=\"no\"?>\n"
                    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"\n"
                    "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
                    "\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">\n");
}

void append_polygon(const std::string& path, const Polygon& polygon, const cv::Scalar& colour,
                    cv::Point2f origin, double scale)
{
    // Only the document that start_svg opened takes polygons.
    if (!document || path.empty() || path != document->path())
        return;
    std::string element = " <polygon points=\" ";
    for (const cv::Point2f& p : polygon) {
        append_number(element, static_cast<float>(p.x * scale) + origin.x);
        element += ',';
        append_number(element, static_cast<float>(p.y * scale) + origin.y);
        element += ' ';
    }
    element += "\"\nstyle=\"fill:rgb(";
    append_number(element, static_cast<int>(colour[2]));
    element += ',';
    append_number(element, static_cast<int>(colour[1]));
    element += ',';
    append_number(element, static_cast<int>(colour[0]));
    element += ")\"/>\n";
    document->write(element);
}

bool end_svg()
{
    if (!document)
        return false;
    svg_path.clear();
    const bool written = document->write("</svg>\n") && document->commit();
    document.reset();
    return written;
}
