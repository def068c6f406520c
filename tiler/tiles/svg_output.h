// The SVG drawing of a tiling: a head, one polygon element per ink region,
// and the closing tag. The file is reopened for every polygon.
#pragma once

#include "tiles/source_tile.h"

#include <opencv2/core.hpp>

#include <string>

// Creates (or replaces) the document at `path` and writes its head.
void start_svg(const std::string& path);

// Appends one polygon element if a file exists at `path`.
void append_polygon(const std::string& path, const Polygon& polygon, const cv::Scalar& colour,
                    cv::Point2f origin, double scale);

// Appends the closing tag to the document at svg_path and clears svg_path;
// does nothing when no file exists there.
void end_svg();
