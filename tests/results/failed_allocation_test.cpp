// The block buffers of a result painting: one that could not be made (out
// of memory) is made again for the next band, as the buffers are kept
// between bands and a failed create() leaves the size asked for and no
// data; and none outlives its painting.
#include "results/result_bands.h"

#include "../support/counting_allocator.h"
#include "../support/failing_allocator.h"
#include "results_fixture.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

TEST(FailedAllocation, ABlockBufferThatCouldNotBeMadeIsMadeAgain)
{
    const std::vector<SourceTile>& tiles = built_in_tiles().tiles;
    auto workspace = small_workspace(4, 5, 3);
    cover_drawing_sample(*workspace, 4, 5, static_cast<int>(tiles.size()));
    const std::vector<int> scales(4 * 5, 0);
    const int width = canvas_width(*workspace);
    const int height = canvas_height(*workspace);
    for (const ResultImage kind : {ResultImage::black, ResultImage::coloured}) {
        // One block of the whole width: painted on this thread, into the
        // buffer it keeps in `buffers`; no stamps, so every block is drawn
        // in that buffer.
        cv::Mat scratch, expected;
        ResultBlockBuffers first;
        paint_result_rows(kind, *workspace, tiles, scales, 0, height, scratch, expected, &first, width);
        expected = expected.clone();

        ResultBlockBuffers buffers;
        cv::Mat out;
        {
            const FailingAllocations failing;
            EXPECT_THROW(paint_result_rows(kind, *workspace, tiles, scales, 0, height, scratch, out,
                                           &buffers, width),
                         cv::Exception);
        }
        paint_result_rows(kind, *workspace, tiles, scales, 0, height, scratch, out, &buffers, width);
        ASSERT_EQ(expected.size(), out.size());
        EXPECT_EQ(0, cv::norm(expected, out, cv::NORM_INF)) << static_cast<int>(kind);
    }
}

namespace {

// The tiles with a first point whose x lies a hair past one half, where its
// rounding at an origin cannot be known in advance: none gets a stamp, so
// a painter draws every tile in a block buffer.
std::vector<SourceTile> tiles_without_stamps(std::vector<SourceTile> tiles)
{
    for (SourceTile& tile : tiles)
        for (Polygon& polygon : tile.polygons)
            if (!polygon.empty())
                polygon[0].x = std::floor(polygon[0].x) + 0.5f + 1.0f / 65536;
    return tiles;
}

}  // namespace

// Once a painting is over nothing it made is alive, so no later painting
// (another image, another run in the same process) is handed its buffers.
// Blocks of 64 columns, painted on the pool's threads; bands of 7 rows into
// one slot, as the band writer paints them.
TEST(ResultBlockBuffers, NoneOutlivesItsPainting)
{
    const std::vector<SourceTile> tiles = tiles_without_stamps(built_in_tiles().tiles);
    auto workspace = small_workspace(4, 5, 3);
    cover_drawing_sample(*workspace, 4, 5, static_cast<int>(tiles.size()));
    const std::vector<int> scales(4 * 5, 0);
    const int height = canvas_height(*workspace);
    for (const ResultImage kind : {ResultImage::black, ResultImage::coloured, ResultImage::division}) {
        const std::string caption = "image " + std::to_string(static_cast<int>(kind));
        if (kind != ResultImage::division) {
            // (The division image's outlines all have stamps inside it.)
            const CountedAllocations counted;
            const int before = counted.alive();
            {
                const BandPainter paint = result_painter(kind, *workspace, tiles, scales, 64);
                BandSlot slot;
                for (int first = 0; first < height; first += 7)
                    paint(slot, first, std::min(7, height - first));
                EXPECT_GT(counted.alive() - before, 1) << caption << ": the slot's scratch and block buffers";
            }
            EXPECT_EQ(before, counted.alive()) << caption << ": a painter's bands";
        }
        {
            // Without stamps every block is drawn in a buffer.
            const CountedAllocations counted;
            const int before = counted.alive();
            cv::Mat scratch, out;
            paint_result_rows(kind, *workspace, tiles, scales, 0, height, scratch, out, nullptr, 64);
            EXPECT_GT(counted.made(), 1) << caption << ": the scratch and block buffers";
            out.release();
            scratch.release();
            EXPECT_EQ(before, counted.alive()) << caption << ": rows painted alone";
        }
    }
}
