// The full-size result images painted band by band from the cell grids.
//
// A band is painted in blocks of columns at once. A block painter draws
// every shape (tile, side of a patch outline) that touches the block's
// pixels into a buffer with margins wide enough to hold each such shape
// whole, and copies the block into the band. Shapes are rounded in whole-image coordinates and moved by
// whole pixels, and none is cut by a buffer edge that is not an edge of
// the image, so each band holds exactly the pixels of the same rows of
// the image drawn whole.
#pragma once

#include "io/image_output.h"
#include "tiles/canvas_colours.h"
#include "tiles/source_tile.h"
#include "tiles/tile_stamp.h"
#include "workspace/tiling_workspace.h"

#include <opencv2/core.hpp>

#include <tbb/enumerable_thread_specific.h>

#include <memory>
#include <mutex>
#include <vector>

enum class ResultImage { black, coloured, division };

// The block painters' buffers with margins, one per thread, kept between
// the bands of one image by whoever paints it.
using ResultBlockBuffers = tbb::enumerable_thread_specific<cv::Mat>;

// How a result image's pixels are held while painted: BGR, one grey
// channel (the black mosaic: 0 and 255), or indices into a palette
// (canvas_colours.h), which decode to the same pixels as BGR.
struct ResultPixels {
    int type = CV_8UC3;      // CV_8UC3, or CV_8UC1 for grey or indices
    CanvasColours colours;   // the palette of an index image
};

// The black mosaic in grey, the others in BGR.
ResultPixels result_pixels(ResultImage kind);

// An image stored with a palette as its indices, any other in BGR.
ResultPixels palette_pixels(const PngFormat& format);

// The pixels for an image of `kind` written in `format`: the black mosaic
// in grey, an image stored with a palette as its indices, others in BGR.
ResultPixels result_pixels(ResultImage kind, const PngFormat& format);

// Paints rows [first_row, first_row + row_count) of a canvas_height x
// canvas_width result image into `out` (a view into `scratch`, which is
// allocated when too small and reused otherwise), held as `pixels`
// (none: result_pixels(kind)). `scales` is the scale
// index covering each cell (grid_rows * grid_cols, row-major, -1 none);
// only the coloured image reads it. `buffers` keeps the blocks' buffers
// between calls (none: buffers of this call alone, freed when it returns);
// `block_width` is the blocks' width in
// pixels (0: the usual, tests pick others to compare the seams). With
// `stamps`, tiles that have a stamp there and the outlines' sides are
// painted from stamps (the same pixels); the rest is drawn with OpenCV.
void paint_result_rows(ResultImage kind, const TilingWorkspace& workspace,
                       const std::vector<SourceTile>& tiles, const std::vector<int>& scales,
                       int first_row, int row_count, cv::Mat& scratch, cv::Mat& out,
                       ResultBlockBuffers* buffers = nullptr, int block_width = 0,
                       const ResultPixels* pixels = nullptr, const TileStamps* stamps = nullptr);

// Sets every byte of `image` to `value`, in pieces of 2 MiB (one page table
// each) shared out to the threads. Fresh memory is faulted in this way
// without the threads waiting on each other's page-table locks, as they do
// when column blocks of the same rows touch it first: at 100 x 100 on 15
// threads the final images were drawn 10 % slower so.
void fill_in_pieces(cv::Mat& image, unsigned char value);

// image.setTo(value); rows of one-byte pixels are set with memset, which
// writes them about twice as fast as OpenCV's copies of the value.
void set_pixels(cv::Mat& image, const cv::Scalar& value);

// The stamps of the tiles the workspace's cells hold, for its result images.
TileStamps result_tile_stamps(const TilingWorkspace& workspace, const std::vector<SourceTile>& tiles);

// The result tile stamps of one tiling, made by the first painter that
// asks and shared with the others (the black and coloured images stamp the
// same tiles at the same cells); safe to ask from several threads at once.
class SharedTileStamps {
public:
    std::shared_ptr<const TileStamps> get(const TilingWorkspace& workspace,
                                          const std::vector<SourceTile>& tiles);

private:
    std::once_flag made_;
    std::shared_ptr<const TileStamps> stamps_;
};

// Rows of the bands of a result image, so that shapes crossing the bands'
// edges are drawn again at most a seventh of the time.
int result_band_rows(ResultImage kind, const TilingWorkspace& workspace,
                     const std::vector<SourceTile>& tiles);

// A painter for write_png_in_bands of one result image, held as
// result_pixels(kind) or as `pixels`; tiles are painted from stamps made
// when the painter is made. The painter owns its block buffers: they live
// as long as it (and its copies) and serve no other painter.
BandPainter result_painter(ResultImage kind, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, const std::vector<int>& scales,
                           int block_width = 0);
// With `shared`, the tile stamps come from it (`workspace` and `tiles` must
// be the ones it holds stamps of).
BandPainter result_painter(ResultImage kind, const TilingWorkspace& workspace,
                           const std::vector<SourceTile>& tiles, const std::vector<int>& scales,
                           const ResultPixels& pixels, int block_width = 0,
                           SharedTileStamps* shared = nullptr);

// The outline colour of k x k patches on the division image.
cv::Scalar division_outline_colour(int k);
