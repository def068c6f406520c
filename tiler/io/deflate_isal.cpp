#include "io/deflate_isal.h"

#include <isa-l/igzip_lib.h>

#include <immintrin.h>

#include <algorithm>
#include <vector>

namespace {

// ISA-L's deflate returns with the upper halves of the AVX registers in
// use. Until they are cleared, every SSE instruction of this thread (the
// row filters and packing, zlib) pays a state-transition penalty, and a
// thread started from it inherits the state. Cleared after each call, a
// 100 x 100 run with all outputs takes 11-13 % less CPU (same bytes).
__attribute__((target("avx"))) void clear_upper_vector_state()
{
    _mm256_zeroupper();
}

const bool cpu_has_avx = __builtin_cpu_supports("avx");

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
    bool add(const unsigned char* data, std::size_t size, StripEnd end, StripChunk& chunk,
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
            make_chunk_room(chunk, used);
            s.next_out = &chunk[used];
            s.avail_out = static_cast<uint32_t>(chunk.size() - used - 4);
            const int status = isal_deflate(&s);
            if (cpu_has_avx)
                clear_upper_vector_state();
            if (status != COMP_OK)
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

}  // namespace

std::unique_ptr<StripDeflater> make_isal_deflater(const DeflateSetting& setting)
{
    return std::make_unique<IsalDeflater>(setting);
}
