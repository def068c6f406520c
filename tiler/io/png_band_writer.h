// PNG images written band by band, so that the whole image never exists.
//
// A banded image is painted band by band on the process's pool while one
// writer encodes the bands in order (ordered_sink.h) into a PngBandWriter;
// the PNG format itself is png_encoder.h's.
#pragma once

#include "io/output_file.h"
#include "io/png_encoder.h"
#include "io/run_output.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>

// A PNG written band by band, top to bottom, so that the whole image never
// exists at once. Each band is encoded on the process's pool and written
// through OutputFile as it comes; the file appears under its name at
// finish() only when all `height` rows were written. The file stores the
// pixels in `format` (png_encoder.h), fixed before the first band: the
// image's own layout unless the caller knows its colours. Failures are
// recorded as the run's write failure (output_file.h). A file outside the
// run's output set is not written and every call reports success.
class PngBandWriter {
public:
    PngBandWriter(RunOutput& output, const std::string& path, int width, int height,
                  int type,  // CV_8UC1 or CV_8UC3
                  const PngFormat& format = PngFormat());
    ~PngBandWriter();  // without a successful finish() nothing appears
    PngBandWriter(const PngBandWriter&) = delete;
    PngBandWriter& operator=(const PngBandWriter&) = delete;

    bool write_rows(const cv::Mat& rows);  // the next rows.rows rows, width columns, same type
    bool finish();
    void fail(int error);                  // gives the file up, recording `error`
    bool wanted() const { return wanted_; }
    bool ok() const { return !failed_; }

private:
    std::unique_ptr<OutputFile> file_;  // while wanted
    PngFormat format_;
    unsigned long adler_ = 1;           // Adler-32 of the rows written so far
    int width_;
    int height_;
    int type_;
    int written_rows_ = 0;
    bool wanted_;
    bool failed_ = false;
};

// One band of a banded image in the making. The painter sets `rows` to the
// band's rows (its own matrix or a view into `scratch`); `scratch` is kept
// between the bands painted into the same slot, so a painter that draws
// into a taller buffer (margins for shapes that cross the band's edges)
// reuses it instead of allocating per band.
struct BandSlot {
    cv::Mat rows;     // band rows [first_row, first_row + row_count) of the image
    cv::Mat scratch;  // the painter's reusable buffer
    cv::Mat extra;    // a second one, for painters that combine two images
};

// Paints rows [first_row, first_row + row_count) of the image into the
// slot. Called from several threads at once for different bands.
using BandPainter = std::function<void(BandSlot& slot, int first_row, int row_count)>;

// Receives every band of rows, in order, before it is encoded.
using RowsListener = std::function<void(const cv::Mat& rows, int first_row)>;

// Sees every band on the thread that painted it, right after, and returns
// what is then done with it in order on the writer (so a band's reduction
// runs in the painter and only the join in order); it may return nothing.
using BandReducer = std::function<std::function<void()>(const cv::Mat& rows, int first_row)>;

// Height of the bands of write_png_in_bands for an image of this width.
int png_band_rows(int width);

// Makes `count` band buffers (at most as many as the pool keeps) for
// images `width` pixels wide of `type` painted in bands of at least
// `min_band_rows` rows, writes every byte of them (so their pages are in
// memory) and keeps them with the pool's band buffers, where the slots of
// such images find them. Kept buffers that already fit are left as they
// are. Meant for a job on an idle core ahead of the images: their painters
// then fault in no fresh pages.
void prepare_band_buffers(int width, int type, int min_band_rows, int count);

// Tests only: bands of `rows` rows for every banded image (0: the usual
// heights again), to compare band seams at several heights.
void set_band_rows_for_tests(int rows);

// Writes a width x height image of `type` as PNG by painting it band by
// band on the pool while the bands already painted are encoded in order;
// only a handful of bands exist at a time. `listen`, when given,
// sees every band (also when the file is outside the output set). The
// file stores the pixels in `format` (see PngBandWriter). Returns false
// when the file could not be written (recorded like write_png).
// Bands are at least `min_band_rows` tall (painters whose shapes cross the
// bands' edges ask for tall bands); as many bands are painted at once as
// the threads can take within a memory budget that grows with them. A
// band is counted as two band buffers (rows and a second image) unless the
// painter says it paints in its scratch alone, `rows_beyond` >= 0 rows
// taller than the band.
bool write_png_in_bands(RunOutput& output, const std::string& path, int width, int height, int type,
                        const BandPainter& paint, const RowsListener& listen = RowsListener(),
                        const PngFormat& format = PngFormat(), int min_band_rows = 0,
                        int rows_beyond = -1);

// The same with a reducer in place of the listener.
bool write_reduced_png_in_bands(RunOutput& output, const std::string& path, int width, int height,
                                int type, const BandPainter& paint, const BandReducer& reduce,
                                const PngFormat& format = PngFormat(), int min_band_rows = 0,
                                int rows_beyond = -1);

// Draws into rows of a white image: `band` holds the image rows
// [first_row, first_row + band.rows), so the drawing moves its whole-pixel
// coordinates by (0, -first_row). Shapes up to 160 pixels tall come out
// exactly as drawn into the whole image. Called from several threads at once.
using BandDrawing = std::function<void(cv::Mat& band, int first_row)>;

// Writes a white width x height BGR image with the drawing `draw` as PNG,
// band by band like write_png_in_bands: the whole image never exists.
bool write_drawing_in_bands(RunOutput& output, const std::string& path, int width, int height,
                            const BandDrawing& draw, const PngFormat& format = PngFormat());
