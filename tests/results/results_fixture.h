// A fresh result folder per test, a small tiling workspace, the built-in
// tiles, and readers for what the result stages write.
#pragma once

#include "../support/temp_dir.h"
#include "../tiles/built_in_tiles.h"
#include "../support/tiling_fixture.h"

#include "setup/run_parameters.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ResultsTest : public testing::Test {
protected:
    // Points both the folder behind test_result_folder() and the run's own paths at dir, so the
    // stages that take a folder from either place write where path() looks.
    void SetUp() override
    {
        test_result_folder() = dir.folder();
        run.result_folder = dir.folder();
        run.result_num_path = dir.folder() + "result_num.txt";
    }

    void TearDown() override
    {
        // test_result_folder() hands back a reference to a value that outlives the test, so
        // without this reset a later test would still be pointed at this test's folder.
        test_result_folder() = "result/";
    }

    // Adds no separator, so dir.folder() has to end in one.
    std::string path(const std::string& name) const { return dir.folder() + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    std::string read_text(const std::string& name) const
    {
        // A file that cannot be opened reads as empty text, so a test that cares about absence
        // asks exists() instead.
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void write_text(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    cv::Vec3b pixel(const cv::Mat& image, int row, int col) const
    {
        return image.at<cv::Vec3b>(row, col);
    }

    TempDir dir;
    TestRecord run;  // writes into `dir`
};

inline cv::Vec3b bgr(const cv::Scalar& colour)
{
    return cv::Vec3b(static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]),
                     static_cast<uchar>(colour[2]));
}

inline int count_text(const std::string& text, const std::string& part)
{
    int count = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
