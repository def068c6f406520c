// Rows of small pixel values packed into the bytes of a PNG row, the first
// pixel in the high bits of its byte.
#pragma once

// Packs the values v[0..width) of `bits` bits each (1, 2, 4; 8 copies them)
// into (width * bits + 7) / 8 bytes at out, the last byte padded with zeros.
void pack_bits(const unsigned char* v, int width, int bits, unsigned char* out);

// Packs a one-channel row of 0 and 255 into bits, 255 as 1; false when a
// byte is anything else.
bool pack_black_white(const unsigned char* row, int width, unsigned char* out);
