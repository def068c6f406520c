// A picture read and scaled to its cells, reduced while it is decoded
// where its format allows, so that memory follows the cell grid and not
// the picture.
#pragma once

#include "workspace/picture_file.h"

#include <opencv2/core.hpp>

#include <string>

// Pictures of up to this many pixels (4096 x 4096) are decoded whole, as
// they always were: with --cells, larger JPEGs are scaled by the decoder
// first, and the colour of larger pictures is looked for in a reduced copy.
inline constexpr long long whole_decode_pixels = 1LL << 24;

struct CellPicture {
    cv::Mat picture; // 8-bit grey or BGR of cells_size(size, cells); empty on failure
    cv::Size size;   // the picture's own size in pixels, as decoded (after orientation)
};

// The picture at `path` (inspected as `file`) read with `flags`
// (cv::IMREAD_GRAYSCALE or cv::IMREAD_COLOR) and scaled to `cells` as
// scale_to_cells does, quietly. A PNG that is scaled down is averaged while
// it is decoded, row by row, to the same values as scale_to_cells of the
// whole picture; a JPEG over whole_decode_pixels is decoded at 1/8, 1/4 or
// 1/2 of its size by the decoder (the smallest size at which every cell
// still spans 8 pixels a side) and averaged from there, block by block,
// which may move a cell by a grey level or two in shading and by up to 1/8
// of the contrast of a sharp edge across it. Everything else is read whole
// first.
CellPicture read_cells_quietly(const std::string& path, const PictureFile& file, int flags, int cells);

// True when some pixel of the picture at `path` is not grey, as has_colour
// of its colour decoding. A grey PNG or one-component JPEG is not decoded;
// a PNG is looked at row by row, up to its first coloured pixel; a JPEG
// over whole_decode_pixels at 1/8 of its size; other pictures over
// whole_decode_pixels, and interlaced PNGs over it, are not looked at
// (false).
bool picture_has_colour(const std::string& path, const PictureFile& file);

