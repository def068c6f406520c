#include "workspace/area_average.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// The arithmetic below is OpenCV's for cv::INTER_AREA, step by step and in
// its order, so that a picture reduced while it is decoded has the values
// that decoding it whole and calling cv::resize gives. This file is built
// without floating-point contraction, so that no fused multiply-add changes
// the last bit of a sum.

namespace {

unsigned char rounded_byte(float value)
{
    const long rounded = std::lrint(value); // to nearest, ties to even, as cvRound
    return static_cast<unsigned char>(std::clamp(rounded, 0L, 255L));
}

// Picture pixels per reduced pixel along one side, as cv::resize computes it.
double side_scale(int from, int to)
{
    return 1. / (static_cast<double>(to) / from);
}

// The shares of picture pixels 0 .. from - 1 in reduced pixels
// 0 .. to - 1 of a side scaled by `scale`: a partial first pixel, whole
// ones, a partial last one, shares under 1e-3 left out.
template <typename Weight>
std::vector<Weight> side_weights(int from, int to, double scale)
{
    std::vector<Weight> weights;
    for (int d = 0; d < to; ++d) {
        const double start = d * scale;
        const double end = start + scale;
        const double width = std::min(scale, from - start);
        int first = static_cast<int>(std::ceil(start));
        int last = static_cast<int>(std::floor(end));
        last = std::min(last, from - 1);
        first = std::min(first, last);
        if (first - start > 1e-3)
            weights.push_back({d, first - 1, static_cast<float>((first - start) / width)});
        for (int s = first; s < last; ++s)
            weights.push_back({d, s, static_cast<float>(1.0 / width)});
        if (end - last > 1e-3)
            weights.push_back({d, last, static_cast<float>(std::min(std::min(end - last, 1.), width) / width)});
    }
    return weights;
}

} // namespace

AreaAverage::AreaAverage(cv::Size from, cv::Size to, int channels)
    : from_(from), to_(to), channels_(channels)
{
    const double scale_x = side_scale(from.width, to.width);
    const double scale_y = side_scale(from.height, to.height);
    scale_x_ = static_cast<int>(std::lrint(scale_x));
    scale_y_ = static_cast<int>(std::lrint(scale_y));
    whole_multiple_ = std::abs(scale_x - scale_x_) < DBL_EPSILON && std::abs(scale_y - scale_y_) < DBL_EPSILON;
    reduced_.create(to.height, to.width, channels == 1 ? CV_8UC1 : CV_8UC3);
    const std::size_t values = static_cast<std::size_t>(to.width) * channels;
    if (whole_multiple_) {
        sums_.assign(values, 0);
    } else {
        columns_ = side_weights<Weight>(from.width, to.width, scale_x);
        rows_ = side_weights<Weight>(from.height, to.height, scale_y);
        row_sum_.assign(values, 0.f);
        cell_sum_.assign(values, 0.f);
    }
}

void AreaAverage::add_row(const unsigned char* row)
{
    if (next_row_ >= from_.height)
        return;
    if (whole_multiple_)
        add_whole_multiple(row);
    else
        add_weighted(row);
    ++next_row_;
}

void AreaAverage::add_whole_multiple(const unsigned char* row)
{
    const int channels = channels_;
    for (int d = 0; d < to_.width; ++d) {
        const unsigned char* pixel = row + static_cast<std::size_t>(d) * scale_x_ * channels;
        int* sum = &sums_[static_cast<std::size_t>(d) * channels];
        for (int s = 0; s < scale_x_; ++s)
            for (int c = 0; c < channels; ++c)
                sum[c] += pixel[s * channels + c];
    }
    if ((next_row_ + 1) % scale_y_ != 0)
        return;
    unsigned char* out = reduced_.ptr<unsigned char>(next_row_ / scale_y_);
    const int area = scale_x_ * scale_y_;
    const float share = 1.f / area;
    for (std::size_t i = 0; i < sums_.size(); ++i) {
        // OpenCV's halving path rounds halves up; every other multiple
        // rounds the float mean to nearest even.
        out[i] = scale_x_ == 2 && scale_y_ == 2 ? static_cast<unsigned char>((sums_[i] + 2) >> 2)
                                            : rounded_byte(sums_[i] * share);
        sums_[i] = 0;
    }
}

void AreaAverage::add_weighted(const unsigned char* row)
{
    const int channels = channels_;
    const int y = next_row_;
    if (next_weight_ < rows_.size() && rows_[next_weight_].from == y) {
        std::fill(row_sum_.begin(), row_sum_.end(), 0.f);
        for (const Weight& w : columns_)
            for (int c = 0; c < channels; ++c)
                row_sum_[static_cast<std::size_t>(w.to) * channels + c] +=
                    row[static_cast<std::size_t>(w.from) * channels + c] * w.alpha;
        for (; next_weight_ < rows_.size() && rows_[next_weight_].from == y; ++next_weight_) {
            const Weight& w = rows_[next_weight_];
            const float beta = w.alpha;
            if (w.to != open_row_) {
                unsigned char* out = reduced_.ptr<unsigned char>(open_row_);
                for (std::size_t i = 0; i < cell_sum_.size(); ++i) {
                    out[i] = rounded_byte(cell_sum_[i]);
                    cell_sum_[i] = beta * row_sum_[i];
                }
                open_row_ = w.to;
            } else {
                for (std::size_t i = 0; i < cell_sum_.size(); ++i)
                    cell_sum_[i] += beta * row_sum_[i];
            }
        }
    }
    if (y + 1 == from_.height) {
        unsigned char* out = reduced_.ptr<unsigned char>(open_row_);
        for (std::size_t i = 0; i < cell_sum_.size(); ++i)
            out[i] = rounded_byte(cell_sum_[i]);
    }
}
