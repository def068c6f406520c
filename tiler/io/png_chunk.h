// The chunks of a PNG file: length, type, data and CRC.
#pragma once

#include "io/output_file.h"

#include <cstddef>

// Stores v as 4 big-endian bytes at p, as PNG stores its numbers.
void put_png_u32(unsigned char* p, unsigned long v);

// Writes one chunk of `type` (4 letters) with `size` bytes of data; false
// when the write failed (recorded by OutputFile).
bool write_png_chunk(OutputFile& file, const char* type, const unsigned char* data, std::size_t size);
