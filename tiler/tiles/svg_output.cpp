/*
 * Writes polygons as an SVG text file piece by piece. open starts the file with its header, the
 * append calls add elements, and finish closes the root element and commits. When the output does
 * not want the path, no file is held and the later calls do nothing, so callers need not check.
 */
#include "tiles/svg_output.h"

#include <charconv>

namespace {

// Appends `value` as stream insertion prints a float by default (six
// significant digits, general notation), at a fraction of its cost.
void append_number(std::string& out, float value)
{
    char text[32];
    // to_chars writes no terminating zero, so the returned end marks the length. Six digits with
    // sign, point and exponent fit easily in 32 characters.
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

void SvgDocument::open(RunOutput& output, const std::string& path)
{
    // Lets go of any document still open, so an unwanted path cannot leave later elements going to
    // the previous file.
    file_.reset();
    if (!output.wanted(path))
        return;
    file_ = std::make_unique<OutputFile>(output, path);
    file_->write("<?xml version=\"1.0\" standalone=\"no\"?>\n"
                 "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"\n"
                 "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
                 "\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">\n");
}

void append_polygon_element(std::string& element, const Polygon& polygon, const cv::Scalar& colour,
                            cv::Point2f origin, double scale)
{
    element += " <polygon points=\" ";
    for (const cv::Point2f& p : polygon) {
        // The scale applies to the point only, not to the origin: x = 95 at scale 0.5 with origin
        // 10 gives 57.5.
        append_number(element, static_cast<float>(p.x * scale) + origin.x);
        element += ',';
        append_number(element, static_cast<float>(p.y * scale) + origin.y);
        element += ' ';
    }
    element += "\"\nstyle=\"fill:rgb(";
    // OpenCV colours are in BGR order, so the components are written from 2 down to 0; fractions
    // are cut off.
    append_number(element, static_cast<int>(colour[2]));
    element += ',';
    append_number(element, static_cast<int>(colour[1]));
    element += ',';
    append_number(element, static_cast<int>(colour[0]));
    element += ")\"/>\n";
}

void SvgDocument::append_polygon(const Polygon& polygon, const cv::Scalar& colour,
                                 cv::Point2f origin, double scale)
{
    if (!file_)
        return;
    std::string element;
    append_polygon_element(element, polygon, colour, origin, scale);
    file_->write(element);
}

void SvgDocument::append_elements(const std::string& elements)
{
    if (file_ && !elements.empty())
        file_->write(elements);
}

bool SvgDocument::finish()
{
    if (!file_)
        return false;
    // The commit is tried only if the closing tag was written. The file is released either way, so
    // a second finish returns false.
    const bool written = file_->write("</svg>\n") && file_->commit();
    file_.reset();
    return written;
}
