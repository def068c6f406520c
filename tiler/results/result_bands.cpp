#include "results/result_bands.h"

#include "setup/run_parameters.h"
#include "tiles/tile_render.h"
#include "tiles/tile_stamp.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

namespace {


// Outline colours of the division canvas by patch side - 1 (BGR); sides 1,
// 2, 3, 4 as given, side 8 yellow so the largest patches stand apart.
const cv::Scalar outline_colours[4] = {
    cv::Scalar(255, 0, 0), cv::Scalar(0, 255, 0), cv::Scalar(0, 0, 255), cv::Scalar(255, 0, 255)};
const cv::Scalar outline_colour_8(0, 255, 255);
constexpr int outline_thickness = 3;

cv::Scalar outline_colour(int k)
{
    if (k >= 1 && k <= 4) return outline_colours[k - 1];
    return outline_colour_8;
}

// The block of the image a painter fills: core columns [x0, x1) and rows
// [y0, y1), drawn into a buffer whose top-left pixel is image pixel
// (left, top).
struct Block {
    int x0, x1, y0, y1;
    int left, top;
};

// Pixels a line of outline_thickness reaches beyond its end points.
constexpr int line_reach = outline_thickness + 1;

// The drawing origin of cell (row, col), which lies on whole pixels.
cv::Point cell_pixel(int row, int col)
{
    const cv::Point2f origin = cell_origin(row, col);
    return cv::Point(static_cast<int>(origin.x), static_cast<int>(origin.y));
}

// Whether the side of a cell outline from `a` (across or down) reaches
// pixels [x0, x1) x [y0, y1) of the image with its thickness.
bool side_touches(cv::Point a, bool across, int x0, int x1, int y0, int y1)
{
    const cv::Point b = a + (across ? cv::Point(tile_pixels, 0) : cv::Point(0, tile_pixels));
    return std::max(a.x, b.x) + line_reach >= x0 && std::min(a.x, b.x) - line_reach < x1 &&
           std::max(a.y, b.y) + line_reach >= y0 && std::min(a.y, b.y) - line_reach < y1;
}

// Hands `side` the sides of the square outline of a k x k patch with
// top-left corner `corner`, cell side by cell side in drawing order: each
// side's first point and whether it runs across (else down). Each side is a
// shape of its own, so a block's buffer needs margins for one side, not
// for the whole square.
template <class Side>
void outline_sides(int k, cv::Point corner, Side side)
{
    constexpr int t = tile_pixels;
    for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
            if (i == 0) side(corner + cv::Point(j * t, 0), true);
            if (i == k - 1) side(corner + cv::Point(j * t, k * t), true);
            if (j == 0) side(corner + cv::Point(0, i * t), false);
            if (j == k - 1) side(corner + cv::Point(k * t, i * t), false);
        }
    }
}

// The outline drawn with cv::line into the block's buffer; only the sides
// that may touch the block's core are drawn.
void draw_patch_outline(cv::Mat& canvas, int k, const cv::Scalar& colour, cv::Point corner,
                        const Block& block)
{
    const cv::Point shift(-block.left, -block.top);
    outline_sides(k, corner, [&](cv::Point a, bool across) {
        if (!side_touches(a, across, block.x0, block.x1, block.y0, block.y1))
            return;
        const cv::Point b = a + (across ? cv::Point(tile_pixels, 0) : cv::Point(0, tile_pixels));
        cv::line(canvas, a + shift, b + shift, colour, outline_thickness, cv::LINE_8);
    });
}

// What cv::line draws of one side of a cell on the outlines, from its
// first point: across (to x + tile_pixels) or down (to y + tile_pixels).
TileStamp make_side_stamp(bool across)
{
    const int room = line_reach + 1;
    const cv::Point start(room, room);
    const cv::Point end = start + (across ? cv::Point(tile_pixels, 0) : cv::Point(0, tile_pixels));
    cv::Mat mask(end.y + room + 1, end.x + room + 1, CV_8UC1, cv::Scalar(0));
    cv::line(mask, start, end, cv::Scalar(255), outline_thickness, cv::LINE_8);
    return mask_stamp(mask, start);
}

const TileStamp& side_stamp(bool across)
{
    static const TileStamp stamps[2] = {make_side_stamp(true), make_side_stamp(false)};
    return stamps[across ? 0 : 1];
}

// The outline from the sides' stamps into the band `out` (whose pixel
// (0, 0) is image pixel -band), cut at the block's core (image pixels
// [x0, x1) x [y0, y1)).
void stamp_patch_outline(cv::Mat& out, int k, const cv::Scalar& colour, cv::Point corner, cv::Point band,
                         int x0, int x1, int y0, int y1)
{
    const cv::Rect core = cv::Rect(x0, y0, x1 - x0, y1 - y0) + band;
    outline_sides(k, corner, [&](cv::Point a, bool across) {
        if (side_touches(a, across, x0, x1, y0, y1))
            paint_tile_stamp(side_stamp(across), out, a + band, colour, core);
    });
}

// Whether the stamps of a k x k outline at `corner` lie inside `image`.
bool outline_inside(int k, cv::Point corner, const cv::Rect& image)
{
    const int reach = line_reach + 1;
    const cv::Rect box(corner.x - reach, corner.y - reach, k * tile_pixels + 2 * reach + 1,
                       k * tile_pixels + 2 * reach + 1);
    return (box & image) == box;
}

bool valid_tile(int h, const std::vector<SourceTile>& tiles)
{
    return h >= 0 && h < static_cast<int>(tiles.size());
}

// Pixels a shape may reach relative to its cell's drawing origin along one
// axis: [low, high].
struct Reach {
    int low;
    int high;
};

// The tiles' polygons along x and y, two pixels wider for the rounding and
// the fill. One walk over all points, shared out to the threads: it runs
// before the first band of every result image is painted.
struct TileReach {
    Reach x;
    Reach y;
};

TileReach tile_reach(const std::vector<SourceTile>& tiles)
{
    struct Bounds {
        float low_x = 0, high_x = 100, low_y = 0, high_y = 100;
    };
    const Bounds b = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, tiles.size()), Bounds(),
        [&tiles](const tbb::blocked_range<std::size_t>& range, Bounds bounds) {
            for (std::size_t i = range.begin(); i != range.end(); ++i)
                for (const Polygon& polygon : tiles[i].polygons)
                    for (const cv::Point2f& p : polygon) {
                        bounds.low_x = std::min(bounds.low_x, p.x);
                        bounds.high_x = std::max(bounds.high_x, p.x);
                        bounds.low_y = std::min(bounds.low_y, p.y);
                        bounds.high_y = std::max(bounds.high_y, p.y);
                    }
            return bounds;
        },
        [](const Bounds& a, const Bounds& c) {
            return Bounds{std::min(a.low_x, c.low_x), std::max(a.high_x, c.high_x),
                          std::min(a.low_y, c.low_y), std::max(a.high_y, c.high_y)};
        });
    const auto reach = [](float low, float high) {
        return Reach{static_cast<int>(std::floor(low)) - 2, static_cast<int>(std::ceil(high)) + 2};
    };
    return {reach(b.low_x, b.high_x), reach(b.low_y, b.high_y)};
}

// The outline of the largest patch side the workspace has.
Reach outline_reach(const TilingWorkspace& workspace)
{
    const int groups = std::max(workspace.scale_count, static_cast<int>(workspace.patch_g.size()));
    const int largest = scale_sides[std::clamp(groups, 1, scale_count_max) - 1];
    return {-line_reach, tile_pixels * largest + line_reach};
}

// Cells (along one axis) whose shapes (of the given reach) touch pixels
// [y0, y1).
void touching_cells(Reach reach, int y0, int y1, int grid, int& first, int& last)
{
    // Origin 75 r + 10; a shape covers [75 r + 10 + low, 75 r + 10 + high].
    first = std::max(0, (y0 - cell_offset - reach.high + tile_pixels - 1) / tile_pixels - 1);
    last = std::min(grid - 1, (y1 - 1 - cell_offset - reach.low) / tile_pixels + 1);
    while (first <= last && tile_pixels * first + cell_offset + reach.high < y0) ++first;
    while (last >= first && tile_pixels * last + cell_offset + reach.low > y1 - 1) --last;
}

// What the blocks of one image share.
struct Shapes {
    Reach x;       // reach of the cells' shapes (tiles or whole outlines)
    Reach y;
    int margin;    // buffer margin around a block: the largest single shape
};

Shapes shapes_of(ResultImage kind, const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles)
{
    if (kind == ResultImage::division) {
        const Reach r = outline_reach(workspace);
        // One side of an outline: a tile's side and the line's reach at both ends.
        return {r, r, tile_pixels + 2 * line_reach + 2};
    }
    const auto [x, y] = tile_reach(tiles);
    return {x, y, std::max(x.high - x.low, y.high - y.low) + 1};
}

// The colours a block paints, as its pixels hold them.
struct BlockColours {
    cv::Scalar white;
    cv::Scalar black;
    std::vector<cv::Scalar> fills;     // by scale index (coloured image)
    std::vector<cv::Scalar> outlines;  // by scale index (division image)
};

BlockColours block_colours(const ResultPixels& pixels)
{
    BlockColours c;
    c.white = canvas_colour(pixels.colours, cv::Scalar(255, 255, 255));
    c.black = canvas_colour(pixels.colours, cv::Scalar(0, 0, 0, 0));
    c.fills = canvas_colours(pixels.colours, std::vector<cv::Scalar>(std::begin(scale_colours),
                                                                     std::end(scale_colours)));
    for (int s = 0; s < scale_count_max; ++s)
        c.outlines.push_back(canvas_colour(pixels.colours, outline_colour(scale_sides[s])));
    return c;
}

// The colour a tile of cell (row, col) is filled with.
const cv::Scalar& tile_colour(ResultImage kind, const BlockColours& colours, const std::vector<int>& scales,
                              int cols, int row, int col)
{
    if (kind == ResultImage::black)
        return colours.black;
    constexpr int palette_size = static_cast<int>(std::size(scale_colours));
    int index = scales[static_cast<std::size_t>(row) * cols + col];
    if (index < 0 || index >= palette_size) index = palette_size - 1;
    return colours.fills[index];
}

// The stamp of the tile of cell (row, col), when it gives exactly what
// its polygons give there: no stamp is cut by the image's edge.
const TileStamp* cell_stamp(const TileStamps* stamps, int h, int row, int col, const cv::Rect& image)
{
    if (stamps == nullptr)
        return nullptr;
    const cv::Point pixel = cell_pixel(row, col);
    const TileStamp* stamp = stamps->find(h, (pixel.x & 1) != 0, (pixel.y & 1) != 0);
    return stamp != nullptr && stamp_inside(*stamp, pixel, image) ? stamp : nullptr;
}

// Paints the block's core into `out` (the band's rows, first row `first_row`).
//
// When every tile touching the block has a stamp, the stamps are painted
// straight into the band, cut at the block's core. Otherwise the block is
// drawn into a buffer with margins, so that each shape is drawn whole, and
// its core copied into the band.
void paint_block(ResultImage kind, const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                 const std::vector<int>& scales, const Shapes& shapes, const BlockColours& colours,
                 int x0, int x1, int y0, int y1, int first_row, cv::Mat& buffer, cv::Mat& out,
                 const TileStamps* stamps)
{
    const int width = canvas_width(workspace);
    const int height = canvas_height(workspace);
    const cv::Rect image(0, 0, width, height);
    int first = 0, last = -1, first_col = 0, last_col = -1;
    touching_cells(shapes.y, y0, y1, workspace.grid_rows, first, last);
    touching_cells(shapes.x, x0, x1, workspace.grid_cols, first_col, last_col);
    const int cols = workspace.grid_cols;

    const bool division = kind == ResultImage::division;
    bool stamped = stamps != nullptr;
    for (int row = first; stamped && row <= last; ++row)
        for (int col = first_col; stamped && col <= last_col; ++col) {
            if (division) {
                const int s = workspace.patch_scale_at[row][col];
                stamped = s < 0 || s >= scale_count_max ||
                          outline_inside(scale_sides[s], cell_pixel(row, col), image);
                continue;
            }
            const int h = workspace.cell_tile[row][col];
            stamped = !valid_tile(h, tiles) || cell_stamp(stamps, h, row, col, image) != nullptr;
        }
    if (stamped) {
        const cv::Rect core(x0, y0 - first_row, x1 - x0, y1 - y0);
        cv::Mat core_pixels = out(core);
        set_pixels(core_pixels, colours.white);
        const cv::Point band(0, -first_row);
        for (int row = first; row <= last; ++row)
            for (int col = first_col; col <= last_col; ++col) {
                if (division) {
                    const int s = workspace.patch_scale_at[row][col];
                    if (s < 0 || s >= scale_count_max) continue;
                    stamp_patch_outline(out, scale_sides[s], colours.outlines[s], cell_pixel(row, col), band,
                                        x0, x1, y0, y1);
                    continue;
                }
                const int h = workspace.cell_tile[row][col];
                if (!valid_tile(h, tiles)) continue;
                paint_tile_stamp(*cell_stamp(stamps, h, row, col, image), out, cell_pixel(row, col) + band,
                                 tile_colour(kind, colours, scales, cols, row, col), core);
            }
        return;
    }

    Block block{x0, x1, y0, y1, std::max(0, x0 - shapes.margin), std::max(0, y0 - shapes.margin)};
    const int right = std::min(width, x1 + shapes.margin);
    const int bottom = std::min(height, y1 + shapes.margin);
    // The buffer keeps its largest size, so later blocks reuse it. It is
    // the thread's for the painter's later bands: a create() that runs out
    // of memory leaves the size asked for and no data, which must not be
    // kept.
    if (buffer.type() != out.type() || buffer.data == nullptr)
        buffer.release();
    if (buffer.rows < bottom - block.top || buffer.cols < right - block.left)
        buffer.create(std::max(buffer.rows, bottom - block.top), std::max(buffer.cols, right - block.left),
                      out.type());
    cv::Mat drawn = buffer(cv::Rect(0, 0, right - block.left, bottom - block.top));
    set_pixels(drawn, colours.white);
    const cv::Point shift(-block.left, -block.top);
    for (int row = first; row <= last; ++row) {
        for (int col = first_col; col <= last_col; ++col) {
            if (kind == ResultImage::division) {
                const int s = workspace.patch_scale_at[row][col];
                if (s < 0 || s >= scale_count_max) continue;
                draw_patch_outline(drawn, scale_sides[s], colours.outlines[s], cell_pixel(row, col),
                                   block);
                continue;
            }
            const int h = workspace.cell_tile[row][col];
            if (!valid_tile(h, tiles)) continue;
            const cv::Scalar& colour = tile_colour(kind, colours, scales, cols, row, col);
            const TileStamp* stamp = cell_stamp(stamps, h, row, col, image);
            if (stamp != nullptr)
                paint_tile_stamp(*stamp, drawn, cell_pixel(row, col) + shift, colour,
                                 cv::Rect(0, 0, drawn.cols, drawn.rows));
            else
                fill_tile_at(tiles[h], drawn, cell_origin(row, col), colour, shift);
        }
    }
    drawn(cv::Rect(x0 - block.left, y0 - block.top, x1 - x0, y1 - y0))
        .copyTo(out(cv::Rect(x0, y0 - first_row, x1 - x0, y1 - y0)));
}

} // namespace

void set_pixels(cv::Mat& image, const cv::Scalar& value)
{
    if (image.elemSize() != 1 || image.depth() != CV_8U) {
        image.setTo(value);
        return;
    }
    const unsigned char byte = cv::saturate_cast<uchar>(value[0]);
    for (int r = 0; r < image.rows; ++r)
        std::memset(image.ptr<unsigned char>(r), byte, static_cast<std::size_t>(image.cols));
}

void fill_in_pieces(cv::Mat& image, unsigned char value)
{
    if (!image.isContinuous()) {
        image.setTo(cv::Scalar::all(value));
        return;
    }
    constexpr std::size_t piece = std::size_t(2) << 20;
    unsigned char* const data = image.data;
    const std::size_t bytes = image.total() * image.elemSize();
    // The first piece ends where the next page table begins.
    const std::size_t head =
        std::min(bytes, (piece - reinterpret_cast<std::uintptr_t>(data) % piece) % piece);
    const std::size_t pieces = 1 + (bytes - head + piece - 1) / piece;
    tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t i) {
        const std::size_t begin = i == 0 ? 0 : head + (i - 1) * piece;
        const std::size_t end = i == 0 ? head : std::min(bytes, begin + piece);
        if (end > begin)
            std::memset(data + begin, value, end - begin);
    });
}

int result_band_rows(ResultImage kind, const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles)
{
    // Shapes that cross a band's edge are drawn in both bands: with bands
    // of 7 margins a shape is drawn about 1 + 1/7 times.
    return 7 * shapes_of(kind, workspace, tiles).margin;
}

ResultPixels result_pixels(ResultImage kind)
{
    ResultPixels pixels;
    if (kind == ResultImage::black)
        pixels.type = CV_8UC1;
    return pixels;
}

ResultPixels palette_pixels(const PngFormat& format)
{
    ResultPixels pixels;
    // A full palette of 256 would leave no index to flag a colour outside it.
    if (format.kind == PngFormat::palette && !format.colours.empty() && format.colours.size() < 256) {
        pixels.type = CV_8UC1;
        pixels.colours.palette = format.colours;
    }
    return pixels;
}

ResultPixels result_pixels(ResultImage kind, const PngFormat& format)
{
    const ResultPixels indices = palette_pixels(format);
    return indices.type == CV_8UC1 ? indices : result_pixels(kind);
}

namespace {

// paint_result_rows with the image's shapes found already (a painter finds
// them once: the tiles' reach walks every point of every tile).
void paint_rows(ResultImage kind, const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles,
                const std::vector<int>& scales, const Shapes& shapes, int first_row, int row_count,
                cv::Mat& scratch, cv::Mat& out, ResultBlockBuffers* buffers, int block_width,
                const ResultPixels* pixels, const TileStamps* stamps)
{
    const int width = canvas_width(workspace);
    const ResultPixels held = pixels != nullptr ? *pixels : result_pixels(kind);
    const int type = held.type;
    const BlockColours colours = block_colours(held);
    if (scratch.data == nullptr || scratch.rows < row_count || scratch.cols != width ||
        scratch.type() != type) {
        scratch.create(row_count, width, type);
        // Every pixel is painted afterwards: the value is of no consequence.
        fill_in_pieces(scratch, 255);
    }
    out = scratch.rowRange(0, row_count);
    // Columns in blocks of at least 10 margins, so that shapes crossing a
    // block's side add at most a tenth; the blocks are painted at once.
    if (block_width <= 0)
        block_width = std::max(10 * shapes.margin, 256);
    const int blocks = std::max(1, width / block_width);
    // A thread paints one block at a time (a block paints no nested
    // parallel work), so one buffer a thread serves every block.
    std::optional<ResultBlockBuffers> own;
    ResultBlockBuffers& kept = buffers != nullptr ? *buffers : own.emplace();
    const auto paint = [&](int b) {
        const int x0 = static_cast<int>(static_cast<long long>(width) * b / blocks);
        const int x1 = static_cast<int>(static_cast<long long>(width) * (b + 1) / blocks);
        paint_block(kind, workspace, tiles, scales, shapes, colours, x0, x1, first_row,
                    first_row + row_count, first_row, kept.local(), out, stamps);
    };
    if (blocks == 1)
        paint(0);
    else
        tbb::parallel_for(0, blocks, paint);
}

} // namespace

void paint_result_rows(ResultImage kind, const TilingWorkspace& workspace,
                       const std::vector<SourceTile>& tiles, const std::vector<int>& scales,
                       int first_row, int row_count, cv::Mat& scratch, cv::Mat& out,
                       ResultBlockBuffers* buffers, int block_width, const ResultPixels* pixels,
                       const TileStamps* stamps)
{
    paint_rows(kind, workspace, tiles, scales, shapes_of(kind, workspace, tiles), first_row, row_count,
               scratch, out, buffers, block_width, pixels, stamps);
}

BandPainter result_painter(ResultImage kind, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, const std::vector<int>& scales,
                           int block_width)
{
    return result_painter(kind, workspace, tiles, scales, result_pixels(kind), block_width);
}

BandPainter result_painter(ResultImage kind, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, const std::vector<int>& scales,
                           const ResultPixels& pixels, int block_width, SharedTileStamps* shared)
{
    // The division image needs no tile stamps, only its sides'.
    const std::shared_ptr<const TileStamps> stamps =
        kind == ResultImage::division ? std::make_shared<const TileStamps>(tiles, std::vector<bool>(), 0)
        : shared != nullptr           ? shared->get(workspace, tiles)
                                      : std::make_shared<const TileStamps>(result_tile_stamps(workspace, tiles));
    const Shapes shapes = shapes_of(kind, workspace, tiles);
    // The painter's own block buffers, kept between its bands (which come
    // from several threads at once) and freed with it, so that no image's
    // buffers outlive it or serve another.
    const auto buffers = std::make_shared<ResultBlockBuffers>();
    return [kind, &workspace, &tiles, &scales, shapes, pixels, block_width, stamps, buffers](
               BandSlot& slot, int first_row, int row_count) {
        paint_rows(kind, workspace, tiles, scales, shapes, first_row, row_count, slot.scratch, slot.rows,
                   buffers.get(), block_width, &pixels, stamps.get());
    };
}

std::shared_ptr<const TileStamps> SharedTileStamps::get(const TilingWorkspace& workspace,
                                                       const std::vector<SourceTile>& tiles)
{
    // Isolated: while the maker waits for its parallel work it must not
    // take up another job of the pool, which could ask for the same stamps
    // and wait on itself.
    std::call_once(made_, [&] {
        tbb::this_task_arena::isolate(
            [&] { stamps_ = std::make_shared<const TileStamps>(result_tile_stamps(workspace, tiles)); });
    });
    return stamps_;
}

TileStamps result_tile_stamps(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles)
{
    std::vector<bool> used(tiles.size(), false);
    for (int row = 0; row < workspace.grid_rows; ++row)
        for (int col = 0; col < workspace.grid_cols; ++col) {
            const int h = workspace.cell_tile[row][col];
            if (valid_tile(h, tiles))
                used[static_cast<std::size_t>(h)] = true;
        }
    return TileStamps(tiles, used, std::max(canvas_width(workspace), canvas_height(workspace)));
}

cv::Scalar division_outline_colour(int k)
{
    return outline_colour(k);
}
