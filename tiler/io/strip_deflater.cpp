/*
 * Picks the zlib deflater when the setting names that library and the ISA-L one otherwise, and
 * doubles chunks that run short.
 */
#include "io/strip_deflater.h"

#include "io/deflate_isal.h"
#include "io/deflate_zlib.h"

void make_chunk_room(StripChunk& chunk, std::size_t used)
{
    if (chunk.size() - used < 64 + 4)
        chunk.resize(chunk.size() * 2);
}

std::unique_ptr<StripDeflater> make_strip_deflater(const DeflateSetting& setting)
{
    if (setting.library == DeflateSetting::zlib)
        return make_zlib_deflater(setting);
    return make_isal_deflater(setting);
}
