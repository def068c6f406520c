#include "io/image_output.h"

#include "io/output_file.h"

#include <sched.h>

#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// The encoder filters every row (None or Sub, see filter_row), cuts the
// filtered image into strips of rows and deflates the strips in parallel,
// each as its own raw deflate stream ended by a sync flush (the last one by
// a finish). Put
// back to back behind one zlib header, they form one valid zlib stream whose
// Adler-32 is combined from the strips' values. Only a window of finished
// strips is kept in memory, so the extra memory is a few strips per thread
// whatever the size of the image.
//
// Settings measured on mostly white 8250 x 8250 canvases with black and
// coloured shapes (scripts/bench_png.sh): level 1 with the run-length
// strategy codes the filtered rows as fast as the default strategy and
// makes black canvases 44 % and grey ones 31 % smaller (coloured canvases
// come out 34 % larger); strips of 1 MiB code as fast as larger ones and
// cost under 0.1 % in size.
namespace {

constexpr int deflate_level = 1;
constexpr int deflate_strategy = Z_RLE;
constexpr int deflate_mem_level = 8;
constexpr std::size_t max_strip_bytes = std::size_t(1) << 20;  // filtered bytes per strip, at most
constexpr std::size_t min_strip_bytes = std::size_t(1) << 16;  // below this a sync flush costs more than it balances
constexpr std::size_t max_row_bytes = std::size_t(1) << 30;    // keeps every strip's chunk far below 2^31
constexpr int strips_per_thread = 4;                           // spread for load balance on uneven images
constexpr int strips_in_flight_per_thread = 2;                 // finished strips that may wait for the writer

struct StripPlan {
    int rows_per_strip;  // rows of the image per strip (the last strip may have fewer)
    int strips;          // number of strips
};

struct StripResult {
    std::vector<unsigned char> chunk;  // one IDAT chunk (length, type, data, CRC) in its first chunk_size bytes
    std::size_t chunk_size = 0;        // bytes of chunk in use
    uLong adler = 1;                   // Adler-32 of the strip's filtered bytes
    uLong filtered_bytes = 0;          // filtered bytes of the strip (filter bytes included)
    bool ok = false;                   // the strip was encoded without error
};

void put_u32(unsigned char* p, uLong v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Worker count: OMBRILA_PNG_THREADS when set to a positive number (used by
// the benchmark to mimic small machines), else one per hardware thread.
}  // namespace

int output_thread_count()
{
    if (const char* text = std::getenv("OMBRILA_PNG_THREADS")) {
        const long n = std::strtol(text, nullptr, 10);
        if (n > 0)
            return static_cast<int>(std::min(n, 256L));
    }
    // The cores this process may run on (taskset, a container's CPU set),
    // not all cores of the machine: more threads than cores only adds
    // switching and memory.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

StripPlan plan_strips(int rows, std::size_t row_bytes, int threads)
{
    const std::size_t most = std::max<std::size_t>(1, max_strip_bytes / row_bytes);
    const std::size_t least = std::max<std::size_t>(1, min_strip_bytes / row_bytes);
    const std::size_t wanted = static_cast<std::size_t>(threads) * strips_per_thread;
    const std::size_t even = (static_cast<std::size_t>(rows) + wanted - 1) / wanted;
    const std::size_t per_strip = std::min(most, std::max(least, even));
    const int rows_per_strip = static_cast<int>(std::min<std::size_t>(per_strip, rows));
    return {rows_per_strip, (rows + rows_per_strip - 1) / rows_per_strip};
}

// Writes the filtered row (filter byte first) to out, in the RGB order of
// the file. Colour rows get the Sub filter, which turns flat coloured areas
// into runs of zeros. Rows without colour (blue = green = red everywhere,
// as on the black result canvases) stay unfiltered: their bytes already
// form runs, and Sub would leave three literals at every black-white edge;
// on a black tiling canvas this makes the file 39 % smaller and no slower.
// Grey images use Sub throughout, the safer choice for photo-like content.
void filter_row(const unsigned char* row, int width, int channels, unsigned char* out)
{
    out[0] = 1;
    unsigned char* o = out + 1;
    if (channels == 1) {
        o[0] = row[0];
        for (int x = 1; x < width; ++x)
            o[x] = static_cast<unsigned char>(row[x] - row[x - 1]);
        return;
    }
    o[0] = row[2];
    o[1] = row[1];
    o[2] = row[0];
    unsigned colour = (row[0] ^ row[1]) | (row[1] ^ row[2]);
    for (int x = 1; x < width; ++x) {
        const unsigned char* p = row + 3 * x;
        unsigned char* q = o + 3 * x;
        q[0] = static_cast<unsigned char>(p[2] - p[-1]);
        q[1] = static_cast<unsigned char>(p[1] - p[-2]);
        q[2] = static_cast<unsigned char>(p[0] - p[-3]);
        colour |= (p[0] ^ p[1]) | (p[1] ^ p[2]);
    }
    if (colour == 0) {
        // Equal channels: the BGR bytes are already in RGB order.
        out[0] = 0;
        std::memcpy(o, row, 3 * static_cast<std::size_t>(width));
    }
}

// One worker's deflate state, reset for every strip rather than set up anew.
class StripEncoder {
public:
    explicit StripEncoder(std::size_t row_bytes) : row(row_bytes)
    {
        std::memset(&z, 0, sizeof z);
        ready = deflateInit2(&z, deflate_level, Z_DEFLATED, -15, deflate_mem_level,
                             deflate_strategy) == Z_OK;
    }
    ~StripEncoder()
    {
        if (ready)
            deflateEnd(&z);
    }
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    // Encodes rows [row0, row1) into result as one IDAT chunk; the first
    // strip carries the zlib header, the last one ends the deflate stream.
    void encode(const cv::Mat& image, int row0, int row1, bool first, bool last,
                StripResult& result)
    {
        result.ok = false;
        if (!ready || deflateReset(&z) != Z_OK)
            return;
        std::vector<unsigned char>& chunk = result.chunk;
        const std::size_t raw = row.size() * static_cast<std::size_t>(row1 - row0);
        const std::size_t bound = deflateBound(&z, static_cast<uLong>(raw)) + 64;
        if (chunk.size() < bound + 16)
            chunk.resize(bound + 16);
        std::size_t used = 8;
        std::memcpy(&chunk[4], "IDAT", 4);
        if (first) {
            // CMF: deflate with a 32 KiB window; FLG: fastest level, check bits.
            chunk[used++] = 0x78;
            chunk[used++] = 0x01;
        }
        uLong adler = adler32(0L, Z_NULL, 0);
        const int width = image.cols;
        const int channels = image.channels();
        for (int y = row0; y < row1; ++y) {
            filter_row(image.ptr<unsigned char>(y), width, channels, row.data());
            adler = adler32(adler, row.data(), static_cast<uInt>(row.size()));
            const int flush = y + 1 < row1 ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
            z.next_in = row.data();
            z.avail_in = static_cast<uInt>(row.size());
            for (;;) {
                if (chunk.size() - used < 64)
                    chunk.resize(chunk.size() * 2);
                z.next_out = &chunk[used];
                z.avail_out = static_cast<uInt>(chunk.size() - used - 4);
                const int status = deflate(&z, flush);
                used = chunk.size() - 4 - z.avail_out;
                if (status == Z_STREAM_ERROR)
                    return;
                if (flush == Z_FINISH ? status == Z_STREAM_END
                                      : z.avail_in == 0 && z.avail_out != 0)
                    break;
            }
        }
        put_u32(&chunk[0], static_cast<uLong>(used - 8));
        put_u32(&chunk[used], crc32(0L, &chunk[4], static_cast<uInt>(used - 4)));
        result.chunk_size = used + 4;
        result.adler = adler;
        result.filtered_bytes = static_cast<uLong>(raw);
        result.ok = true;
    }

private:
    z_stream z;                      // raw deflate stream of the current strip
    bool ready = false;              // deflateInit2 succeeded
    std::vector<unsigned char> row;  // one filtered row, filter byte first
};

bool write_all(OutputFile& file, const unsigned char* data, std::size_t size)
{
    return file.write(data, size);
}

bool write_chunk(OutputFile& file, const char* type, const unsigned char* data, std::size_t size)
{
    std::vector<unsigned char> chunk(12 + size);
    put_u32(&chunk[0], static_cast<uLong>(size));
    std::memcpy(&chunk[4], type, 4);
    if (size > 0)
        std::memcpy(&chunk[8], data, size);
    put_u32(&chunk[8 + size], crc32(0L, &chunk[4], static_cast<uInt>(4 + size)));
    return write_all(file, chunk.data(), chunk.size());
}

bool write_header(OutputFile& file, int width, int height, int channels)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char ihdr[13];
    put_u32(ihdr, static_cast<uLong>(width));
    put_u32(ihdr + 4, static_cast<uLong>(height));
    ihdr[8] = 8;                                    // bit depth
    ihdr[9] = channels == 3 ? 2 : 0;        // truecolour or grey
    ihdr[10] = 0;                                   // deflate
    ihdr[11] = 0;                                   // adaptive filtering (per-row filter byte)
    ihdr[12] = 0;                                   // no interlace
    return write_all(file, signature, sizeof signature) && write_chunk(file, "IHDR", ihdr, 13);
}

// Makes items 0 .. count-1 on `workers` threads and hands them to `use` on
// the calling thread in order. Items are made into a ring of `slots`
// slots, so at most that many exist at a time; make(worker, item, slot)
// runs on a worker, use(item, slot) on the caller and returns false to
// stop. Returns false when an item could not be made or used.
bool make_in_order(long count, int workers, std::size_t slots,
                   const std::function<void(int, long, std::size_t)>& make,
                   const std::function<bool(long, std::size_t)>& use)
{
    std::vector<long> held(slots, -1);  // item made into each slot, -1 none
    std::mutex mutex;
    std::condition_variable changed;
    long next_claim = 0;  // next item a worker takes
    long next_use = 0;    // next item the caller waits for
    bool stop = false;    // a failure ends the work

    const auto work = [&](int worker) {
        try {
            for (;;) {
                long i;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] {
                        return stop || next_claim >= count ||
                               next_claim < next_use + static_cast<long>(slots);
                    });
                    if (stop || next_claim >= count)
                        return;
                    i = next_claim++;
                }
                const std::size_t s = static_cast<std::size_t>(i) % slots;
                make(worker, i, s);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    held[s] = i;
                }
                changed.notify_all();
            }
        } catch (const std::exception&) {
            // Out of memory in a worker: the caller sees stop and fails.
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    bool ok = true;
    try {
        for (int t = 0; t < workers; ++t)
            pool.emplace_back(work, t);
    } catch (const std::exception&) {
        ok = !pool.empty();  // with fewer threads than asked the work still gets done
    }
    for (long i = 0; ok && i < count; ++i) {
        const std::size_t s = static_cast<std::size_t>(i) % slots;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stop || held[s] == i; });
            if (held[s] != i)
                break;
        }
        ok = use(i, s);
        {
            std::lock_guard<std::mutex> lock(mutex);
            held[s] = -1;
            next_use = i + 1;
            if (!ok)
                stop = true;
        }
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ok = ok && !stop && next_use == count;
        stop = true;
    }
    changed.notify_all();
    for (std::thread& t : pool)
        t.join();
    return ok;
}

// Encodes the strips on `threads` workers while the calling thread writes
// the finished ones in order. Returns false on the first failure.
bool write_strips(OutputFile& file, const cv::Mat& image, const StripPlan& plan, int threads,
                  uLong& adler, bool stream_first, bool stream_last)
{
    const auto first_strip = [&](long i) { return stream_first && i == 0; };
    const auto last_strip = [&](long i) { return stream_last && i + 1 == plan.strips; };
    const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * image.channels() + 1;
    const auto strip_rows = [&](long i, int& row0, int& row1) {
        row0 = static_cast<int>(i * plan.rows_per_strip);
        row1 = std::min(image.rows, row0 + plan.rows_per_strip);
    };
    const auto append = [&](const StripResult& r) {
        adler = adler32_combine(adler, r.adler, static_cast<z_off_t>(r.filtered_bytes));
        return write_all(file, r.chunk.data(), r.chunk_size);
    };

    if (threads <= 1 || plan.strips == 1) {
        StripEncoder encoder(row_bytes);
        StripResult result;
        for (long i = 0; i < plan.strips; ++i) {
            int row0, row1;
            strip_rows(i, row0, row1);
            encoder.encode(image, row0, row1, first_strip(i), last_strip(i), result);
            if (!result.ok || !append(result))
                return false;
        }
        return true;
    }

    const int workers = std::min(threads, plan.strips);
    std::vector<StripResult> slots(static_cast<std::size_t>(workers) * strips_in_flight_per_thread);
    std::vector<std::unique_ptr<StripEncoder>> encoders(static_cast<std::size_t>(workers));
    return make_in_order(
        plan.strips, workers, slots.size(),
        [&](int worker, long i, std::size_t s) {
            std::unique_ptr<StripEncoder>& encoder = encoders[static_cast<std::size_t>(worker)];
            if (!encoder)
                encoder = std::make_unique<StripEncoder>(row_bytes);
            int row0, row1;
            strip_rows(i, row0, row1);
            encoder->encode(image, row0, row1, first_strip(i), last_strip(i), slots[s]);
        },
        [&](long, std::size_t s) { return slots[s].ok && append(slots[s]); });
}

bool write_trailer(OutputFile& file, uLong adler)
{
    unsigned char trailer[4];
    put_u32(trailer, adler);
    return write_chunk(file, "IDAT", trailer, 4) && write_chunk(file, "IEND", nullptr, 0);
}

bool encode_png(OutputFile& file, const cv::Mat& image)
{
    const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * image.channels() + 1;
    const int threads = output_thread_count();
    const StripPlan plan = plan_strips(image.rows, row_bytes, threads);
    uLong adler = adler32(0L, Z_NULL, 0);
    return write_header(file, image.cols, image.rows, image.channels()) &&
           write_strips(file, image, plan, threads, adler, true, true) && write_trailer(file, adler);
}

}  // namespace

bool write_png(RunOutput& output, const std::string& path, const cv::Mat& image)
{
    if (image.empty())
        return false;
    if (!output.wanted(path))
        return true;
    const bool handled = (image.type() == CV_8UC1 || image.type() == CV_8UC3) &&
                         static_cast<std::size_t>(image.cols) * image.channels() < max_row_bytes;
    OutputFile file(output, path);
    if (!handled) {
        // Other kinds of image are not written by the run; OpenCV's own
        // encoder keeps them working.
        std::vector<unsigned char> bytes;
        try {
            if (!cv::imencode(".png", image, bytes)) {
                file.fail(EINVAL);
                return false;
            }
        } catch (const cv::Exception&) {
            file.fail(EINVAL);
            return false;
        }
        return file.write(bytes.data(), bytes.size()) && file.commit();
    }
    bool ok = false;
    try {
        ok = encode_png(file, image);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        // A failed write is recorded already; this records an encoder
        // that ran out of memory.
        file.fail(ENOMEM);
        return false;
    }
    return file.commit();
}

struct PngBandWriter::State {
    State(RunOutput& output, const std::string& path) : file(output, path) {}
    OutputFile file;
    uLong adler = adler32(0L, Z_NULL, 0);
};

PngBandWriter::PngBandWriter(RunOutput& output, const std::string& path, int width, int height,
                             int type)
    : width_(width), height_(height), type_(type), wanted_(output.wanted(path))
{
    if (!wanted_)
        return;
    state_ = std::make_unique<State>(output, path);
    const int channels = CV_MAT_CN(type);
    const bool handled = (type == CV_8UC1 || type == CV_8UC3) && width > 0 && height > 0 &&
                         static_cast<std::size_t>(width) * channels < max_row_bytes;
    if (!handled) {
        state_->file.fail(EINVAL);
        failed_ = true;
        return;
    }
    failed_ = !write_header(state_->file, width, height, channels);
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
        state_->file.fail(EINVAL);
        failed_ = true;
        return false;
    }
    const int threads = output_thread_count();
    const std::size_t row_bytes = static_cast<std::size_t>(width_) * rows.channels() + 1;
    const StripPlan plan = plan_strips(rows.rows, row_bytes, threads);
    bool ok = false;
    try {
        ok = write_strips(state_->file, rows, plan, threads, state_->adler, written_rows_ == 0,
                          written_rows_ + rows.rows == height_);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        state_->file.fail(ENOMEM);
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
    state_->file.fail(error);
    failed_ = true;
}

bool PngBandWriter::finish()
{
    if (!wanted_)
        return true;
    if (failed_ || written_rows_ != height_ || !write_trailer(state_->file, state_->adler)) {
        state_->file.fail(EINVAL);
        failed_ = true;
        return false;
    }
    return state_->file.commit();
}

int png_band_rows(int width, int channels)
{
    // About two strips of 1 MiB for every encoder thread, so that one band
    // keeps all of them busy while a few bands stay small in memory.
    const std::size_t row_bytes = static_cast<std::size_t>(std::max(width, 1)) * channels + 1;
    const std::size_t wanted =
        static_cast<std::size_t>(output_thread_count()) * 2 * max_strip_bytes;
    return static_cast<int>(std::clamp<std::size_t>(wanted / row_bytes, 64, 4096));
}

namespace {

// Band slots kept between images: the images of a run come in a few widths,
// so a painter that refills a slot's buffers with create() and setTo()
// mostly finds memory of the right size instead of fresh pages. At most
// `kept_band_bytes` of buffers wait here between images, so the pool does
// not raise the run's peak memory.
constexpr std::size_t kept_band_bytes = std::size_t(128) << 20;
std::mutex band_slot_mutex;
std::vector<BandSlot> band_slot_pool;

std::vector<BandSlot> take_band_slots(std::size_t count)
{
    std::vector<BandSlot> slots(count);
    std::lock_guard<std::mutex> lock(band_slot_mutex);
    for (BandSlot& slot : slots) {
        if (band_slot_pool.empty()) break;
        slot = std::move(band_slot_pool.back());
        band_slot_pool.pop_back();
    }
    return slots;
}

void give_band_slots(std::vector<BandSlot>& slots)
{
    const auto bytes = [](const BandSlot& slot) {
        return slot.scratch.total() * slot.scratch.elemSize() +
               slot.extra.total() * slot.extra.elemSize();
    };
    std::lock_guard<std::mutex> lock(band_slot_mutex);
    std::size_t kept = 0;
    for (const BandSlot& slot : band_slot_pool) kept += bytes(slot);
    for (BandSlot& slot : slots) {
        slot.rows.release();
        if (kept + bytes(slot) > kept_band_bytes) continue;
        kept += bytes(slot);
        band_slot_pool.push_back(std::move(slot));
    }
}

}  // namespace

bool write_png_in_bands(RunOutput& output, const std::string& path, int width, int height,
                        int type, const BandPainter& paint, const RowsListener& listen)
{
    PngBandWriter writer(output, path, width, height, type);
    if (!writer.wanted() && !listen)
        return true;
    const int band_rows = png_band_rows(width, CV_MAT_CN(type));
    const long bands = (height + band_rows - 1) / band_rows;
    // Bands are painted on a few threads while the calling thread encodes
    // them in order; at most `slots` bands exist at a time.
    const int painters =
        static_cast<int>(std::min<long>(bands, std::clamp(output_thread_count() / 4, 1, 3)));
    std::vector<BandSlot> slots = take_band_slots(static_cast<std::size_t>(painters) + 1);
    const auto band_range = [&](long b, int& first, int& count) {
        first = static_cast<int>(b * band_rows);
        count = std::min(height - first, band_rows);
    };
    const bool ok = make_in_order(
        bands, painters, slots.size(),
        [&](int, long b, std::size_t s) {
            int first, count;
            band_range(b, first, count);
            paint(slots[s], first, count);
        },
        [&](long b, std::size_t s) {
            int first, count;
            band_range(b, first, count);
            const cv::Mat& rows = slots[s].rows;
            if (rows.rows != count || rows.cols != width || rows.type() != type)
                return false;
            if (listen)
                listen(rows, first);
            return writer.write_rows(rows);
        });
    give_band_slots(slots);
    if (!ok) {
        // A painter that ran out of memory leaves the file unwritten.
        writer.fail(ENOMEM);
        return false;
    }
    return writer.finish();
}

bool write_drawing_in_bands(RunOutput& output, const std::string& path, int width, int height,
                            const BandDrawing& draw)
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
        if (slot.scratch.rows < bottom - top || slot.scratch.cols != width)
            slot.scratch.create(bottom - top, width, CV_8UC3);
        cv::Mat drawn = slot.scratch.rowRange(0, bottom - top);
        drawn.setTo(cv::Scalar(255, 255, 255));
        draw(drawn, top);
        slot.rows = drawn.rowRange(first_row - top, first_row - top + row_count);
    });
}

namespace {

// The background workers of draw_in_background. Started on first use and
// stopped when the queue is finished, so no thread outlives a stage.
class BackgroundImages {
public:
    void submit(RunOutput& output, const std::string& path, std::function<void(cv::Mat&)> draw)
    {
        Job job{&output, path, std::move(draw)};
        std::unique_lock<std::mutex> lock(mutex_);
        if (pool_.empty()) start();
        if (pool_.empty()) {
            lock.unlock();
            cv::Mat canvas;
            run(job, canvas);  // no thread could be started: draw here
            return;
        }
        changed_.wait(lock, [&] { return waiting_.size() < pool_.size(); });
        waiting_.push_back(std::move(job));
        changed_.notify_all();
    }

    void finish()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stop_ = true;
        changed_.notify_all();
        lock.unlock();
        for (std::thread& t : pool_) t.join();
        lock.lock();
        pool_.clear();
        stop_ = false;
    }

    ~BackgroundImages() { finish(); }

private:
    void start()
    {
        const int workers = std::clamp(output_thread_count() / 2, 1, 4);
        try {
            for (int i = 0; i < workers; ++i) pool_.emplace_back([this] { work(); });
        } catch (const std::exception&) {
            // Fewer workers than wanted still do all the work.
        }
    }

    void work()
    {
        cv::Mat canvas;
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                job = std::move(waiting_.front());
                waiting_.erase(waiting_.begin());
                changed_.notify_all();
            }
            run(job, canvas);
        }
    }

    struct Job {
        RunOutput* output = nullptr;       // the run it writes for
        std::string path;                  // recorded when the job fails
        std::function<void(cv::Mat&)> draw;
    };

    static void run(const Job& job, cv::Mat& canvas)
    {
        try {
            job.draw(canvas);
        } catch (const std::exception&) {
            // Out of memory: the image is recorded as not written, like a
            // failed write, and the canvas is given up.
            canvas.release();
            job.output->record_failure(job.path, ENOMEM);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Job> waiting_;
    std::vector<std::thread> pool_;
    bool stop_ = false;
};

BackgroundImages& background_images()
{
    static BackgroundImages images;
    return images;
}

}  // namespace

void draw_in_background(RunOutput& output, const std::string& path,
                        std::function<void(cv::Mat& canvas)> draw)
{
    background_images().submit(output, path, std::move(draw));
}

void finish_background_images()
{
    background_images().finish();
}
