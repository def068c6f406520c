// A result painter whose block buffer could not be made (out of memory)
// paints the next band whole: the buffer is the thread's for every image,
// and a failed create() leaves it with the size asked for and no data.
#include "results/result_bands.h"

#include "../support/failing_allocator.h"
#include "results_fixture.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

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
