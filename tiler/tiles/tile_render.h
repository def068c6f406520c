// Drawing of tiles into images and measuring their ink.
//
// Images are 8-bit BGR, or index images (canvas_colours.h) for the
// functions given their CanvasColours; an origin is added to every tile point, so a tile
// drawn at origin (x, y) and scale 1 covers x+20..x+95, y+20..y+95.
#pragma once

#include "tiles/canvas_colours.h"
#include "tiles/source_tile.h"
#include "tiles/svg_output.h"

#include <opencv2/core.hpp>

#include <ostream>
#include <vector>

// Fills one polygon with cv::fillPoly (8-connected, no shift). The points
// are rounded at `origin` and then moved by the whole pixels of `shift`, so
// a tile drawn into a band of a larger image (shift = minus the band's
// corner) gets exactly the pixels it gets in the whole image.
void fill_polygon(cv::Mat& image, const Polygon& polygon, cv::Point2f origin, double scale,
                  const cv::Scalar& colour, cv::Point shift = cv::Point());

// Fills every polygon of the tile in `colour` at scale 1, moved by `shift`
// as fill_polygon; no SVG and no message.
void fill_tile_at(const SourceTile& tile, cv::Mat& image, cv::Point2f origin,
                  const cv::Scalar& colour, cv::Point shift);

// Fills every polygon black and appends each to `document` when given. A
// tile without ink regions draws nothing and prints "No content pattern!"
// to `out`.
void draw_tile_black(const SourceTile& tile, cv::Mat& image, cv::Point2f origin, double scale,
                     SvgDocument* document, std::ostream& out);

// Fills every polygon in scale_colours[index] (-1 = last entry); no SVG. A
// tile without ink regions prints as draw_tile_black.
void draw_tile_coloured(const SourceTile& tile, cv::Mat& image, cv::Point2f origin, int index,
                        double scale, std::ostream& out);

// Sample dots and the coloured segment of one side, rounded at `origin`
// and then moved by `shift` as fill_polygon.
void draw_side(const TileSide& side, cv::Mat& image, cv::Point2f origin,
               cv::Point shift = cv::Point());
void draw_sides(const SourceTile& tile, cv::Mat& image, cv::Point2f origin,
                cv::Point shift = cv::Point());
// The same into a canvas of `colours` (an index image takes the sample
// colours' palette indices).
void draw_side(const TileSide& side, const CanvasColours& colours, cv::Mat& image,
               cv::Point2f origin, cv::Point shift);
void draw_sides(const SourceTile& tile, const CanvasColours& colours, cv::Mat& image,
                cv::Point2f origin, cv::Point shift);

// Black pixels of the tile square drawn on a white 100 x 100 image; a tile
// without ink regions has 0 and prints as draw_tile_black.
int measure_ink(const SourceTile& tile, std::ostream& out);


// Every colour a drawing of `tiles` (black ink, their sides) and of
// `edges` on white may hold, black labels included; repeats left in.
std::vector<cv::Scalar> tile_drawing_colours(const std::vector<SourceTile>& tiles,
                                             const std::vector<BoundaryEdge>& edges);
