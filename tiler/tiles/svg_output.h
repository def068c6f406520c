// The SVG drawing of a tiling: a head, one polygon element per ink region,
// and the closing tag, written through one buffered, checked file that
// appears under its name only once the closing tag is written.
#pragma once

#include "io/output_file.h"
#include "io/run_output.h"
#include "tiles/source_tile.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>

// One document in the making, owned by the stage that draws it. A run's
// document has one element per ink polygon (about 1 GB at 500 x 500 cells),
// so it is kept open and written through one buffered file rather than
// reopened per polygon.
// Appends to `out` the element append_polygon writes, so that elements can
// be formatted on several threads and written in order.
void append_polygon_element(std::string& out, const Polygon& polygon, const cv::Scalar& colour,
                            cv::Point2f origin, double scale);

class SvgDocument {
public:
    SvgDocument() = default;
    SvgDocument(const SvgDocument&) = delete;
    SvgDocument& operator=(const SvgDocument&) = delete;

    // Starts the document at `path` (replacing any earlier file of that
    // name when it is finished) and writes its head. A file outside the
    // output set is not started: the document stays closed. A document
    // opened before and not finished is dropped.
    void open(RunOutput& output, const std::string& path);

    bool is_open() const { return file_ != nullptr; }

    // Appends one polygon element, its points scaled and moved to `origin`;
    // nothing when the document is closed.
    void append_polygon(const Polygon& polygon, const cv::Scalar& colour, cv::Point2f origin,
                        double scale);

    // Appends elements made by append_polygon_element; nothing when closed.
    void append_elements(const std::string& elements);

    // Writes the closing tag and puts the document under its name; the
    // document is closed then. False when it was not open or a write failed
    // (recorded as the run's write failure).
    bool finish();

private:
    std::unique_ptr<OutputFile> file_;
};
