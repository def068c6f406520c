#include "io/png_encoder.h"

#include "io/opencv_codecs.h"
#include "io/ordered_sink.h"
#include "io/thread_pool.h"

#include <isa-l/igzip_lib.h>
#include <tbb/parallel_for.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

// The encoder filters every row (None or Sub, see filter_row), cuts the
// filtered image into strips of rows and deflates the strips in parallel,
// each as its own raw deflate stream ended by a sync flush (the last one by
// a finish). Put back to back behind one zlib header, they form one valid
// zlib stream whose Adler-32 is combined from the strips' values. Only a window of finished
// strips is kept in memory, so the extra memory is a few strips per thread
// whatever the size of the image.
//
// Each image is stored in the format its caller gives (PngFormat): rows
// of fewer bits per pixel are packed before they are filtered, so the
// deflate sees the file's own bytes.
namespace {

constexpr int deflate_mem_level = 8;
constexpr std::size_t min_strip_bytes = std::size_t(1) << 16;  // below this a sync flush costs more than it balances
constexpr std::size_t max_row_bytes = std::size_t(1) << 30;    // keeps every strip's chunk far below 2^31
constexpr int strips_per_thread = 4;                           // spread for load balance on uneven images
constexpr int strips_in_flight_per_thread = 2;                 // finished strips that may wait for the writer

struct StripPlan {
    int rows_per_strip;  // rows of the image per strip (the last strip may have fewer)
    int strips;          // number of strips
};

// An allocator whose resize() leaves new bytes unset: a strip's chunk is
// sized for the strip stored as it is, but deflate fills only the
// compressed bytes, so the rest is never touched and its pages never
// become resident.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct StripResult {
    std::vector<unsigned char, UnsetAllocator<unsigned char>> chunk;  // one IDAT chunk (length, type, data, CRC) in its first chunk_size bytes
    std::size_t chunk_size = 0;        // bytes of chunk in use
    uLong adler = 1;                   // Adler-32 of the strip's filtered bytes
    uLong filtered_bytes = 0;          // filtered bytes of the strip (filter bytes included)
    bool ok = false;                   // the strip was encoded without error
    bool bad_pixels = false;           // a pixel did not fit the image's format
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

// How one image's rows become the file's rows: the resolved format.
struct Packing {
    enum Source { rgb, grey, grey_of_colour, black_white, indices, looked_up };
    Source source = rgb;
    int colour_type = 2;  // PNG colour type: 0 grey, 2 truecolour, 3 palette
    int bit_depth = 8;
    int channels = 3;     // of the image
    DeflateSetting deflate;
    int palette_size = 0;
    // Palette lookup of BGR colours: open addressing, key colour | 1 << 24.
    static constexpr int slots = 1024;
    std::vector<std::uint32_t> keys;
    std::vector<unsigned char> values;

    std::size_t row_bytes(int width) const  // filter byte included
    {
        const int bits = colour_type == 2 ? 24 : bit_depth;
        return (static_cast<std::size_t>(width) * bits + 7) / 8 + 1;
    }
    static std::uint32_t key_of(const unsigned char* p)
    {
        return (std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]) | std::uint32_t(1) << 24;
    }
    static int slot_of(std::uint32_t key) { return static_cast<int>((key * 2654435761u) >> 22); }
    void add(const cv::Vec3b& colour, int index)
    {
        const std::uint32_t key = key_of(colour.val);
        int s = slot_of(key);
        while (keys[s] != 0 && keys[s] != key)
            s = (s + 1) & (slots - 1);
        if (keys[s] == 0) {
            keys[s] = key;
            values[s] = static_cast<unsigned char>(index);
        }
    }
    // The palette index of the BGR pixel p, or -1.
    int find(const unsigned char* p) const
    {
        const std::uint32_t key = key_of(p);
        for (int s = slot_of(key);; s = (s + 1) & (slots - 1)) {
            if (keys[s] == key)
                return values[s];
            if (keys[s] == 0)
                return -1;
        }
    }
};

int palette_bits(std::size_t colours)
{
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

Packing make_packing(const PngFormat& format, int channels)
{
    Packing p;
    p.channels = channels;
    switch (format.kind) {
    case PngFormat::same:
        p.source = channels == 3 ? Packing::rgb : Packing::grey;
        p.colour_type = channels == 3 ? 2 : 0;
        break;
    case PngFormat::grey:
        p.source = channels == 3 ? Packing::grey_of_colour : Packing::grey;
        p.colour_type = 0;
        break;
    case PngFormat::black_white:
        p.source = Packing::black_white;
        p.colour_type = 0;
        p.bit_depth = 1;
        break;
    case PngFormat::palette:
        p.source = channels == 3 ? Packing::looked_up : Packing::indices;
        p.colour_type = 3;
        p.palette_size = static_cast<int>(format.colours.size());
        p.bit_depth = palette_bits(format.colours.size());
        if (channels == 3) {
            p.keys.assign(Packing::slots, 0);
            p.values.assign(Packing::slots, 0);
            for (std::size_t i = 0; i < format.colours.size(); ++i)
                p.add(format.colours[i], static_cast<int>(i));
        }
        break;
    }
    p.deflate = format.deflate;
    return p;
}

// Packs the values v[0..width) of `bits` bits each into bytes, first pixel
// in the high bits.
// Eight values of one bit, four of two or two of four bits, read as a
// little-endian word, gathered into one byte by a multiplication: each
// value is moved to its place in the byte's bits, and the other products
// land outside them without carries.
template <int bits>
unsigned char gather_values(const unsigned char* v)
{
    if constexpr (bits == 1) {
        std::uint64_t w;
        std::memcpy(&w, v, 8);
        return static_cast<unsigned char>((w * 0x8040201008040201ULL) >> 56);
    } else if constexpr (bits == 2) {
        std::uint32_t w;
        std::memcpy(&w, v, 4);
        return static_cast<unsigned char>((std::uint64_t(w) * 0x40100401ULL) >> 24);
    } else {
        std::uint16_t w;
        std::memcpy(&w, v, 2);
        return static_cast<unsigned char>((std::uint32_t(w) * 0x1001u) >> 8);
    }
}

#ifdef __SSE2__
// Two values of `bits` bits in each 16-bit lane (the first in its low
// byte) joined into one value of twice the bits, the first in the high
// bits: the lane's low byte.
template <int bits>
__m128i join_pairs(__m128i lanes)
{
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(lanes, bits), _mm_srli_epi16(lanes, 8));
    return _mm_and_si128(joined, _mm_set1_epi16(static_cast<short>((1 << (2 * bits)) - 1)));
}

// 64 values of 2 bits or 32 of 4 bits packed into 16 bytes, sixteen bytes
// at a time: pairs of values are joined in their lanes and the lanes packed
// back into bytes, once for 4 bits and twice for 2.
template <int bits>
int pack_bits_sse2(const unsigned char* v, int width, unsigned char* out)
{
    constexpr int per_block = 16 * (8 / bits);
    int x = 0;
    for (; x + per_block <= width; x += per_block, out += 16) {
        const auto load = [v, x](int i) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x + 16 * i));
        };
        __m128i packed;
        if constexpr (bits == 2) {
            const __m128i low = _mm_packus_epi16(join_pairs<2>(load(0)), join_pairs<2>(load(1)));
            const __m128i high = _mm_packus_epi16(join_pairs<2>(load(2)), join_pairs<2>(load(3)));
            packed = _mm_packus_epi16(join_pairs<4>(low), join_pairs<4>(high));
        } else {
            packed = _mm_packus_epi16(join_pairs<4>(load(0)), join_pairs<4>(load(1)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    }
    return x;
}
#endif

template <int bits>
void pack_bits_of(const unsigned char* v, int width, unsigned char* out)
{
    constexpr int per_byte = 8 / bits;
    int x = 0;
#ifdef __SSE2__
    if constexpr (bits == 2 || bits == 4) {
        x = pack_bits_sse2<bits>(v, width, out);
        out += x / per_byte;
    }
#endif
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        for (; x + per_byte <= width; x += per_byte)
            *out++ = gather_values<bits>(v + x);
    for (; x + per_byte <= width; x += per_byte) {
        unsigned byte = 0;
        for (int k = 0; k < per_byte; ++k)
            byte = byte << bits | v[x + k];
        *out++ = static_cast<unsigned char>(byte);
    }
    if (x < width) {
        unsigned byte = 0;
        for (int k = 0; k < per_byte; ++k)
            byte = byte << bits | (x + k < width ? v[x + k] : 0u);
        *out = static_cast<unsigned char>(byte);
    }
}

// Packs a one-channel row of 0 and 255 into bits, the first pixel in the
// high bit; false when a byte is anything else. Eight bytes at a time: their
// high bits are gathered by one multiplication (the products of the shifted
// bits land in distinct bits of the top byte).
#ifdef __SSE2__
// The bits of a byte in reverse order, for every byte.
constexpr std::array<unsigned char, 256> reversed_bits = [] {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int k = 0; k < 8; ++k)
            r |= ((b >> k) & 1) << (7 - k);
        table[static_cast<std::size_t>(b)] = static_cast<unsigned char>(r);
    }
    return table;
}();
#endif

bool pack_black_white(const unsigned char* row, int width, unsigned char* out)
{
    std::uint64_t odd = 0;
    int x = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: their high bits gathered by one instruction
    // (the first pixel in the lowest bit, hence the reversal), bytes other
    // than 0 and 255 flagged.
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_cmpeq_epi8(zero, zero);
    __m128i grey = zero;
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i pure = _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, ones));
        grey = _mm_or_si128(grey, _mm_andnot_si128(pure, ones));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        *out++ = reversed_bits[high & 0xff];
        *out++ = reversed_bits[high >> 8];
    }
    odd |= static_cast<unsigned>(_mm_movemask_epi8(grey));
#endif
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        for (; x + 8 <= width; x += 8) {
            std::uint64_t v;
            std::memcpy(&v, row + x, 8);
            const std::uint64_t high = (v >> 7) & 0x0101010101010101ULL;
            odd |= v ^ (high * 0xff);
            *out++ = static_cast<unsigned char>((high * 0x8040201008040201ULL) >> 56);
        }
    }
    for (; x < width; x += 8) {
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k) {
            const unsigned v = x + k < width ? row[x + k] : 0u;
            odd |= (v + 1u) & 0xfe;
            byte = byte << 1 | v >> 7;
        }
        *out++ = static_cast<unsigned char>(byte);
    }
    return odd == 0;
}

void pack_bits(const unsigned char* v, int width, int bits, unsigned char* out)
{
    switch (bits) {
    case 1: pack_bits_of<1>(v, width, out); return;
    case 2: pack_bits_of<2>(v, width, out); return;
    case 4: pack_bits_of<4>(v, width, out); return;
    default: std::memcpy(out, v, static_cast<std::size_t>(width));
    }
}

// Writes the filtered RGB row (filter byte first) to out. Colour rows get
// the Sub filter, which turns flat coloured areas into runs of zeros. Rows
// without colour (blue = green = red everywhere) stay unfiltered: their
// bytes already form runs, and Sub would leave three literals at every
// black-white edge; on a black tiling canvas this makes the file 39 %
// smaller and no slower.
void filter_rgb_row(const unsigned char* row, int width, unsigned char* out)
{
    out[0] = 1;
    unsigned char* o = out + 1;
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

// 8-bit grey rows use Sub throughout, the safer choice for photo-like
// content (on drawn grey rows it costs one literal per edge).
void filter_grey_row(unsigned char* o, int width)
{
    for (int x = width - 1; x > 0; --x)
        o[x] = static_cast<unsigned char>(o[x] - o[x - 1]);
}

// Writes the file's filtered row (filter byte first) for the image row
// `row` to out; `values` is scratch of width bytes. False when a pixel
// does not fit the format. Packed rows (below 8 bits, palettes) stay
// unfiltered: their bytes are not sample values, and their runs are what
// the deflate codes well.
bool encode_row(const Packing& p, const unsigned char* row, int width, unsigned char* values,
                unsigned char* out)
{
    unsigned char* o = out + 1;
    switch (p.source) {
    case Packing::rgb:
        filter_rgb_row(row, width, out);
        return true;
    case Packing::grey:
        out[0] = 1;
        std::memcpy(o, row, static_cast<std::size_t>(width));
        filter_grey_row(o, width);
        return true;
    case Packing::grey_of_colour: {
        out[0] = 1;
        unsigned odd = 0;
        for (int x = 0; x < width; ++x) {
            const unsigned char* q = row + 3 * x;
            odd |= (q[0] ^ q[1]) | (q[1] ^ q[2]);
            o[x] = q[0];
        }
        filter_grey_row(o, width);
        return odd == 0;
    }
    case Packing::black_white: {
        out[0] = 0;
        unsigned odd = 0;
        if (p.channels == 3) {
            // Every byte 0 or 255, and the pixel's three alike.
            const int bytes = 3 * width;
            for (int i = 0; i < bytes; ++i)
                odd |= (row[i] + 1u) & 0xfe;
            for (int x = 0; x < width; ++x) {
                const unsigned char* q = row + 3 * x;
                odd |= (q[0] ^ q[1]) | (q[1] ^ q[2]);
                values[x] = static_cast<unsigned char>(q[0] >> 7);
            }
        } else {
            return pack_black_white(row, width, o);
        }
        pack_bits(values, width, 1, o);
        return odd == 0;
    }
    case Packing::indices: {
        out[0] = 0;
        // A byte maximum: it vectorises to one instruction per 16 pixels.
        unsigned char top = 0;
        for (int x = 0; x < width; ++x)
            top = std::max(top, row[x]);
        pack_bits(row, width, p.bit_depth, o);
        return top < p.palette_size;
    }
    case Packing::looked_up: {
        out[0] = 0;
        // Runs of one colour are common: only a change of colour is looked
        // up, and within a run eight pixels at a time are compared with 24
        // bytes of its colour.
        unsigned char run[24];
        bool in_run = false;
        unsigned char index = 0;
        for (int x = 0; x < width;) {
            const unsigned char* q = row + 3 * x;
            if (!in_run || q[0] != run[0] || q[1] != run[1] || q[2] != run[2]) {
                const int found = p.find(q);
                if (found < 0)
                    return false;
                index = static_cast<unsigned char>(found);
                for (int i = 0; i < 24; i += 3)
                    std::memcpy(run + i, q, 3);
                in_run = true;
            }
            values[x++] = index;
            while (x + 8 <= width && std::memcmp(row + 3 * x, run, sizeof run) == 0) {
                std::memset(values + x, index, 8);
                x += 8;
            }
        }
        pack_bits(values, width, p.bit_depth, o);
        return true;
    }
    }
    return false;
}

// A strip's chunk: length, type, data and CRC, grown as the data needs.
using Chunk = std::vector<unsigned char, UnsetAllocator<unsigned char>>;

// How a strip's bytes given to a deflater end: more follow, the strip ends
// (a sync flush to a byte boundary) or the stream ends.
enum class StripEnd { more, strip, stream };

// One raw deflate stream a strip, into a chunk: the data goes from `used`
// on, and the chunk's last 4 bytes stay free for the CRC.
class StripDeflater {
public:
    virtual ~StripDeflater() = default;
    // Starts a new stream; false when the deflater could not be set up.
    virtual bool reset() = 0;
    virtual bool add(const unsigned char* data, std::size_t size, StripEnd end, Chunk& chunk,
                     std::size_t& used) = 0;
};

// Doubles the chunk when fewer than 64 bytes are left before its CRC.
void make_room(Chunk& chunk, std::size_t used)
{
    if (chunk.size() - used < 64 + 4)
        chunk.resize(chunk.size() * 2);
}

class ZlibDeflater : public StripDeflater {
public:
    explicit ZlibDeflater(const DeflateSetting& setting)
    {
        std::memset(&z, 0, sizeof z);
        ready = deflateInit2(&z, setting.level, Z_DEFLATED, -15, deflate_mem_level,
                             setting.strategy) == Z_OK;
    }
    ~ZlibDeflater() override
    {
        if (ready)
            deflateEnd(&z);
    }
    ZlibDeflater(const ZlibDeflater&) = delete;
    ZlibDeflater& operator=(const ZlibDeflater&) = delete;

    bool reset() override { return ready && deflateReset(&z) == Z_OK; }
    bool add(const unsigned char* data, std::size_t size, StripEnd end, Chunk& chunk,
             std::size_t& used) override
    {
        const int flush = end == StripEnd::more ? Z_NO_FLUSH
                          : end == StripEnd::strip ? Z_SYNC_FLUSH
                                                   : Z_FINISH;
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = static_cast<uInt>(size);
        for (;;) {
            make_room(chunk, used);
            z.next_out = &chunk[used];
            z.avail_out = static_cast<uInt>(chunk.size() - used - 4);
            const int status = deflate(&z, flush);
            used = chunk.size() - 4 - z.avail_out;
            if (status == Z_STREAM_ERROR)
                return false;
            if (flush == Z_FINISH ? status == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0)
                return true;
        }
    }

private:
    z_stream z;
    bool ready = false;  // deflateInit2 succeeded
};

class IsalDeflater : public StripDeflater {
public:
    explicit IsalDeflater(const DeflateSetting& setting)
        : stream(std::make_unique<isal_zstream>()), level(setting.level),
          level_buffer(level_buffer_size(setting.level))
    {
        isal_deflate_init(stream.get());
    }

    bool reset() override
    {
        if (level < 0 || level > ISAL_DEF_MAX_LEVEL)
            return false;
        isal_deflate_reset(stream.get());
        // The level buffer holds the match finder's tables; a reset stream
        // still finds matches through what the last strip left there (valid
        // ones, so nothing decodes wrong, but a strip's bytes then depend on
        // what its thread deflated before). Cleared, a strip deflates as with
        // a new buffer. ISA-L level 1 still codes the same rows otherwise
        // about once in tens of thousands of strips, even from a new stream
        // and buffer: compressed bytes are not repeatable, the rows are.
        std::fill(level_buffer.begin(), level_buffer.end(), 0);
        stream->level = static_cast<uint32_t>(level);
        stream->level_buf = level_buffer.empty() ? nullptr : level_buffer.data();
        stream->level_buf_size = static_cast<uint32_t>(level_buffer.size());
        stream->gzip_flag = IGZIP_DEFLATE;
        return true;
    }
    bool add(const unsigned char* data, std::size_t size, StripEnd end, Chunk& chunk,
             std::size_t& used) override
    {
        isal_zstream& s = *stream;
        s.next_in = const_cast<unsigned char*>(data);
        s.avail_in = static_cast<uint32_t>(size);
        s.flush = end == StripEnd::strip ? SYNC_FLUSH : NO_FLUSH;
        s.end_of_stream = end == StripEnd::stream ? 1 : 0;
        // Done when the input is taken and the output did not fill up (the
        // flush is then written), and at the stream's end when it is closed.
        for (;;) {
            make_room(chunk, used);
            s.next_out = &chunk[used];
            s.avail_out = static_cast<uint32_t>(chunk.size() - used - 4);
            if (isal_deflate(&s) != COMP_OK)
                return false;
            used = chunk.size() - 4 - s.avail_out;
            if (s.avail_in == 0 && s.avail_out != 0 &&
                (end != StripEnd::stream || s.internal_state.state == ZSTATE_END))
                return true;
        }
    }

private:
    static std::size_t level_buffer_size(int level)
    {
        switch (level) {
        case 1: return ISAL_DEF_LVL1_DEFAULT;
        case 2: return ISAL_DEF_LVL2_DEFAULT;
        case 3: return ISAL_DEF_LVL3_DEFAULT;
        default: return 0;
        }
    }

    std::unique_ptr<isal_zstream> stream;  // large: kept off the stack
    int level;
    std::vector<unsigned char> level_buffer;
};

std::unique_ptr<StripDeflater> make_deflater(const DeflateSetting& setting)
{
    if (setting.library == DeflateSetting::zlib)
        return std::make_unique<ZlibDeflater>(setting);
    return std::make_unique<IsalDeflater>(setting);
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
        scratch.deflater = make_deflater(setting);
        scratch.setting = setting;
    }
    return scratch;
}

// Encodes rows [row0, row1) of `image` into result as one IDAT chunk; the
// first strip carries the zlib header, the last one ends the deflate stream.
void encode_strip(const Packing& packing, const cv::Mat& image, int row0, int row1, bool first,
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
    Chunk& chunk = result.chunk;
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
            if (!encode_row(packing, image.ptr<unsigned char>(y), width, scratch.values.data(), out)) {
                result.bad_pixels = true;
                return;
            }
        const std::size_t size = static_cast<std::size_t>(out - batch);
        adler = isal_adler32(adler, batch, size);
        const StripEnd how = y < row1 ? StripEnd::more : last ? StripEnd::stream : StripEnd::strip;
        if (!scratch.deflater->add(batch, size, how, chunk, used))
            return;
    }
    put_u32(&chunk[0], static_cast<uLong>(used - 8));
    put_u32(&chunk[used], crc32(0L, &chunk[4], static_cast<uInt>(used - 4)));
    result.chunk_size = used + 4;
    result.adler = adler;
    result.filtered_bytes = static_cast<uLong>(raw);
    result.ok = true;
}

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

bool write_header(OutputFile& file, int width, int height, const Packing& packing,
                  const PngFormat& format)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char ihdr[13];
    put_u32(ihdr, static_cast<uLong>(width));
    put_u32(ihdr + 4, static_cast<uLong>(height));
    ihdr[8] = static_cast<unsigned char>(packing.bit_depth);
    ihdr[9] = static_cast<unsigned char>(packing.colour_type);
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (per-row filter byte)
    ihdr[12] = 0;  // no interlace
    if (!write_all(file, signature, sizeof signature) || !write_chunk(file, "IHDR", ihdr, 13))
        return false;
    if (packing.colour_type != 3)
        return true;
    std::vector<unsigned char> plte;
    for (const cv::Vec3b& c : format.colours) {
        plte.push_back(c[2]);
        plte.push_back(c[1]);
        plte.push_back(c[0]);
    }
    return write_chunk(file, "PLTE", plte.data(), plte.size());
}

// Encodes the strips of `image` on the pool while they are written in
// order. Returns false on the first failure; a pixel that does not fit
// the format fails the file with EINVAL.
bool write_strips(OutputFile& file, const cv::Mat& image, const Packing& packing,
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
        return write_all(file, r.chunk.data(), r.chunk_size);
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

// One pass over the pixels of a 3-channel image: its colours (up to 257)
// and whether all of them are grey.
struct ColourCount {
    std::vector<cv::Vec3b> colours;
    bool grey = true;
};

ColourCount count_colours(const cv::Mat& image)
{
    ColourCount count;
    // One bit for each of the 2^24 colours (2 MiB): a test per pixel.
    std::vector<std::uint64_t> seen(std::size_t(1) << 18, 0);
    for (int y = 0; y < image.rows; ++y) {
        const unsigned char* row = image.ptr<unsigned char>(y);
        for (int x = 0; x < image.cols; ++x) {
            const unsigned char* q = row + 3 * x;
            const std::uint32_t key = q[0] | (q[1] << 8) | (q[2] << 16);
            std::uint64_t& word = seen[key >> 6];
            const std::uint64_t bit = std::uint64_t(1) << (key & 63);
            if (word & bit)
                continue;
            word |= bit;
            const cv::Vec3b colour(q[0], q[1], q[2]);
            count.colours.push_back(colour);
            count.grey = count.grey && q[0] == q[1] && q[1] == q[2];
            if (count.colours.size() > 256)
                return count;
        }
    }
    return count;
}

bool black_or_white(const cv::Vec3b& c)
{
    return c[0] == c[1] && c[1] == c[2] && (c[0] == 0 || c[0] == 255);
}

}  // namespace

std::vector<cv::Vec3b> colours_in_scan_order(const cv::Mat& indices, const std::vector<cv::Vec3b>& colours)
{
    // Each block of rows finds where each index first shows; the colours
    // then follow in the order of those places.
    constexpr int block_rows = 64;
    const int blocks = (indices.rows + block_rows - 1) / block_rows;
    std::vector<std::array<long long, 256>> first(static_cast<std::size_t>(std::max(blocks, 0)));
    tbb::parallel_for(0, blocks, [&](int b) {
        std::array<long long, 256>& at = first[static_cast<std::size_t>(b)];
        at.fill(-1);
        const int y1 = std::min(indices.rows, (b + 1) * block_rows);
        for (int y = b * block_rows; y < y1; ++y) {
            const unsigned char* row = indices.ptr<unsigned char>(y);
            for (int x = 0; x < indices.cols; ++x)
                if (at[row[x]] < 0)
                    at[row[x]] = static_cast<long long>(y) * indices.cols + x;
        }
    });
    std::vector<std::pair<long long, int>> shown;
    for (int v = 0; v < 256; ++v)
        for (const std::array<long long, 256>& at : first)
            if (at[static_cast<std::size_t>(v)] >= 0) {
                shown.emplace_back(at[static_cast<std::size_t>(v)], v);
                break;
            }
    std::sort(shown.begin(), shown.end());
    std::vector<cv::Vec3b> drawn;
    for (const auto& [place, v] : shown) {
        const cv::Vec3b c = v < static_cast<int>(colours.size()) ? colours[static_cast<std::size_t>(v)]
                                                                : cv::Vec3b(0, 0, 0);
        if (std::find(drawn.begin(), drawn.end(), c) == drawn.end())
            drawn.push_back(c);
    }
    return drawn;
}

bool write_grey_png(RunOutput& output, const std::string& path, const cv::Mat& grey)
{
    if (grey.type() != CV_8UC1 || grey.empty() || !png_encodes(grey.type(), grey.cols))
        return write_png(output, path, grey);
    std::vector<cv::Vec3b> levels(256);
    for (int v = 0; v < 256; ++v)
        levels[static_cast<std::size_t>(v)] = cv::Vec3b::all(static_cast<unsigned char>(v));
    const PngFormat format = lowest_png_format(colours_in_scan_order(grey, levels));
    if (format.kind == PngFormat::black_white)
        return write_png(output, path, grey, format);
    // The grey levels become their places in the palette.
    unsigned char place[256] = {};
    for (std::size_t i = 0; i < format.colours.size(); ++i)
        place[format.colours[i][0]] = static_cast<unsigned char>(i);
    cv::Mat indices(grey.size(), CV_8UC1);
    tbb::parallel_for(0, grey.rows, [&](int y) {
        const unsigned char* in = grey.ptr<unsigned char>(y);
        unsigned char* out = indices.ptr<unsigned char>(y);
        for (int x = 0; x < grey.cols; ++x)
            out[x] = place[in[x]];
    });
    return write_png(output, path, indices, format);
}

PngFormat png_palette(const std::vector<cv::Scalar>& colours)
{
    PngFormat format;
    format.kind = PngFormat::palette;
    for (const cv::Scalar& c : colours) {
        const cv::Vec3b colour(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                               cv::saturate_cast<uchar>(c[2]));
        if (std::find(format.colours.begin(), format.colours.end(), colour) == format.colours.end())
            format.colours.push_back(colour);
    }
    return format;
}

int png_bits_per_pixel(const PngFormat& format, int channels)
{
    switch (format.kind) {
    case PngFormat::same:
        return 8 * channels;
    case PngFormat::grey:
        return 8;
    case PngFormat::black_white:
        return 1;
    case PngFormat::palette:
        return palette_bits(format.colours.size());
    }
    return 8 * channels;
}

PngFormat lowest_png_format(const cv::Mat& image)
{
    PngFormat format;
    if (image.type() != CV_8UC3)
        return format;
    return lowest_png_format(count_colours(image).colours);
}

PngFormat lowest_png_format(const std::vector<cv::Vec3b>& colours)
{
    PngFormat format;
    if (colours.size() <= 2 && std::all_of(colours.begin(), colours.end(), black_or_white)) {
        format.kind = PngFormat::black_white;
    } else if (colours.size() <= 256) {
        format.kind = PngFormat::palette;
        format.colours = colours;
    }
    return format;
}

bool png_encodes(int type, int width)
{
    return (type == CV_8UC1 || type == CV_8UC3) && width > 0 &&
           static_cast<std::size_t>(width) * CV_MAT_CN(type) < max_row_bytes;
}

bool png_format_fits(const PngFormat& format, int type)
{
    if (type != CV_8UC1 && type != CV_8UC3)
        return false;
    return format.kind != PngFormat::palette ||
           (!format.colours.empty() && format.colours.size() <= 256);
}

bool write_png_resolution(OutputFile& file, long pixels_per_metre)
{
    unsigned char phys[9];
    put_u32(phys, static_cast<uLong>(pixels_per_metre));
    put_u32(phys + 4, static_cast<uLong>(pixels_per_metre));
    phys[8] = 1;  // unit: the metre
    return write_chunk(file, "pHYs", phys, sizeof phys);
}

bool write_png_header(OutputFile& file, int width, int height, int type, const PngFormat& format)
{
    return write_header(file, width, height, make_packing(format, CV_MAT_CN(type)), format);
}

bool write_png_rows(OutputFile& file, const cv::Mat& rows, const PngFormat& format, bool first,
                    bool last, unsigned long& adler)
{
    const int threads = output_thread_count();
    const Packing packing = make_packing(format, rows.channels());
    const StripPlan plan = plan_strips(rows.rows, packing.row_bytes(rows.cols), threads);
    uLong running = adler;
    const bool ok = write_strips(file, rows, packing, plan, threads, running, first, last);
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
    if (image.empty() || !output.wanted(path))
        return write_png(output, path, image, PngFormat());
    return write_png(output, path, image, lowest_png_format(image));
}

bool write_png(RunOutput& output, const std::string& path, const cv::Mat& image,
               const PngFormat& format)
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
        if (!codecs_encode_png(image, bytes)) {
            file.fail(EINVAL);
            return false;
        }
        return file.write(bytes.data(), bytes.size()) && file.commit();
    }
    if (!png_format_fits(format, image.type())) {
        file.fail(EINVAL);
        return false;
    }
    bool ok = false;
    try {
        unsigned long adler = adler32(0L, Z_NULL, 0);
        ok = write_png_header(file, image.cols, image.rows, image.type(), format) &&
             write_png_rows(file, image, format, true, true, adler) &&
             write_png_trailer(file, adler);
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
