/*
 * Writes polygons as SVG text into one output file held from open to finish. Elements are
 * formatted here one at a time or handed over as ready text, and reach the file in call order.
 * While no file is held, appends do nothing, so callers need not test whether the drawing is
 * wanted.
 */
#include "tiles/svg_output.h"

#include "io/stream_number.h"

#include <charconv>
#include <cstring>

void SvgDocument::open(RunOutput& output, const std::string& path)
{
    // Dropped before the check, so an unwanted path leaves the document closed instead of still
    // writing to the previous file.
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
    // The element is formatted into a buffer on the stack and appended in
    // pieces: one copy of the text, no growth of `element` per number.
    // Room kept free at the end: one point (two numbers and two
    // separators), or the closing text with three ints.
    constexpr std::size_t room = 64;
    static_assert(2 * stream_number_room + 2 <= room, "a point fits in the room");
    char text[4096];
    // Last position from which a whole point still fits: 4096 - 64 = 4032 bytes in.
    char* const full = text + sizeof text - room;
    char* end = text;
    const auto put = [&end](const char* literal, std::size_t length) {
        std::memcpy(end, literal, length);
        end += length;
    };
    const auto put_int = [&end](int value) { end = std::to_chars(end, end + 12, value).ptr; };
    put(" <polygon points=\" ", 19);
    for (const cv::Point2f& p : polygon) {
        if (end > full) {
            element.append(text, end);
            end = text;
        }
        // Scaled in double, rounded to float, then moved, as fill_polygon does, so both drawings
        // share coordinates up to the pixel rounding.
        end = write_stream_number(end, static_cast<float>(p.x * scale) + origin.x);
        *end++ = ',';
        end = write_stream_number(end, static_cast<float>(p.y * scale) + origin.y);
        *end++ = ' ';
    }
    // The closing text needs at most 18 + 3 * 11 + 2 + 5 = 58 bytes, within the 64 kept free.
    if (end > full) {
        element.append(text, end);
        end = text;
    }
    put("\"\nstyle=\"fill:rgb(", 18);
    // Channels are stored blue first, so they are read backwards: (0, 0, 255) becomes
    // rgb(255,0,0).
    put_int(static_cast<int>(colour[2]));
    *end++ = ',';
    put_int(static_cast<int>(colour[1]));
    *end++ = ',';
    put_int(static_cast<int>(colour[0]));
    put(")\"/>\n", 5);
    element.append(text, end);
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
    // The commit is tried only once the closing tag is written; the file is released either way,
    // so a second call returns false.
    const bool written = file_->write("</svg>\n") && file_->commit();
    file_.reset();
    return written;
}
