// A PNG's filtered rows deflated in strips on the process's pool and
// written in order as IDAT chunks.
#pragma once

#include "io/output_file.h"
#include "io/png_row_packing.h"

#include <opencv2/core.hpp>

// Writes the rows of `rows` packed by `packing` as IDAT chunks: `first`
// starts the zlib stream with its header, `last` ends the deflate stream.
// `adler` carries the Adler-32 of the filtered rows from call to call.
// False on the first failed write, or with EINVAL recorded when a pixel
// does not fit the format.
bool write_png_strips(OutputFile& file, const cv::Mat& rows, const PngPacking& packing, bool first,
                      bool last, unsigned long& adler);
