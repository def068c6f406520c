#ifndef SELVANE_PICTURE_CELLS_H
#define SELVANE_PICTURE_CELLS_H

#include <QImage>
#include <QSize>
#include <QString>

// The largest number of cells along a side that Ombrila tiles: its
// grid_capacity (tiler/workspace/tiling_workspace.h). Selvane does not link
// the tiler, so the number is repeated here; a test checks both agree.
constexpr int max_cells = 500;
// The largest picture Ombrila decodes: picture_pixel_limit and
// picture_side_limit of tiler/workspace/picture_file.h, repeated the same way.
constexpr long long max_picture_pixels = 1LL << 30;
constexpr int max_picture_side = 1 << 20;

// The grid Ombrila's --cells N makes of a picture of `picture` pixels: the
// longer side gets `cells` cells, the shorter side its share rounded to the
// nearest whole cell (halves away from zero), at least 1. `picture` itself
// when cells is 0 or less. Kept equal to Ombrila's rule so that the marks
// land on the cells it tiles.
QSize cells_size(QSize picture, int cells);

// What Ombrila needs to tile a picture of `picture` pixels with --cells
// `cells` (0: none given), as the start of a message: "800 x 600 pixels:
// Ombrila needs --cells (at most 500 cells a side)"; empty when it tiles it.
QString ombrila_needs(QSize picture, int cells);

struct PictureRead {
    QImage image;    // the picture in its grid; null when it could not be read
    QSize pixels;    // the picture's own size, turned by its orientation tag
    QString problem; // why image is null, e.g. "No such file"; empty when read
};

// The picture at path as Ombrila reads it: turned by its orientation tag,
// then scaled to cells_size by averaging the pixels each cell covers.
// Pictures larger than Ombrila decodes are refused from their header.
PictureRead read_picture_in_cells(const QString &path, int cells);

// The Open dialog's filter: every picture type that both Ombrila (OpenCV's
// decoders as Debian builds them) and this Qt read, then "All files (*)".
QString picture_filter();

#endif // SELVANE_PICTURE_CELLS_H
