/*
 * Turns a tile's polygons into row runs once, then paints those runs at many origins.
 * make_tile_stamp rounds the points relative to the origin, fills them into a one-channel mask and
 * hands it to mask_stamp, which scans it into runs; paint_tile_stamp writes the runs into an
 * image, cut to a rectangle. TileStamps does the making in parallel, with up to four parity
 * variants a tile, and find hands them out. The caller must pick the variant matching its origin's
 * parity and draw the tile another way when find gives null.
 */
#include "tiles/tile_stamp.h"

#include <opencv2/imgproc.hpp>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Above this an origin plus a half is no longer held exactly in a float.
constexpr int largest_origin_limit = 1 << 21;

// The offset from a whole-pixel origin of parity `odd` at which
// fill_polygon's float sum and rounding put coordinate `v`; nothing when
// the sum's rounding error (at most `step`) could move it across one half.
std::optional<int> rounded_offset(float v, bool odd, float step)
{
    // floor rather than truncation, so a negative coordinate is also measured upwards: -0.5 gives
    // n = -1 and fraction 0.5.
    const float below = std::floor(v);
    const float fraction = v - below;  // exact
    const int n = static_cast<int>(below);
    if (fraction == 0.5f) {
        // o + n + 0.5 is exact and rounds to the even one of o + n, o + n + 1.
        const bool even = ((n & 1) != 0) == odd;
        // For v = 20.5, n is 20: the even origin 100 gives 120.5, which rounds to 120, offset 20;
        // the odd origin 101 gives 121.5, which rounds to 122, offset 21.
        return even ? n : n + 1;
    }
    if (std::fabs(fraction - 0.5f) <= step)
        return std::nullopt;
    return fraction < 0.5f ? n : n + 1;
}

// True when the coordinate's offset depends on the origin's parity.
bool half_fraction(float v)
{
    return v - std::floor(v) == 0.5f;
}

} // namespace

std::optional<TileStamp> make_tile_stamp(const SourceTile& tile, bool odd_x, bool odd_y,
                                         int origin_limit)
{
    if (origin_limit < 0 || origin_limit > largest_origin_limit)
        return std::nullopt;
    float largest = 0;
    for (const Polygon& polygon : tile.polygons)
        for (const cv::Point2f& p : polygon)
            largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
    // Also keeps each coordinate small enough for the cast to int in rounded_offset.
    if (!(largest < static_cast<float>(largest_origin_limit)))
        return std::nullopt;
    // The float step at the largest sum bounds its rounding error.
    const float top_sum = static_cast<float>(origin_limit) + largest;
    // The + 1 keeps the target above top_sum even when that is 0. For a top_sum of 1095 the step
    // is 1/8192.
    const float step = std::nextafter(top_sum, 2 * top_sum + 1) - top_sum;

    std::vector<std::vector<cv::Point>> shapes;
    int min_x = INT_MAX, min_y = INT_MAX, max_x = INT_MIN, max_y = INT_MIN;
    for (const Polygon& polygon : tile.polygons) {
        if (polygon.empty())
            continue;
        std::vector<cv::Point> points;
        points.reserve(polygon.size());
        for (const cv::Point2f& p : polygon) {
            const std::optional<int> x = rounded_offset(p.x, odd_x, step);
            const std::optional<int> y = rounded_offset(p.y, odd_y, step);
            // One doubtful point rejects the whole tile, since a stamp must hold for every origin
            // of its parity.
            if (!x || !y)
                return std::nullopt;
            points.emplace_back(*x, *y);
            min_x = std::min(min_x, *x);
            min_y = std::min(min_y, *y);
            max_x = std::max(max_x, *x);
            max_y = std::max(max_y, *y);
        }
        shapes.push_back(std::move(points));
    }
    TileStamp stamp;
    // A tile without points yields an empty stamp, not nullopt: it counts as inside any area and
    // paints nothing.
    if (shapes.empty())
        return stamp;
    // A pixel of room on every side, so the mask clips nothing.
    stamp.left = min_x - 1;
    stamp.top = min_y - 1;
    // With points from 20 to 95, left is 19 and width 78, so the mask covers columns 19 to 96.
    stamp.width = max_x - min_x + 3;
    stamp.height = max_y - min_y + 3;
    cv::Mat mask(stamp.height, stamp.width, CV_8UC1, cv::Scalar(0));
    for (std::vector<cv::Point>& points : shapes) {
        for (cv::Point& p : points)
            p -= cv::Point(stamp.left, stamp.top);
        const cv::Point* contour = points.data();
        const int count = static_cast<int>(points.size());
        // One call per polygon, as in fill_polygon, so overlapping polygons add up; in a single
        // call their overlap would cancel out.
        cv::fillPoly(mask, &contour, &count, 1, cv::Scalar(255), cv::LINE_8, 0);
    }
    return mask_stamp(mask, cv::Point(-stamp.left, -stamp.top));
}

TileStamp mask_stamp(const cv::Mat& mask, cv::Point origin)
{
    CV_Assert(mask.type() == CV_8UC1);
    TileStamp stamp;
    stamp.left = -origin.x;
    stamp.top = -origin.y;
    stamp.width = mask.cols;
    stamp.height = mask.rows;
    stamp.row_start.reserve(static_cast<std::size_t>(stamp.height) + 1);
    for (int r = 0; r < stamp.height; ++r) {
        // An empty row gets the same start as the row after it, which makes its range of runs
        // empty.
        stamp.row_start.push_back(static_cast<int>(stamp.runs.size()));
        const uchar* row = mask.ptr<uchar>(r);
        for (int c = 0; c < stamp.width;) {
            if (row[c] == 0) {
                ++c;
                continue;
            }
            const int first = c;
            while (c < stamp.width && row[c] != 0)
                ++c;
            // Both ends are inclusive: a row 0 0 255 255 255 0 gives the run (2, 4).
            stamp.runs.emplace_back(first, c - 1);
        }
    }
    // The closing entry lets the painter read row_start[r + 1] for the last row too.
    stamp.row_start.push_back(static_cast<int>(stamp.runs.size()));
    return stamp;
}

// Tests the stamp's whole box, not its runs, so blank margin counts: with left 19 and origin 0, an
// area starting at column 20 is refused.
bool stamp_inside(const TileStamp& stamp, cv::Point origin, const cv::Rect& area)
{
    if (stamp.runs.empty())
        return true;
    const int x0 = origin.x + stamp.left;
    const int y0 = origin.y + stamp.top;
    return x0 >= area.x && y0 >= area.y && x0 + stamp.width <= area.x + area.width &&
           y0 + stamp.height <= area.y + area.height;
}

void paint_tile_stamp(const TileStamp& stamp, cv::Mat& image, cv::Point origin,
                      const cv::Scalar& colour, const cv::Rect& clip)
{
    const cv::Rect area = clip & cv::Rect(0, 0, image.cols, image.rows);
    if (image.depth() != CV_8U || image.channels() > 4 || stamp.runs.empty() || area.empty())
        return;
    const int x0 = origin.x + stamp.left;
    const int y0 = origin.y + stamp.top;
    // Rows are counted from the stamp's top, so rows above the area are skipped without looking at
    // their runs.
    const int first = std::max(0, area.y - y0);
    const int end = std::min(stamp.height, area.y + area.height - y0);
    const int left = area.x - x0;                 // first column inside, from the stamp's left
    // left may be negative and right may exceed the stamp's width; the max and min per run settle
    // that. With x0 = 19 and an area of columns 0 to 49, left is -19 and right 30, so a run (1,
    // 76) paints image columns 20 to 49.
    const int right = area.x + area.width - 1 - x0;  // last column inside
    if (first >= end || left > stamp.width - 1 || right < 0)
        return;
    // The colour as the image holds it, saturated to 8 bits a channel as
    // cv::fillPoly converts it.
    const std::size_t size = image.elemSize();
    uchar pixel[4] = {};
    // The depth is 8 bits, so size equals the channel count, at most four, and fits pixel.
    for (std::size_t c = 0; c < size; ++c)
        pixel[c] = cv::saturate_cast<uchar>(colour[static_cast<int>(c)]);
    for (int r = first; r < end; ++r) {
        uchar* row = image.ptr<uchar>(y0 + r);
        for (int i = stamp.row_start[r]; i < stamp.row_start[r + 1]; ++i) {
            const cv::Vec2i run = stamp.runs[static_cast<std::size_t>(i)];
            const int a = std::max(run[0], left);
            const int b = std::min(run[1], right);
            if (a > b)
                continue;
            uchar* at = row + static_cast<std::size_t>(x0 + a) * size;
            const int count = b - a + 1;
            if (size == 1) {
                std::memset(at, pixel[0], static_cast<std::size_t>(count));
            } else {
                for (int k = 0; k < count; ++k, at += size)
                    std::memcpy(at, pixel, size);
            }
        }
    }
}

bool paint_tile_stamp(const TileStamp& stamp, cv::Mat& image, cv::Point origin,
                      const cv::Scalar& colour)
{
    const cv::Rect whole(0, 0, image.cols, image.rows);
    // Checks the format here as well, because the clipped overload returns silently on an
    // unsuitable image and this one would then report true.
    if (image.depth() != CV_8U || image.channels() > 4 || !stamp_inside(stamp, origin, whole))
        return false;
    paint_tile_stamp(stamp, image, origin, colour, whole);
    return true;
}

TileStamps::TileStamps(const std::vector<SourceTile>& tiles, const std::vector<bool>& used,
                       int origin_limit)
    : stamps_(tiles.size())
{
    // Tiles beyond the end of `used` get no stamps, and find returns null for them.
    const int count = static_cast<int>(std::min(tiles.size(), used.size()));
    // Each iteration writes only its own element of stamps_, which already has its full size, so
    // no lock is needed.
    tbb::parallel_for(0, count, [&](int h) {
        if (!used[static_cast<std::size_t>(h)])
            return;
        const SourceTile& tile = tiles[static_cast<std::size_t>(h)];
        bool by_x = false, by_y = false;
        for (const Polygon& polygon : tile.polygons)
            for (const cv::Point2f& p : polygon) {
                by_x = by_x || half_fraction(p.x);
                by_y = by_y || half_fraction(p.y);
            }
        auto& slots = stamps_[static_cast<std::size_t>(h)];
        // Ascending order matters: a shared slot copies one with a lower number, which must be
        // filled by then.
        for (int parity = 0; parity < 4; ++parity) {
            const bool odd_x = (parity & 1) != 0;
            const bool odd_y = (parity & 2) != 0;
            // A parity the tile's rounding does not depend on shares the even one's stamp.
            if ((odd_x && !by_x) || (odd_y && !by_y)) {
                // If only x has half fractions, parity 3 copies slot 1 and parity 2 copies slot 0.
                // A slot left null is copied as null.
                slots[static_cast<std::size_t>(parity)] =
                    slots[static_cast<std::size_t>((by_x ? parity & 1 : 0) + (by_y ? parity & 2 : 0))];
                continue;
            }
            std::optional<TileStamp> stamp = make_tile_stamp(tile, odd_x, odd_y, origin_limit);
            if (stamp)
                slots[static_cast<std::size_t>(parity)] =
                    std::make_shared<const TileStamp>(std::move(*stamp));
        }
    });
}

// Null covers an index out of range, a tile not flagged as used and a tile whose stamp could not
// be made. The pointer belongs to this object and must not outlive it.
const TileStamp* TileStamps::find(int h, bool odd_x, bool odd_y) const
{
    if (h < 0 || h >= static_cast<int>(stamps_.size()))
        return nullptr;
    return stamps_[static_cast<std::size_t>(h)][(odd_x ? 1 : 0) + (odd_y ? 2 : 0)].get();
}
