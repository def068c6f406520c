// The SVG drawing of a tiling: a head, one polygon element per ink region,
// and the closing tag, written through one buffered, checked file that
// appears under its name only once the closing tag is written.
#pragma once

#include "tiles/source_tile.h"

#include <opencv2/core.hpp>

#include <string>

// Starts the document at `path` (replacing any earlier one when it ends)
// and writes its head. A document started before and not ended is dropped.
void start_svg(const std::string& path);

// Appends one polygon element when `path` names the document being written.
void append_polygon(const std::string& path, const Polygon& polygon, const cv::Scalar& colour,
                    cv::Point2f origin, double scale);

// Writes the closing tag, puts the document under its name and clears
// svg_path. False when no document was started (svg_path is then left as
// it is) or a write failed (recorded as the run's write failure).
bool end_svg();
