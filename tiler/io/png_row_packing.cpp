#include "io/png_row_packing.h"

#include "io/png_bit_packing.h"

#include <algorithm>
#include <cstring>

PngPacking make_png_packing(const PngFormat& format, int channels)
{
    PngPacking p;
    p.channels = channels;
    switch (format.kind) {
    case PngFormat::same:
        p.source = channels == 3 ? PngPacking::rgb : PngPacking::grey;
        p.colour_type = channels == 3 ? 2 : 0;
        break;
    case PngFormat::grey:
        p.source = channels == 3 ? PngPacking::grey_of_colour : PngPacking::grey;
        p.colour_type = 0;
        break;
    case PngFormat::black_white:
        p.source = PngPacking::black_white;
        p.colour_type = 0;
        p.bit_depth = 1;
        break;
    case PngFormat::palette:
        p.source = channels == 3 ? PngPacking::looked_up : PngPacking::indices;
        p.colour_type = 3;
        p.palette_size = static_cast<int>(format.colours.size());
        p.bit_depth = png_palette_bits(format.colours.size());
        if (channels == 3) {
            p.keys.assign(PngPacking::slots, 0);
            p.values.assign(PngPacking::slots, 0);
            for (std::size_t i = 0; i < format.colours.size(); ++i)
                p.add(format.colours[i], static_cast<int>(i));
        }
        break;
    }
    p.deflate = format.deflate;
    return p;
}

namespace {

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

}  // namespace

// Packed rows (below 8 bits, palettes) stay unfiltered: their bytes are
// not sample values, and their runs are what the deflate codes well.
bool encode_png_row(const PngPacking& p, const unsigned char* row, int width, unsigned char* values,
                    unsigned char* out)
{
    unsigned char* o = out + 1;
    switch (p.source) {
    case PngPacking::rgb:
        filter_rgb_row(row, width, out);
        return true;
    case PngPacking::grey:
        out[0] = 1;
        std::memcpy(o, row, static_cast<std::size_t>(width));
        filter_grey_row(o, width);
        return true;
    case PngPacking::grey_of_colour: {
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
    case PngPacking::black_white: {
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
    case PngPacking::indices: {
        out[0] = 0;
        // A byte maximum: it vectorises to one instruction per 16 pixels.
        unsigned char top = 0;
        for (int x = 0; x < width; ++x)
            top = std::max(top, row[x]);
        pack_bits(row, width, p.bit_depth, o);
        return top < p.palette_size;
    }
    case PngPacking::looked_up: {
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
