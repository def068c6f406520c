#include "results/preview.h"

#include "io/image_output.h"

#include <algorithm>

// Coordinates are kept exact in integers: along an axis of n source and m
// preview pixels, source pixel i covers [i*m, (i+1)*m) and preview pixel j
// covers [j*n, (j+1)*n). Since m <= n a source pixel feeds at most two
// preview pixels, and the sums of a preview pixel stay below
// 255 * n_width * n_height (3.6e11 at 37500 x 37500), well within 64 bits.

cv::Size preview_size(cv::Size full, int max_side)
{
    const int longer = std::max(full.width, full.height);
    if (longer <= max_side)
        return full;
    auto scaled = [&](int side) {
        const long long rounded = (static_cast<long long>(side) * max_side + longer / 2) / longer;
        return static_cast<int>(std::max(1LL, rounded));
    };
    return cv::Size(scaled(full.width), scaled(full.height));
}

PreviewBuilder::PreviewBuilder(cv::Size full, int type, int max_side)
    : full_(full), channels_(CV_MAT_CN(type)), preview_(preview_size(full, max_side), type)
{
    const long long n = full.width;
    const long long m = preview_.cols;
    column_to_.resize(full.width);
    column_share_.resize(full.width);
    for (int x = 0; x < full.width; ++x) {
        const long long start = x * m;
        const int to = static_cast<int>(start / n);
        column_to_[x] = to;
        column_share_[x] = static_cast<int>(std::min(start + m, (to + 1) * n) - start);
    }
    const std::size_t width = static_cast<std::size_t>(preview_.cols) * channels_;
    row_sums_.assign(width, 0);
    current_.assign(width, 0);
    following_.assign(width, 0);
}

bool PreviewBuilder::add_rows(const cv::Mat& rows, int first_row)
{
    if (first_row != next_row_ || rows.cols != full_.width || rows.type() != preview_.type() ||
        next_row_ + rows.rows > full_.height)
        return false;
    for (int r = 0; r < rows.rows; ++r)
        add_row(rows.ptr<uchar>(r));
    return true;
}

void PreviewBuilder::add_row(const uchar* row)
{
    const int m = preview_.cols;
    std::fill(row_sums_.begin(), row_sums_.end(), 0);
    for (int x = 0; x < full_.width; ++x) {
        const int to = column_to_[x];
        const std::int64_t share = column_share_[x];
        const std::int64_t rest = m - share;
        const uchar* pixel = row + static_cast<std::size_t>(x) * channels_;
        std::int64_t* sums = &row_sums_[static_cast<std::size_t>(to) * channels_];
        for (int c = 0; c < channels_; ++c) {
            sums[c] += share * pixel[c];
            if (rest > 0)
                sums[c + channels_] += rest * pixel[c];
        }
    }

    const std::int64_t n = full_.height;
    const std::int64_t rows_out = preview_.rows;
    const std::int64_t start = next_row_ * rows_out;
    const std::int64_t end = start + rows_out;
    const std::int64_t boundary = (preview_row_ + 1) * n;
    const std::int64_t share = std::min(end, boundary) - start;
    const std::int64_t rest = rows_out - share;
    for (std::size_t i = 0; i < row_sums_.size(); ++i) {
        current_[i] += share * row_sums_[i];
        following_[i] += rest * row_sums_[i];
    }
    ++next_row_;
    if (end >= boundary)
        emit_row();
}

void PreviewBuilder::emit_row()
{
    const std::int64_t area = static_cast<std::int64_t>(full_.width) * full_.height;
    uchar* out = preview_.ptr<uchar>(preview_row_);
    for (std::size_t i = 0; i < current_.size(); ++i)
        out[i] = static_cast<uchar>((2 * current_[i] + area) / (2 * area));
    current_.swap(following_);
    std::fill(following_.begin(), following_.end(), 0);
    ++preview_row_;
}

bool PreviewBuilder::write_preview(RunOutput& output, const std::string& path) const
{
    return complete() && write_png(output, path, preview_);
}

cv::Mat make_preview(const cv::Mat& full, int max_side)
{
    PreviewBuilder builder(full.size(), full.type(), max_side);
    builder.add_rows(full, 0);
    return builder.image();
}
