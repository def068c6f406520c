// Area averaging of a picture that arrives row by row, so that scaling a
// large picture down to its cells holds one row of it, not the picture.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Reduces a picture of `from` pixels to `to` (no larger on either side) as
// cv::resize with cv::INTER_AREA does, to the same 8-bit values: whole
// multiples by the rounded integer mean, other sizes by the same float
// weights summed in the same order. `channels` is 1 (grey) or 3 (BGR).
class AreaAverage {
public:
    AreaAverage(cv::Size from, cv::Size to, int channels);

    // The next row of the picture, top first: from.width * channels bytes.
    void add_row(const unsigned char* row);

    // The reduced picture, once every row has been added; empty before.
    cv::Mat result() const { return next_row_ == from_.height ? reduced_ : cv::Mat(); }

private:
    struct Weight {
        int to;      // reduced column (or row) index
        int from;    // picture column (or row) index
        float alpha; // share of `from` in `to`
    };

    void add_whole_multiple(const unsigned char* row);
    void add_weighted(const unsigned char* row);

    cv::Size from_;
    cv::Size to_;
    int channels_ = 1;
    int next_row_ = 0;              // rows added so far
    bool whole_multiple_ = false;   // `from` is `to` times an integer on both sides
    int scale_x_ = 1;               // whole multiples: picture pixels a cell, across
    int scale_y_ = 1;               // and down
    std::vector<int> sums_;         // whole multiples: the current cell row's sums, to.width * channels
    std::vector<Weight> columns_;   // weights across, in the order they are summed
    std::vector<Weight> rows_;      // weights down, by picture row
    std::size_t next_weight_ = 0;   // first entry of rows_ not yet applied
    int open_row_ = 0;              // reduced row being summed
    std::vector<float> row_sum_;    // one picture row summed across, to.width * channels
    std::vector<float> cell_sum_;   // the open reduced row, to.width * channels
    cv::Mat reduced_;               // to.height x to.width, filled as rows complete
};
