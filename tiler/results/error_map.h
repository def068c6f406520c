// Error heat map of the final tiling and the maps merged with the outlines.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// 101 BGR colours from white to dark red; prints "colorbar: 101".
std::vector<cv::Scalar> build_colour_bar();

struct ErrorGrid {
    std::vector<std::vector<double>> rows; // complete rows only
    double smallest = 10000;
    double largest = 0;
    bool opened = false;
};

ErrorGrid read_error_file(const std::string& path, int values_per_row);

// Bar entry for an error (errors of 0.606 and more take the last entry).
int colour_bar_entry(double error, int entries);

// The eleven legend labels from low to high, two decimals ("0.00" .. "0.60").
std::vector<std::string> legend_labels(double low, double high);

// Colour bar between the lower-left and upper-right corners (entry 0 at the
// bottom), its frame, an axis with ticks and the labels; prints "height: ".
void draw_legend(cv::Mat& canvas, const std::vector<cv::Scalar>& bar, cv::Point lower_left,
                 cv::Point upper_right, double low, double high);

// Writes error_map.png from result_folder/error.txt; cells without a value
// (missing or short file) stay white.
void write_error_map();

// Lays the non-white pixels of the overlay, shifted, over the base image.
void merge_images(const std::string& overlay_path, const std::string& base_path,
                  const std::string& output_path, int shift);

// The closing maps of a run: error_map.png, then merge_map.png (outlines
// over the error map, shift 8) and merge_map2.png (outlines over the black
// result, shift -20), all in result_folder.
void write_error_maps();
