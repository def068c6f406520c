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

void PreviewBuilder::row_sums(const uchar* row, std::vector<std::int64_t>& row_sums) const
{
    const int m = preview_.cols;
    std::fill(row_sums.begin(), row_sums.end(), 0);
    for (int x = 0; x < full_.width; ++x) {
        const int to = column_to_[x];
        const std::int64_t share = column_share_[x];
        const std::int64_t rest = m - share;
        const uchar* pixel = row + static_cast<std::size_t>(x) * channels_;
        std::int64_t* sums = &row_sums[static_cast<std::size_t>(to) * channels_];
        for (int c = 0; c < channels_; ++c) {
            sums[c] += share * pixel[c];
            if (rest > 0)
                sums[c + channels_] += rest * pixel[c];
        }
    }
}

void PreviewBuilder::finish_row(const std::vector<std::int64_t>& sums, uchar* out) const
{
    const std::int64_t area = static_cast<std::int64_t>(full_.width) * full_.height;
    for (std::size_t i = 0; i < sums.size(); ++i)
        out[i] = static_cast<uchar>((2 * sums[i] + area) / (2 * area));
}

PreviewPart PreviewBuilder::reduce(const cv::Mat& rows, int first_row) const
{
    PreviewPart part;
    part.first_row = first_row;
    part.rows = rows.rows;
    if (rows.cols != full_.width || rows.type() != preview_.type() || first_row < 0 ||
        first_row + rows.rows > full_.height || rows.rows == 0)
        return part;
    const std::int64_t n = full_.height;
    const std::int64_t rows_out = preview_.rows;
    const std::size_t width = row_sums_.size();
    std::vector<std::int64_t> sums(width), current(width, 0), following(width, 0);
    int preview_row = static_cast<int>(first_row * rows_out / n);
    // Earlier source rows fed this preview row already.
    const bool begun = first_row * rows_out > preview_row * n;
    bool first = true;
    part.done_first = begun ? preview_row + 1 : preview_row;
    part.done.create(0, static_cast<int>(width), CV_8UC1);
    std::vector<uchar> finished(width);
    for (int r = 0; r < rows.rows; ++r) {
        row_sums(rows.ptr<uchar>(r), sums);
        const std::int64_t start = (first_row + r) * rows_out;
        const std::int64_t end = start + rows_out;
        const std::int64_t boundary = (preview_row + 1) * n;
        const std::int64_t share = std::min(end, boundary) - start;
        const std::int64_t rest = rows_out - share;
        for (std::size_t i = 0; i < width; ++i) {
            current[i] += share * sums[i];
            following[i] += rest * sums[i];
        }
        if (end >= boundary) {
            if (first && begun) {
                part.head_row = preview_row;
                part.head_finished = true;
                part.head = current;
            } else {
                finish_row(current, finished.data());
                part.done.push_back(cv::Mat(1, static_cast<int>(width), CV_8UC1, finished.data()));
            }
            first = false;
            current.swap(following);
            std::fill(following.begin(), following.end(), 0);
            ++preview_row;
        }
    }
    // The row being summed, when this band fed it.
    if (static_cast<std::int64_t>(first_row + rows.rows) * rows_out > preview_row * n) {
        if (first && begun) {
            part.head_row = preview_row;
            part.head = current;
        } else {
            part.tail_row = preview_row;
            part.tail = current;
        }
    }
    return part;
}

bool PreviewBuilder::add_part(const PreviewPart& part)
{
    if (part.first_row != next_row_ || part.rows <= 0 || next_row_ + part.rows > full_.height)
        return false;
    if (part.head_row >= 0) {
        if (part.head_row != preview_row_) return false;
        for (std::size_t i = 0; i < current_.size(); ++i) current_[i] += part.head[i];
        if (part.head_finished) {
            finish_row(current_, preview_.ptr<uchar>(preview_row_));
            std::fill(current_.begin(), current_.end(), 0);
            ++preview_row_;
        }
    }
    for (int r = 0; r < part.done.rows; ++r) {
        part.done.row(r).copyTo(
            cv::Mat(1, part.done.cols, CV_8UC1, preview_.ptr<uchar>(part.done_first + r)));
        preview_row_ = part.done_first + r + 1;
    }
    if (part.tail_row >= 0) {
        current_ = part.tail;
        preview_row_ = part.tail_row;
    }
    next_row_ += part.rows;
    return true;
}

void PreviewBuilder::add_row(const uchar* row)
{
    row_sums(row, row_sums_);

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
    finish_row(current_, preview_.ptr<uchar>(preview_row_));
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
