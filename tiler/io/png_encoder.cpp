#include "io/png_encoder.h"

#include "io/ordered_sink.h"
#include "io/thread_pool.h"

#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

// The encoder filters every row (None or Sub, see filter_row), cuts the
// filtered image into strips of rows and deflates the strips in parallel,
// each as its own raw deflate stream ended by a sync flush (the last one by
// a finish). Put back to back behind one zlib header, they form one valid
// zlib stream whose Adler-32 is combined from the strips' values. Only a window of finished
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

// Encodes the strips of `image` on the pool while they are written in
// order. Returns false on the first failure.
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

    // Each slot has its encoder: a slot is used by one strip at a time.
    const int workers = std::min(threads, plan.strips);
    const std::size_t slots = static_cast<std::size_t>(workers) * strips_in_flight_per_thread;
    std::vector<StripResult> results(slots);
    std::vector<std::unique_ptr<StripEncoder>> encoders(slots);
    return make_in_order(
        plan.strips, slots,
        [&](long i, std::size_t s) {
            if (!encoders[s])
                encoders[s] = std::make_unique<StripEncoder>(row_bytes);
            int row0, row1;
            strip_rows(i, row0, row1);
            encoders[s]->encode(image, row0, row1, first_strip(i), last_strip(i), results[s]);
        },
        [&](long, std::size_t s) { return results[s].ok && append(results[s]); });
}

}  // namespace

bool png_encodes(int type, int width)
{
    return (type == CV_8UC1 || type == CV_8UC3) && width > 0 &&
           static_cast<std::size_t>(width) * CV_MAT_CN(type) < max_row_bytes;
}

bool write_png_header(OutputFile& file, int width, int height, int channels)
{
    return write_header(file, width, height, channels);
}

bool write_png_resolution(OutputFile& file, long pixels_per_metre)
{
    unsigned char phys[9];
    put_u32(phys, static_cast<uLong>(pixels_per_metre));
    put_u32(phys + 4, static_cast<uLong>(pixels_per_metre));
    phys[8] = 1;  // unit: the metre
    return write_chunk(file, "pHYs", phys, sizeof phys);
}

bool write_png_rows(OutputFile& file, const cv::Mat& rows, bool first, bool last,
                    unsigned long& adler)
{
    const int threads = output_thread_count();
    const std::size_t row_bytes = static_cast<std::size_t>(rows.cols) * rows.channels() + 1;
    const StripPlan plan = plan_strips(rows.rows, row_bytes, threads);
    uLong running = adler;
    const bool ok = write_strips(file, rows, plan, threads, running, first, last);
    adler = running;
    return ok;
}

bool write_png_trailer(OutputFile& file, unsigned long adler)
{
    unsigned char trailer[4];
    put_u32(trailer, adler);
    return write_chunk(file, "IDAT", trailer, 4) && write_chunk(file, "IEND", nullptr, 0);
}

bool write_png(RunOutput& output, const std::string& path, const cv::Mat& image)
{
    if (image.empty())
        return false;
    if (!output.wanted(path))
        return true;
    OutputFile file(output, path);
    if (!png_encodes(image.type(), image.cols)) {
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
        unsigned long adler = adler32(0L, Z_NULL, 0);
        ok = write_png_header(file, image.cols, image.rows, image.channels()) &&
             write_png_rows(file, image, true, true, adler) && write_png_trailer(file, adler);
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

