// A tile's filled pixels kept as runs along each row, so that a result
// image paints each cell by filling runs instead of rasterising the tile's
// polygons again: the same pixels as fill_tile_at, at a fraction of the cost.
//
// fill_tile_at adds the origin to each point in float and rounds to the
// nearest pixel, ties to even. At whole-pixel origins below the stamps'
// origin limit every point lands at the same offset from the origin, with
// one exception: a coordinate whose fraction is exactly one half goes to
// the even pixel, so its offset depends on the parity of the origin. A
// stamp is therefore made for a parity of x and of y. A coordinate within a
// float step of one half could go either way; such a tile gets no stamp and
// is drawn with fill_tile_at. cv::fillPoly itself moves with whole-pixel
// moves of its points as long as nothing is clipped, so a stamp is only
// painted where it lies wholly inside the image.
#pragma once

#include "tiles/source_tile.h"

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <optional>
#include <vector>

struct TileStamp {
    int left = 0;                  // first column, from the origin's pixel
    int top = 0;                   // first row, from the origin's pixel
    int width = 0;
    int height = 0;
    std::vector<int> row_start;    // runs of row r: [row_start[r], row_start[r + 1])
    std::vector<cv::Vec2i> runs;   // first and last column of each run, from `left`
};

// The stamp of `tile` for whole-pixel origins of the given parities whose
// coordinates stay below `origin_limit`; nothing when some point of the
// tile does not round the same way at all of them, or the limit is too
// large for that to be known.
std::optional<TileStamp> make_tile_stamp(const SourceTile& tile, bool odd_x, bool odd_y,
                                         int origin_limit);

// The stamp of the non-zero pixels of `mask`, whose pixel `origin` is the
// stamp's origin. Any shape OpenCV draws from whole-pixel points moves with
// them while nothing is clipped, so its drawing into a mask is its stamp.
TileStamp mask_stamp(const cv::Mat& mask, cv::Point origin);

// Whether `stamp` with its origin at `origin` lies wholly inside `area`.
// Only there does it give what fill_tile_at gives: cv::fillPoly clips a
// shape cut by the image's edge in its own way.
bool stamp_inside(const TileStamp& stamp, cv::Point origin, const cv::Rect& area);

// Paints the pixels of `stamp` that fall inside `clip` (pixels of `image`,
// one to four 8-bit channels) in `colour`, its origin at pixel `origin`.
void paint_tile_stamp(const TileStamp& stamp, cv::Mat& image, cv::Point origin,
                      const cv::Scalar& colour, const cv::Rect& clip);

// Paints `stamp` whole when it lies inside the image; false, painting
// nothing, otherwise.
bool paint_tile_stamp(const TileStamp& stamp, cv::Mat& image, cv::Point origin,
                      const cv::Scalar& colour);

// The stamps of the tiles a tiling uses, made at once on the pool.
class TileStamps {
public:
    // `used` flags the tiles to make stamps of (by index into `tiles`).
    TileStamps(const std::vector<SourceTile>& tiles, const std::vector<bool>& used,
               int origin_limit);

    // The stamp of tile `h` for an origin of these parities; null when the
    // tile must be drawn with fill_tile_at.
    const TileStamp* find(int h, bool odd_x, bool odd_y) const;

private:
    // Per tile, by parity (x + 2 y); tiles whose points round the same at
    // either parity share one stamp.
    std::vector<std::array<std::shared_ptr<const TileStamp>, 4>> stamps_;
};
