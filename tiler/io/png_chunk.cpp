/*
 * Assembles each PNG chunk in one buffer, so that its CRC runs over contiguous bytes and the file
 * gets one write.
 */
#include "io/png_chunk.h"

#include <zlib.h>

#include <cstring>
#include <vector>

void put_png_u32(unsigned char* p, unsigned long v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

bool write_png_chunk(OutputFile& file, const char* type, const unsigned char* data, std::size_t size)
{
    std::vector<unsigned char> chunk(12 + size);
    put_png_u32(&chunk[0], static_cast<uLong>(size));
    std::memcpy(&chunk[4], type, 4);
    // An empty chunk may come with null data, which memcpy forbids even for zero bytes.
    if (size > 0)
        std::memcpy(&chunk[8], data, size);
    // The CRC covers type and data but not the length, hence byte 4.
    put_png_u32(&chunk[8 + size], crc32(0L, &chunk[4], static_cast<uInt>(4 + size)));
    return file.write(chunk.data(), chunk.size());
}
