#include "results/preview.h"

#include "io/image_output.h"

#include <algorithm>

#include <tbb/parallel_for.h>

// Coordinates are kept exact in integers: along an axis of n source and m
// preview pixels, source pixel i covers [i*m, (i+1)*m) and preview pixel j
// covers [j*n, (j+1)*n). Since m <= n a source pixel feeds at most two
// preview pixels, and the sums of a preview pixel stay below
// 255 * n_width * n_height (3.6e11 at 37500 x 37500), well within 64 bits.
//
// A band is summed down its columns first, into one int32 row as wide as
// the source per preview row: every source row that starts inside the
// preview row counts whole (weight m), up to eight at a time (their byte
// sums fit 16 bits, one multiply per group); then one pass takes off the
// part of the last one that lies below and adds the part of the one above
// that reaches in. These loops are contiguous and vectorise, and the
// column weights are applied once per preview row instead of once per
// source row. A column sum stays below 255 * 2 * source height.

namespace {

// sums[i] (+)= weight * (rows[0][i] + ... + rows[Count - 1][i]). The weight
// of 16 bits makes the multiply the vector 16 x 16 -> 32 bit one.
template <int Count, bool Add>
void sum_rows(const uchar* const* rows, std::uint16_t weight, std::int32_t* sums, std::size_t count)
{
    const uchar* row[Count];
    for (int k = 0; k < Count; ++k) row[k] = rows[k];
    for (std::size_t i = 0; i < count; ++i) {
        // Up to eight bytes sum to at most 2040.
        std::uint16_t sum = 0;
        for (int k = 0; k < Count; ++k) sum = static_cast<std::uint16_t>(sum + row[k][i]);
        const std::int32_t value = weight * sum;
        sums[i] = Add ? sums[i] + value : value;
    }
}

template <bool Add>
void sum_rows(const uchar* const* rows, int row_count, std::uint16_t weight, std::int32_t* sums,
              std::size_t count)
{
    switch (row_count) {
    case 1: sum_rows<1, Add>(rows, weight, sums, count); break;
    case 2: sum_rows<2, Add>(rows, weight, sums, count); break;
    case 3: sum_rows<3, Add>(rows, weight, sums, count); break;
    case 4: sum_rows<4, Add>(rows, weight, sums, count); break;
    case 5: sum_rows<5, Add>(rows, weight, sums, count); break;
    case 6: sum_rows<6, Add>(rows, weight, sums, count); break;
    case 7: sum_rows<7, Add>(rows, weight, sums, count); break;
    default: sum_rows<8, Add>(rows, weight, sums, count); break;
    }
}

// The same for weights beyond 16 bits (previews over 65535 rows), a row at
// a time.
void sum_rows_wide(const uchar* row, std::int32_t weight, bool add, std::int32_t* sums, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        sums[i] = (add ? sums[i] : 0) + weight * row[i];
}

// The rows first .. end - 1 of `band`, times `weight`, added to sums[count],
// or in place of them when `add` is false.
void sum_band_rows(const cv::Mat& band, int first, int end, std::int64_t weight, bool add,
                   std::int32_t* sums, std::size_t count)
{
    const uchar* rows[8];
    while (first < end) {
        const int row_count = std::min(8, end - first);
        for (int k = 0; k < row_count; ++k) rows[k] = band.ptr<uchar>(first + k);
        if (weight > 0xffff) {
            for (int k = 0; k < row_count; ++k)
                sum_rows_wide(rows[k], static_cast<std::int32_t>(weight), add || k > 0, sums, count);
        } else if (add) {
            sum_rows<true>(rows, row_count, static_cast<std::uint16_t>(weight), sums, count);
        } else {
            sum_rows<false>(rows, row_count, static_cast<std::uint16_t>(weight), sums, count);
        }
        first += row_count;
        add = true;
    }
}

// sums[i] += above_share * above[i] - below_share * below[i]
template <typename Weight>
void add_cut_rows(const uchar* above, Weight above_share, const uchar* below, Weight below_share,
                  std::int32_t* sums, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        sums[i] += static_cast<std::int32_t>(above_share * above[i]) -
                   static_cast<std::int32_t>(below_share * below[i]);
}

// The cut rows of a preview row: the part of `above` (if any) that reaches
// into it, less the part of `below` (if any) that lies under it.
void add_cut_rows(const uchar* above, std::int64_t above_share, const uchar* below, std::int64_t below_share,
                  std::int32_t* sums, std::size_t count)
{
    if (above == nullptr && below == nullptr)
        return;
    // A missing row is the other one, weighted 0.
    if (above == nullptr) above = below;
    if (below == nullptr) below = above;
    if (std::max(above_share, below_share) <= 0xffff)
        add_cut_rows(above, static_cast<std::uint16_t>(above_share), below,
                     static_cast<std::uint16_t>(below_share), sums, count);
    else
        add_cut_rows(above, static_cast<std::int32_t>(above_share), below,
                     static_cast<std::int32_t>(below_share), sums, count);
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
    // A preview column holds floor(n/m) - 1 or floor(n/m) whole source
    // columns, as its sides fall.
    whole_run_ = m > 0 ? static_cast<int>(n / m) - 1 : 0;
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
    // The mean rounded half up, floor(x / d) with x = 2 * sum + area and
    // d = 2 * area, through a double: (x + 1/2) / d has the same floor and
    // lies at least 1/(2d) from any whole number, more than the double's
    // error below 256 (6e-14) while d < 5e12. An integer division per pixel
    // took a tenth of the reduction.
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

std::vector<PreviewPart> PreviewBuilder::reduce_in_pieces(const cv::Mat& rows, int first_row,
                                                         int piece_rows) const
{
    const int pieces = std::max(1, rows.rows / std::max(1, piece_rows));
    std::vector<PreviewPart> parts(static_cast<std::size_t>(pieces));
    tbb::parallel_for(0, pieces, [&](int i) {
        const int top = static_cast<int>(static_cast<long long>(rows.rows) * i / pieces);
        const int bottom = static_cast<int>(static_cast<long long>(rows.rows) * (i + 1) / pieces);
        parts[static_cast<std::size_t>(i)] = reduce(rows.rowRange(top, bottom), first_row + top);
    });
    return parts;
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
    int y = first_row;           // next source row, always starting inside preview_row
    bool empty = true;           // columns hold nothing of preview_row yet
    const uchar* above = nullptr; // the row cut by preview_row's upper side, in this band
    std::int64_t above_share = 0; // the part of it inside preview_row
    while (y < band_end) {
        const std::int64_t boundary = (preview_row + 1) * n;
        // The first source row that starts in the next preview row.
        const int next = static_cast<int>((boundary + rows_out - 1) / rows_out);
        sum_band_rows(rows, y - first_row, std::min(band_end, next) - first_row, rows_out, !empty, columns.data(),
                      source_width);
        empty = false;
        if (next > band_end)
            break;
        y = next;
        const std::int64_t below_share = next * rows_out - boundary;
        const uchar* below = below_share > 0 ? rows.ptr<uchar>(next - 1 - first_row) : nullptr;
        add_cut_rows(above, above_share, below, below_share, columns.data(), source_width);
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
        empty = true;
        above = below;
        above_share = below_share;
        ++preview_row;
    }
    // The row being summed, when this band fed it.
    if (static_cast<std::int64_t>(band_end) * rows_out > preview_row * n) {
        if (empty)
            std::fill(columns.begin(), columns.end(), 0);
        add_cut_rows(above, above_share, nullptr, 0, columns.data(), source_width);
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
