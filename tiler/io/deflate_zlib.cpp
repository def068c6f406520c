/*
 * Deflates strips piece by piece through one zlib stream that reset() clears between strips, while
 * add() appends the output to the caller's chunk and moves `used` past it.
 */
#include "io/deflate_zlib.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr int deflate_mem_level = 8;

class ZlibDeflater : public StripDeflater {
public:
    explicit ZlibDeflater(const DeflateSetting& setting)
    {
        // Null allocator fields make zlib use its own memory functions.
        std::memset(&z, 0, sizeof z);
        // Negative window bits give raw deflate, without zlib header or Adler-32.
        ready = deflateInit2(&z, setting.level, Z_DEFLATED, -15, deflate_mem_level,
                             setting.strategy) == Z_OK;
    }
    ~ZlibDeflater() override
    {
        if (ready)
            deflateEnd(&z);
    }
    // A copy would make both destructors end the same zlib state.
    ZlibDeflater(const ZlibDeflater&) = delete;
    ZlibDeflater& operator=(const ZlibDeflater&) = delete;

    bool reset() override { return ready && deflateReset(&z) == Z_OK; }
    bool add(const unsigned char* data, std::size_t size, StripEnd end, StripChunk& chunk,
             std::size_t& used) override
    {
        const int flush = end == StripEnd::more ? Z_NO_FLUSH
                          : end == StripEnd::strip ? Z_SYNC_FLUSH
                                                   : Z_FINISH;
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = static_cast<uInt>(size);
        for (;;) {
            make_chunk_room(chunk, used);
            z.next_out = &chunk[used];
            // Four bytes stay free at the end: with a 1000-byte chunk and used 10, 986 are
            // offered; 86 left over make used 910.
            z.avail_out = static_cast<uInt>(chunk.size() - used - 4);
            const int status = deflate(&z, flush);
            used = chunk.size() - 4 - z.avail_out;
            if (status == Z_STREAM_ERROR)
                return false;
            // A full output buffer may hide pending flush bytes, so the loop goes round again.
            if (flush == Z_FINISH ? status == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0)
                return true;
        }
    }

private:
    z_stream z;
    bool ready = false;  // deflateInit2 succeeded
};

}  // namespace

std::unique_ptr<StripDeflater> make_zlib_deflater(const DeflateSetting& setting)
{
    return std::make_unique<ZlibDeflater>(setting);
}
