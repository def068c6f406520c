// How an image's rows become the rows of its PNG file: the format resolved
// for the image's channels, and each row packed and filtered.
#pragma once

#include "io/png_format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// How one image's rows become the file's rows: the resolved format.
struct PngPacking {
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

// The packing of images of `channels` (1 or 3) in `format`, which fits them
// (png_format_fits).
PngPacking make_png_packing(const PngFormat& format, int channels);

// Writes the file's filtered row (filter byte first) for the image row
// `row` to out (p.row_bytes(width) bytes); `values` is scratch of width
// bytes. False when a pixel does not fit the format.
bool encode_png_row(const PngPacking& p, const unsigned char* row, int width, unsigned char* values,
                    unsigned char* out);
