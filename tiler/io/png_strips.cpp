#include "io/png_strips.h"

#include "io/ordered_sink.h"
#include "io/png_chunk.h"
#include "io/png_encoder.h"
#include "io/strip_deflater.h"
#include "io/thread_pool.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The filtered rows (png_row_packing.h) are cut into strips of rows, and
// the strips are deflated in parallel,
// each as its own raw deflate stream ended by a sync flush (the last one by
// a finish). Put back to back behind one zlib header, they form one valid
// zlib stream whose Adler-32 is combined from the strips' values. Only a
// window of finished strips is kept in memory, so the extra memory is a few
// strips per thread whatever the size of the image.
namespace {

constexpr std::size_t min_strip_bytes = std::size_t(1) << 16;  // below this a sync flush costs more than it balances
constexpr int strips_per_thread = 4;                           // spread for load balance on uneven images
constexpr int strips_in_flight_per_thread = 2;                 // finished strips that may wait for the writer

struct StripPlan {
    int rows_per_strip;  // rows of the image per strip (the last strip may have fewer)
    int strips;          // number of strips
};

struct StripResult {
    StripChunk chunk;            // one IDAT chunk (length, type, data, CRC) in its first chunk_size bytes
    std::size_t chunk_size = 0;  // bytes of chunk in use
    uLong adler = 1;             // Adler-32 of the strip's filtered bytes
    uLong filtered_bytes = 0;    // filtered bytes of the strip (filter bytes included)
    bool ok = false;             // the strip was encoded without error
    bool bad_pixels = false;     // a pixel did not fit the image's format
};

StripPlan plan_strips(int rows, std::size_t row_bytes, int threads)
{
    const std::size_t most = std::max<std::size_t>(1, png_strip_bytes / row_bytes);
    const std::size_t least = std::max<std::size_t>(1, min_strip_bytes / row_bytes);
    const std::size_t wanted = static_cast<std::size_t>(threads) * strips_per_thread;
    const std::size_t even = (static_cast<std::size_t>(rows) + wanted - 1) / wanted;
    const std::size_t per_strip = std::min(most, std::max(least, even));
    const int rows_per_strip = static_cast<int>(std::min<std::size_t>(per_strip, rows));
    return {rows_per_strip, (rows + rows_per_strip - 1) / rows_per_strip};
}

// Rows are filtered into batches of about this size before they are
// deflated: one call per batch instead of one per row.
constexpr std::size_t batch_bytes = std::size_t(1) << 18;

// A thread's deflate state and row buffers, kept for all the strips the
// thread encodes, so that no band of an image faults in megabytes of fresh
// memory for them.
struct StripScratch {
    DeflateSetting setting;
    std::unique_ptr<StripDeflater> deflater;
    std::vector<unsigned char> batch;   // filtered rows of the current batch
    std::vector<unsigned char> values;  // one row of pixel values before packing
};

StripScratch& strip_scratch(const DeflateSetting& setting)
{
    thread_local StripScratch scratch;
    if (!scratch.deflater || !(scratch.setting == setting)) {
        scratch.deflater = make_strip_deflater(setting);
        scratch.setting = setting;
    }
    return scratch;
}

// Encodes rows [row0, row1) of `image` into result as one IDAT chunk; the
// first strip carries the zlib header, the last one ends the deflate stream.
void encode_strip(const PngPacking& packing, const cv::Mat& image, int row0, int row1, bool first,
                  bool last, StripResult& result)
{
    result.ok = false;
    result.bad_pixels = false;
    StripScratch& scratch = strip_scratch(packing.deflate);
    if (!scratch.deflater->reset())
        return;
    const int width = image.cols;
    const std::size_t row_bytes = packing.row_bytes(width);
    const std::size_t strip_rows = static_cast<std::size_t>(row1 - row0);
    const std::size_t batch_rows =
        std::min(strip_rows, std::max<std::size_t>(1, batch_bytes / row_bytes));
    if (scratch.batch.size() < row_bytes * batch_rows)
        scratch.batch.resize(row_bytes * batch_rows);
    if (scratch.values.size() < static_cast<std::size_t>(width))
        scratch.values.resize(static_cast<std::size_t>(width));
    StripChunk& chunk = result.chunk;
    // Room for the strip stored as it is; deflate rarely needs more, and
    // untouched bytes cost nothing (UnsetAllocator).
    const std::size_t raw = row_bytes * strip_rows;
    const std::size_t room = raw + raw / 64 + 1024;
    if (chunk.size() < room)
        chunk.resize(room);
    std::size_t used = 8;
    std::memcpy(&chunk[4], "IDAT", 4);
    if (first) {
        // CMF: deflate with a 32 KiB window; FLG: the level's class, check bits.
        const int level = packing.deflate.level;
        const unsigned level_class = packing.deflate.library == DeflateSetting::isal
                                         ? (level <= 0 ? 0 : 1)
                                         : (level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3);
        const unsigned flg = level_class << 6;
        chunk[used++] = 0x78;
        chunk[used++] = static_cast<unsigned char>(flg + 31 - (0x78 * 256 + flg) % 31);
    }
    std::uint32_t adler = 1;
    unsigned char* const batch = scratch.batch.data();
    for (int y = row0; y < row1;) {
        const int end = std::min(row1, y + static_cast<int>(batch_rows));
        unsigned char* out = batch;
        for (; y < end; ++y, out += row_bytes)
            if (!encode_png_row(packing, image.ptr<unsigned char>(y), width, scratch.values.data(), out)) {
                result.bad_pixels = true;
                return;
            }
        const std::size_t size = static_cast<std::size_t>(out - batch);
        adler = isal_adler32(adler, batch, size);
        const StripEnd how = y < row1 ? StripEnd::more : last ? StripEnd::stream : StripEnd::strip;
        if (!scratch.deflater->add(batch, size, how, chunk, used))
            return;
    }
    put_png_u32(&chunk[0], static_cast<uLong>(used - 8));
    put_png_u32(&chunk[used], crc32(0L, &chunk[4], static_cast<uInt>(used - 4)));
    result.chunk_size = used + 4;
    result.adler = adler;
    result.filtered_bytes = static_cast<uLong>(raw);
    result.ok = true;
}

// Encodes the strips of `image` on the pool while they are written in
// order. Returns false on the first failure; a pixel that does not fit
// the format fails the file with EINVAL.
bool write_strips(OutputFile& file, const cv::Mat& image, const PngPacking& packing,
                  const StripPlan& plan, int threads, uLong& adler, bool stream_first,
                  bool stream_last)
{
    const auto first_strip = [&](long i) { return stream_first && i == 0; };
    const auto last_strip = [&](long i) { return stream_last && i + 1 == plan.strips; };
    const auto strip_rows = [&](long i, int& row0, int& row1) {
        row0 = static_cast<int>(i * plan.rows_per_strip);
        row1 = std::min(image.rows, row0 + plan.rows_per_strip);
    };
    const auto append = [&](const StripResult& r) {
        if (r.bad_pixels)
            file.fail(EINVAL);
        if (!r.ok)
            return false;
        adler = adler32_combine(adler, r.adler, static_cast<z_off_t>(r.filtered_bytes));
        return file.write(r.chunk.data(), r.chunk_size);
    };

    if (threads <= 1 || plan.strips == 1) {
        StripResult result;
        for (long i = 0; i < plan.strips; ++i) {
            int row0, row1;
            strip_rows(i, row0, row1);
            encode_strip(packing, image, row0, row1, first_strip(i), last_strip(i), result);
            if (!append(result))
                return false;
        }
        return true;
    }

    // A slot holds one strip's chunk at a time.
    const int workers = std::min(threads, plan.strips);
    const std::size_t slots = static_cast<std::size_t>(workers) * strips_in_flight_per_thread;
    std::vector<StripResult> results(slots);
    return make_in_order(
        plan.strips, slots,
        [&](long i, std::size_t s) {
            int row0, row1;
            strip_rows(i, row0, row1);
            encode_strip(packing, image, row0, row1, first_strip(i), last_strip(i), results[s]);
        },
        [&](long, std::size_t s) { return append(results[s]); });
}

}  // namespace

bool write_png_strips(OutputFile& file, const cv::Mat& rows, const PngPacking& packing, bool first,
                      bool last, unsigned long& adler)
{
    const int threads = output_thread_count();
    const StripPlan plan = plan_strips(rows.rows, packing.row_bytes(rows.cols), threads);
    uLong running = adler;
    const bool ok = write_strips(file, rows, packing, plan, threads, running, first, last);
    adler = running;
    return ok;
}
