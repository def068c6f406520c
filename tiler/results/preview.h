// preview.png: the final black mosaic scaled down by area averaging, built
// from bands of rows so that the full mosaic (37500 x 37500 pixels at
// 500 x 500 cells) never has to exist at once.
#pragma once

#include "io/run_output.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

constexpr int preview_max_side = 2000; // pixels on the long side of preview.png

// The size of the preview of an image of `full` size: the long side scaled
// to `max_side` and the other in proportion (rounded, at least 1); an image
// no larger than `max_side` keeps its size.
cv::Size preview_size(cv::Size full, int max_side = preview_max_side);

// What one band of rows adds to the preview, reduced on the band's own
// thread (PreviewBuilder::reduce) and joined in order (add_part): the
// preview rows the band finishes by itself, and the weighted sums of the
// rows it shares with the bands before or after it.
struct PreviewPart {
    int first_row = 0;                 // the band's source rows
    int rows = 0;
    int head_row = -1;                 // preview row begun by earlier bands, -1 none
    bool head_finished = false;        // whether this band ends it
    std::vector<std::int64_t> head;    // its sums from this band
    int done_first = 0;                // preview rows finished within this band
    cv::Mat done;
    int tail_row = -1;                 // preview row begun here and left open, -1 none
    std::vector<std::int64_t> tail;
};

// Area averaging of an image that arrives as bands of rows, top to bottom.
// Every output pixel is the mean of the source area it covers, source
// pixels cut by its border counted by their covered share, exactly as
// cv::resize with INTER_AREA does (to within one grey level of rounding).
// The sums are exact integers, so the preview does not depend on how the
// image is cut into bands. Holds one row of sums and the preview, never
// the source image; reduce takes one int32 row of the source's width per
// band. Sources up to 4 million rows high (int32 column sums).
class PreviewBuilder {
public:
    // `type`: the 8-bit type of the rows (CV_8UC1 to CV_8UC4).
    PreviewBuilder(cv::Size full, int type, int max_side = preview_max_side);

    // Adds the rows first_row .. first_row + rows.rows - 1 of the image.
    // Bands come in order and may have any height; a band that does not
    // continue the image (wrong row, width or type) is ignored: false.
    bool add_rows(const cv::Mat& rows, int first_row);

    // The same sums for the band first_row .. first_row + rows.rows - 1, on
    // any thread; add_part then joins the parts in order, with the same
    // preview as add_rows.
    PreviewPart reduce(const cv::Mat& rows, int first_row) const;
    bool add_part(const PreviewPart& part);

    // reduce for a band cut into pieces of at least `piece_rows` rows,
    // reduced at once on the pool: the parts to join in order. A band's
    // reduction then takes a fraction of its painting, also for the last
    // band, which nothing else overlaps.
    std::vector<PreviewPart> reduce_in_pieces(const cv::Mat& rows, int first_row, int piece_rows = 128) const;

    bool complete() const { return next_row_ == full_.height; }

    // The preview; complete once every row was added.
    const cv::Mat& image() const { return preview_; }

    // Writes the preview through write_png into `output`. False, and
    // nothing written, when rows are missing; false when the write failed
    // (recorded then).
    bool write_preview(RunOutput& output, const std::string& path) const;

private:
    // The source columns one preview column covers: a run of whole ones and
    // at most one cut by each of its sides, with their covered widths in
    // 1/preview-width pixels (a whole column counts preview-width).
    struct ColumnSpan {
        int first = 0;        // whole columns first .. first + whole_run_ - 1,
        int extra_share = 0;  // and first + whole_run_ when this is preview-width, not 0
        int before = 0;       // source column cut by the left side
        int before_share = 0; // its covered width, 0 when the side falls between columns
        int after = 0;        // source column cut by the right side
        int after_share = 0;  // its covered width, 0 when none is cut
    };

    // sums[preview cols * channels]: the column sums of a preview row,
    // columns[source cols * channels], weighted across by their shares.
    void weigh(const std::int32_t* columns, std::int64_t* sums) const;
    template <int Channels>
    void weigh_columns(const std::int32_t* columns, std::int64_t* sums) const;
    void finish_row(const std::vector<std::int64_t>& sums, uchar* out) const;

    cv::Size full_;                      // size of the source image
    int channels_ = 1;                   // channels per pixel
    cv::Mat preview_;                    // output, preview_size(full_) of the source type
    std::vector<ColumnSpan> columns_;    // [preview cols]: the source columns each covers
    int whole_run_ = 0;                  // whole source columns every preview column has
    std::vector<std::int64_t> current_;  // [preview cols * channels]: preview row being summed
    int next_row_ = 0;                   // next source row expected
    int preview_row_ = 0;                // preview row being summed in current_
};

// The preview of a whole image at hand.
cv::Mat make_preview(const cv::Mat& full, int max_side = preview_max_side);
