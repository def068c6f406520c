#include "results/preview.h"

#include "io/image_output.h"

#include <algorithm>

// Coordinates are kept exact in integers: along an axis of n source and m
// preview pixels, source pixel i covers [i*m, (i+1)*m) and preview pixel j
// covers [j*n, (j+1)*n). Since m <= n a source pixel feeds at most two
// preview pixels, and the sums of a preview pixel stay below
// 255 * n_width * n_height (3.6e11 at 37500 x 37500), well within 64 bits.
//
// A band is summed down its columns first, into one int32 row as wide as
// the source per preview row: rows wholly inside the preview row count with
// weight m and are added eight or four at a time (their byte sums fit 16
// bits, one multiply per group), the at most two rows cut by its sides by
// their shares. Those loops are contiguous and vectorise; the column
// weights are applied once per preview row instead of once per source row.
// A row's shares sum to the source height, so a column sum stays below
// 255 * source height.

namespace {

// sums[i] += weight * (rows[0][i] + ... + rows[Count - 1][i]). A Weight of
// 16 bits lets the multiply be the vector 16 x 16 -> 32 bit one.
template <int Count, typename Weight>
void add_rows_of(const uchar* const* rows, Weight weight, std::int32_t* sums, std::size_t count)
{
    const uchar* row[Count];
    for (int k = 0; k < Count; ++k) row[k] = rows[k];
    for (std::size_t i = 0; i < count; ++i) {
        // Up to eight bytes sum to at most 2040.
        std::uint16_t sum = 0;
        for (int k = 0; k < Count; ++k) sum = static_cast<std::uint16_t>(sum + row[k][i]);
        sums[i] += static_cast<std::int32_t>(weight * sum);
    }
}

template <typename Weight>
void add_rows_weighted(const uchar* const* rows, int row_count, Weight weight, std::int32_t* sums,
                       std::size_t count)
{
    while (row_count > 0) {
        const int group = row_count >= 8 ? 8 : row_count >= 4 ? 4 : row_count >= 2 ? 2 : 1;
        switch (group) {
        case 8: add_rows_of<8>(rows, weight, sums, count); break;
        case 4: add_rows_of<4>(rows, weight, sums, count); break;
        case 2: add_rows_of<2>(rows, weight, sums, count); break;
        default: add_rows_of<1>(rows, weight, sums, count); break;
        }
        rows += group;
        row_count -= group;
    }
}

// The rows first .. end - 1 of `band`, times `weight`, added to sums[count].
void add_band_rows(const cv::Mat& band, int first, int end, std::int64_t weight, std::int32_t* sums,
              std::size_t count)
{
    const uchar* rows[8];
    while (first < end) {
        const int row_count = std::min(8, end - first);
        for (int k = 0; k < row_count; ++k) rows[k] = band.ptr<uchar>(first + k);
        if (weight <= 0xffff)
            add_rows_weighted(rows, row_count, static_cast<std::uint16_t>(weight), sums, count);
        else
            add_rows_weighted(rows, row_count, static_cast<std::int32_t>(weight), sums, count);
        first += row_count;
    }
}

} // namespace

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
    columns_.resize(preview_.cols);
    // A preview column covers n/m source columns: whole_run_ or one more
    // whole ones.
    whole_run_ = static_cast<int>(n / m) - 1;
    for (int k = 0; k < preview_.cols; ++k) {
        // Preview column k covers [k*n, (k+1)*n).
        const long long left = k * n;
        const long long right = left + n;
        ColumnSpan& span = columns_[k];
        span.first = static_cast<int>((left + m - 1) / m);
        const int end = static_cast<int>(right / m);
        if (end - span.first > whole_run_)
            span.extra_share = static_cast<int>(m);
        if (left % m != 0) {
            span.before = span.first - 1;
            span.before_share = static_cast<int>(span.first * m - left);
        }
        if (right % m != 0) {
            span.after = end;
            span.after_share = static_cast<int>(right - end * m);
        }
    }
    current_.assign(static_cast<std::size_t>(preview_.cols) * channels_, 0);
}

bool PreviewBuilder::add_rows(const cv::Mat& rows, int first_row)
{
    if (first_row != next_row_ || rows.cols != full_.width || rows.type() != preview_.type() ||
        next_row_ + rows.rows > full_.height)
        return false;
    return rows.rows == 0 || add_part(reduce(rows, first_row));
}

template <int Channels>
void PreviewBuilder::weigh_columns(const std::int32_t* columns, std::int64_t* sums) const
{
    // The same number of whole columns for every span keeps the loop's
    // branches predictable; the one more some spans have is weighted by 0
    // or m.
    const std::int64_t m = preview_.cols;
    const int run_length = whole_run_;
    for (const ColumnSpan& span : columns_) {
        std::int64_t run[Channels] = {};
        const std::int32_t* column = columns + static_cast<std::size_t>(span.first) * Channels;
        for (int x = 0; x < run_length; ++x, column += Channels)
            for (int c = 0; c < Channels; ++c) run[c] += column[c];
        const std::int32_t* before = columns + static_cast<std::size_t>(span.before) * Channels;
        const std::int32_t* after = columns + static_cast<std::size_t>(span.after) * Channels;
        for (int c = 0; c < Channels; ++c)
            sums[c] = m * run[c] + static_cast<std::int64_t>(span.extra_share) * column[c] +
                      static_cast<std::int64_t>(span.before_share) * before[c] +
                      static_cast<std::int64_t>(span.after_share) * after[c];
        sums += Channels;
    }
}

void PreviewBuilder::weigh(const std::int32_t* columns, std::int64_t* sums) const
{
    switch (channels_) {
    case 1: weigh_columns<1>(columns, sums); break;
    case 2: weigh_columns<2>(columns, sums); break;
    case 3: weigh_columns<3>(columns, sums); break;
    default: weigh_columns<4>(columns, sums); break;
    }
}

void PreviewBuilder::finish_row(const std::vector<std::int64_t>& sums, uchar* out) const
{
    // The rounded mean floor((2 * sum + area) / (2 * area)). A division per
    // pixel took a tenth of the reduction; floor((x + 1/2) / d) is the same
    // quotient and stays 1/(2d) away from whole numbers, far more than the
    // rounding error of a double below 256 while d < 5e12.
    const std::int64_t area = static_cast<std::int64_t>(full_.width) * full_.height;
    const std::int64_t divisor = 2 * area;
    if (divisor >= 5'000'000'000'000LL) {
        for (std::size_t i = 0; i < sums.size(); ++i)
            out[i] = static_cast<uchar>((2 * sums[i] + area) / divisor);
        return;
    }
    const double inverse = 1.0 / static_cast<double>(divisor);
    const double half_area = 0.5 * static_cast<double>(divisor + 1);
    for (std::size_t i = 0; i < sums.size(); ++i)
        out[i] = static_cast<uchar>(static_cast<int>((2.0 * static_cast<double>(sums[i]) + half_area) * inverse));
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
    const std::size_t source_width = static_cast<std::size_t>(full_.width) * channels_;
    const std::size_t width = current_.size();
    // Column sums of the preview row being summed, and one more column of
    // zeros that spans without an extra whole column may read.
    std::vector<std::int32_t> columns(source_width + channels_, 0);
    std::vector<std::int64_t> sums(width);
    int preview_row = static_cast<int>(first_row * rows_out / n);
    // Earlier source rows fed this preview row already.
    const bool begun = first_row * rows_out > preview_row * n;
    bool first = true;
    part.done_first = begun ? preview_row + 1 : preview_row;
    part.done.create(0, static_cast<int>(width), CV_8UC1);
    std::vector<uchar> finished(width);
    const int band_end = first_row + rows.rows;
    int y = first_row; // next source row, always starting inside preview_row
    while (y < band_end) {
        const std::int64_t boundary = (preview_row + 1) * n;
        const int whole_end = static_cast<int>(std::min<std::int64_t>(band_end, boundary / rows_out));
        add_band_rows(rows, y - first_row, whole_end - first_row, rows_out, columns.data(), source_width);
        y = whole_end;
        // The row cut by the preview row's lower side, if the band has it.
        std::int64_t share = 0;
        if (y * rows_out < boundary) {
            if (y == band_end)
                break;
            share = boundary - y * rows_out;
            add_band_rows(rows, y - first_row, y + 1 - first_row, share, columns.data(), source_width);
            ++y;
        }
        weigh(columns.data(), sums.data());
        if (first && begun) {
            part.head_row = preview_row;
            part.head_finished = true;
            part.head = sums;
        } else {
            finish_row(sums, finished.data());
            part.done.push_back(cv::Mat(1, static_cast<int>(width), CV_8UC1, finished.data()));
        }
        first = false;
        std::fill(columns.begin(), columns.end(), 0);
        ++preview_row;
        // The rest of the cut row feeds the next preview row.
        if (share > 0)
            add_band_rows(rows, y - 1 - first_row, y - first_row, rows_out - share, columns.data(), source_width);
    }
    // The row being summed, when this band fed it.
    if (static_cast<std::int64_t>(band_end) * rows_out > preview_row * n) {
        weigh(columns.data(), sums.data());
        if (first && begun) {
            part.head_row = preview_row;
            part.head = sums;
        } else {
            part.tail_row = preview_row;
            part.tail = sums;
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
