// Band buffers that OpenCV could not give memory for (out of memory) are
// never painted into afterwards.
#include "io/png_band_writer.h"
#include "io/run_output.h"
#include "io/thread_pool.h"

#include "../support/failing_allocator.h"
#include "../support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <filesystem>
#include <string>

// A band buffer whose create() ran out of memory keeps the size it was
// asked for and no data; given back to the pool and taken by the next
// image of that width, it was painted into through a null pointer
// (SIGSEGV). The failed image is a write failure with ENOMEM; the next one
// is whole.
TEST(BandedImages, ABufferThatCouldNotBeMadeIsNeverPaintedIntoLater)
{
    TempDir dir;
    for (int threads : {1, 4}) {
        set_output_threads_for_tests(threads);
        const std::string caption = std::to_string(threads) + " threads";
        const int width = 333 + threads;  // a width no earlier image had
        const int height = 700;
        const BandDrawing draw = [](cv::Mat& band, int first_row) {
            cv::rectangle(band, cv::Point(10, 200 - first_row), cv::Point(60, 260 - first_row),
                          cv::Scalar(0, 0, 255), cv::FILLED);
        };
        const std::string failed = dir.folder() + "failed_" + caption + ".png";
        RunOutput output;
        {
            const FailingAllocations failing;
            EXPECT_FALSE(write_drawing_in_bands(output, failed, width, height, draw)) << caption;
        }
        EXPECT_EQ(ENOMEM, output.first_failure().error) << caption;
        EXPECT_FALSE(std::filesystem::exists(failed)) << caption;
        EXPECT_FALSE(std::filesystem::exists(failed + ".part")) << caption;

        const std::string whole = dir.folder() + "whole_" + caption + ".png";
        RunOutput next;
        ASSERT_TRUE(write_drawing_in_bands(next, whole, width, height, draw)) << caption;
        const cv::Mat read = cv::imread(whole);
        ASSERT_EQ(cv::Size(width, height), read.size()) << caption;
        EXPECT_EQ(cv::Vec3b(0, 0, 255), read.at<cv::Vec3b>(230, 30)) << caption;
        EXPECT_EQ(cv::Vec3b(255, 255, 255), read.at<cv::Vec3b>(600, 300)) << caption;
    }
    set_output_threads_for_tests(0);
}
