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

// Writes error_map.png from result_folder/error.txt.
void write_error_map();

// Lays the non-white pixels of the overlay, shifted, over the base image.
void merge_images(const std::string& overlay_path, const std::string& base_path,
                  const std::string& output_path, int shift);
