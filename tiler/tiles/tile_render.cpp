#include "tiles/tile_render.h"

#include "setup/run_parameters.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>

namespace {

const cv::Scalar black(0, 0, 0, 0);

// cvRound of a float rounds to nearest, ties to even.
cv::Point rounded(cv::Point2f origin, cv::Point2f p)
{
    return cv::Point(cvRound(origin.x + p.x), cvRound(origin.y + p.y));
}

// The fill without the SVG side effect, shared by the black drawing and
// the ink measure (which must never write into a document).
void fill_tile(const SourceTile& tile, cv::Mat& image, cv::Point2f origin, double scale,
               const cv::Scalar& colour)
{
    for (const Polygon& polygon : tile.polygons)
        fill_polygon(image, polygon, origin, scale, colour);
}

// The dots and segment of draw_side in `colours`, one per sample.
void draw_side_in(const TileSide& side, const std::vector<cv::Scalar>& colours, cv::Mat& image,
                  cv::Point2f origin, cv::Point shift)
{
    const int n = static_cast<int>(std::min(side.sample_points.size(), colours.size()));
    // The last sample gets no dot.
    for (int i = 0; i + 1 < n; ++i)
        cv::circle(image, rounded(origin, side.sample_points[i]) + shift, 3, colours[i], -1,
                   cv::LINE_8);
    // The segment in the colour of the sample at its centre (sample 50 for
    // a centre of 0.5), so that a segment off the middle of the side is not
    // drawn over in the grey outside it.
    const int middle = static_cast<int>(std::lround(side.edge.centre * 100));
    if (middle >= 0 && middle < static_cast<int>(colours.size()))
        cv::line(image, rounded(origin, side.segment_a) + shift,
                 rounded(origin, side.segment_b) + shift, colours[middle], 5, cv::LINE_8);
}

} // namespace

void fill_polygon(cv::Mat& image, const Polygon& polygon, cv::Point2f origin, double scale,
                  const cv::Scalar& colour, cv::Point shift)
{
    if (polygon.empty())
        return;
    // A vector rather than a fixed point buffer: any polygon length is safe.
    std::vector<cv::Point> points;
    points.reserve(polygon.size());
    for (const cv::Point2f& p : polygon) {
        const float x = origin.x + static_cast<float>(p.x * scale);
        const float y = origin.y + static_cast<float>(p.y * scale);
        points.emplace_back(cvRound(x) + shift.x, cvRound(y) + shift.y);
    }
    const cv::Point* contour = points.data();
    const int count = static_cast<int>(points.size());
    cv::fillPoly(image, &contour, &count, 1, colour, cv::LINE_8, 0);
}

void fill_tile_at(const SourceTile& tile, cv::Mat& image, cv::Point2f origin,
                  const cv::Scalar& colour, cv::Point shift)
{
    for (const Polygon& polygon : tile.polygons)
        fill_polygon(image, polygon, origin, 1.0, colour, shift);
}

void draw_tile_black(const SourceTile& tile, cv::Mat& image, cv::Point2f origin, double scale,
                     SvgDocument* document, std::ostream& out)
{
    if (tile.polygons.empty()) {
        out << "No content pattern!" << std::endl;
        return;
    }
    for (const Polygon& polygon : tile.polygons) {
        fill_polygon(image, polygon, origin, scale, black);
        if (document != nullptr)
            document->append_polygon(polygon, black, origin, scale);
    }
}

void draw_tile_coloured(const SourceTile& tile, cv::Mat& image, cv::Point2f origin, int index,
                        double scale, std::ostream& out)
{
    constexpr int palette_size = static_cast<int>(std::size(scale_colours));
    // -1 names the last entry; any other index outside the table is taken
    // the same way rather than read past its end.
    if (index < 0 || index >= palette_size)
        index = palette_size - 1;
    if (tile.polygons.empty()) {
        out << "No content pattern!" << std::endl;
        return;
    }
    fill_tile(tile, image, origin, scale, scale_colours[index]);
}

void draw_side(const TileSide& side, cv::Mat& image, cv::Point2f origin, cv::Point shift)
{
    draw_side_in(side, side.edge.sample_colours, image, origin, shift);
}

void draw_sides(const SourceTile& tile, cv::Mat& image, cv::Point2f origin, cv::Point shift)
{
    for (const TileSide& side : tile.sides)
        draw_side(side, image, origin, shift);
}

void draw_side(const TileSide& side, const CanvasColours& colours, cv::Mat& image,
               cv::Point2f origin, cv::Point shift)
{
    if (colours.palette.empty())
        draw_side(side, image, origin, shift);
    else
        draw_side_in(side, canvas_colours(colours, side.edge.sample_colours), image, origin,
                     shift);
}

void draw_sides(const SourceTile& tile, const CanvasColours& colours, cv::Mat& image,
                cv::Point2f origin, cv::Point shift)
{
    for (const TileSide& side : tile.sides)
        draw_side(side, colours, image, origin, shift);
}

int measure_ink(const SourceTile& tile, std::ostream& out)
{
    cv::Mat image(100, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    if (tile.polygons.empty()) {
        out << "No content pattern!" << std::endl;
        return 0;
    }
    fill_tile(tile, image, cv::Point2f(0, 0), 1.0, black);
    // Rows and columns 20..94 hold the tile square; row and column 95,
    // which the fill may touch, are not counted.
    int ink = 0;
    for (int i = 0; i < 95; ++i) {
        const cv::Vec3b* row = image.ptr<cv::Vec3b>(i);
        for (int j = 0; j < 95; ++j)
            if (row[j][0] != 255 || row[j][1] != 255 || row[j][2] != 255)
                ++ink;
    }
    return ink;
}


std::vector<cv::Scalar> tile_drawing_colours(const std::vector<SourceTile>& tiles,
                                             const std::vector<BoundaryEdge>& edges)
{
    std::vector<cv::Scalar> colours = {cv::Scalar(255, 255, 255), black};
    const auto add = [&](const BoundaryEdge& edge) {
        for (const cv::Scalar& c : edge.sample_colours)
            if (colours.back() != c) colours.push_back(c);
    };
    for (const SourceTile& tile : tiles)
        for (const TileSide& side : tile.sides) add(side.edge);
    for (const BoundaryEdge& edge : edges) add(edge);
    return colours;
}
