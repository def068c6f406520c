#include "io/png_band_writer.h"

#include "io/ordered_sink.h"
#include "io/output_pool.h"
#include "io/platform.h"
#include "io/png_encoder.h"
#include "io/thread_pool.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <exception>
#include <vector>

PngBandWriter::PngBandWriter(RunOutput& output, const std::string& path, int width, int height,
                             int type, const PngFormat& format)
    : format_(format), width_(width), height_(height), type_(type), wanted_(output.wanted(path))
{
    if (!wanted_)
        return;
    file_ = std::make_unique<OutputFile>(output, path);
    if (!png_encodes(type, width) || !png_format_fits(format, type) || height <= 0) {
        file_->fail(EINVAL);
        failed_ = true;
        return;
    }
    failed_ = !write_png_header(*file_, width, height, type, format);
    if (const long resolution = output.pixels_per_metre(path); resolution > 0 && !failed_)
        failed_ = !write_png_resolution(*file_, resolution);
}

PngBandWriter::~PngBandWriter() = default;

bool PngBandWriter::write_rows(const cv::Mat& rows)
{
    if (!wanted_)
        return true;
    if (failed_)
        return false;
    if (rows.type() != type_ || rows.cols != width_ || rows.rows <= 0 ||
        written_rows_ + rows.rows > height_) {
        file_->fail(EINVAL);
        failed_ = true;
        return false;
    }
    bool ok = false;
    try {
        ok = write_png_rows(*file_, rows, format_, written_rows_ == 0,
                            written_rows_ + rows.rows == height_, adler_);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        file_->fail(ENOMEM);
        failed_ = true;
        return false;
    }
    written_rows_ += rows.rows;
    return true;
}

void PngBandWriter::fail(int error)
{
    if (!wanted_ || failed_)
        return;
    file_->fail(error);
    failed_ = true;
}

bool PngBandWriter::finish()
{
    if (!wanted_)
        return true;
    if (failed_ || written_rows_ != height_ || !write_png_trailer(*file_, adler_)) {
        file_->fail(EINVAL);
        failed_ = true;
        return false;
    }
    return file_->commit();
}

int png_band_rows(int width)
{
    if (const int rows = output_pool().test_band_rows.load(); rows > 0)
        return rows;
    // About two strips of 1 MiB of colour rows for every thread, so that
    // one band keeps all of them busy while a few bands stay small in
    // memory. Painting costs by the pixel, so an image held as palette
    // indices or grey keeps the rows of its colour form, in a third of the
    // memory.
    const std::size_t row_bytes = static_cast<std::size_t>(std::max(width, 1)) * 3 + 1;
    const std::size_t wanted =
        static_cast<std::size_t>(output_thread_count()) * 2 * png_strip_bytes;
    return static_cast<int>(std::clamp<std::size_t>(wanted / row_bytes, 64, 4096));
}

void set_band_rows_for_tests(int rows)
{
    output_pool().test_band_rows = rows > 0 ? rows : 0;
}

namespace {

// The slots' buffers come from the pool and go back to it after the image
// (at most 128 MiB of them wait there between images, so keeping them does
// not raise the run's peak memory).
std::vector<BandSlot> take_band_slots(std::size_t count)
{
    std::vector<BufferSet> sets = output_pool().band_buffers.take(count);
    std::vector<BandSlot> slots(count);
    for (std::size_t i = 0; i < count; ++i) {
        sets[i].resize(2);
        slots[i].scratch = std::move(sets[i][0]);
        slots[i].extra = std::move(sets[i][1]);
    }
    return slots;
}

void give_band_slots(std::vector<BandSlot>& slots)
{
    std::vector<BufferSet> sets;
    for (BandSlot& slot : slots) {
        slot.rows.release();
        sets.push_back({std::move(slot.scratch), std::move(slot.extra)});
    }
    slots.clear();
    output_pool().band_buffers.give(sets);
}

}  // namespace

void prepare_band_buffers(int width, int type, int min_band_rows, int count)
{
    if (width <= 0 || count <= 0)
        return;
    const int rows = std::max(png_band_rows(width), min_band_rows);
    // No more than the pool keeps: the rest would be made only to be freed.
    const std::size_t bytes = static_cast<std::size_t>(rows) * width * CV_ELEM_SIZE(type);
    count = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(count), output_pool().band_buffers.budget() / bytes));
    if (count <= 0)
        return;
    std::vector<BandSlot> slots = take_band_slots(static_cast<std::size_t>(count));
    for (BandSlot& slot : slots) {
        cv::Mat& scratch = slot.scratch;
        if (scratch.data != nullptr && scratch.rows >= rows && scratch.cols == width &&
            scratch.type() == type)
            continue;
        scratch.create(rows, width, type);
        std::memset(scratch.data, 255, scratch.total() * scratch.elemSize());
    }
    give_band_slots(slots);
}

bool write_png_in_bands(RunOutput& output, const std::string& path, int width, int height,
                        int type, const BandPainter& paint, const RowsListener& listen,
                        const PngFormat& format, int min_band_rows, int rows_beyond)
{
    if (!listen)
        return write_reduced_png_in_bands(output, path, width, height, type, paint, BandReducer(),
                                          format, min_band_rows, rows_beyond);
    // The band stays in its slot until the join returns.
    return write_reduced_png_in_bands(output, path, width, height, type, paint,
                                      [&listen](const cv::Mat& rows, int first_row) {
                                          return std::function<void()>(
                                              [&listen, &rows, first_row] { listen(rows, first_row); });
                                      },
                                      format, min_band_rows, rows_beyond);
}

bool write_reduced_png_in_bands(RunOutput& output, const std::string& path, int width, int height,
                                int type, const BandPainter& paint, const BandReducer& reduce,
                                const PngFormat& format, int min_band_rows, int rows_beyond)
{
    PngBandWriter writer(output, path, width, height, type, format);
    if (!writer.wanted() && !reduce)
        return true;
    int band_rows = png_band_rows(width);
    if (output_pool().test_band_rows.load() <= 0)
        band_rows = std::max(band_rows, min_band_rows);
    const long bands = (height + band_rows - 1) / band_rows;
    // Bands are painted on the pool's threads (each band in column blocks
    // at once) while the bands painted already are encoded in order; at
    // most `slots` bands exist at a time, as many as the pool's band budget
    // (thread_pool.h) gives this image, shared with the other banded images
    // in flight, a band counted twice for the painter's scratch beside its
    // rows (or once with the rows beyond it, for a painter that paints in
    // its scratch). One a thread and one more at most; alone an image gets two at
    // least, so that painting and encoding overlap; beside others it may
    // get one, as the others keep the threads busy.
    const int threads = output_thread_count();
    const std::size_t band_bytes = std::max<std::size_t>(
        1, (rows_beyond >= 0 ? static_cast<std::size_t>(band_rows) + rows_beyond
                             : 2 * static_cast<std::size_t>(band_rows)) *
               width * CV_ELEM_SIZE(type));
    const long most_slots = std::min<long>(bands, threads + 1);
    const long least_slots = std::min<long>(bands, 2);
    ByteBudget& budget = output_pool().band_bytes;
    // An eighth of the budget at most (or the two slots of an image alone),
    // so that the images in flight beside it find room. Slots beyond those
    // that keep the threads busy only cost fresh pages, faulted in and
    // returned again: at 100 x 100 on 15 threads a quarter of the budget an
    // image made the essential outputs 12 ms slower and their peak 60 MB
    // higher, and all outputs no faster; half of it made all outputs on 10
    // threads 3-8 % slower.
    const std::size_t alone = static_cast<std::size_t>(least_slots) * band_bytes;
    const std::size_t most = std::min(static_cast<std::size_t>(most_slots) * band_bytes,
                                      std::max(alone, budget.total() / 8));
    const std::size_t granted = budget.take(band_bytes, most, alone);
    struct Given {
        ByteBudget& budget;
        std::size_t bytes;
        ~Given() { budget.give(bytes); }
    } given{budget, granted};
    const long slot_count =
        std::clamp<long>(static_cast<long>(granted / band_bytes), 1, std::max(least_slots, most_slots));
    std::vector<BandSlot> slots = take_band_slots(static_cast<std::size_t>(slot_count));
    std::vector<std::function<void()>> joins(slots.size());
    const auto band_range = [&](long b, int& first, int& count) {
        first = static_cast<int>(b * band_rows);
        count = std::min(height - first, band_rows);
    };
    const bool ok = make_in_order(
        bands, slots.size(),
        [&](long b, std::size_t s) {
            int first, count;
            band_range(b, first, count);
            paint(slots[s], first, count);
            const cv::Mat& rows = slots[s].rows;
            joins[s] = std::function<void()>();
            if (reduce && rows.rows == count && rows.cols == width && rows.type() == type)
                joins[s] = reduce(rows, first);
        },
        [&](long b, std::size_t s) {
            int first, count;
            band_range(b, first, count);
            const cv::Mat& rows = slots[s].rows;
            if (rows.rows != count || rows.cols != width || rows.type() != type)
                return false;
            if (joins[s])
                joins[s]();
            joins[s] = std::function<void()>();
            return writer.write_rows(rows);
        });
    give_band_slots(slots);
    return_free_memory();
    if (!ok) {
        // A painter that ran out of memory leaves the file unwritten.
        writer.fail(ENOMEM);
        return false;
    }
    return writer.finish();
}

bool write_drawing_in_bands(RunOutput& output, const std::string& path, int width, int height,
                            const BandDrawing& draw, const PngFormat& format)
{
    // OpenCV clips a shape at the image's edges before rasterising it, and a
    // clipped line may come out a pixel off along its whole length. The
    // band is therefore drawn inside rows reaching `margin` beyond it (but
    // never beyond the image): shapes smaller than the margin that cross
    // the drawn rows' edges cannot reach the band itself.
    constexpr int margin = 160;
    return write_png_in_bands(output, path, width, height, CV_8UC3,
                              [&](BandSlot& slot, int first_row, int row_count) {
        const int top = std::max(0, first_row - margin);
        const int bottom = std::min(height, first_row + row_count + margin);
        // The slot's buffer keeps its first size, so later bands reuse it.
        if (slot.scratch.data == nullptr || slot.scratch.rows < bottom - top ||
            slot.scratch.cols != width)
            slot.scratch.create(bottom - top, width, CV_8UC3);
        cv::Mat drawn = slot.scratch.rowRange(0, bottom - top);
        drawn.setTo(cv::Scalar(255, 255, 255));
        draw(drawn, top);
        slot.rows = drawn.rowRange(first_row - top, first_row - top + row_count);
    }, RowsListener(), format, 0, 2 * margin);
}
