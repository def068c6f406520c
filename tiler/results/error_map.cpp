#include "results/error_map.h"

#include "setup/image_output.h"
#include "setup/run_parameters.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

constexpr double error_per_entry = 0.006;
constexpr double bar_top = 0.6;
constexpr double bar_bottom = 0;

// An image the decoder refuses (OpenCV throws for images above its pixel
// limit, which the full-size canvases of large pictures exceed unless
// OPENCV_IO_MAX_IMAGE_PIXELS was set when the process started) counts as
// unreadable rather than ending the run.
cv::Mat read_colour(const std::string& path)
{
    try {
        return cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

} // namespace

std::vector<cv::Scalar> build_colour_bar()
{
    std::vector<cv::Scalar> bar;
    for (int i = 0; i <= 100; ++i) {
        const int b = static_cast<int>(765 - 7.0 * i);
        if (b > 510)
            bar.emplace_back(b - 510, 255, 255);
        else if (b > 255)
            bar.emplace_back(0, b - 255, 255);
        else
            bar.emplace_back(0, 0, b);
    }
    std::cout << "colorbar: " << bar.size() << std::endl;
    return bar;
}

ErrorGrid read_error_file(const std::string& path, int values_per_row)
{
    ErrorGrid grid;
    std::ifstream in(path);
    if (!in) {
        std::cout << "未成功打开文件" << std::endl;
        return grid;
    }
    grid.opened = true;
    if (values_per_row <= 0) return grid;
    std::vector<double> row;
    double value = 0;
    while (in >> value) {
        row.push_back(value);
        grid.smallest = std::min(grid.smallest, value);
        grid.largest = std::max(grid.largest, value);
        if (static_cast<int>(row.size()) == values_per_row) {
            grid.rows.push_back(row);
            row.clear();
        }
    }
    return grid;
}

int colour_bar_entry(double error, int entries)
{
    if (entries <= 0) return 0;
    const double entry = std::trunc(error / error_per_entry);
    if (!(entry > 0)) return 0;
    // Errors of 0.606 and more fall past the bar and take its last colour.
    if (entry >= entries - 1) return entries - 1;
    return static_cast<int>(entry);
}

std::vector<std::string> legend_labels(double low, double high)
{
    std::vector<std::string> labels;
    for (int j = 0; j <= 10; ++j) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(2) << low + (high - low) / 10 * j;
        labels.push_back(text.str());
    }
    return labels;
}

void draw_legend(cv::Mat& canvas, const std::vector<cv::Scalar>& bar, cv::Point lower_left,
                 cv::Point upper_right, double low, double high)
{
    const int x1 = lower_left.x;
    const int y1 = lower_left.y;
    const int x2 = upper_right.x;
    const int y2 = upper_right.y;
    const int h = y1 - y2;
    const int n = static_cast<int>(bar.size());
    const cv::Scalar black(0, 0, 0);
    std::cout << "height: " << h << std::endl;
    if (n > 0) {
        const int step = static_cast<int>(std::trunc(static_cast<double>(h) / n));
        for (int k = 0; k < n; ++k) {
            const int y = y1 - static_cast<int>(std::trunc(static_cast<double>(h) / n * k));
            cv::rectangle(canvas, cv::Point(x1, y), cv::Point(x2, y - step), bar[k], cv::FILLED,
                          cv::LINE_8);
        }
    }
    cv::rectangle(canvas, lower_left, upper_right, black, 1, cv::LINE_8);
    cv::line(canvas, cv::Point(x2 + 10, y2), cv::Point(x2 + 10, y1), black, 1, cv::LINE_8);
    const std::vector<std::string> labels = legend_labels(low, high);
    for (int j = 0; j <= 10; ++j) {
        const int t = y1 - static_cast<int>(std::trunc(static_cast<double>(h) / 10 * j));
        cv::line(canvas, cv::Point(x2 + 10, t), cv::Point(x2 + 20, t), black, 1, cv::LINE_8);
        cv::putText(canvas, labels[j], cv::Point(x2 + 30, t), cv::FONT_HERSHEY_SCRIPT_COMPLEX, 2.5,
                    black, 3, cv::LINE_8);
    }
}

void write_error_map()
{
    const std::vector<cv::Scalar> bar = build_colour_bar();
    const ErrorGrid grid = read_error_file(result_folder + "error.txt", grid_cols);
    std::cout << bar_top << "  " << bar_bottom << "  " << error_per_entry << std::endl;

    cv::Mat canvas(canvas_height, canvas_width, CV_8UC3, cv::Scalar(255, 255, 255));
    const int bar_size = static_cast<int>(bar.size());
    // Rows missing from a short or absent error.txt stay white.
    const int rows = std::min(grid_rows, static_cast<int>(grid.rows.size()));
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < grid_cols; ++col) {
            const cv::Scalar& colour = bar[colour_bar_entry(grid.rows[row][col], bar_size)];
            cv::rectangle(canvas, cv::Point(75 * col, 75 * row),
                          cv::Point(75 * col + 75, 75 * row + 75), colour, cv::FILLED, cv::LINE_8);
        }
    }
    draw_legend(canvas, bar, cv::Point(75 * grid_cols + 60, canvas_height / 2),
                cv::Point(75 * grid_cols + 120, 80), bar_bottom, bar_top);
    write_png(result_folder + "error_map.png", canvas);
}

void merge_images(const std::string& overlay_path, const std::string& base_path,
                  const std::string& output_path, int shift)
{
    const cv::Mat overlay = read_colour(overlay_path);
    cv::Mat base = read_colour(base_path);
    if (overlay.empty() || base.empty()) return;
    std::cout << base.cols << std::endl;
    for (int j = 0; j < base.rows; ++j) {
        const int oj = j + shift;
        if (oj < 0 || oj >= overlay.rows) continue;
        cv::Vec3b* target = base.ptr<cv::Vec3b>(j);
        const cv::Vec3b* source = overlay.ptr<cv::Vec3b>(oj);
        for (int l = 0; l < base.cols; ++l) {
            const int ol = l + shift;
            if (ol < 0 || ol >= overlay.cols) continue;
            const cv::Vec3b& p = source[ol];
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
            target[l] = p;
        }
    }
    write_png(output_path, base);
}

void write_error_maps()
{
    write_error_map();
    merge_images(result_folder + "divide_with_init_1.png", result_folder + "error_map.png",
                 result_folder + "merge_map.png", 8);
    merge_images(result_folder + "divide_with_init_1.png",
                 result_folder + "tiling_result_black_with_init_1.png",
                 result_folder + "merge_map2.png", -20);
}
